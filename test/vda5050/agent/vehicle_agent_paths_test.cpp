// When the vehicle agent's 3.0.0 states go out and what they carry (fixture: vehicle_agent_fixture.h):
// the state that accepts an order shows the paths of the leg it starts (VDA 5050 3.0.0 §6.8: a freely
// navigating vehicle shares them in each state), and the last state before shutdown keeps the
// factsheet's minimum state interval like every other (VDA 5050 3.0.0 §6.6).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;

// Pose reports a second apart: the paths cannot come with one of them in time.
TEST_F(VehicleAgentTest, V3TheStateThatAcceptsAnOrderCarriesThePathsOfItsLeg) {
  Options options = v3();
  options.report_interval = 50.0;
  start(options);
  send(order("paths", 0, 0, 2, 2, 10.0));
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "paths"; }, &s));
  ASSERT_TRUE(s.plannedPath.has_value());
  EXPECT_EQ(s.plannedPath->traversedNodes, (std::vector<std::string>{"N1", "N2"}));
  EXPECT_EQ(s.plannedPath->trajectory.controlPoints.back().x, 20.0);
  ASSERT_TRUE(s.intermediatePath.has_value());
  EXPECT_EQ(s.intermediatePath->polyline.back().x, 10.0) << "as far as the next node";
}

TEST_F(VehicleAgentTest, V3TheLastStateBeforeShutdownKeepsTheMinimumStateInterval) {
  start(v3());
  sendInstant("factsheetRequest", "sheet");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "sheet") == "FINISHED"; }));
  ASSERT_TRUE(publisher_.factsheetCount(1));
  const double interval = publisher_.factsheets().back().protocolLimits.timing.minStateInterval;
  ASSERT_GT(interval, 0.0);

  // Right after a state: the one that finishes shutdown would follow it at once.
  sendInstant("stateRequest", "asked");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "asked") == "FINISHED"; }));
  sendInstant("shutdown", "bye");
  ASSERT_TRUE(publisher_.waitForShutdown());
  const auto states = publisher_.states();
  ASSERT_EQ(statusOf(states.back(), "bye"), "FINISHED");
  const auto times = publisher_.stateTimes();
  ASSERT_GE(times.size(), 2u);
  // The publisher reads its clock a little after the agent, for each state alike: 1 ms of slack.
  EXPECT_GE(std::chrono::duration<double>(times.back() - times[times.size() - 2]).count(), interval - 0.001);
  EXPECT_EQ(publisher_.connections(), std::vector<std::string>{"OFFLINE"});
}

}  // namespace
}  // namespace tavrel::vda5050
