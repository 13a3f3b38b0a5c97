// A new order as the vehicle agent judges it (fixture: vehicle_agent_fixture.h), at both versions: its
// sequenceIds begin at 0 and run on by one (VDA 5050 §6.1.2), and its first node holds the vehicle within
// the node's allowed deviation, which at 3.0.0 is 0.0, the normal tolerance, where the node states none
// (VDA 5050 3.0.0 §7.3); 2.x takes the vehicle's deviation_xy / deviation_theta setting there.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;

struct NewOrderCase {
  const char* name;
  ProtocolVersion version;
  std::function<Order()> make;
  std::string error_type;  // empty: accepted
  std::string description;
};

void PrintTo(const NewOrderCase& c, std::ostream* out) { *out << c.name; }

class NewOrderTest : public VehicleAgentTest, public ::testing::WithParamInterface<NewOrderCase> {};

// The simulated vehicle stands at x = 0 heading 0; the orders' nodes lie on x.
TEST_P(NewOrderTest, IsTakenOnlyWhenItsGraphAndItsStartHold) {
  const NewOrderCase& c = GetParam();
  Options options;
  options.version = c.version;
  start(options);
  const Order o = c.make();
  send(o);
  sendInstant("stateRequest", "probe");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }, &s));
  if (c.error_type.empty()) {
    EXPECT_EQ(s.orderId, o.orderId);
    EXPECT_TRUE(s.errors.empty());
    return;
  }
  EXPECT_EQ(s.orderId, "") << "no order taken";
  EXPECT_TRUE(s.nodeStates.empty());
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].errorType, c.error_type);
  EXPECT_EQ(s.errors[0].errorDescription, c.description);
  EXPECT_EQ(reference(s.errors[0], "orderId"), o.orderId);
}

Order startingAway(double x, double theta) {
  Order o = order("away", 0, 0, 1, 1, 2.0);
  o.nodes[0].nodePosition.x = x;
  o.nodes[0].nodePosition.hasTheta = true;
  o.nodes[0].nodePosition.theta = theta;
  return o;
}

Order withGap() {
  Order o = order("gap", 0, 0, 1, 1, 2.0);
  o.nodes[1].sequenceId = 4;
  return o;
}

// At 2.x a new order may begin at another orderUpdateId than 0; it begins at sequenceId 0 all the same.
Order laterUpdateFromTwo() {
  Order o = order("late", 3, 1, 2, 2, 1.0);
  o.nodes[0].nodePosition.x = 0.0;
  return o;
}

const char* const kStartOutside =
    "nodes[0]: the first node 'N0' is neither the last node '' nor within its deviation of the vehicle";

INSTANTIATE_TEST_SUITE_P(
    Orders, NewOrderTest,
    ::testing::Values(
        NewOrderCase{"V3NodesZeroAndFourWithEdgeOne", ProtocolVersion::V3_0_0, withGap, "VALIDATION_FAILURE",
                     "nodes[1].sequenceId: node 'N1' has sequenceId 4, not 2 after the 1 of edge 'E0' before "
                     "it"},
        NewOrderCase{"V2NodesZeroAndFourWithEdgeOne", ProtocolVersion::V2_1_0, withGap, "validationError",
                     "nodes[1].sequenceId: node 'N1' has sequenceId 4, not 2 after the 1 of edge 'E0' before "
                     "it"},
        NewOrderCase{"V3FirstMessageStartingAtSequenceIdTwo", ProtocolVersion::V3_0_0,
                     [] {
                       Order o = order("two", 0, 0, 1, 1, 1.0);
                       for (auto& n : o.nodes) n.sequenceId += 2;
                       for (auto& e : o.edges) e.sequenceId += 2;
                       return o;
                     },
                     "VALIDATION_FAILURE",
                     "nodes[0].sequenceId: the first node 'N0' has sequenceId 2, a new order starts at 0"},
        NewOrderCase{"V2NewOrderIdStartingAtSequenceIdTwo", ProtocolVersion::V2_1_0, laterUpdateFromTwo,
                     "validationError",
                     "nodes[0].sequenceId: the first node 'N1' has sequenceId 2, a new order starts at 0"},
        NewOrderCase{"V3StartThirtyCentimetresAway", ProtocolVersion::V3_0_0,
                     [] { return startingAway(0.3, 0.0); }, "START_NODE_OUT_OF_RANGE", kStartOutside},
        NewOrderCase{"V3StartTurnedOneAndAHalfRadians", ProtocolVersion::V3_0_0,
                     [] { return startingAway(0.0, 1.5); }, "START_NODE_OUT_OF_RANGE", kStartOutside},
        NewOrderCase{"V3StartWithinTheTolerance", ProtocolVersion::V3_0_0,
                     [] { return startingAway(0.05, 0.05); }, "", ""},
        NewOrderCase{"V2StartThirtyCentimetresAway", ProtocolVersion::V2_1_0,
                     [] { return startingAway(0.3, 0.0); }, "", ""},
        NewOrderCase{"V2StartTurnedOneAndAHalfRadians", ProtocolVersion::V2_1_0,
                     [] { return startingAway(0.0, 1.5); }, "", ""}),
    [](const ::testing::TestParamInfo<NewOrderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel::vda5050
