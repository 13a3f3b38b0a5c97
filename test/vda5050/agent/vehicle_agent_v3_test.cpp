// The vehicle agent speaking VDA 5050 3.0.0 (fixture: vehicle_agent_fixture.h): the acceptance table of
// its order handling figure with each error's type, level and references, instantActionStates and
// clearInstantActions, cancelOrder naming an order, hibernation and shutdown, an emergency that leaves the
// order standing, SINGLE actions. Every message the agent sends in a test is validated against the 3.0.0
// schemas.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/vda5050/vehicle_agent.h"
#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;

// Instant and order actions are reported in two separate lists. statusOf finds an id in either of
// them, as the tests below use it for both kinds, so it takes this check and inActionStates to
// tell which list holds an action.
bool inInstantActionStates(const State& state, const std::string& id) {
  return std::any_of(state.instantActionStates.begin(), state.instantActionStates.end(),
                     [&id](const ActionState& a) { return a.actionId == id; });
}

bool inActionStates(const State& state, const std::string& id) {
  return std::any_of(state.actionStates.begin(), state.actionStates.end(),
                     [&id](const ActionState& a) { return a.actionId == id; });
}

// Takes the action by value and returns the changed copy, so calls can be nested inside an
// initializer. Parameters are appended in the order given and a repeated key is not merged; values
// travel as strings, numbers too, as in x = "1.5" for initializePosition.
Action withParameters(Action a, const std::vector<std::pair<std::string, std::string>>& parameters) {
  for (const auto& [key, value] : parameters) a.actionParameters.push_back({key, value, false});
  return a;
}

// --- acceptance (VDA 5050 3.0.0 §6.1.2 Figure 8, §6.1.4, the error table §6.6.5.4) ---

enum class Before { RUNNING, DONE, CANCELLED };

// One row of the acceptance table: the state the vehicle is brought to, the order sent to it then,
// and what the state must report afterwards.
struct AcceptanceCase {
  const char* name;
  // RUNNING sends the order while the vehicle drives "run", DONE once it stands idle at N2,
  // CANCELLED after a cancelOrder has finished. Which error comes out depends on this: an unknown
  // orderId is OTHER_ORDER_ACTIVE while running, but gets as far as the checks of its content once
  // done.
  Before before;
  // A function rather than an Order, so the order is built inside the running test and a row can
  // alter it after the fixture's order() has made it.
  std::function<Order()> make;
  std::string error_type;  // empty: ignored without an error
  std::string error_level;
  // The references that must be present with these values. Others on the error are not looked at,
  // except "topic", which the test compares for each refused order.
  std::vector<std::pair<std::string, std::string>> references;
  std::string description;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AcceptanceCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const AcceptanceCase& c, std::ostream* out) { *out << c.name; }

// The order of every case: "run", N0 -> N1 20 m away as base, N2 horizon; then update 1 releasing N2, so
// that the current orderUpdateId is 1 and the decision point N2.
Order run(std::uint32_t update) {
  // Update 1 starts at N1, the last released node of update 0, because an update has to be joined
  // on at the decision point. Any value other than 0 gives update 1.
  return update == 0 ? order("run", 0, 0, 2, 1, 20.0) : order("run", 1, 1, 2, 2, 20.0);
}

// TEST_P needs both bases: the fixture for the agent, vehicle and publisher, and the parameter
// interface for GetParam().
class AcceptanceTest : public VehicleAgentTest, public ::testing::WithParamInterface<AcceptanceCase> {};

