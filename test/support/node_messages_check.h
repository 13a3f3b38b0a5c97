#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scripted_fleet_controller.h"
#include "support/temp_dir.h"

// Every message a vehicle node sent, as its fleet controller received them (the controller's own topics
// left out), checked against the standard's schemas of `version` ("3.0.0"): written under `dir`'s
// messages/ and handed to validate_messages.py. For a test program that defines TAVREL_SOURCE_DIR.
namespace tavrel_test {

inline void expectNodeMessagesValid(const std::vector<ScriptedFleetController::Received>& received,
                                    const TempDir& dir, const std::string& version) {
  std::size_t index = 0;
  for (const auto& message : received) {
    if (message.topic == "order" || message.topic == "instantActions" || message.topic == "zoneSet" ||
        message.topic == "responses")
      continue;
    dir.write("messages/" + message.topic + "." + std::to_string(index++) + ".json", message.payload);
  }
  ChildProcess checker("/usr/bin/python3", {TAVREL_SOURCE_DIR "/test/support/validate_messages.py",
                                            TAVREL_SOURCE_DIR "/test/vda5050/schemas", version,
                                            (dir.path() / "messages").string()});
  EXPECT_EQ(checker.waitForExit(std::chrono::seconds(60)), 0)
      << checker.standardOutput() << checker.standardError();
  EXPECT_EQ(checker.standardOutput(), std::to_string(index) + " messages checked, 0 schema violations\n");
}

}  // namespace tavrel_test
