// The real tavrel_vehicle on the shipped parameters with one unusable agent setting laid over them: it
// ends at once with status 1 and the line naming the key, before it touches a broker.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using tavrel_test::ChildProcess;
using tavrel_test::TempDir;

constexpr auto kBound = std::chrono::seconds(20);

struct BadSetting {
  const char* name;
  std::string yaml;
  std::string line;
};

TEST(VehicleSettings, UnusableAgentSettingEndsTheNodeWithItsKeyNamed) {
  const BadSetting cases[] = {
      {"endless state interval", "vda5050:\n  state_interval: .inf\n",
       "tavrel_vehicle: vda5050/state_interval must be a number of seconds from 0.1 to 30, not \".inf\"\n"},
      {"unknown operating mode", "vda5050:\n  operating_mode: BOGUS\n",
       "tavrel_vehicle: vda5050/operating_mode must be one of AUTOMATIC, SEMIAUTOMATIC, MANUAL, SERVICE, "
       "TEACHIN, not \"BOGUS\"\n"},
  };
  TempDir dir;
  for (const BadSetting& bad : cases) {
    SCOPED_TRACE(bad.name);
    ChildProcess vehicle(TAVREL_VEHICLE_PATH, {"--params-file", TAVREL_SOURCE_DIR "/config/vehicle.yaml",
                                               "--params-file", dir.write("bad.yaml", bad.yaml)});
    ASSERT_TRUE(vehicle.started());
    EXPECT_EQ(vehicle.waitForExit(kBound), 1) << vehicle.standardError();
    EXPECT_NE(vehicle.standardError().find(bad.line), std::string::npos) << vehicle.standardError();
  }
}

}  // namespace