// Brings the vehicle to the row's starting state, sends the row's order and reads the outcome from
// the state that answers a stateRequest sent after it. Whatever the row, orderId and orderUpdateId
// must still be those of "run", update 1.
TEST_P(AcceptanceTest, RefusesWithTheErrorOfTheTableAndKeepsTheOrder) {
  const AcceptanceCase& c = GetParam();
  start(v3());
  send(run(0));
  send(run(1));
  // Update 1 must be in force before the row's order is sent. OutdatedUpdate shows why: its
  // orderUpdateId 0 is lower than 1, but against update 0 it would be an equal id and a different
  // error. Driving makes sure the RUNNING rows meet an order under way.
  ASSERT_TRUE(next([](const State& x) { return x.orderUpdateId == 1 && x.driving; }));
  if (c.before == Before::DONE) {
    ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N2" && idle(x); }));
  } else if (c.before == Before::CANCELLED) {
    sendInstant("cancelOrder", "cancel");
    ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") == "FINISHED"; }));
  }
  send(c.make());
  // An order that is ignored leaves nothing in the state to wait for. The probe is sent after the
  // order, so once it is FINISHED the order has been dealt with and the absence of an error means
  // something.
  sendInstant("stateRequest", "probe");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }, &s));
  EXPECT_EQ(s.orderId, "run");
  EXPECT_EQ(s.orderUpdateId, 1u);
  if (c.error_type.empty()) {
    EXPECT_TRUE(s.errors.empty());
    return;
  }
  // One refused order gives one error, even where it would break several rules. OtherOrderActive,
  // for one, also starts at N0, which the vehicle has left behind.
  ASSERT_EQ(s.errors.size(), 1u);
  const Error& e = s.errors[0];
  EXPECT_EQ(e.errorType, c.error_type);
  EXPECT_EQ(e.errorLevel, c.error_level);
  EXPECT_EQ(e.errorDescription, c.description);
  EXPECT_EQ(reference(e, "topic"), "order");
  for (const auto& [key, value] : c.references) EXPECT_EQ(reference(e, key), value) << key;
  // A refusal must not disturb the order being driven, so the RUNNING rows follow it to N2. The
  // DONE rows stand there already, and the row that expects no error has returned above.
  if (c.before == Before::RUNNING) {
    ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N2" && idle(x); }, &s));
    EXPECT_EQ(s.orderUpdateId, 1u) << "the order went on to its end";
  }
}

