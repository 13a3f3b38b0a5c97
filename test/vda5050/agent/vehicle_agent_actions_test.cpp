// Actions through the vehicle agent as the standard's tables of actions give them (fixture:
// vehicle_agent_fixture.h): NONE and SINGLE node actions let the vehicle drive on (VDA 5050 3.0.0 §6.2.2).
// Every message the agent sends is validated against its version's schemas.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tavrel::vda5050
