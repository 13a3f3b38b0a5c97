// The sequenceIds of an order's graph (VDA 5050 §6.1.2, both versions): they run on by one over node,
// edge, node, ..., and an order begins at 0. An update begins at its stitching node's sequenceId, so the
// start at 0 holds for an order's first message (orderUpdateId 0) and for a new orderId only.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/order_builders.h"
#include "tavrel/vda5050/order_rules.h"

namespace tavrel::vda5050 {
namespace {

const VehicleIdentity kVehicle{"acme", "agv-7"};

// Nodes n<first>..n<last> at x = 0, numbered 2 * index, every one released; edges between them.
Order graph(ProtocolVersion version, std::uint32_t update, int first, int last) {
  Order order = tavrel_test::routeOrder("o", update, first, last, last);
  tavrel_test::placeAlongLine(order, 0.0);
  order.headerId = 5;
  order.version = std::string(version == ProtocolVersion::V3_0_0 ? "3.0.0" : "2.1.0");
  order.manufacturer = kVehicle.manufacturer;
  order.serialNumber = kVehicle.serialNumber;
  return order;
}

std::vector<std::string> descriptions(const std::vector<Error>& errors) {
  std::vector<std::string> texts;
  for (const auto& error : errors) texts.push_back(error.errorDescription);
  return texts;
}

struct SequenceCase {
  const char* name;
  ProtocolVersion version;
  std::uint32_t update;  // orderUpdateId
  int first;             // the index of its first node
  std::function<void(Order&)> change;
  std::vector<std::string> expected;
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class OrderSequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(OrderSequenceTest, SequenceIdsAreContinuousAndAnOrderStartsAtZero) {
  const SequenceCase& c = GetParam();
  Order order = graph(c.version, c.update, c.first, c.first + 2);
  c.change(order);
  const auto errors = checkOrder(order, kVehicle, c.version);
  EXPECT_EQ(descriptions(errors), c.expected);
  const char* type = c.version == ProtocolVersion::V3_0_0 ? "VALIDATION_FAILURE" : "validationError";
  for (const auto& error : errors) EXPECT_EQ(error.errorType, type);
}

const auto kNoChange = [](Order&) {};

INSTANTIATE_TEST_SUITE_P(
    Graphs, OrderSequenceTest,
    testing::Values(
        SequenceCase{"ContinuousFromZero", ProtocolVersion::V2_1_0, 0, 0, kNoChange, {}},
        SequenceCase{"UpdateContinuesFromItsStitchingNode", ProtocolVersion::V3_0_0, 2, 3, kNoChange, {}},
        SequenceCase{
            "NodeZeroThenFourWithEdgeOne",
            ProtocolVersion::V2_1_0,
            0,
            0,
            [](Order& o) {
              o.nodes.resize(2);
              o.edges.resize(1);
              o.nodes[1].sequenceId = 4;
            },
            {"nodes[1].sequenceId: node 'n1' has sequenceId 4, not 2 after the 1 of edge 'e0' before "
             "it"}},
        SequenceCase{
            "EdgeSkippingANumber",
            ProtocolVersion::V3_0_0,
            0,
            0,
            [](Order& o) {
              o.edges[1].sequenceId = 5;
              o.nodes[2].sequenceId = 6;
            },
            {"edges[1].sequenceId: edge 'e1' has sequenceId 5, not 3 after the 2 of node 'n1' before "
             "it"}},
        SequenceCase{"FirstMessageStartingAtTwo",
                     ProtocolVersion::V2_1_0,
                     0,
                     1,
                     kNoChange,
                     {"nodes[0].sequenceId: the first node 'n1' has sequenceId 2, a new order starts at 0"}},
        SequenceCase{"FirstMessageStartingAtTwoV3",
                     ProtocolVersion::V3_0_0,
                     0,
                     1,
                     kNoChange,
                     {"nodes[0].sequenceId: the first node 'n1' has sequenceId 2, a new order starts at 0"}}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// 2.x lets a new order begin at any orderUpdateId: judged as new, it still starts at sequenceId 0, while
// an update of the vehicle's order goes on from its stitching node.
TEST(NewOrderStartTest, ANewOrderIdStartsAtZeroAnUpdateAtItsStitchingNode) {
  VehicleOrderState vehicle;
  AgvPosition at;
  at.mapId = "map";
  at.positionInitialized = true;
  vehicle.position = at;

  std::vector<Error> errors;
  Order late = graph(ProtocolVersion::V2_1_0, 5, 1, 3);
  for (auto& node : late.nodes) node.nodePosition.x = 0.0;
  EXPECT_EQ(judgeOrder(late, vehicle, errors, ProtocolVersion::V2_1_0), OrderVerdict::REJECT);
  EXPECT_EQ(descriptions(errors), std::vector<std::string>{"nodes[0].sequenceId: the first node 'n1' has "
                                                           "sequenceId 2, a new order starts at 0"});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].errorType, "validationError");
  EXPECT_EQ(errors[0].errorReferences.back().referenceValue, "2") << "the sequenceId at fault";

  errors.clear();
  vehicle.orderId = "o";
  vehicle.orderUpdateId = 4;
  vehicle.lastNodeId = "n1";
  vehicle.lastNodeSequenceId = 2;
  EXPECT_EQ(judgeOrder(late, vehicle, errors, ProtocolVersion::V2_1_0), OrderVerdict::UPDATE);
  EXPECT_TRUE(errors.empty()) << testing::PrintToString(descriptions(errors));
}

}  // namespace
}  // namespace tavrel::vda5050