// The DONE rows mostly start at N2, where "run" ended, so that the start node fits and the fault
// under test is the one found; StartNodeOutOfRange starts at N3 on purpose. The lambda at the end
// names each test after its row, which is why row names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptanceTest,
    ::testing::Values(
        AcceptanceCase{"OtherOrderActive",
                       Before::RUNNING,
                       [] { return order("other", 0, 0, 1, 1, 1.0); },
                       "OTHER_ORDER_ACTIVE",
                       "WARNING",
                       {{"orderId", "other"}, {"orderUpdateId", "0"}},
                       "orderId: a new order 'other' while order 'run' is still being executed"},
        AcceptanceCase{"NewOrderNotAtUpdateZero",
                       Before::DONE,
                       [] { return order("next", 2, 2, 3, 3, 20.0); },
                       "VALIDATION_FAILURE",
                       "WARNING",
                       {{"orderId", "next"}, {"orderUpdateId", "2"}},
                       "orderUpdateId: a new order starts at orderUpdateId 0, not at 2"},
        AcceptanceCase{"StartNodeOutOfRange",
                       Before::DONE,
                       [] { return order("far", 0, 3, 4, 4, 20.0); },
                       "START_NODE_OUT_OF_RANGE",
                       "WARNING",
                       {{"orderId", "far"}, {"nodeId", "N3"}, {"sequenceId", "0"}},
                       "nodes[0]: the first node 'N3' is neither the last node 'N2' nor within its deviation "
                       "of the vehicle"},
        AcceptanceCase{"OutdatedUpdate",
                       Before::RUNNING,
                       [] { return order("run", 0, 2, 3, 3, 20.0); },
                       "OUTDATED_ORDER_UPDATE",
                       "WARNING",
                       {{"orderId", "run"}, {"orderUpdateId", "0"}},
                       "orderUpdateId: 0 is lower than the current 1"},
        AcceptanceCase{"SameUpdateIdSameContent", Before::RUNNING, [] { return run(1); }, "", "", {}, ""},
        AcceptanceCase{"SameUpdateIdOtherContent",
                       Before::RUNNING,
                       [] { return order("run", 1, 1, 3, 2, 20.0); },
                       "SAME_ORDER_UPDATE_ID",
                       "WARNING",
                       {{"orderId", "run"}, {"orderUpdateId", "1"}},
                       "orderUpdateId: 1 is the current one, with other content"},
        AcceptanceCase{"NotFromTheDecisionPoint",
                       Before::RUNNING,
                       [] { return order("run", 2, 0, 2, 2, 20.0); },
                       "START_NODE_OUT_OF_RANGE",
                       "WARNING",
                       {{"orderUpdateId", "2"}, {"nodeId", "N0"}},
                       "nodes[0]: the update starts at node 'N0' (sequenceId 0), not at the decision point "
                       "'N2' (sequenceId 4)"},
        AcceptanceCase{"UpdateAfterCancel",
                       Before::CANCELLED,
                       [] { return order("run", 2, 2, 3, 3, 20.0); },
                       "ORDER_UPDATE_FOLLOWING_CANCEL",
                       "WARNING",
                       {{"orderId", "run"}, {"orderUpdateId", "2"}},
                       "orderId: order 'run' was cancelled — a new order is needed, not an update"},
        AcceptanceCase{"UnknownMap",
                       Before::DONE,
                       [] {
                         Order o = order("map", 0, 2, 3, 3, 20.0);
                         // The order runs from N2 to N3, so nodes[1] is N3. N2 keeps its map,
                         // which leaves the start node valid and puts the error on the second
                         // node.
                         o.nodes[1].nodePosition.mapId = "elsewhere";
                         return o;
                       },
                       "UNKNOWN_MAP_ID",
                       "WARNING",
                       {{"orderId", "map"}, {"nodeId", "N3"}},
                       "nodes[1].nodePosition.mapId: node 'N3' lies on map 'elsewhere', which this vehicle "
                       "does not have"},
        AcceptanceCase{"InvalidOrderAction",
                       Before::DONE,
                       [] {
                         Order o = order("act", 0, 2, 3, 3, 20.0);
                         // The error has to name the action by its place in the order,
                         // nodes[1].actions[0], and by its id and type in the references.
                         o.nodes[1].actions.push_back(action("fly", "fly-1"));
                         return o;
                       },
                       "INVALID_ORDER_ACTION",
                       "WARNING",
                       {{"orderId", "act"}, {"actionId", "fly-1"}, {"actionType", "fly"}},
                       "nodes[1].actions[0].actionType: this vehicle cannot perform 'fly' on a node"},
        AcceptanceCase{"UnsupportedTrajectory",
                       Before::DONE,
                       [] {
                         Order o = order("curve", 0, 2, 3, 3, 20.0);
                         o.edges[0].hasTrajectory = true;
                         // A valid straight line, so that it is refused for being a trajectory and
                         // not for its shape: degree 1 with 2 control points needs 2 + 1 + 1 = 4
                         // knots, and with 20 m between nodes N2 lies at x = 40 and N3 at x = 60.
                         o.edges[0].trajectory.degree = 1;
                         o.edges[0].trajectory.knotVector = {0.0, 0.0, 1.0, 1.0};
                         o.edges[0].trajectory.controlPoints = {{40.0, 0.0, 1.0}, {60.0, 0.0, 1.0}};
                         return o;
                       },
                       "UNSUPPORTED_PARAMETER",
                       "CRITICAL",
                       {{"orderId", "curve"}, {"edgeId", "E2"}},
                       "edges[0].trajectory: edge 'E2' has a trajectory, which this vehicle cannot follow"},
        AcceptanceCase{"Malformed",
                       Before::DONE,
                       [] {
                         Order o = order("bad", 0, 2, 4, 4, 20.0);
                         // N2 to N4 makes 3 nodes and 2 edges; dropping one leaves the 1 edge the
                         // description complains of.
                         o.edges.pop_back();
                         return o;
                       },
                       "VALIDATION_FAILURE",
                       "WARNING",
                       {{"orderId", "bad"}, {"orderUpdateId", "0"}},
                       "edges: 1 edges for 3 nodes, an order needs 2"}),
    [](const ::testing::TestParamInfo<AcceptanceCase>& info) { return std::string(info.param.name); });

