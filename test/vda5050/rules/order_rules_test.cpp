/*
 * Builds small, valid messages, breaks them in one or more chosen places and compares what the
 * rule checks report, down to text, order and references. Parameterized tables cover the graph and
 * header rules of orders, the header of instant actions and the position a new order may start
 * from; plain tests cover the vehicle's needs, optional fields and action parameters. The builders
 * stack: makeOrder gives a valid route, placedOrder puts it on a map, and
 * orderWithEveryOptionalField fills in the rest. Expected texts and references repeat the
 * builders' numbers, so a change to a builder has to be carried into the tables.
 */
#include "tavrel/vda5050/order_rules.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/order_builders.h"

namespace {

using tavrel::vda5050::checkOrder;
using tavrel::vda5050::Edge;
using tavrel::vda5050::Error;
using tavrel::vda5050::Order;
using tavrel::vda5050::VehicleIdentity;

const VehicleIdentity kVehicle{"acme", "agv-7"};

// A valid order for kVehicle: nodes n0, n1, ... and edges e0 (n0 → n1), e1, ..., numbered 0, 1, 2, ...;
// the first `base` nodes and the edges between them released, the rest the horizon.
Order makeOrder(std::size_t base, std::size_t horizon) {
  // The last two arguments are the index of the last node and of the last released one:
  // makeOrder(3, 3) passes 5 and 2. The casts come before the subtraction because base 0 has to
  // give -1, meaning nothing is released, where an unsigned 0 - 1 would wrap.
  Order order = tavrel_test::routeOrder("order-1", 3, 0, static_cast<int>(base + horizon) - 1,
                                        static_cast<int>(base) - 1);
  // This number, the orderId and the orderUpdateId 3 passed above come back in headerReferences().
  order.headerId = 17;
  order.version = "2.1.0";
  order.manufacturer = kVehicle.manufacturer;
  order.serialNumber = kVehicle.serialNumber;
  return order;
}

// Keeps the order of the errors, so comparing the result also checks the sequence in which they
// are reported.
std::vector<std::string> descriptions(const std::vector<Error>& errors) {
  std::vector<std::string> texts;
  for (const auto& error : errors) texts.push_back(error.errorDescription);
  return texts;
}

// One row of the table: change is applied to a valid order, and expected lists the full
// descriptions in reporting order, empty for an order that must pass.
struct RuleCase {
  const char* name;
  std::size_t horizon;  // after a base of three nodes
  bool with_vehicle;
  std::function<void(Order&)> change;
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class OrderRulesTest : public testing::TestWithParam<RuleCase> {};

// n0 e0 n1 e1 n2 | e2 n3 e3 n4 e4 n5 with the default horizon of three nodes.
const RuleCase kRuleCases[] = {
    {"ValidWithShortHorizon", 3, true, [](Order&) {}, {}},
    {"ValidWithLongHorizon", 500, true, [](Order&) {}, {}},
    {"ValidWithoutHorizon", 0, true, [](Order&) {}, {}},
    {"ValidSingleNode", 0, true, [](Order& o) { o = makeOrder(1, 0); }, {}},
    {"HorizonOnlyHasNothingToTraverse",
     0,
     true,
     [](Order& o) { o = makeOrder(0, 4); },
     {"nodes[0].released: the first node 'n0' is not released, so nothing of the order may be traversed"}},
    {"ActionIdUsedTwice",
     0,
     true,
     [](Order& o) {
       // The same id goes on node n1 and edge e1, since uniqueness spans both lists. The error
       // falls on e1, which comes later along the route, and names n1 as the earlier use.
       o.nodes[1].actions.push_back({});
       o.nodes[1].actions.back().actionId = "a";
       o.edges[1].actions.push_back({});
       o.edges[1].actions.back().actionId = "a";
     },
     {"edges[1].actions[0].actionId: 'a' is used already by nodes[1].actions[0] — actionIds must be unique"}},
    {"ValidUpdateNumberedFromTheStitchingNode",
     3,
     true,
     [](Order& o) {
       // Adding 8 to nodes and edges alike keeps parity and steps of one: n0 has 8, e0 has 9, n1
       // has 10. A start above 0 passes here because the order carries orderUpdateId 3, not 0.
       for (auto& node : o.nodes) node.sequenceId += 8;
       for (auto& edge : o.edges) edge.sequenceId += 8;
     },
     {}},
    {"ValidVersion200", 3, true, [](Order& o) { o.version = "2.0.0"; }, {}},
    {"NoNodes",
     3,
     true,
     [](Order& o) {
       o.nodes.clear();
       o.edges.clear();
     },
     {"nodes: an order needs at least one node"}},
    {"EdgeCountNotNodesMinusOne",
     3,
     true,
     [](Order& o) { o.edges.pop_back(); },
     {"edges: 4 edges for 6 nodes, an order needs 5"}},
    {"NodeWithOddSequenceId",
     3,
     true,
     [](Order& o) { o.nodes.back().sequenceId += 1; },
     {"nodes[5].sequenceId: node 'n5' has sequenceId 11, a node needs an even one"}},
    {"EdgeWithEvenSequenceId",
     3,
     true,
     [](Order& o) {
       // e4 goes from 9 to 10 and n5 from 10 to 12, so the numbers still rise (8, 10, 12) and the
       // one thing reported is e4's parity. Without moving n5, it would no longer lie above e4.
       o.nodes.back().sequenceId += 2;
       o.edges.back().sequenceId += 1;
     },
     {"edges[4].sequenceId: edge 'e4' has sequenceId 10, an edge needs an odd one"}},
    {"SequenceIdNotIncreasing",
     3,
     true,
     [](Order& o) { o.nodes[2].sequenceId = 0; },
     {"nodes[2].sequenceId: node 'n2' has sequenceId 0, not above the 3 of edge 'e1' before it"}},
    {"EdgeNotStartingAtTheNodeBeforeIt",
     3,
     true,
     [](Order& o) { o.edges[1].startNodeId = "n9"; },
     {"edges[1].startNodeId: edge 'e1' starts at 'n9', not at node 'n1' before it"}},
    {"EdgeNotEndingAtTheNodeAfterIt",
     3,
     true,
     [](Order& o) { o.edges[1].endNodeId = "n0"; },
     {"edges[1].endNodeId: edge 'e1' ends at 'n0', not at node 'n2' after it"}},
    {"ReleasedNodeInTheHorizon",
     3,
     true,
     [](Order& o) { o.nodes[4].released = true; },
     {"nodes[4].released: node 'n4' is released, but edge 'e3' before it is not"}},
    {"ReleasedEdgeToAHorizonNode",
     3,
     true,
     [](Order& o) { o.edges[2].released = true; },
     {"edges[2].released: edge 'e2' is released, but its end node 'n3' is not"}},
    {"BaseResumingAfterTheHorizonIsOneFailure",
     3,
     true,
     [](Order& o) {
       // With e0 unreleased, the base ends at n0 and everything from n1 on is released again. The
       // error is given once, where the release resumes, and not repeated for the elements that
       // follow.
       o.edges[0].released = false;
       for (auto& node : o.nodes) node.released = true;
       for (std::size_t i = 1; i < o.edges.size(); ++i) o.edges[i].released = true;
     },
     {"nodes[1].released: node 'n1' is released, but edge 'e0' before it is not"}},
    {"MajorVersionNotTwo",
     3,
     true,
     [](Order& o) { o.version = "3.0.0"; },
     {"version: '3.0.0' is not of major version 2"}},
    {"MajorVersionTwentyIsNotTwo",
     3,
     true,
     [](Order& o) { o.version = "20.1.0"; },
     {"version: '20.1.0' is not of major version 2"}},
    {"OtherManufacturer",
     3,
     true,
     [](Order& o) { o.manufacturer = "other"; },
     {"manufacturer: 'other' is not this vehicle's 'acme'"}},
    {"OtherSerialNumber",
     3,
     true,
     [](Order& o) { o.serialNumber = "agv-8"; },
     {"serialNumber: 'agv-8' is not this vehicle's 'agv-7'"}},
    {"AddresseeUncheckedWithoutVehicle",
     3,
     false,
     [](Order& o) {
       // Without a vehicle to compare with, neither a foreign manufacturer nor an empty serial
       // number is an error.
       o.manufacturer = "other";
       o.serialNumber = "";
     },
     {}},
    {"EveryFailureReportedHeaderFirst",
     3,
     true,
     [](Order& o) {
       // The faults are put in from the back of the order to the front, so the expected sequence
       // has to come from the checker: header first, then along the graph. Resetting n2 to 0 gives
       // one error, although e2 after it still has 5.
       o.edges[1].endNodeId = "x";
       o.nodes[2].sequenceId = 0;
       o.version = "1.1.0";
       o.serialNumber = "agv-8";
     },
     {"serialNumber: 'agv-8' is not this vehicle's 'agv-7'", "version: '1.1.0' is not of major version 2",
      "nodes[2].sequenceId: node 'n2' has sequenceId 0, not above the 3 of edge 'e1' before it",
      "edges[1].endNodeId: edge 'e1' ends at 'x', not at node 'n2' after it"}},
};

TEST_P(OrderRulesTest, ReportsExactlyTheFailedRules) {
  const RuleCase& rule = GetParam();
  // A fresh order for each case, so no change leaks into another one.
  Order order = makeOrder(3, rule.horizon);
  rule.change(order);
  const auto errors = checkOrder(order, rule.with_vehicle ? std::optional(kVehicle) : std::nullopt);
  // Comparing whole lists catches a surplus error as well as a missing one, which is what the
  // cases expecting nothing rely on.
  EXPECT_EQ(descriptions(errors), rule.expected);
  for (const auto& error : errors) {
    EXPECT_EQ(error.errorType, "validationError");
    EXPECT_EQ(error.errorLevel, "WARNING");
  }
}

// The case names become part of the test names, so they must be unique within the table and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, OrderRulesTest, testing::ValuesIn(kRuleCases),
                         [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

using References = std::vector<std::pair<std::string, std::string>>;

// Turns the references into plain pairs, which compare with == and print readably when a test
// fails. Their order is kept and so is checked too.
References references(const Error& error) {
  References pairs;
  for (const auto& reference : error.errorReferences)
    pairs.emplace_back(reference.referenceKey, reference.referenceValue);
  return pairs;
}

// The values are those makeOrder sets, written as strings because references carry numbers as
// text. This is the common front part of an order error's references.
References headerReferences() {
  return {{"headerId", "17"}, {"topic", "order"}, {"orderId", "order-1"}, {"orderUpdateId", "3"}};
}

// The element at fault follows the header entries, its id before its sequenceId. For e3 of a route
// starting at n0 that is "7", as edge i has number 2 * i + 1.
References withElement(const char* key, const char* id, const char* sequence_id) {
  auto pairs = headerReferences();
  pairs.emplace_back(key, id);
  pairs.emplace_back("sequenceId", sequence_id);
  return pairs;
}

// Three changes give four errors: n1 with sequenceId 1 breaks two rules at once, being odd and not
// above the 1 of e0. The version error concerns no element, so its references stop after the
// header.
TEST(OrderRulesReferencesTest, NameTheOrderAndTheNodeOrEdgeAtFault) {
  Order order = makeOrder(3, 3);
  order.version = "1.1.0";
  order.nodes[1].sequenceId = 1;
  order.edges[3].startNodeId = "n0";
  const auto errors = checkOrder(order, kVehicle);
  // An assertion and not an expectation, because the lines below index errors[0] to errors[3].
  ASSERT_EQ(errors.size(), 4u) << testing::PrintToString(descriptions(errors));
  EXPECT_EQ(references(errors[0]), headerReferences());
  EXPECT_EQ(references(errors[1]), withElement("nodeId", "n1", "1"));  // odd
  EXPECT_EQ(references(errors[2]), withElement("nodeId", "n1", "1"));  // not above e0
  EXPECT_EQ(references(errors[3]), withElement("edgeId", "e3", "7"));
  EXPECT_EQ(errors[0].errorHint, "");
}

// --- the header of instant actions, checked as an order's is ---

struct InstantCase {
  const char* name;
  std::function<void(tavrel::vda5050::InstantActions&)> change;
  std::vector<std::string> expected;
};

void PrintTo(const InstantCase& c, std::ostream* out) { *out << c.name; }

class InstantActionsRulesTest : public testing::TestWithParam<InstantCase> {};

TEST_P(InstantActionsRulesTest, RefuseWhatIsNotForThisVehicle) {
  tavrel::vda5050::InstantActions message;
  message.headerId = 4;
  message.version = "2.1.0";
  message.manufacturer = kVehicle.manufacturer;
  message.serialNumber = kVehicle.serialNumber;
  // Two actions with different ids, so that the message is valid until a case changes it.
  // ActionIdTwice makes the second one "a" as well.
  for (const char* id : {"a", "b"}) {
    message.actions.emplace_back();
    message.actions.back().actionType = "startPause";
    message.actions.back().actionId = id;
  }
  GetParam().change(message);
  const auto errors = tavrel::vda5050::checkInstantActions(message, kVehicle);
  EXPECT_EQ(descriptions(errors), GetParam().expected);
  for (const auto& error : errors) {
    EXPECT_EQ(error.errorType, "validationError");
    // Fixes the positions too: headerId comes first and topic second, the topic telling these
    // errors apart from those of an order.
    EXPECT_EQ(references(error).front(), (std::pair<std::string, std::string>{"headerId", "4"}));
    EXPECT_EQ(references(error)[1], (std::pair<std::string, std::string>{"topic", "instantActions"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, InstantActionsRulesTest,
    testing::Values(
        InstantCase{"ForThisVehicle", [](auto&) {}, {}},
        InstantCase{"AnotherSerialNumber",
                    [](auto& m) { m.serialNumber = "agv-8"; },
                    {"serialNumber: 'agv-8' is not this vehicle's 'agv-7'"}},
        InstantCase{"AnotherManufacturer",
                    [](auto& m) { m.manufacturer = "other"; },
                    {"manufacturer: 'other' is not this vehicle's 'acme'"}},
        InstantCase{"MajorVersionThree",
                    [](auto& m) { m.version = "3.0.0"; },
                    {"version: '3.0.0' is not of major version 2"}},
        InstantCase{"MajorVersionOne",
                    [](auto& m) { m.version = "1.1.0"; },
                    {"version: '1.1.0' is not of major version 2"}},
        InstantCase{"ActionIdTwice",
                    [](auto& m) { m.actions[1].actionId = "a"; },
                    {"actions[1].actionId: 'a' is used already by actions[0] — actionIds must be unique"}}),
    [](const testing::TestParamInfo<InstantCase>& info) { return std::string(info.param.name); });

// --- what the vehicle needs of an order, and where it must stand for a new one ---

Order placedOrder() {
  // Two released nodes joined by one edge, both on floor-1. n1 is moved to x = 5.0, while n0 stays
  // where the builder put it, which is the point StartNodeTest measures from.
  Order order = makeOrder(2, 0);
  for (auto& node : order.nodes) {
    node.hasNodePosition = true;
    node.nodePosition.mapId = "floor-1";
  }
  order.nodes[1].nodePosition.x = 5.0;
  return order;
}

TEST(OrderNeedsTest, NodesWithoutPositionOnMapsTheVehicleLacksAndTrajectoriesAreRefused) {
  tavrel::vda5050::VehicleNeeds needs;
  needs.maps = {"floor-1"};
  // The unchanged order passes first, so the errors further down come from the three changes
  // alone.
  EXPECT_TRUE(tavrel::vda5050::checkOrderNeeds(placedOrder(), needs).empty());

  Order order = placedOrder();
  order.nodes[0].hasNodePosition = false;
  order.nodes[1].nodePosition.mapId = "floor-2";
  order.edges[0].hasTrajectory = true;
  const auto errors = tavrel::vda5050::checkOrderNeeds(order, needs);
  EXPECT_EQ(
      descriptions(errors),
      (std::vector<std::string>{
          "nodes[0].nodePosition: node 'n0' has no nodePosition, which this vehicle needs to drive to it",
          "nodes[1].nodePosition.mapId: node 'n1' lies on map 'floor-2', which this vehicle does not have"}));
  for (const auto& error : errors) EXPECT_EQ(error.errorType, "orderError");
  EXPECT_EQ(references(errors[1]), withElement("nodeId", "n1", "2"));
  // The trajectory is not among the errors of checkOrderNeeds: optional fields are judged by this
  // second check, whose list names the ones the vehicle acts on. An empty list refuses them all.
  const auto fields = tavrel::vda5050::checkOrderFields(order, {});
  EXPECT_EQ(descriptions(fields), std::vector<std::string>{"edges[0].trajectory: edge 'e0' has a trajectory, "
                                                           "which this vehicle cannot follow"});
  auto trajectory = withElement("edgeId", "e0", "1");
  trajectory.emplace_back("parameter", "order.edges.trajectory");
  EXPECT_EQ(references(fields[0]), trajectory);

  // Without the need for positions, n0 may lack one, but n1 still names floor-2 and stays refused.
  needs.node_positions = false;
  EXPECT_EQ(tavrel::vda5050::checkOrderNeeds(order, needs).size(), 1u) << "only the map is left";
  EXPECT_TRUE(tavrel::vda5050::checkOrderFields(order, {"order.edges.trajectory"}).empty());
}

// Every optional field of an order, each once.
Order orderWithEveryOptionalField() {
  Order order = placedOrder();
  order.zoneSetId = "hall";
  auto& position = order.nodes[1].nodePosition;
  // Setting the flags is enough, as presence is judged by them and not by the values, which are
  // left as built. orientationType, direction and zoneSetId have no flag here and are given text.
  position.hasTheta = position.hasAllowedDeviationXY = position.hasAllowedDeviationTheta = true;
  Edge& edge = order.edges[0];
  edge.hasMaxSpeed = edge.hasMaxHeight = edge.hasMinHeight = edge.hasOrientation = true;
  edge.orientationType = "TANGENTIAL";
  edge.direction = "left";
  edge.hasRotationAllowed = edge.hasReachOrientationBeforeEntering = edge.hasMaxRotationSpeed = true;
  edge.hasTrajectory = edge.hasLength = edge.hasCorridor = true;
  return order;
}

// Relies on the parameter name being the last reference of a field error, so it must not be given
// errors without references.
std::vector<std::string> parameters(const std::vector<Error>& errors) {
  std::vector<std::string> names;
  for (const auto& error : errors) names.push_back(error.errorReferences.back().referenceValue);
  return names;
}

// A vehicle that acts on none refuses each by its name in the version spoken; a field the version lacks
// (3.0.0's zoneSetId and rotationAllowed, 2.x's reachOrientationBeforeEntering) is none to refuse.
TEST(OrderFieldsTest, EachFieldNotActedOnIsRefusedByItsNameInTheVersion) {
  using tavrel::vda5050::ProtocolVersion;
  Order order = orderWithEveryOptionalField();
  const auto two = tavrel::vda5050::checkOrderFields(order, {}, ProtocolVersion::V2_1_0);
  EXPECT_EQ(
      parameters(two),
      (std::vector<std::string>{
          "order.zoneSetId", "order.nodes.nodePosition.theta", "order.nodes.nodePosition.allowedDeviationXY",
          "order.nodes.nodePosition.allowedDeviationTheta", "order.edges.maxSpeed", "order.edges.maxHeight",
          "order.edges.minHeight", "order.edges.orientation", "order.edges.orientationType",
          "order.edges.direction", "order.edges.rotationAllowed", "order.edges.maxRotationSpeed",
          "order.edges.trajectory", "order.edges.length", "order.edges.corridor"}));
  for (const auto& error : two) EXPECT_EQ(error.errorType, "orderError");
  // Index 1, because zoneSetId takes index 0 in 2.1.0. In the 3.0.0 list below that entry is
  // absent, which puts the three position fields at 0 to 2 and the speed limit at 3.
  EXPECT_EQ(two[1].errorDescription,
            "nodes[1].nodePosition.theta: node 'n1' has a theta, which this vehicle does not turn to");

  // The same order gives 14 names here against 15 before: two fields drop out and one comes in.
  // The error type and level change with the version as well.
  const auto three = tavrel::vda5050::checkOrderFields(order, {}, ProtocolVersion::V3_0_0);
  EXPECT_EQ(parameters(three),
            (std::vector<std::string>{
                "order.nodes.nodePosition.theta", "order.nodes.nodePosition.allowedDeviationXY",
                "order.nodes.nodePosition.allowedDeviationTheta", "order.edges.maximumSpeed",
                "order.edges.maximumMobileRobotHeight", "order.edges.minimumLoadHandlingDeviceHeight",
                "order.edges.orientation", "order.edges.orientationType", "order.edges.direction",
                "order.edges.reachOrientationBeforeEntering", "order.edges.maxRotationSpeed",
                "order.edges.trajectory", "order.edges.length", "order.edges.corridor"}));
  for (const auto& error : three) {
    EXPECT_EQ(error.errorType, "UNSUPPORTED_PARAMETER");
    EXPECT_EQ(error.errorLevel, "CRITICAL");
  }
  EXPECT_EQ(three[3].errorDescription,
            "edges[0].maximumSpeed: edge 'e0' has a speed limit, which this vehicle does not keep");

  // Named in either version's words, a field is acted on.
  std::vector<std::string> supported = parameters(two);
  // The 2.1.0 names do not include this field, so it has to be added before nothing is left to
  // refuse in 3.0.0. The other direction below adds the two fields that 3.0.0 lacks.
  supported.push_back("order.edges.reachOrientationBeforeEntering");
  EXPECT_TRUE(tavrel::vda5050::checkOrderFields(order, supported, ProtocolVersion::V3_0_0).empty());
  supported = parameters(three);
  supported.insert(supported.end(), {"order.zoneSetId", "order.edges.rotationAllowed"});
  EXPECT_TRUE(tavrel::vda5050::checkOrderFields(order, supported, ProtocolVersion::V2_1_0).empty());
}

TEST(OrderFieldsTest, ParameterNamesAsEachVersionHasThem) {
  using tavrel::vda5050::ProtocolVersion;
  using tavrel::vda5050::wireParameterName;
  // The translation works both ways, and a name that already fits the version comes back as it is.
  // An empty result means the version has no such field, which differs from an unknown name,
  // returned unchanged.
  EXPECT_EQ(wireParameterName("order.edges.maxSpeed", ProtocolVersion::V3_0_0), "order.edges.maximumSpeed");
  EXPECT_EQ(wireParameterName("order.edges.maximumSpeed", ProtocolVersion::V2_0_0), "order.edges.maxSpeed");
  EXPECT_EQ(wireParameterName("order.edges.rotationAllowed", ProtocolVersion::V3_0_0), "");
  EXPECT_EQ(wireParameterName("order.zoneSetId", ProtocolVersion::V3_0_0), "");
  EXPECT_EQ(wireParameterName("order.edges.reachOrientationBeforeEntering", ProtocolVersion::V2_1_0), "");
  EXPECT_EQ(wireParameterName("order.nodes.nodePosition", ProtocolVersion::V3_0_0),
            "order.nodes.nodePosition");
  EXPECT_EQ(wireParameterName("order.nodes.nodeMarker", ProtocolVersion::V3_0_0), "order.nodes.nodeMarker")
      << "a driver's own field is kept";
}

TEST(OrderNeedsTest, EdgesTooLowOrInAnOrientationTheVehicleCannotTakeAreRefused) {
  tavrel::vda5050::VehicleNeeds needs;
  needs.maps = {"floor-1"};
  needs.height = 1.0;
  Order order = placedOrder();
  Edge& edge = order.edges[0];
  edge.hasMaxHeight = true;
  // Equal to the vehicle's height, which still passes: the limit is inclusive.
  edge.maxHeight = 1.0;
  edge.hasOrientation = true;
  // The angle is compared around the circle: -3.1 lies about 0.04 rad from π, although the plain
  // difference is more than 6.
  edge.orientation = -3.1;  // backwards, within the vehicle's 0.1 rad
  EXPECT_TRUE(tavrel::vda5050::checkOrderNeeds(order, needs).empty()) << "as high as the vehicle, backwards";

  // Now both fail: 0.5 m is below the vehicle's 1 m, and 0.5 rad is more than 0.1 away from
  // forwards and from backwards.
  edge.maxHeight = 0.5;
  edge.orientation = 0.5;
  auto errors = tavrel::vda5050::checkOrderNeeds(order, needs, tavrel::vda5050::ProtocolVersion::V3_0_0);
  EXPECT_EQ(descriptions(errors),
            (std::vector<std::string>{
                "edges[0].maximumMobileRobotHeight: edge 'e0' is 0.5 m high at most, lower than this "
                "vehicle's 1 m",
                "edges[0].orientation: edge 'e0' asks for the orientation 0.5 rad, but this vehicle drives "
                "forwards (0.0) or backwards (π) only"}));
  for (const auto& error : errors) EXPECT_EQ(error.errorType, "NO_ROUTE_TO_TARGET");
  auto low = withElement("edgeId", "e0", "1");
  low.emplace_back("parameter", "order.edges.maximumMobileRobotHeight");
  EXPECT_EQ(references(errors[0]), low);

  // This lifts the orientation error, while the edge is still too low, so one error remains. The
  // call names no version and gets the 2.x error type, not the NO_ROUTE_TO_TARGET seen above.
  needs.omnidirectional = true;
  edge.orientationType = "GLOBAL";
  errors = tavrel::vda5050::checkOrderNeeds(order, needs);
  ASSERT_EQ(errors.size(), 1u) << "any orientation, global too, for an omnidirectional vehicle";
  EXPECT_EQ(errors[0].errorType, "orderError");
}

TEST(OrderNeedsTest, RequiredActionParametersAreChecked) {
  tavrel::vda5050::AgvAction wait;
  wait.actionType = "waitForTrigger";
  wait.actionScopes = {"NODE"};
  // The last flag marks a parameter as optional: triggerType is required, while note may be left
  // out.
  wait.actionParameters = {{"triggerType", "STRING", "", false}, {"note", "STRING", "", true}};
  Order order = placedOrder();
  order.nodes[1].actions.push_back({"waitForTrigger", "w-1", "", "HARD", {}});
  const auto errors = tavrel::vda5050::checkOrderActions(order, {wait}, {});
  ASSERT_EQ(descriptions(errors),
            std::vector<std::string>{
                "nodes[1].actions[0].actionParameters: 'waitForTrigger' (actionId 'w-1') needs the parameter "
                "'triggerType'"});
  EXPECT_EQ(references(errors[0]).back(),
            (std::pair<std::string, std::string>{"actionParameter", "triggerType"}));
  // Once the required parameter is there the action passes, still without note.
  order.nodes[1].actions[0].actionParameters.push_back({"triggerType", "button", false});
  EXPECT_TRUE(tavrel::vda5050::checkOrderActions(order, {wait}, {}).empty());
}

// A deviation of nullopt leaves the field out of the order, which is different from sending 0.
struct StartCase {
  const char* name;
  double vehicle_x;
  bool first_is_last_node;
  std::optional<float> deviation_xy;  // of the first node
  bool accepted;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartNodeTest : public testing::TestWithParam<StartCase> {};

// The vehicle's default deviation is 0.5 m and its normal tolerance 0.1 m.
TEST_P(StartNodeTest, HoldsTheVehicleWithinItsDeviation) {
  const StartCase& c = GetParam();
  Order order = placedOrder();
  if (c.deviation_xy) {
    // The flag is set for 0.0 too, so that a sent zero can be told from an absent field.
    order.nodes[0].nodePosition.hasAllowedDeviationXY = true;
    order.nodes[0].nodePosition.allowedDeviationXY = *c.deviation_xy;
  }
  tavrel::vda5050::VehicleOrderState vehicle;
  // "elsewhere" is no node of the order, so in those cases the vehicle's position alone can make
  // the start acceptable.
  vehicle.lastNodeId = c.first_is_last_node ? "n0" : "elsewhere";
  tavrel::vda5050::AgvPosition at;
  at.x = c.vehicle_x;
  at.mapId = "floor-1";
  at.positionInitialized = true;
  vehicle.position = at;
  // The limit depends on the node: no deviation gives 0.5, a deviation of 0 gives 0.1, and one
  // above 0 counts itself.
  vehicle.deviationXY = 0.5;
  vehicle.toleranceXY = 0.1;
  std::vector<Error> errors;
  const auto verdict = tavrel::vda5050::judgeOrder(order, vehicle, errors);
  // Verdict and error list have to agree: a new order comes with no errors, a refused one with at
  // least one.
  EXPECT_EQ(verdict == tavrel::vda5050::OrderVerdict::NEW_ORDER, c.accepted);
  EXPECT_EQ(errors.empty(), c.accepted);
  if (!errors.empty()) {
    EXPECT_EQ(errors[0].errorType, "noRouteError");
  }
}

// The distance is vehicle_x, with n0 at x = 0. 0.4 passes under 0.5, 0.05 under 0.1 and 0.9 under
// 1.0. 3.0 and 0.2 exceed 0.5 and 0.1, and being on the last node by name does not help them.
INSTANTIATE_TEST_SUITE_P(
    Starts, StartNodeTest,
    testing::Values(StartCase{"OnTheLastNode", 0.0, true, std::nullopt, true},
                    StartCase{"LastNodeButMovedAway", 3.0, true, std::nullopt, false},
                    StartCase{"WithinTheDefaultDeviation", 0.4, false, std::nullopt, true},
                    StartCase{"ZeroMeansTheNormalToleranceNotNone", 0.05, false, 0.0f, true},
                    StartCase{"BeyondTheNormalTolerance", 0.2, true, 0.0f, false},
                    StartCase{"WithinItsOwnDeviation", 0.9, false, 1.0f, true}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
