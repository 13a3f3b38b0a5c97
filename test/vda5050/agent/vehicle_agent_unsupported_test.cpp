// What the vehicle cannot do is refused, not ignored (VDA 5050 §6.1.1; 3.0.0 §7.1.1, §6.1.4.2): an
// optional order field the vehicle does not act on refuses the order with UNSUPPORTED_PARAMETER (CRITICAL;
// 2.x orderError) naming the field, before the order is judged against the current one; a field it acts
// on is acted on, and one it cannot keep (an edge lower than the vehicle, an orientation a differential
// drive cannot take) refuses the order as one whose nodes cannot be reached. The agent on the real core and
// the simulated vehicle (fixture: vehicle_agent_fixture.h); every message is validated against its
// version's schemas.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/vda5050/vehicle_agent.h"
#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;

constexpr double kPi = 3.14159265358979323846;

Options speaking(ProtocolVersion version) {
  Options options;
  options.version = version;
  return options;
}

// N0 where the vehicle stands, N1 and N2 two and four metres ahead along x, all of it base.
Order ahead(const std::string& id) { return order(id, 0, 0, 2, 2, 2.0); }

struct RefusalCase {
  const char* name;
  ProtocolVersion version;
  std::function<void(Order&)> change;
  std::string error_type;
  std::string error_level;
  std::string parameter;  // as the version names it, in the error's references
  std::string description;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public VehicleAgentTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, RefusesTheOrderNamingTheField) {
  const RefusalCase& c = GetParam();
  start(speaking(c.version));
  Order o = ahead("fields");
  c.change(o);
  send(o);
  sendInstant("stateRequest", "probe");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }, &s));
  EXPECT_EQ(s.orderId, "") << "not taken";
  EXPECT_TRUE(s.nodeStates.empty());
  EXPECT_FALSE(s.driving);
  ASSERT_EQ(s.errors.size(), 1u);
  const Error& e = s.errors[0];
  EXPECT_EQ(e.errorType, c.error_type);
  EXPECT_EQ(e.errorLevel, c.error_level);
  EXPECT_EQ(e.errorDescription, c.description);
  EXPECT_EQ(reference(e, "parameter"), c.parameter);
  EXPECT_EQ(reference(e, "orderId"), "fields");
  EXPECT_EQ(reference(e, "topic"), "order");
}

constexpr auto k3 = ProtocolVersion::V3_0_0;
constexpr auto k2 = ProtocolVersion::V2_1_0;

INSTANTIATE_TEST_SUITE_P(
    Fields, RefusalTest,
    ::testing::Values(
        RefusalCase{"V3LoadHandlingDeviceHeight", k3,
                    [](Order& o) {
                      o.edges[0].hasMinHeight = true;
                      o.edges[0].minHeight = 0.3;
                    },
                    "UNSUPPORTED_PARAMETER", "CRITICAL", "order.edges.minimumLoadHandlingDeviceHeight",
                    "edges[0].minimumLoadHandlingDeviceHeight: edge 'E0' has a least height of the load "
                    "handling device, which this vehicle cannot keep"},
        RefusalCase{"V3Direction", k3, [](Order& o) { o.edges[1].direction = "left"; },
                    "UNSUPPORTED_PARAMETER", "CRITICAL", "order.edges.direction",
                    "edges[1].direction: edge 'E1' has a direction, which this vehicle cannot take at "
                    "junctions"},
        RefusalCase{"V3Length", k3,
                    [](Order& o) {
                      o.edges[0].hasLength = true;
                      o.edges[0].length = 2.0;
                    },
                    "UNSUPPORTED_PARAMETER", "CRITICAL", "order.edges.length",
                    "edges[0].length: edge 'E0' has a length, which this vehicle does not use"},
        RefusalCase{"V3LowerThanTheVehicle", k3,
                    [](Order& o) {
                      o.edges[1].hasMaxHeight = true;
                      o.edges[1].maxHeight = 0.2;
                    },
                    "NO_ROUTE_TO_TARGET", "WARNING", "order.edges.maximumMobileRobotHeight",
                    "edges[1].maximumMobileRobotHeight: edge 'E1' is 0.2 m high at most, lower than this "
                    "vehicle's 1 m"},
        RefusalCase{"V3OrientationSideways", k3,
                    [](Order& o) {
                      o.edges[0].hasOrientation = true;
                      o.edges[0].orientation = kPi / 2;
                    },
                    "NO_ROUTE_TO_TARGET", "WARNING", "order.edges.orientation",
                    "edges[0].orientation: edge 'E0' asks for the orientation 1.5708 rad, but this vehicle "
                    "drives forwards (0.0) or backwards (π) only"},
        RefusalCase{"V3GlobalOrientation", k3,
                    [](Order& o) {
                      o.edges[0].hasOrientation = true;
                      o.edges[0].orientationType = "GLOBAL";
                    },
                    "NO_ROUTE_TO_TARGET", "WARNING", "order.edges.orientationType",
                    "edges[0].orientationType: edge 'E0' asks for a GLOBAL orientation, which only an "
                    "omnidirectional vehicle can keep"},
        RefusalCase{"ZoneSet", k2, [](Order& o) { o.zoneSetId = "hall"; }, "orderError", "WARNING",
                    "order.zoneSetId",
                    "zoneSetId: the order has a zoneSetId, which this vehicle does not use"},
        RefusalCase{"LoadHandlingDeviceHeight", k2,
                    [](Order& o) {
                      o.edges[0].hasMinHeight = true;
                      o.edges[0].minHeight = 0.3;
                    },
                    "orderError", "WARNING", "order.edges.minHeight",
                    "edges[0].minHeight: edge 'E0' has a least height of the load handling device, which "
                    "this vehicle cannot keep"},
        RefusalCase{"Direction", k2, [](Order& o) { o.edges[0].direction = "left"; }, "orderError", "WARNING",
                    "order.edges.direction",
                    "edges[0].direction: edge 'E0' has a direction, which this vehicle cannot take at "
                    "junctions"},
        RefusalCase{"LowerThanTheVehicle", k2,
                    [](Order& o) {
                      o.edges[0].hasMaxHeight = true;
                      o.edges[0].maxHeight = 0.2;
                    },
                    "orderError", "WARNING", "order.edges.maxHeight",
                    "edges[0].maxHeight: edge 'E0' is 0.2 m high at most, lower than this vehicle's 1 m"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// An order the vehicle cannot act on is unusable whatever it is doing, like a malformed one: the field is
// named, not the order still running.
TEST_F(VehicleAgentTest, V3UnsupportedFieldIsAnsweredBeforeTheOrderIsJudged) {
  start(speaking(k3));
  send(order("run", 0, 0, 1, 1, 20.0));
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "run" && x.driving; }));
  Order other = order("other", 0, 0, 1, 1, 1.0);
  other.edges[0].direction = "left";
  send(other);
  sendInstant("stateRequest", "probe");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }, &s));
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].errorType, "UNSUPPORTED_PARAMETER");
  EXPECT_EQ(reference(s.errors[0], "orderId"), "other");
  EXPECT_EQ(s.orderId, "run");
}

