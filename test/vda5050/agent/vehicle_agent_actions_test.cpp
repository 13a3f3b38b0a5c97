// Actions through the vehicle agent as the standard's tables of actions give them (fixture:
// vehicle_agent_fixture.h): NONE and SINGLE node actions let the vehicle drive on (VDA 5050 3.0.0 §6.2.2),
// the factsheet gives the actions that run in zones the scope ZONE (3.0.0 only), every 3.0.0 state carries
// zoneActionStates, the vehicle supporting ACTION zones (§7.8), and initializePosition fails on a map the
// vehicle lacks (§6.2.3.2). Every message the agent sends is validated against its version's schemas.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/vehicle_agent.h"
#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;

Action blocking(const std::string& type, const std::string& id, const std::string& blocking_type) {
  Action a = action(type, id);
  a.blockingType = blocking_type;
  return a;
}

// N1's actions (each 1 s, longer than the way on to N2), and their states once the vehicle is at N2.
struct DriveOnCase {
  const char* name;
  std::vector<Action> actions;
  std::vector<std::string> at_n2;
};

void PrintTo(const DriveOnCase& c, std::ostream* out) { *out << c.name; }

class DriveOnTest : public VehicleAgentTest, public ::testing::WithParamInterface<DriveOnCase> {};

TEST_P(DriveOnTest, OnlyNoneAndSingleActionsQueuedTheVehicleDrivesOnAndTheyRunInTurn) {
  const DriveOnCase& c = GetParam();
  Options options;
  options.version = ProtocolVersion::V3_0_0;
  options.pick_seconds = 50.0;
  start(options);
  Order o = order("drive-on", 0, 0, 2, 2, 1.0);
  o.nodes[1].actions = c.actions;
  send(o);
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N2"; }, &s));
  std::vector<std::string> statuses;
  for (const auto& a : c.actions) statuses.push_back(statusOf(s, a.actionId));
  EXPECT_EQ(statuses, c.at_n2) << "the vehicle is at N2 while N1's actions run";
  ASSERT_TRUE(next([](const State& x) { return idle(x); }, &s));
  for (const auto& a : c.actions) EXPECT_EQ(statusOf(s, a.actionId), "FINISHED") << a.actionId;
}

INSTANTIATE_TEST_SUITE_P(
    Queues, DriveOnTest,
    ::testing::Values(DriveOnCase{"SingleThenNone",
                                  {blocking("pick", "single", "SINGLE"), blocking("drop", "none", "NONE")},
                                  {"RUNNING", "WAITING"}},
                      DriveOnCase{"NoneSingleNone",
                                  {blocking("pick", "first", "NONE"), blocking("drop", "single", "SINGLE"),
                                   blocking("pick", "last", "NONE")},
                                  {"RUNNING", "WAITING", "WAITING"}}),
    [](const ::testing::TestParamInfo<DriveOnCase>& info) { return info.param.name; });

std::vector<std::string> scopesOf(const Factsheet& factsheet, const std::string& type) {
  for (const auto& a : factsheet.protocolFeatures.agvActions) {
    if (a.actionType == type) return a.actionScopes;
  }
  return {"(absent)"};
}

class VersionTest : public VehicleAgentTest, public ::testing::WithParamInterface<ProtocolVersion> {
 protected:
  void startVersion() {
    Options options;
    options.version = GetParam();
    start(options);
  }
  bool v3() const { return GetParam() == ProtocolVersion::V3_0_0; }
};

// The standard's table of actions gives detectObject, finePositioning and waitForTrigger the zone scope;
// the simulated vehicle runs the two it has in zones. Zone actions are 3.0.0's.
TEST_P(VersionTest, TheFactsheetGivesTheActionsThatRunInZonesTheScopeZone) {
  startVersion();
  sendInstant("factsheetRequest", "fs");
  ASSERT_TRUE(publisher_.factsheetCount(1));
  const Factsheet factsheet = publisher_.factsheets().back();
  using Scopes = std::vector<std::string>;
  EXPECT_EQ(scopesOf(factsheet, "finePositioning"),
            v3() ? (Scopes{"NODE", "EDGE", "ZONE"}) : (Scopes{"NODE", "EDGE"}));
  EXPECT_EQ(scopesOf(factsheet, "waitForTrigger"), v3() ? (Scopes{"NODE", "ZONE"}) : (Scopes{"NODE"}));
  EXPECT_EQ(scopesOf(factsheet, "pick"), (Scopes{"NODE", "EDGE"}));
  EXPECT_EQ(scopesOf(factsheet, "startCharging"), (Scopes{"INSTANT", "NODE"}));
}

// The simulated vehicle supports ACTION zones, which makes zoneActionStates required (VDA 5050 3.0.0
// §7.8): an empty list before any zone action ran; 2.x has no such field.
TEST_P(VersionTest, EveryStateCarriesZoneActionStatesAt300) {
  startVersion();
  send(order("plain", 0, 0, 1, 1, 1.0));
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && idle(x); }));
  const auto states = publisher_.states();
  ASSERT_FALSE(states.empty());
  for (const State& state : states) {
    const std::string text = encodeState(state, GetParam());
    EXPECT_EQ(text.find("\"zoneActionStates\":[]") != std::string::npos, v3()) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTest,
                         ::testing::Values(ProtocolVersion::V3_0_0, ProtocolVersion::V2_1_0),
                         [](const auto& info) {
                           return info.param == ProtocolVersion::V3_0_0 ? "V3" : "V21";
                         });

struct UnknownMapCase {
  ProtocolVersion version;
  const char* action_type;
  const char* error_type;
};

void PrintTo(const UnknownMapCase& c, std::ostream* out) { *out << c.action_type; }

class UnknownMapTest : public VehicleAgentTest, public ::testing::WithParamInterface<UnknownMapCase> {};

TEST_P(UnknownMapTest, InitializePositionOnAMapTheVehicleLacksFailsWithTheReason) {
  const UnknownMapCase& c = GetParam();
  Options options;
  options.version = c.version;
  start(options);
  InstantActions message = instant(c.action_type, "lost");
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"x", "3.0"}, {"y", "0"}, {"theta", "0"}, {"mapId", "basement"}, {"lastNodeId", "B1"}}) {
    message.actions[0].actionParameters.push_back({key, value, false});
  }
  agent_->instantActionsReceived(speak(message));
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "lost") == "FAILED"; }, &s));
  EXPECT_EQ(findAction(s, "lost")->resultDescription, "the vehicle has no map 'basement'");
  const Error* error = findError(s, c.error_type);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->errorLevel, "WARNING");
  EXPECT_EQ(error->errorDescription, std::string("the instant action '") + c.action_type +
                                         "' (actionId 'lost') failed: the vehicle has no map 'basement'");
  EXPECT_EQ(reference(*error, "actionId"), "lost");
  EXPECT_EQ(reference(*error, "actionParameter"), "mapId");
  ASSERT_TRUE(s.agvPosition.has_value());
  EXPECT_EQ(s.agvPosition->x, 0.0);
  EXPECT_EQ(s.agvPosition->mapId, "map");
  EXPECT_EQ(s.lastNodeId, "") << "not taken on";
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UnknownMapTest,
    ::testing::Values(UnknownMapCase{ProtocolVersion::V3_0_0, "initializePosition", "INVALID_INSTANT_ACTION"},
                      UnknownMapCase{ProtocolVersion::V2_1_0, "initPosition", "instantActionError"}),
    [](const auto& info) { return info.param.version == ProtocolVersion::V3_0_0 ? "V3" : "V21"; });

}  // namespace
}  // namespace tavrel::vda5050