// An edge joins the nodes before and after it by sequenceId; the first node is not reported; a node's
// ellipse holds the vehicle along its long axis though a circle of the short one would not.
TEST_F(VehicleAgentTest, V3EdgesWithoutNodeIdsAndTheStartEllipse) {
  start(v3());
  Order o = order("ellipse", 0, 0, 1, 1, 1.0);
  o.nodes[0].nodePosition.x = 0.8;  // the vehicle stands at x = 0
  o.nodes[0].nodePosition.hasAllowedDeviationEllipse = true;
  // Half axes of 1.0 m and 0.1 m, the long one along x. The vehicle is 0.8 m away along x: (0.8 /
  // 1.0)² = 0.64, which is below 1 and so inside.
  o.nodes[0].nodePosition.allowedDeviationEllipse = {1.0, 0.1, 0.0};
  o.nodes[1].nodePosition.x = 2.0;
  // Copied after the changes above, so the two orders differ just in their id and the angle of the
  // ellipse. Turned by 90 degrees the same offset meets the short axis, (0.8 / 0.1)² = 64, far
  // outside.
  Order turned = o;
  turned.orderId = "turned";
  turned.nodes[0].nodePosition.allowedDeviationEllipse.theta = 1.5707963;  // long axis along y
  // The order to be refused goes first: the vehicle must still stand at x = 0 without an order.
  // Accepting the second one then also has to clear the error of the first, as the empty error
  // list below checks.
  send(turned);
  sendInstant("stateRequest", "probe");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }, &s));
  ASSERT_NE(findError(s, "START_NODE_OUT_OF_RANGE"), nullptr);
  send(o);
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "ellipse" && !x.nodeStates.empty(); }, &s));
  EXPECT_TRUE(s.errors.empty());
  ASSERT_EQ(s.nodeStates.size(), 1u) << "the first node is not reported";
  EXPECT_EQ(s.nodeStates[0].nodeId, "N1");
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && idle(x); }));
}

// A SINGLE action runs alone but lets the vehicle drive on (VDA 5050 3.0.0 §6.2.2).
TEST_F(VehicleAgentTest, V3SingleActionRunsWhileTheVehicleDrivesOn) {
  start(v3());
  Order o = order("single", 0, 0, 2, 2, 1.0);
  Action wait = action("waitForTrigger", "wait-1");
  wait.blockingType = "SINGLE";
  wait.actionParameters.push_back({"triggerType", "FLEET_CONTROL", false});
  o.nodes[1].actions.push_back(wait);
  send(o);
  State s;
  // Waits for the vehicle to stand rather than for idle(), since the action is still running at N2
  // and the order is therefore not finished.
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N2" && !x.driving; }, &s));
  EXPECT_EQ(statusOf(s, "wait-1"), "RUNNING") << "it ran from N1 on while the vehicle drove to N2";
  // The test sends no trigger, so the action would go on waiting. The cancel ends it, and an
  // action ended that way is reported FAILED.
  sendInstant("cancelOrder", "cancel");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") == "FINISHED"; }, &s));
  EXPECT_EQ(statusOf(s, "wait-1"), "FAILED");
}

// A retriable action that fails waits in RETRIABLE, holding the vehicle; retry runs it again, skipRetry
// sets it FAILED and the order goes on with its next node (VDA 5050 3.0.0 §6.6.9, §6.2.3.1).
TEST_F(VehicleAgentTest, V3RetriableActionWaitsForRetryOrSkipRetry) {
  Options options = v3();
  options.failing_actions = "[waitForTrigger]";  // 2 s each run: long enough to be seen RUNNING
  start(options);
  Order o = order("retry", 0, 0, 2, 2, 1.0);
  Action wait = action("waitForTrigger", "wait-1");
  wait.actionParameters.push_back({"triggerType", "LOCAL", false});
  wait.retriable = true;
  // The value and its presence are separate fields; both are set so that the action states
  // explicitly that it may be retried.
  wait.hasRetriable = true;
  o.nodes[1].actions.push_back(wait);
  send(o);
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wait-1") == "RETRIABLE"; }, &s));
  EXPECT_EQ(s.lastNodeId, "N1");
  EXPECT_FALSE(s.driving);
  // These instant actions carry two ids: their own, under which their status is reported, and in
  // the parameter "actionId" that of the waiting action they act on.
  const auto retry = [this](const char* type, const std::string& id, const std::string& target) {
    agent_->instantActionsReceived(speak(InstantActions{
        0, "", "3.0.0", "tavrel", "sim-1", {withParameters(action(type, id), {{"actionId", target}})}}));
  };
  retry("retry", "again", "wait-1");
  // The retry itself is FINISHED once it has been taken up; it does not wait for the outcome of
  // the action it restarts.
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "again") == "FINISHED"; }));
  // Seeing RUNNING in between proves that the action ran again. Without this wait the next one
  // could be met by a RETRIABLE left from the first failure.
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wait-1") == "RUNNING"; }));
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wait-1") == "RETRIABLE"; }, &s));
  EXPECT_EQ(s.lastNodeId, "N1") << "still held";

  // No action has the id "pick-9", so the retry fails alone; wait-1 stays RETRIABLE, which the
  // skipRetry below relies on.
  retry("retry", "wrong", "pick-9");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wrong") == "FAILED"; }, &s));
  ASSERT_NE(findError(s, "INVALID_INSTANT_ACTION"), nullptr);
  EXPECT_EQ(findError(s, "INVALID_INSTANT_ACTION")->errorDescription,
            "the instant action 'retry' (actionId 'wrong') failed: no action 'pick-9' waits in RETRIABLE");

  retry("skipRetry", "skip", "wait-1");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wait-1") == "FAILED"; }, &s));
  EXPECT_EQ(findAction(s, "wait-1")->resultDescription, "skipped after a failure");
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N2" && idle(x); }, &s));
  EXPECT_EQ(statusOf(s, "skip"), "FINISHED");
  EXPECT_EQ(findError(s, "LEG_FAILED"), nullptr) << "skipping it stops no order";
}

