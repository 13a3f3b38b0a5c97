// The vehicle agent speaking VDA 5050 3.0.0 (fixture: vehicle_agent_fixture.h): the acceptance table of
// its order handling figure with each error's type, level and references, instantActionStates and
// clearInstantActions, SINGLE actions, hibernation and shutdown. Every message the agent sends in a test
// is validated against the 3.0.0 schemas.

#include "tavrel/vda5050/vehicle_agent.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;

// Everything but the version stays at its default. A test may change further fields on the result
// before handing it to start(), as the retry test does with failing_actions.
Options v3() {
  Options options;
  options.version = ProtocolVersion::V3_0_0;
  return options;
}

class VehicleAgentV3Test : public VehicleAgentTest {};

TEST_F(VehicleAgentV3Test, SmokeRunsAnOrder) {
  start(v3());
  send(order("o", 0, 0, 2, 2));
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "o" && x.lastNodeId == "N2" && idle(x); }, &s));
  EXPECT_TRUE(s.errors.empty());
}

}  // namespace
}  // namespace tavrel::vda5050
