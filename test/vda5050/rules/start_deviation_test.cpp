// What a new order's first node allows where it states no allowed deviation: 3.0.0 reads an absent
// allowedDeviationXY / allowedDeviationTheta as 0.0, the vehicle's normal tolerance (VDA 5050 3.0.0 §7.3);
// 2.x leaves it open and the vehicle's setting (deviation_xy, deviation_theta) says.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tavrel/vda5050/order_rules.h"

namespace tavrel::vda5050 {
namespace {

struct DeviationCase {
  const char* name;
  ProtocolVersion version;
  double vehicle_x;      // m from the first node, along x
  double vehicle_theta;  // rad; the node asks for 0.0
  bool accepted;
};

void PrintTo(const DeviationCase& c, std::ostream* out) { *out << c.name; }

class StartDeviationTest : public testing::TestWithParam<DeviationCase> {};

// The vehicle's setting allows 0.5 m and 3.2 rad, its normal tolerance is 0.1 m and 0.1 rad.
TEST_P(StartDeviationTest, AnAbsentDeviationIsTheNormalToleranceAtThreeAndTheSettingAtTwo) {
  const DeviationCase& c = GetParam();
  const bool v3 = c.version == ProtocolVersion::V3_0_0;
  Order order;
  order.version = v3 ? "3.0.0" : "2.1.0";
  order.orderId = "new";
  Node& first = order.nodes.emplace_back();
  first.nodeId = "n0";
  first.released = true;
  first.hasNodePosition = true;
  first.nodePosition.mapId = "map";
  first.nodePosition.hasTheta = true;
  first.nodePosition.theta = 0.0;

  VehicleOrderState vehicle;
  AgvPosition at;
  at.x = c.vehicle_x;
  at.theta = c.vehicle_theta;
  at.mapId = "map";
  at.positionInitialized = true;
  vehicle.position = at;
  vehicle.deviationXY = 0.5;
  vehicle.deviationTheta = 3.2;
  vehicle.toleranceXY = 0.1;
  vehicle.toleranceTheta = 0.1;
  std::vector<Error> errors;
  const OrderVerdict verdict = judgeOrder(order, vehicle, errors, c.version);
  EXPECT_EQ(verdict, c.accepted ? OrderVerdict::NEW_ORDER : OrderVerdict::REJECT);
  if (c.accepted) return;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].errorType, v3 ? "START_NODE_OUT_OF_RANGE" : "noRouteError");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartDeviationTest,
    testing::Values(DeviationCase{"V3WithinTheTolerance", ProtocolVersion::V3_0_0, 0.05, 0.05, true},
                    DeviationCase{"V3ThirtyCentimetresAway", ProtocolVersion::V3_0_0, 0.3, 0.0, false},
                    DeviationCase{"V3TurnedOneAndAHalfRadians", ProtocolVersion::V3_0_0, 0.0, 1.5, false},
                    DeviationCase{"V2ThirtyCentimetresAway", ProtocolVersion::V2_1_0, 0.3, 0.0, true},
                    DeviationCase{"V2TurnedOneAndAHalfRadians", ProtocolVersion::V2_1_0, 0.0, 1.5, true},
                    DeviationCase{"V2BeyondTheSetting", ProtocolVersion::V2_1_0, 0.6, 0.0, false}),
    [](const testing::TestParamInfo<DeviationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel::vda5050