// The simulated vehicle shares its planned path and its next waypoints, both from where it stands
// (VDA 5050 3.0.0 §6.8); none once it stands without a leg.
TEST_F(VehicleAgentTest, V3StatesCarryThePlannedAndIntermediatePaths) {
  start(v3());
  send(order("paths", 0, 0, 2, 2, 10.0));
  State s;
  // Past x = 0.5 the vehicle has left N0, so a path beginning at the vehicle can be told from one
  // that merely repeats the order's start.
  ASSERT_TRUE(next([](const State& x) { return x.driving && x.plannedPath && x.agvPosition->x > 0.5; }, &s));
  const auto& points = s.plannedPath->trajectory.controlPoints;
  ASSERT_GE(points.size(), 2u);
  // Within 1 m, not equal: the path and the position need not be taken at the same instant while
  // the vehicle moves.
  EXPECT_NEAR(points.front().x, s.agvPosition->x, 1.0);
  EXPECT_EQ(points.back().x, 20.0);
  // A curve has as many knots as control points plus its degree plus one; for straight segments of
  // degree 1 that is two more than the points, such as 4 knots for 2 points.
  EXPECT_EQ(s.plannedPath->trajectory.knotVector.size(), points.size() + 2);
  EXPECT_EQ(s.plannedPath->traversedNodes.back(), "N2");
  ASSERT_TRUE(s.intermediatePath.has_value());
  ASSERT_GE(s.intermediatePath->polyline.size(), 2u);
  EXPECT_NEAR(s.intermediatePath->polyline.front().x, s.agvPosition->x, 1.0);
  // The arrival times must not run backwards along the path.
  EXPECT_LE(s.intermediatePath->polyline.front().eta, s.intermediatePath->polyline.back().eta);
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N2" && idle(x); }, &s));
  EXPECT_FALSE(s.plannedPath.has_value());
  EXPECT_FALSE(s.intermediatePath.has_value());
}

// --- instant actions (VDA 5050 3.0.0 §6.2.1, §6.2.3) ---

TEST_F(VehicleAgentTest, V3InstantActionStatesStayUntilClearInstantActions) {
  start(v3());
  sendInstant("stateRequest", "asked");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "asked") == "FINISHED"; }, &s));
  // From here on the id "asked" is followed through two orders. A new order replaces the order's
  // own action states, but must leave the instant ones alone.
  EXPECT_TRUE(inInstantActionStates(s, "asked"));
  EXPECT_FALSE(inActionStates(s, "asked"));

  Order o = order("o", 0, 0, 1, 1, 1.0);
  o.nodes[1].actions.push_back(action("pick", "pick-1"));
  send(o);
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "pick-1") == "FINISHED" && idle(x); }, &s));
  EXPECT_TRUE(inActionStates(s, "pick-1"));
  EXPECT_FALSE(inInstantActionStates(s, "pick-1"));
  EXPECT_TRUE(inInstantActionStates(s, "asked")) << "kept across the new order";
  // Starts at N1, where the first order ended, so that it is accepted as a new order.
  send(order("o2", 0, 1, 2, 2, 1.0));
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "o2" && x.lastNodeId == "N2" && idle(x); }, &s));
  EXPECT_TRUE(inInstantActionStates(s, "asked"));

  sendInstant("clearInstantActions", "clear");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "clear") == "FINISHED"; }, &s));
  EXPECT_FALSE(inInstantActionStates(s, "asked"));
  // The clearing action removes the earlier entries but not itself, otherwise the sender would not
  // see it finish.
  ASSERT_EQ(s.instantActionStates.size(), 1u);
  EXPECT_EQ(s.instantActionStates[0].actionId, "clear");
}

