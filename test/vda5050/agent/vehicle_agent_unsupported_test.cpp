// What the vehicle cannot do is refused, not ignored (VDA 5050 §6.1.1; 3.0.0 §7.1.1, §6.1.4.2): an
// optional order field the vehicle does not act on refuses the order with UNSUPPORTED_PARAMETER (CRITICAL;
// 2.x orderError) naming the field, before the order is judged against the current one; a field it acts
// on is acted on, and one it cannot keep (an edge lower than the vehicle) refuses the order as one whose
// nodes cannot be reached. The agent on the real core and
// the simulated vehicle (fixture: vehicle_agent_fixture.h); every message is validated against its
// version's schemas.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrel::vda5050
