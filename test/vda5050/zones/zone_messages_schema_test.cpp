// What the zone keeper and the zone request tracker put into a 3.0.0 state (zoneSets, zoneRequests,
// edgeRequests, zoneActionStates and their errors) validates against the standard's state schema, and the
// zone set a download reads comes from a message valid against the zoneSet schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "tavrel/vda5050/codec.h"
#include "vda5050/wire/sample_messages.h"
#include "zones/zone_keeper.h"
#include "zones/zone_request_tracker.h"

namespace {

using namespace tavrel::vda5050;

const robot::Time kStart = robot::Time::fromNSec(1797771600LL * 1000000000LL);

Action instant(const std::string& type, const std::string& zoneSetId) {
  Action action;
  action.actionType = type;
  action.actionId = type + "-1";
  action.blockingType = "NONE";
  action.actionParameters.push_back({"zoneSetId", zoneSetId, false});
  return action;
}

// The codec's sample of every zone type, less its BIDIRECTED zone: it overlaps the DIRECTED one, which the
// standard forbids (§6.4.4 note 8).
ZoneSetMessage validZoneSet() {
  ZoneSetMessage message = samples::v3::zoneSet();
  auto& zones = message.zoneSet.zones;
  zones.erase(
      std::remove_if(zones.begin(), zones.end(), [](const Zone& z) { return z.zoneType == "BIDIRECTED"; }),
      zones.end());
  return message;
}

// A state with every zone field filled as the components fill them.
State zoneState() {
  ZoneKeeper keeper;
  ZoneSetMessage zone_set = validZoneSet();
  EXPECT_TRUE(keeper.receive(zone_set, kStart).accepted);
  EXPECT_FALSE(keeper.receive(zone_set, kStart).accepted);  // DUPLICATE_ZONE_SET
  zone_set.zoneSet.zoneSetId = "other";
  zone_set.zoneSet.mapId = "yard";
  EXPECT_TRUE(keeper.receive(zone_set, kStart).accepted);
  EXPECT_TRUE(keeper.runInstantAction(instant("enableZoneSet", "other"), kStart).accepted);
  ActionState zone_action;
  zone_action.actionId = "door-entry-1";
  zone_action.actionType = "beep";
  zone_action.actionStatus = "FINISHED";
  keeper.zoneActionChanged(zone_action);

  ZoneRequestTracker tracker(60.0);
  const std::string door = tracker.requestZoneAccess("other", "door", "STOP", kStart);
  tracker.requestZoneAccess("other", "gate", "CONTINUE", kStart);
  tracker.requestCorridor("e1", 1, "RETURN", kStart);
  Responses responses;
  responses.responses.push_back({door, "GRANTED", "2026-12-20T13:00:30.000Z"});
  tracker.respond(responses, kStart);
  tracker.setInside(door, true);
  tracker.update(kStart + robot::Duration(31.0));  // RELEASE_LOST, EXPIRED

  State state = samples::v3::midOrderState();
  state.zoneSets = keeper.stateZoneSets();
  state.zoneRequests = tracker.zoneRequests();
  state.edgeRequests = tracker.edgeRequests();
  state.zoneActionStates = keeper.zoneActionStates();
  for (const auto& errors : {keeper.errors(kStart), tracker.errors()}) {
    state.errors.insert(state.errors.end(), errors.begin(), errors.end());
  }
  return state;
}

TEST(ZoneMessagesSchemaTest, ZoneFieldsOfTheStateAndZoneSetsAreValidAgainstTheSchemas) {
  const State state = zoneState();
  ASSERT_EQ(state.zoneSets.size(), 2u);
  ASSERT_EQ(state.zoneRequests.size(), 2u);
  ASSERT_EQ(state.edgeRequests.size(), 1u);
  ASSERT_GE(state.errors.size(), 2u);

  tavrel_test::TempDir dir;
  dir.write("messages/state.0.json", encodeState(state, ProtocolVersion::V3_0_0));
  dir.write("messages/zoneSet.0.json", encodeZoneSet(validZoneSet()));
  dir.write("messages/responses.0.json", encodeResponses(samples::v3::responses()));
  const std::string report = (dir.path() / "report.txt").string();
  const std::string command = std::string("/usr/bin/python3 ") + TAVREL_SOURCE_DIR +
                              "/test/support/validate_messages.py " + TAVREL_SOURCE_DIR +
                              "/test/vda5050/schemas 3.0.0 " + (dir.path() / "messages").string() + " > " +
                              report + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(report);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("3 messages checked, 0 schema violations"), std::string::npos) << text;
}

}  // namespace