TEST_F(VehicleAgentTest, V3InstantActionsTheVehicleCannotRunFailWithTheirError) {
  start(v3());
  // The expected texts for one refused action: the resultDescription of its action state, and the
  // errorDescription of the error reported beside it. For updateCertificate the second wraps the
  // first.
  struct Case {
    Action action;
    std::string result;
    std::string description;
  };
  // The certificate action has its parameters filled in, so it is not refused for lacking them. No
  // order has been sent here, which is why the cancelOrder text ends with an empty order id.
  const std::vector<Case> cases = {
      {action("fly", "f"), "not an instant action of this vehicle",
       "the instant action 'fly' (actionId 'f') is not one this vehicle performs"},
      {action("initPosition", "old"), "not an instant action of this vehicle",
       "the instant action 'initPosition' (actionId 'old') is not one this vehicle performs"},
      {withParameters(action("updateCertificate", "cert"),
                      {{"service", "MQTT"},
                       {"keyDownloadLink", "https://example.invalid/key"},
                       {"certificateDownloadLink", "https://example.invalid/cert"}}),
       "this vehicle takes no certificates over the protocol: they are set in its configuration",
       "the instant action 'updateCertificate' (actionId 'cert') failed: this vehicle takes no certificates "
       "over the protocol: they are set in its configuration"},
      {withParameters(action("cancelOrder", "cancel-other"), {{"orderId", "someone-else"}}),
       "there is no order to cancel",
       "cancelOrder of order 'someone-else', which is not the vehicle's order ''"},
  };
  for (const Case& c : cases) {
    agent_->instantActionsReceived(speak(InstantActions{0, "", "3.0.0", "tavrel", "sim-1", {c.action}}));
    State s;
    const std::string id = c.action.actionId;
    ASSERT_TRUE(next([&id](const State& x) { return statusOf(x, id) == "FAILED"; }, &s)) << id;
    EXPECT_EQ(findAction(s, id)->resultDescription, c.result) << id;
    // Each refusal stays beside the earlier ones: no instant action was accepted in between.
    const std::string type = id == "cancel-other" ? "NO_ORDER_TO_CANCEL" : "INVALID_INSTANT_ACTION";
    // Searching by type alone is not enough: by the third case three errors share the type
    // INVALID_INSTANT_ACTION, and the actionId reference tells them apart.
    const auto found = std::find_if(s.errors.begin(), s.errors.end(), [&](const Error& e) {
      return e.errorType == type && reference(e, "actionId") == id;
    });
    ASSERT_NE(found, s.errors.end()) << id;
    const Error& e = *found;
    EXPECT_EQ(e.errorLevel, "WARNING") << id;
    EXPECT_EQ(e.errorDescription, c.description) << id;
    EXPECT_EQ(reference(e, "actionId"), id);
  }
}

TEST_F(VehicleAgentTest, V3InitializePositionAndTheFactsheetsActions) {
  start(v3());
  agent_->instantActionsReceived(speak(InstantActions{
      0,
      "",
      "3.0.0",
      "tavrel",
      "sim-1",
      {withParameters(
          action("initializePosition", "init"),
          {{"x", "1.5"}, {"y", "0"}, {"theta", "0"}, {"mapId", "map"}, {"lastNodeId", "dock"}})}}));
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "init") == "FINISHED"; }, &s));
  // The last node comes from the action's parameter; the vehicle has not driven to any "dock".
  EXPECT_EQ(s.lastNodeId, "dock");
  // Awaited separately, so the state reporting FINISHED need not carry the new position yet. The
  // exact comparison works because 1.5 has an exact binary form.
  ASSERT_TRUE(next([](const State& x) { return x.agvPosition && x.agvPosition->x == 1.5; }));

  sendInstant("factsheetRequest", "fs");
  ASSERT_TRUE(publisher_.factsheetCount(1));
  const Factsheet factsheet = publisher_.factsheets().back();
  std::vector<std::string> types;
  for (const auto& a : factsheet.protocolFeatures.agvActions) types.push_back(a.actionType);
  for (const char* type :
       {"startPause", "stopPause", "cancelOrder", "stateRequest", "factsheetRequest", "clearInstantActions",
        "startHibernation", "stopHibernation", "shutdown", "initializePosition", "pick"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }
  // The two names that the test above sees refused must not be offered in the factsheet either.
  for (const char* type : {"initPosition", "updateCertificate"}) {
    EXPECT_EQ(std::find(types.begin(), types.end(), type), types.end()) << type;
  }
  // The check for "pick" above keeps this loop from passing merely because no entry matched.
  for (const auto& a : factsheet.protocolFeatures.agvActions) {
    if (a.actionType != "pick") continue;
    EXPECT_TRUE(a.pauseAllowed) << "the simulated vehicle pauses it";
    EXPECT_TRUE(a.cancelAllowed) << "and ends it on a cancel";
  }
}