class VehicleAgentVersionsTest : public VehicleAgentTest,
                                 public ::testing::WithParamInterface<ProtocolVersion> {};

// Edge orientation π drives the edge backwards (the vehicle faces away from where it goes); a height limit
// above the vehicle is kept; at 2.x a rotation not allowed on the edge is kept by turning on the node.
TEST_P(VehicleAgentVersionsTest, OrientationPiIsDrivenBackwards) {
  start(speaking(GetParam()));
  Order o = ahead("back");
  for (auto& e : o.edges) {
    e.hasOrientation = true;
    e.orientation = kPi;
    e.hasMaxHeight = true;
    e.maxHeight = 1.5;
    e.hasRotationAllowed = true;  // not written at 3.0.0, which has no such field
    e.rotationAllowed = false;
  }
  send(o);
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.driving && x.velocity && x.velocity->vx != 0.0; }, &s));
  EXPECT_LT(s.velocity->vx, 0.0) << "backwards";
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N2" && idle(x); }, &s));
  EXPECT_TRUE(s.errors.empty());
  ASSERT_TRUE(s.agvPosition);
  EXPECT_NEAR(s.agvPosition->x, 4.0, 1e-6);
  EXPECT_NEAR(std::cos(s.agvPosition->theta), -1.0, 1e-6) << "facing back to where it came from";
}

INSTANTIATE_TEST_SUITE_P(Versions, VehicleAgentVersionsTest, ::testing::Values(k2, k3),
                         [](const ::testing::TestParamInfo<ProtocolVersion>& info) {
                           return info.param == k3 ? std::string("V3") : std::string("V2");
                         });

// A turn the vehicle makes for an edge keeps to its maxRotationSpeed: here the turn onto it, a quarter
// turn at 0.05 rad/s (31 simulated seconds).
TEST_F(VehicleAgentTest, V3MaxRotationSpeedSlowsTheTurnOntoTheEdge) {
  start(speaking(k3));
  Order o = order("turn", 0, 0, 1, 1, 1.0);
  o.nodes[1].nodePosition.x = 0.0;
  o.nodes[1].nodePosition.y = 1.0;
  o.edges[0].hasMaxRotationSpeed = true;
  o.edges[0].maxRotationSpeed = 0.05;
  send(o);
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "turn" && x.driving; }));
  sendInstant("stateRequest", "probe");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }, &s));
  ASSERT_TRUE(s.velocity);
  EXPECT_DOUBLE_EQ(s.velocity->omega, 0.05);
  EXPECT_EQ(s.velocity->vx, 0.0) << "still turning";
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && idle(x); }));
}

}  // namespace
}  // namespace tavrel::vda5050