// Keeps the factsheet's order and any duplicates, so the comparison below fails on a reordered or
// repeated name as well as on a missing one.
std::vector<std::string> parameterNames(const Factsheet& factsheet) {
  std::vector<std::string> names;
  for (const auto& p : factsheet.protocolFeatures.optionalParameters) names.push_back(p.parameter);
  return names;
}

// Exactly the optional fields the vehicle acts on, by 3.0.0's names (the driver's and the agent's own):
// anything else in an order is refused.
TEST_F(VehicleAgentTest, V3FactsheetNamesTheOptionalFieldsTheVehicleActsOn) {
  start(v3());
  sendInstant("factsheetRequest", "fs");
  ASSERT_TRUE(publisher_.factsheetCount(1));
  EXPECT_EQ(parameterNames(publisher_.factsheets().back()),
            (std::vector<std::string>{
                "order.nodes.nodePosition", "order.nodes.nodePosition.theta", "order.edges.maximumSpeed",
                "order.edges.orientation", "order.edges.orientationType",
                "order.edges.reachOrientationBeforeEntering", "order.edges.maxRotationSpeed",
                "order.edges.corridor", "order.nodes.nodePosition.allowedDeviationXY",
                "order.nodes.nodePosition.allowedDeviationTheta", "order.edges.maximumMobileRobotHeight"}));
}

// What the factsheet says of the vehicle is what it is: kinematics and navigation in 3.0.0's names, the
// outline the simulated vehicle keeps clear of zones with, and the most instant action states it keeps.
TEST_F(VehicleAgentTest, V3FactsheetStatesTheVehicleAsItIs) {
  start(v3());
  sendInstant("factsheetRequest", "fs");
  ASSERT_TRUE(publisher_.factsheetCount(1));
  const Factsheet f = publisher_.factsheets().back();
  EXPECT_EQ(f.typeSpecification.agvKinematic, "DIFFERENTIAL");
  EXPECT_EQ(f.typeSpecification.navigationTypes, std::vector<std::string>{"FREELY_NAVIGATING"});
  EXPECT_EQ(f.physicalParameters.length, 1.0);
  EXPECT_EQ(f.physicalParameters.width, 0.6) << "the simulated vehicle's footprint";
  EXPECT_EQ(f.protocolLimits.maxArrayLens.stateInstantActionStates, 32u);
}

// --- hibernation and shutdown (VDA 5050 3.0.0 §6.2.3.1) ---

TEST_F(VehicleAgentTest, V3HibernationClearsTheOrderAnswersOnlyStopHibernation) {
  start(v3());
  Order o = order("run", 0, 0, 2, 2, 20.0);
  // An action at the last node, which the vehicle does not reach, to show that hibernation ends
  // waiting actions as FAILED along with the order.
  o.nodes[2].actions.push_back(action("pick", "pick-2"));
  send(o);
  ASSERT_TRUE(next([](const State& x) { return x.driving; }));
  sendInstant("startHibernation", "sleep");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "sleep") == "FINISHED"; }, &s));
  EXPECT_TRUE(s.nodeStates.empty()) << "its order cleared";
  EXPECT_FALSE(s.driving);
  EXPECT_EQ(statusOf(s, "pick-2"), "FAILED");
  // Clearing the order empties its node states but keeps its id, as after a cancel.
  EXPECT_EQ(s.orderId, "run");
  ASSERT_TRUE(publisher_.connectionCount(1));
  EXPECT_EQ(publisher_.connections(), std::vector<std::string>{"HIBERNATING"});
  // Kept to count states: header ids rise by one with each state, so a gap after waking would
  // reveal one sent during the sleep.
  const std::uint32_t asleep = s.headerId;

  // Sent in this order so that the agent has both an order and a request to disregard before the
  // one action it still answers.
  send(order("new", 0, 0, 1, 1, 1.0));
  sendInstant("stateRequest", "ignored");
  sendInstant("stopHibernation", "wake");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wake") == "FINISHED"; }, &s));
  EXPECT_EQ(s.headerId, asleep + 1) << "no state while hibernating";
  // "absent" is what statusOf gives for an id in neither list: the request was dropped, not stored
  // up for later.
  EXPECT_EQ(statusOf(s, "ignored"), "absent");
  EXPECT_EQ(s.orderId, "run") << "the order was not answered";
  EXPECT_EQ(publisher_.connections(), (std::vector<std::string>{"HIBERNATING", "ONLINE"}));
  // Instant actions are answered again after waking, which shows that the agent did more than
  // report ONLINE.
  sendInstant("stateRequest", "awake");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "awake") == "FINISHED"; }));
}

TEST_F(VehicleAgentTest, V3ShutdownOnlyWhenIdle) {
  start(v3());
  send(order("run", 0, 0, 1, 1, 20.0));
  ASSERT_TRUE(next([](const State& x) { return x.driving; }));
  sendInstant("shutdown", "early");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "early") == "FAILED"; }, &s));
  ASSERT_NE(findError(s, "INVALID_INSTANT_ACTION"), nullptr);
  EXPECT_EQ(findError(s, "INVALID_INSTANT_ACTION")->errorDescription,
            "the instant action 'shutdown' (actionId 'early') needs an idle vehicle: cancel its order first");
  // A refused shutdown must leave the connection as it was; the order then runs on to N1, which
  // makes the vehicle idle for the second attempt.
  EXPECT_TRUE(publisher_.connections().empty());

  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && idle(x); }));
  sendInstant("shutdown", "bye");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "bye") == "FINISHED"; }));
  // Waited for before the connections are read, so that OFFLINE is looked for once the shutdown
  // has gone through.
  ASSERT_TRUE(publisher_.waitForShutdown());
  EXPECT_EQ(publisher_.connections(), std::vector<std::string>{"OFFLINE"});
}

// --- errors never clear a 3.0.0 order (VDA 5050 3.0.0 §6.6.5.1) ---

TEST_F(VehicleAgentTest, V3EmergencyStopLeavesTheOrderStandingUntilCancelled) {
  start(v3());
  Order o = order("e", 0, 0, 1, 1, 10.0);
  o.nodes[1].actions.push_back(action("pick", "pick-1"));
  send(o);
  // The stop has to hit a leg under way: N1 is still ahead, so the error names N0 as the last node
  // reached.
  ASSERT_TRUE(next([](const State& x) { return x.driving; }));
  vehicle_.pressEmergencyStop();
  State s;
  ASSERT_TRUE(next([](const State& x) { return findError(x, "ORDER_STOPPED") != nullptr; }, &s));
  EXPECT_EQ(findError(s, "ORDER_STOPPED")->errorLevel, "CRITICAL");
  EXPECT_EQ(findError(s, "ORDER_STOPPED")->errorDescription,
            "order 'e' stopped at node 'N0': emergency stop");
  ASSERT_NE(findError(s, "EMERGENCY_STOP"), nullptr);
  EXPECT_EQ(findError(s, "EMERGENCY_STOP")->errorLevel, "FATAL");
  // N1 is what remains of the order, the first node not being reported. Its action has not begun,
  // hence WAITING and not FAILED.
  EXPECT_EQ(s.nodeStates.size(), 1u);
  EXPECT_EQ(statusOf(s, "pick-1"), "WAITING");

  vehicle_.releaseEmergencyStop();
  // Releasing the stop clears the safety state but neither resumes nor removes the order; it takes
  // the cancelOrder below to empty the node states and set the waiting action FAILED.
  ASSERT_TRUE(next([](const State& x) { return x.safetyState.eStop == "NONE"; }, &s));
  EXPECT_EQ(s.nodeStates.size(), 1u) << "still standing";
  sendInstant("cancelOrder", "cancel");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") == "FINISHED"; }, &s));
  EXPECT_TRUE(s.nodeStates.empty());
  EXPECT_EQ(statusOf(s, "pick-1"), "FAILED");
}

}  // namespace
}  // namespace tavrel::vda5050
