// The vehicle agent between a small in-process fleet controller (records in, a recording publisher out)
// and the real core (registry-loaded order plug-in, manager, processor, executor) driving a fast
// simulated vehicle. Every state published in a test is checked against the standard's state schema.

#include "tavrel/vda5050/vehicle_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/protocol_versions.h"
#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;

// --- a long order released in stitched steps ---

class StitchedOrderTest : public VehicleAgentTest, public ::testing::WithParamInterface<ProtocolVersion> {};

// Drives the released stretch forward by hand, like a fleet controller: wait until an update shows
// in the state, wait until the vehicle nears or reaches the base end, send the next update, and
// stop once the base covers N29. The states recorded on the way are then replayed as a whole, so a
// wrong state between two waits is found too.
TEST_P(StitchedOrderTest, ThirtyNodesReleasedInStepsOfThree) {
  Options options;
  options.version = GetParam();
  start(options);
  // Thirty nodes are N0 to N29, so this is the index of the last one. It is static because baseEnd
  // captures nothing, yet std::min takes it by reference; a plain local would have to be captured.
  static constexpr int kLast = 29;
  // Each update's base ends three nodes further on; the base ends by update u:
  const auto baseEnd = [](std::uint32_t u) { return std::min(3 * static_cast<int>(u) + 3, kLast); };
  // baseEnd(0) is 3: N0 to N3 are released and N4 to N29 are the horizon. Later updates end at 6,
  // 9 and so on; update 9 would give 30 and is capped to 29, so the loop sends nine updates.
  Order first = order("long", 0, 0, kLast, baseEnd(0));
  // N5, N17 and N29 all lie beyond the first base, so each action starts out on a horizon node.
  // Indexing by node number works here because this order begins at N0.
  for (int i : {5, 17, 29}) first.nodes[i].actions.push_back(action("pick", "pick-" + std::to_string(i)));
  send(first);

  std::uint32_t update = 0;
  State s;
  while (true) {
    // Waits until the update is visible in the state before going on, so that the next one is not
    // sent on top of an update that has yet to be judged.
    ASSERT_TRUE(next([&](const State& x) { return x.orderUpdateId == update && x.orderId == "long"; }, &s));
    // Leaves the loop at update 9, the one whose base reaches N29. There is no horizon left to
    // release after it.
    if (baseEnd(update) == kLast) break;
    // At the decision point (or asked for a new base) the fleet controller releases three more nodes.
    ASSERT_TRUE(next([&](const State& x) {
      // Nodes take the even sequenceIds and edges the odd ones, so the last released node has
      // twice its index: with the base ending at N3 this waits for 6. A missing newBaseRequest
      // counts as not asked.
      return x.newBaseRequest.value_or(false) || x.lastNodeSequenceId == 2u * baseEnd(update);
    }));
    ++update;
    // An update begins at the node where the previous base ended, the stitching node, which is
    // sent again. Update 1 runs from N3 to N29 with its base ending at N6. Starting elsewhere is
    // refused, as the case UpdateNotAtTheDecisionPoint shows.
    Order step = order("long", update, baseEnd(update - 1), kLast, baseEnd(update));
    for (int i : {5, 17, 29}) {
      // An update replaces the horizon, so the actions on it have to be repeated until their node
      // is released. Once released they must be left out. N5 goes along with update 1, where the
      // base had ended at N3, and is dropped from update 2, where it had ended at N6.
      if (i > baseEnd(update - 1))
        step.nodes[i - baseEnd(update - 1)].actions.push_back(action("pick", "pick-" + std::to_string(i)));
    }
    send(step);
  }
  // Reaching N29 is not enough: the order also has to be finished, since N29 carries a pick of its
  // own.
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N29" && idle(x); }, &s));
  EXPECT_TRUE(s.edgeStates.empty());
  for (int i : {5, 17, 29}) EXPECT_EQ(statusOf(s, "pick-" + std::to_string(i)), "FINISHED") << i;
  EXPECT_TRUE(s.errors.empty());

  // In every state: exactly the nodes and edges after the last node are left, base as released.
  std::vector<std::string> reached;
  for (const State& x : publisher_.states()) {
    // States sent before the order was taken have no nodes to compare.
    if (x.orderId != "long") continue;
    // Notes a node each time lastNodeId changes. Many states repeat the same node while the
    // vehicle is on the way, and those repeats must not count as reaching it again.
    if (reached.empty() || reached.back() != x.lastNodeId) reached.push_back(x.lastNodeId);
    // Turns the sequenceId back into a node index: 12 means N6 was the last node, which leaves 29
    // - 6 = 23 nodes, N7 to N29. This holds across updates because the stitched orders keep
    // counting on from the first one.
    const int at = static_cast<int>(x.lastNodeSequenceId / 2);
    ASSERT_EQ(x.nodeStates.size(), static_cast<std::size_t>(kLast - at)) << "state " << x.headerId;
    for (std::size_t k = 0; k < x.nodeStates.size(); ++k) {
      const int i = at + 1 + static_cast<int>(k);
      EXPECT_EQ(x.nodeStates[k].nodeId, "N" + std::to_string(i));
      // Judged by the update the state itself names, not by the latest one sent. A state that
      // still says update 0 has to show N4 as horizon, though update 1 releases it.
      EXPECT_EQ(x.nodeStates[k].released, i <= baseEnd(x.orderUpdateId)) << "state " << x.headerId;
    }
    // Edge E6 leads from N6 to N7, so there is one edge left for each node left, and the first of
    // them bears the last node's number.
    ASSERT_EQ(x.edgeStates.size(), static_cast<std::size_t>(kLast - at));
    // At N29 no edge is left, and front() on an empty vector is undefined.
    if (!x.edgeStates.empty()) {
      EXPECT_EQ(x.edgeStates.front().edgeId, "E" + std::to_string(at));
    }
  }
  // In order and each once; nodes passed within one state's window are reported together.
  std::vector<int> indices;
  // Drops the leading N and compares numbers, because as text N10 would sort before N2. A state
  // that showed the order without a last node would make stoi throw and fail the test.
  for (const auto& id : reached) indices.push_back(std::stoi(id.substr(1)));
  // A step back to an earlier node would have been appended to the list and shows here as a break
  // in the order.
  EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
  EXPECT_EQ(std::adjacent_find(indices.begin(), indices.end()), indices.end());
  EXPECT_EQ(reached.back(), "N29");
  // Changes close together share one state: none follows another by less than min_state_interval.
  const auto times = publisher_.stateTimes();
  // The agent's interval is 20 ms with these options. The publisher stamps a state a little after
  // the agent has decided to send it, so 1 ms of slack is left.
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(19)) << "state " << i;
  }
  for (const State& x : publisher_.states()) {
    EXPECT_FALSE(x.distanceSinceLastNode.has_value()) << "it would not grow while driving";
  }
  const auto states = publisher_.states();
  // The wait in the loop accepts either the request or the arrival at the base end, so it does not
  // prove that the agent ever asked. This does.
  EXPECT_TRUE(std::any_of(states.begin(), states.end(),
                          [](const State& x) { return x.newBaseRequest.value_or(false); }));
  // The agent's states run ahead of the core, so the core gets time to finish before its own
  // result is read.
  settle();
  EXPECT_EQ(manager_.state(), MissionState::COMPLETED);
  sendInstant("factsheetRequest", "factsheet");  // validated in this version too, at the end
  ASSERT_TRUE(publisher_.factsheetCount(1));
}

// Runs the whole order once for each protocol version in the list, with the version in the test's
// name.
INSTANTIATE_TEST_SUITE_P(Versions, StitchedOrderTest, ::testing::ValuesIn(tavrel_test::kEveryVersion),
                         tavrel_test::versionTestName);

// --- rejections (VDA 5050 §6.6.4) and the update rules ---

struct RejectionCase {
  // One message sent after the order of running(), and the error it must leave behind. The name
  // becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  bool while_running;  // else once the first order is done
  // Builds the message when the test runs, so that a row can start from a sound order and spoil
  // one thing in it.
  std::function<Order()> make;
  std::string error_type;  // empty: silently discarded
  // References the error must carry, as key and value. Others may be there as well: the test looks
  // up just the ones listed.
  std::vector<std::pair<std::string, std::string>> references;
  // Compared word for word, so a change to the agent's wording has to be made here too. It is not
  // looked at when error_type is empty.
  std::string description;
};

// Found by GoogleTest through the type's namespace. Without it a failing test would print the
// parameter as raw bytes.
void PrintTo(const RejectionCase& c, std::ostream* out) { *out << c.name; }

// The running order: N0 -> N1 20 m away, base; N2 horizon; orderUpdateId 5.
Order running() { return order("run", 5, 0, 2, 1, 20.0); }

// The fixture is a test class already, so the parameter comes in through WithParamInterface.
// TestWithParam would bring a second ::testing::Test base along.
class RejectionTest : public VehicleAgentTest, public ::testing::WithParamInterface<RejectionCase> {};

// Puts the order "run" into the wanted moment, sends the message and reads the state behind it.
// Two things are checked: the error that names the cause, and that "run" is still the current
// order and drives on to its base end as if nothing had come.
TEST_P(RejectionTest, ReportsTheErrorAndLeavesTheOrder) {
  const RejectionCase& c = GetParam();
  start();
  send(running());
  if (c.while_running) {
    ASSERT_TRUE(next([](const State& x) { return x.driving; }));
  } else {
    // The vehicle stands at N1, the end of the base, with N2 still on the horizon. The order is
    // therefore open though nothing moves, which is what NewOrderWhileAHorizonIsLeft needs.
    ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && !x.driving; }));
  }
  send(c.make());
  // A stateRequest behind it shows the state once the order has been judged.
  sendInstant("stateRequest", "probe");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }, &s));
  EXPECT_EQ(s.orderId, "run");
  // A refused update must not leave its id behind. Cases with update 6 would show it here.
  EXPECT_EQ(s.orderUpdateId, 5u);
  if (c.error_type.empty()) {
    EXPECT_TRUE(s.errors.empty());
  } else {
    // One fault gives one error, even where the message could be faulted on more than one ground.
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(s.errors.size(), 1u);
    const Error& e = s.errors[0];
    EXPECT_EQ(e.errorType, c.error_type);
    EXPECT_EQ(e.errorLevel, "WARNING");
    EXPECT_EQ(e.errorDescription, c.description);
    for (const auto& [key, value] : c.references) EXPECT_EQ(reference(e, key), value) << key;
  }
  if (c.while_running) {
    // The refusal came while the vehicle was driving, so the leg must still end where it was going
    // to.
    ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && !x.driving; }, &s));
    EXPECT_EQ(s.nodeStates.size(), 1u) << "the horizon node N2 is left";
  }
}

// A new order with everything released: update 0, and a base that ends at the last node.
// newOrder("other", 1, 2) is N1 to N2 with no horizon.
Order newOrder(const std::string& id, int first, int last, double spacing = 20.0) {
  return order(id, 0, first, last, last, spacing);
}

// The rows start from order "run", update 5, whose base ends at N1 with sequenceId 2. A row about
// the content of an update uses update 6 from N1 on, a correct continuation, so that the one thing
// it spoils is the only ground for refusing it. Indices in the descriptions are positions in the
// message: nodes[1] is N2 there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectionTest,
    ::testing::Values(
        RejectionCase{"LowerUpdateId",
                      true,
                      [] { return order("run", 4, 1, 2, 2, 20.0); },
                      "orderUpdateError",
                      {{"orderId", "run"}, {"orderUpdateId", "4"}, {"topic", "order"}},
                      "orderUpdateId: 4 is lower than the current 5"},
        RejectionCase{"SameUpdateIdAgain", true, [] { return running(); }, "", {}, ""},
        RejectionCase{
            "UpdateNotAtTheDecisionPoint",
            true,
            [] { return order("run", 6, 0, 2, 2, 20.0); },
            "orderUpdateError",
            {{"orderUpdateId", "6"}, {"nodeId", "N0"}, {"sequenceId", "0"}},
            "nodes[0]: the update starts at node 'N0' (sequenceId 0), not at the decision point 'N1' "
            "(sequenceId 2)"},
        RejectionCase{"NewOrderWhileExecuting",
                      true,
                      [] { return newOrder("other", 0, 1); },
                      "orderError",
                      {{"orderId", "other"}},
                      "orderId: a new order 'other' while order 'run' is still being executed"},
        RejectionCase{"NewOrderWhileAHorizonIsLeft",
                      false,
                      [] { return newOrder("other", 1, 2); },
                      "orderError",
                      {{"orderId", "other"}},
                      "orderId: a new order 'other' while order 'run' is still being executed"},
        RejectionCase{"MalformedGraph",
                      true,
                      [] {
                        // This is also a new order while "run" is being executed, which alone
                        // would be an orderError. The expected validationError shows that the
                        // structure of a message is judged first.
                        Order o = newOrder("bad", 1, 2);
                        o.edges[0].endNodeId = "N7";
                        return o;
                      },
                      "validationError",
                      {{"edgeId", "E1"}},
                      "edges[0].endNodeId: edge 'E1' ends at 'N7', not at node 'N2' after it"},
        RejectionCase{"ActionTheVehicleCannotPerform",
                      true,
                      [] {
                        // nodes[0] is N1, the decision point, and nodes[1] is N2. The same update
                        // without the extra action would be taken.
                        Order o = order("run", 6, 1, 2, 2, 20.0);
                        o.nodes[1].actions.push_back(action("fly", "fly-1"));
                        return o;
                      },
                      "orderError",
                      {{"nodeId", "N2"}, {"actionId", "fly-1"}, {"actionType", "fly"}},
                      "nodes[1].actions[0].actionType: this vehicle cannot perform 'fly' on a node"},
        RejectionCase{
            "NothingReleased",
            true,
            [] { return order("other", 0, 1, 2, 0, 20.0); },
            "validationError",
            {{"nodeId", "N1"}, {"sequenceId", "0"}},
            "nodes[0].released: the first node 'N1' is not released, so nothing of the order may be "
            "traversed"},
        RejectionCase{
            "NodeWithoutPosition",
            true,
            [] {
              Order o = order("run", 6, 1, 2, 2, 20.0);
              // The flag decides whether there is a position, not the coordinates, which are still
              // filled in. The sequenceId 4 in the references is that of N2, twice its index.
              o.nodes[1].hasNodePosition = false;
              return o;
            },
            "orderError",
            {{"nodeId", "N2"}, {"sequenceId", "4"}, {"orderUpdateId", "6"}},
            "nodes[1].nodePosition: node 'N2' has no nodePosition, which this vehicle needs to drive to "
            "it"},
        RejectionCase{
            "MapTheVehicleLacks",
            true,
            [] {
              Order o = order("run", 6, 1, 2, 2, 20.0);
              // The node keeps its coordinates and differs in the map alone. The vehicle has the
              // map named "map", that of its start pose.
              o.nodes[1].nodePosition.mapId = "basement";
              return o;
            },
            "orderError",
            {{"nodeId", "N2"}},
            "nodes[1].nodePosition.mapId: node 'N2' lies on map 'basement', which this vehicle does not "
            "have"},
        RejectionCase{"TrajectoryTheVehicleCannotFollow",
                      true,
                      [] {
                        Order o = order("run", 6, 1, 2, 2, 20.0);
                        // The trajectory itself stays empty: that the edge has one at all is
                        // enough for the refusal.
                        o.edges[0].hasTrajectory = true;
                        return o;
                      },
                      "orderError",
                      {{"edgeId", "E1"}},
                      "edges[0].trajectory: edge 'E1' has a trajectory, which this vehicle cannot follow"},
        RejectionCase{"ActionWithoutItsRequiredParameter",
                      true,
                      [] {
                        Order o = order("run", 6, 1, 2, 2, 20.0);
                        // The action type is known and its parameter is missing. CancelTest sends
                        // the same action with a triggerType and has it accepted.
                        o.nodes[1].actions.push_back(action("waitForTrigger", "w-1"));
                        return o;
                      },
                      "orderError",
                      {{"actionId", "w-1"}, {"actionParameter", "triggerType"}},
                      "nodes[1].actions[0].actionParameters: 'waitForTrigger' (actionId 'w-1') needs the "
                      "parameter 'triggerType'"},
        RejectionCase{
            "ActionIdTwiceInTheOrder",
            true,
            [] {
              Order o = order("run", 6, 1, 2, 2, 20.0);
              // Two different action types under one id: the id alone must be unique within a
              // message. This is a fault of the message, hence validationError, while an id that
              // clashes with an action reported earlier is an orderError (see
              // ReusedActionIdsAreRefusedAndChangeNothing).
              o.nodes[1].actions = {action("pick", "load"), action("drop", "load")};
              return o;
            },
            "validationError",
            {{"actionId", "load"}},
            "nodes[1].actions[1].actionId: 'load' is used already by nodes[1].actions[0] — actionIds "
            "must be unique"},
        RejectionCase{"CompoundWithoutItsParameter",
                      true,
                      [] {
                        Order o = order("run", 6, 1, 2, 2, 20.0);
                        // A compound is checked for its parameters like a plain action, before any
                        // of its steps runs.
                        o.nodes[1].actions.push_back(action("dock_and_charge", "dc-1"));
                        return o;
                      },
                      "orderError",
                      {{"actionId", "dc-1"}, {"actionParameter", "station"}},
                      "nodes[1].actions[0].actionParameters: 'dock_and_charge' (actionId 'dc-1') needs the "
                      "parameter 'station'"}),
    [](const ::testing::TestParamInfo<RejectionCase>& info) { return std::string(info.param.name); });

// Follows the error list through two refusals and one accepted order. With no order running,
// errors pile up: the second refusal is added behind the first, and the accepted order removes
// both.
TEST_F(VehicleAgentTest, NewOrderAwayFromTheVehicleHasNoRoute) {
  start();
  send(newOrder("far", 3, 4));  // N3 is 60 m away; the vehicle stands at x = 0 with no last node
  State s;
  ASSERT_TRUE(next([](const State& x) { return findError(x, "noRouteError") != nullptr; }, &s));
  const Error& e = *findError(s, "noRouteError");
  EXPECT_EQ(
      e.errorDescription,
      "nodes[0]: the first node 'N3' is neither the last node '' nor within its deviation of the vehicle");
  EXPECT_EQ(reference(e, "nodeId"), "N3");
  // A refused first order leaves no trace but its error: the state still names no order.
  EXPECT_EQ(s.orderId, "");

  // A refusal of the order plug-in reaches the state with its reason; an accepted order clears both.
  Order broken = newOrder("nan", 0, 1);
  // The node has a position, but not a number one can drive to.
  broken.nodes[1].nodePosition.x = std::nan("");
  send(broken);
  // Waiting for two errors shows that the first is kept. The newer one stands behind it, at index
  // 1.
  ASSERT_TRUE(next([](const State& x) { return x.errors.size() == 2; }, &s));
  EXPECT_EQ(s.errors[1].errorType, "orderError");
  EXPECT_EQ(s.errors[1].errorDescription, "nodePosition contains NaN/Inf at node 'N1'");
  // N0 lies at x = 0, where the vehicle stands, so this order has a route although there is no
  // last node yet.
  send(newOrder("fine", 0, 1, 1.0));
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "fine"; }, &s));
  EXPECT_TRUE(s.errors.empty());
}

// --- instant actions ---

TEST_F(VehicleAgentTest, PauseMidEdgeHaltsDrivingAndActionsUntilResumed) {
  start();
  // Ten metres leave time to pause the vehicle between the two nodes.
  Order o = newOrder("walk", 0, 1, 10.0);
  o.edges[0].actions.push_back(action("finePositioning", "pick-edge"));
  // NONE lets the action run while the vehicle drives, so the pause meets driving and an action at
  // the same time.
  o.edges[0].actions[0].blockingType = "NONE";
  send(o);
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.driving && statusOf(x, "pick-edge") == "RUNNING"; }));
  sendInstant("startPause", "pause");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "pause") == "FINISHED"; }, &s));
  // A missing value counts as false here and as true at the check after the resume, so both times
  // the state has to contain the field.
  EXPECT_TRUE(s.paused.value_or(false));
  // The pause may be reported as finished before the vehicle has come to rest, so the halt is
  // awaited separately.
  ASSERT_TRUE(next([](const State& x) { return !x.driving && statusOf(x, "pick-edge") == "PAUSED"; }, &s));
  EXPECT_EQ(s.nodeStates.size(), 1u) << "halted on the edge";
  // The pause travels on to the core behind the agent's state. The queue is emptied before the
  // manager is asked.
  drainCore();
  EXPECT_EQ(manager_.state(), MissionState::PAUSED);

  sendInstant("stopPause", "resume");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "resume") == "FINISHED"; }, &s));
  EXPECT_FALSE(s.paused.value_or(true));
  const auto moving = [](const State& x) { return x.driving && statusOf(x, "pick-edge") == "RUNNING"; };
  // The state that finished the resume may already show the vehicle moving. next looks at later
  // states, so waiting without checking s first could miss it.
  ASSERT_TRUE(moving(s) || next(moving)) << "changes close together share a state";
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && idle(x); }, &s));
  EXPECT_EQ(statusOf(s, "pick-edge"), "FINISHED");
}

struct CancelCase {
  const char* name;
  bool mid_action;  // else mid-leg, driving
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class CancelTest : public VehicleAgentTest, public ::testing::WithParamInterface<CancelCase> {};

// Cancels at two moments with the same demands: while driving, the vehicle has to stop first,
// while at N1 it stands already with an action running. Afterwards the order is gone in both, its
// id is kept, and the vehicle can be sent on from the spot.
TEST_P(CancelTest, FailsTheOrdersActionsAndFinishesOnceTheVehicleStands) {
  start();
  // N0 -> N1 (waitForTrigger, long) -> N2 (pick).
  Order o = newOrder("c", 0, 2, 10.0);
  o.nodes[1].actions.push_back(action("waitForTrigger", "wait"));
  // Required for waitForTrigger; without it the whole order would be refused.
  o.nodes[1].actions.back().actionParameters.push_back({"triggerType", "button", false});
  o.nodes[2].actions.push_back(action("pick", "pick-2"));
  send(o);
  if (GetParam().mid_action) {
    ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wait") == "RUNNING"; }));
  } else {
    ASSERT_TRUE(next([](const State& x) { return x.driving; }));
  }
  sendInstant("cancelOrder", "cancel");
  State s;
  // Takes the first state that mentions the cancel, whatever its status. How far the cancel has
  // got by then depends on timing, so the next checks allow for both RUNNING and FINISHED.
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") != "absent"; }, &s));
  // The cancel figure: the waiting actions fail at once, the order's nodes stay until the vehicle stands.
  EXPECT_EQ(statusOf(s, "pick-2"), "FAILED");
  if (statusOf(s, "cancel") == "RUNNING") {
    EXPECT_FALSE(s.nodeStates.empty());
  }
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") == "FINISHED"; }, &s));
  EXPECT_FALSE(s.driving);
  EXPECT_TRUE(s.nodeStates.empty());
  EXPECT_TRUE(s.edgeStates.empty());
  // In MidLeg this action had not begun and in MidAction it was running. The cancel fails it
  // either way.
  EXPECT_EQ(statusOf(s, "wait"), "FAILED");
  EXPECT_EQ(statusOf(s, "pick-2"), "FAILED");
  EXPECT_EQ(s.orderId, "c") << "orderId and orderUpdateId are kept";
  // Looks through the whole record, since the waits above could skip a state. No nodes left would
  // read as a completed order, so as long as the cancel is RUNNING some must be there.
  for (const State& x : publisher_.states()) {
    if (statusOf(x, "cancel") != "RUNNING") continue;
    EXPECT_FALSE(x.nodeStates.empty()) << "state " << x.headerId << " reads as a finished order";
  }
  // Standing, it says where: the first state after the cancel that says driving false carries the pose
  // where the vehicle stays.
  sendInstant("stateRequest", "where");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "where") == "FINISHED"; }, &s));
  const auto states = publisher_.states();
  // Starts from the first state that shows the cancel, so that an earlier standstill is not taken
  // for the stop. If there were none, both searches would end at end() and the ASSERT below would
  // catch it.
  const auto cancelled = std::find_if(states.begin(), states.end(),
                                      [](const State& x) { return statusOf(x, "cancel") != "absent"; });
  const auto stopped =
      std::find_if(cancelled, states.end(), [](const State& x) { return !x.driving && x.agvPosition; });
  ASSERT_NE(stopped, states.end());
  ASSERT_TRUE(s.agvPosition);
  // Compared exactly: the pose in that first standing state has to be the final one, not one
  // sampled while the vehicle was still slowing down.
  EXPECT_EQ(stopped->agvPosition->x, s.agvPosition->x);
  EXPECT_EQ(stopped->agvPosition->theta, s.agvPosition->theta);

  // Cancelled, there is no order to cancel; a new order from where the vehicle stands is accepted.
  sendInstant("cancelOrder", "again");
  // The first cancel removed the order, so the second has nothing to act on, although the state
  // still shows orderId "c".
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "again") == "FAILED"; }, &s));
  const Error* e = findError(s, "noOrderToCancel");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(reference(*e, "actionId"), "again");
  Order after = order("after", 0, 0, 1, 1, 1.0);
  // The vehicle stopped somewhere along an edge, so the first node is moved to its x and renamed.
  // The edge's start has to be renamed with it, or the order would be refused as a malformed
  // graph.
  after.nodes[0].nodeId = "here";
  after.nodes[0].nodePosition.x = s.agvPosition->x;
  after.edges[0].startNodeId = "here";
  send(after);
  ASSERT_TRUE(
      next([](const State& x) { return x.orderId == "after" && x.lastNodeId == "N1" && idle(x); }, &s));
  EXPECT_TRUE(s.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, CancelTest,
                         ::testing::Values(CancelCase{"MidLeg", false}, CancelCase{"MidAction", true}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) {
                           return std::string(info.param.name);
                         });

// An actionId names one action for the whole order, its updates and the instant actions: a message that
// reuses one is refused with the id named, and nothing else changes.
TEST_F(VehicleAgentTest, ReusedActionIdsAreRefusedAndChangeNothing) {
  start();
  // N0 to N3 a metre apart, released up to N1. The pick at N1 can finish, while the drop at N3
  // waits on the horizon.
  Order o = order("ids", 0, 0, 3, 1, 1.0);
  o.nodes[1].actions.push_back(action("pick", "pick-1"));
  o.nodes[3].actions.push_back(action("drop", "drop-3"));
  send(o);
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "pick-1") == "FINISHED" && !x.driving; }, &s));

  // An update that gives a finished action's id to a new one.
  Order update = order("ids", 1, 1, 3, 3, 1.0);
  // nodes[1] is N2, as the update starts at N1. It is a correct continuation but for the id, which
  // belongs to the finished pick.
  update.nodes[1].actions.push_back(action("pick", "pick-1"));
  send(update);
  // An instant action with the id of a waiting order action.
  agent_->instantActionsReceived(instant("startPause", "drop-3"));
  sendInstant("stateRequest", "probe");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }, &s));
  // The update was refused whole: its id is not taken over, and the horizon with drop-3 is still
  // in place.
  EXPECT_EQ(s.orderUpdateId, 0u);
  const Error* order_error = findError(s, "orderError");
  ASSERT_NE(order_error, nullptr);
  EXPECT_EQ(order_error->errorDescription,
            "nodes[1].actions[0].actionId: 'pick-1' is the id of an action the vehicle reports already — "
            "actionIds must be unique");
  EXPECT_EQ(reference(*order_error, "actionId"), "pick-1");
  const Error* instant_error = findError(s, "validationError");
  ASSERT_NE(instant_error, nullptr);
  EXPECT_EQ(reference(*instant_error, "actionId"), "drop-3");
  EXPECT_EQ(statusOf(s, "drop-3"), "WAITING");
  // The refused message was a startPause, so a pause would show that it was carried out in spite
  // of its error.
  EXPECT_FALSE(s.paused.value_or(false));

  // A sound update still goes on, and the order ends: it replaces the horizon's drop-3 by its own.
  Order good = order("ids", 1, 1, 3, 3, 1.0);
  // nodes[2] is N3. Its id drop-3 may be used again because the waiting action that had it
  // disappears with the old horizon. The update can also be number 1 once more, since the refused
  // one did not use the number up.
  good.nodes[2].actions.push_back(action("drop", "drop-3"));
  send(good);
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N3" && idle(x); }, &s));
  EXPECT_EQ(statusOf(s, "drop-3"), "FINISHED");
}

// Instant actions are checked as orders are: for this vehicle and this major version, or refused whole.
TEST_F(VehicleAgentTest, InstantActionsForAnotherVehicleOrVersionAreRefused) {
  start();
  // Gives both instant actions something to act on: a message wrongly accepted would halt the
  // vehicle or end the order.
  send(newOrder("go", 0, 1, 10.0));
  ASSERT_TRUE(next([](const State& x) { return x.driving; }));
  // Pairs a change to an otherwise correct message with the refusal it must cause. The fixture's
  // agent speaks version 2 here, so both a higher and a lower major version are strange to it.
  const std::vector<std::pair<std::function<void(InstantActions&)>, std::string>> strangers = {
      {[](InstantActions& m) { m.serialNumber = "sim-2"; },
       "serialNumber: 'sim-2' is not this vehicle's 'sim-1'"},
      {[](InstantActions& m) { m.manufacturer = "acme"; },
       "manufacturer: 'acme' is not this vehicle's 'tavrel'"},
      {[](InstantActions& m) { m.version = "3.0.0"; }, "version: '3.0.0' is not of major version 2"},
      {[](InstantActions& m) { m.version = "1.1.0"; }, "version: '1.1.0' is not of major version 2"}};
  // Runs on across all messages to keep the actionIds unique. The first round sends startPause-1
  // and cancelOrder-2 and then asks with probe-2, so n - 1 below is the round's startPause.
  int n = 0;
  for (const auto& [change, description] : strangers) {
    for (const char* type : {"startPause", "cancelOrder"}) {
      InstantActions message = instant(type, std::string(type) + "-" + std::to_string(++n));
      change(message);
      agent_->instantActionsReceived(message);
    }
    sendInstant("stateRequest", "probe-" + std::to_string(n));
    State s;
    ASSERT_TRUE(
        next([&](const State& x) { return statusOf(x, "probe-" + std::to_string(n)) == "FINISHED"; }, &s));
    const Error* e = findError(s, "validationError");
    ASSERT_NE(e, nullptr) << description;
    EXPECT_EQ(e->errorDescription, description);
    EXPECT_EQ(reference(*e, "topic"), "instantActions");
    EXPECT_FALSE(s.paused.value_or(false));
    // Refused whole means that the action is not even listed as FAILED.
    EXPECT_EQ(statusOf(s, "startPause-" + std::to_string(n - 1)), "absent");
  }
  State s;
  // Reaching N1 with the order finished shows that none of the pauses or cancels took effect on
  // the way.
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && idle(x); }, &s));
  EXPECT_EQ(findError(s, "noOrderToCancel"), nullptr);
}

// Being on the last node is not enough: the vehicle must stand within the first node's deviation.
TEST_F(VehicleAgentTest, NewOrderFromTheLastNodeNeedsTheVehicleThere) {
  start();
  // Ends at N1, x = 1, which makes N1 the last node.
  send(newOrder("first", 0, 1, 1.0));
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && idle(x); }, &s));
  ASSERT_EQ(s.maps.size(), 1u) << "the map of its start pose";
  EXPECT_EQ(s.maps[0].mapId, "map");
  EXPECT_EQ(s.maps[0].mapStatus, "ENABLED");

  // Moves the pose to x = 3 and passes no lastNodeId, so the last node stays N1 while the vehicle
  // is no longer there.
  Action init = action("initPosition", "moved");
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"x", "3.0"}, {"y", "0"}, {"theta", "0"}, {"mapId", "map"}}) {
    init.actionParameters.push_back({key, value, false});
  }
  InstantActions message = instant("stateRequest", "unused");
  // instant() is used for the header fields; its own action is replaced by the one with
  // parameters.
  message.actions = {init};
  agent_->instantActionsReceived(message);
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "moved") == "FINISHED"; }, &s));
  EXPECT_EQ(s.lastNodeId, "N1");
  send(order("second", 0, 1, 2, 2, 1.0));  // starts at N1, x = 1, two metres away
  ASSERT_TRUE(next([](const State& x) { return findError(x, "noRouteError") != nullptr; }, &s));
  EXPECT_EQ(findError(s, "noRouteError")->errorDescription,
            "nodes[0]: the first node 'N1' is the last node, but the vehicle is not within its deviation");
  // The refused order does not displace the finished one in the state.
  EXPECT_EQ(s.orderId, "first");
}

// Orders the order plug-in makes no leg of are taken as they are: a lone start node, and an update that
// releases nothing new but replaces the horizon.
TEST_F(VehicleAgentTest, OrdersThatReleaseNothingNewAreTaken) {
  start();
  // N0 is first node, last node and base end in one. The vehicle stands on it already, so the
  // order is taken with no nodes left and nothing to drive.
  send(order("still", 0, 0, 0, 0));
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "still"; }, &s));
  EXPECT_TRUE(s.errors.empty());
  EXPECT_TRUE(s.nodeStates.empty());

  // The order before it has no nodes left and so counts as finished; otherwise this one would be
  // refused as a new order during another.
  send(order("later", 0, 0, 2, 1, 1.0));
  ASSERT_TRUE(
      next([](const State& x) { return x.orderId == "later" && x.lastNodeId == "N1" && !x.driving; }));
  Order horizon = order("later", 1, 1, 3, 1, 1.0);  // the same base end, a longer horizon
  send(horizon);
  ASSERT_TRUE(next([](const State& x) { return x.orderUpdateId == 1; }, &s));
  EXPECT_TRUE(s.errors.empty());
  // N2 and N3 are left, both on the horizon. The update started at N1, where the vehicle stands,
  // and released nothing, so no leg follows from it.
  ASSERT_EQ(s.nodeStates.size(), 2u);
  EXPECT_EQ(s.nodeStates.back().nodeId, "N3");
  EXPECT_FALSE(s.nodeStates.back().released);
}

TEST_F(VehicleAgentTest, CancelOrderWithoutAnOrderFails) {
  start();
  sendInstant("cancelOrder", "nothing");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "nothing") == "FAILED"; }, &s));
  // The action's FAILED status and the error belong together: the status shows that it failed, and
  // the error's actionId reference ties the reason to it.
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].errorType, "noOrderToCancel");
  EXPECT_EQ(s.errors[0].errorLevel, "WARNING");
  EXPECT_EQ(reference(s.errors[0], "actionId"), "nothing");
}

// Goes through the three ways an instant action can be handled: refused as unknown, carried out by
// the agent, and passed to the vehicle. The factsheet is read in between, since it has to announce
// the same actions and parameters that the agent accepts.
TEST_F(VehicleAgentTest, InstantActionsOfTheAgentAndOfTheDriver) {
  start();
  // The header is correct and the action unknown, so it is reported as FAILED. Compare the
  // messages for another vehicle, whose actions do not appear at all.
  sendInstant("fly", "f");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "f") == "FAILED"; }, &s));
  const Error* e = findError(s, "instantActionError");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->errorDescription, "the instant action 'fly' (actionId 'f') is not one this vehicle performs");
  EXPECT_EQ(reference(*e, "actionType"), "fly");

  sendInstant("factsheetRequest", "fs");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "fs") == "FINISHED"; }));
  ASSERT_TRUE(publisher_.factsheetCount(1));
  const Factsheet f = publisher_.factsheets().back();
  std::vector<std::string> types;
  for (const auto& a : f.protocolFeatures.agvActions) types.push_back(a.actionType);
  // The list mixes the agent's own actions, the vehicle's and a compound, because the fleet
  // controller must find them all in one place.
  for (const char* type : {"startPause", "stopPause", "cancelOrder", "stateRequest", "factsheetRequest",
                           "pick", "initPosition", "dock_and_charge"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }
  const auto compound =
      std::find_if(f.protocolFeatures.agvActions.begin(), f.protocolFeatures.agvActions.end(),
                   [](const AgvAction& a) { return a.actionType == "dock_and_charge"; });
  ASSERT_EQ(compound->actionParameters.size(), 1u);
  EXPECT_EQ(compound->actionParameters[0].key, "station");
  // The announced message length is the decoder's own limit, so a message of the announced size is
  // not turned away for its length.
  EXPECT_EQ(f.protocolLimits.maxStringLens.msgLen, DecodeLimits{}.maxMessageBytes);
  EXPECT_EQ(f.protocolLimits.timing.minStateInterval, 0.02);
  const auto& optional = f.protocolFeatures.optionalParameters;
  // Gives "absent" for a parameter that is not listed, so that a missing entry can be compared
  // like a support level.
  const auto support = [&optional](const std::string& parameter) {
    for (const auto& p : optional) {
      if (p.parameter == parameter) return p.support;
    }
    return std::string("absent");
  };
  EXPECT_EQ(support("order.nodes.nodePosition"), "REQUIRED");
  EXPECT_EQ(support("order.edges.maxSpeed"), "SUPPORTED");
  EXPECT_EQ(support("order.nodes.nodePosition.allowedDeviationXY"), "SUPPORTED");
  EXPECT_EQ(support("order.edges.trajectory"), "absent") << "not followed, so not listed";
  EXPECT_EQ(f.loadSpecification.loadPositions, std::vector<std::string>{"deck"}) << "where it carries loads";
  for (const auto& a : f.protocolFeatures.agvActions) {
    EXPECT_TRUE(a.blockingTypes.empty()) << a.actionType << ": the schema files cannot validate them";
    if (a.actionType != "waitForTrigger") continue;
    ASSERT_EQ(a.actionParameters.size(), 1u);
    EXPECT_EQ(a.actionParameters[0].key, "triggerType");
    // ActionWithoutItsRequiredParameter expects a refusal without triggerType, so the factsheet
    // may not call it optional.
    EXPECT_EQ(a.actionParameters[0].isOptional, false) << "the vehicle checks it";
  }

  // Unlike in the test above, a lastNodeId is given here. It need not be a node of an order: the
  // vehicle has had none.
  Action init = action("initPosition", "init");
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"x", "1.5"}, {"y", "0"}, {"theta", "0"}, {"mapId", "map"}, {"lastNodeId", "dock"}}) {
    init.actionParameters.push_back({key, value, false});
  }
  InstantActions message = instant("startCharging", "charge");
  // Puts initPosition in front of startCharging, so that one message carries two actions for the
  // vehicle and both have to finish.
  message.actions.insert(message.actions.begin(), init);
  agent_->instantActionsReceived(message);
  ASSERT_TRUE(next(
      [](const State& x) { return statusOf(x, "init") == "FINISHED" && statusOf(x, "charge") == "FINISHED"; },
      &s));
  EXPECT_EQ(s.lastNodeId, "dock");
}

// The factsheet in 2.x's words: kinematics and navigation types, and the optional fields the vehicle acts
// on by their 2.x names (no field that only 3.0.0 has).
TEST_F(VehicleAgentTest, FactsheetSpeaksTheNamesOfTwoX) {
  start();
  sendInstant("factsheetRequest", "fs");
  ASSERT_TRUE(publisher_.factsheetCount(1));
  const Factsheet f = publisher_.factsheets().back();
  EXPECT_EQ(f.typeSpecification.agvKinematic, "DIFF");
  EXPECT_EQ(f.typeSpecification.navigationTypes, std::vector<std::string>{"AUTONOMOUS"});
  EXPECT_EQ(f.physicalParameters.width, 0.6) << "the simulated vehicle's footprint";
  std::vector<std::string> names;
  for (const auto& p : f.protocolFeatures.optionalParameters) names.push_back(p.parameter);
  // Compares the full list in its order. A field the agent begins or ceases to act on has to be
  // entered here as well.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "order.nodes.nodePosition", "order.nodes.nodePosition.theta", "order.edges.maxSpeed",
                       "order.edges.orientation", "order.edges.orientationType",
                       "order.edges.rotationAllowed", "order.edges.maxRotationSpeed", "order.edges.corridor",
                       "order.nodes.nodePosition.allowedDeviationXY",
                       "order.nodes.nodePosition.allowedDeviationTheta", "order.edges.maxHeight"}));
}

// The compound runs as several steps on the vehicle, but the fleet controller knows the one action
// it ordered. Its id goes through RUNNING to FINISHED, and no step may show up beside it.
TEST_F(VehicleAgentTest, CompoundIsReportedUnderItsOwnActionId) {
  start();
  Order o = newOrder("dock", 0, 1, 1.0);
  Action dock = action("dock_and_charge", "dc-7");
  dock.actionParameters.push_back({"station", "charger_3", false});
  o.nodes[1].actions.push_back(dock);
  send(o);
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "dc-7") == "RUNNING"; }));
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "dc-7") == "FINISHED"; }, &s));
  EXPECT_TRUE(idle(s));
  // Checks all recorded states, because a step's id might appear for a moment between the two
  // waits.
  for (const State& x : publisher_.states()) {
    for (const auto& a : x.actionStates) EXPECT_EQ(a.actionId, "dc-7") << "no step shows up on its own";
  }
}

// With the node's default (clear_queue_on_failure), a failed node action stops the order where it is:
// it stays in the state with its error until the fleet controller cancels it.
TEST_F(VehicleAgentTest, FailedActionLeavesTheOrderStandingUntilItIsCancelled) {
  Options options;
  // Names action types, not ids: any drop fails on this vehicle, while the pick after it could
  // succeed.
  options.failing_actions = "[drop]";
  start(options);
  Order o = newOrder("f", 0, 2, 1.0);
  o.nodes[1].actions.push_back(action("drop", "drop-1"));
  o.nodes[2].actions.push_back(action("pick", "pick-2"));
  send(o);
  State s;
  // The leg's failure is a separate error. The action's own state says what went wrong with the
  // action, legFailed says where the order stopped because of it.
  ASSERT_TRUE(next([](const State& x) { return findError(x, "legFailed") != nullptr; }, &s));
  EXPECT_EQ(statusOf(s, "drop-1"), "FAILED");
  EXPECT_EQ(findAction(s, "drop-1")->resultDescription, "simulated failure");
  EXPECT_EQ(findError(s, "legFailed")->errorDescription,
            "order 'f' stopped at node 'N1': action 'drop-1' (drop) failed");
  // The pick is not failed yet: the order is halted, not given up, and N2 remains as a node still
  // to reach.
  EXPECT_EQ(statusOf(s, "pick-2"), "WAITING");
  ASSERT_EQ(s.nodeStates.size(), 1u);
  EXPECT_EQ(s.nodeStates[0].nodeId, "N2");
  EXPECT_EQ(s.lastNodeId, "N1");

  send(newOrder("other", 1, 2));  // still standing: refused
  // Starts at N2, the end of the base, and so would be a proper continuation. The failure is the
  // ground for refusing it.
  Order more = order("f", 1, 2, 3, 3, 1.0);
  send(more);  // an update cannot go on from where it did not stop
  sendInstant("stateRequest", "probe");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }, &s));
  EXPECT_EQ(s.orderId, "f");
  // The new order and the update are refused for different reasons, and both errors have to be
  // visible in the one state.
  ASSERT_NE(findError(s, "orderError"), nullptr);
  ASSERT_NE(findError(s, "orderUpdateError"), nullptr);
  EXPECT_EQ(
      findError(s, "orderUpdateError")->errorDescription,
      "orderUpdateId: order 'f' stopped at node 'N1' after a failure — cancel it before sending more of it");

  // The cancel is the way out of the halt: it clears the nodes left and fails the pick that was
  // still waiting.
  sendInstant("cancelOrder", "cancel");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") == "FINISHED"; }, &s));
  EXPECT_TRUE(s.nodeStates.empty());
  EXPECT_EQ(statusOf(s, "pick-2"), "FAILED");
}

TEST_F(VehicleAgentTest, FailedActionWithoutClearingTheQueueGoesOn) {
  Options options;
  options.failing_actions = "[drop]";
  // The counterpart of the test above, with the same order and the same failing drop. The failure
  // is still reported, but the legs queued behind it are kept and the vehicle goes on to N2.
  options.clear_queue_on_failure = false;
  start(options);
  Order o = newOrder("f", 0, 2, 1.0);
  o.nodes[1].actions.push_back(action("drop", "drop-1"));
  o.nodes[2].actions.push_back(action("pick", "pick-2"));
  send(o);
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "pick-2") == "FINISHED" && idle(x); }, &s));
  EXPECT_EQ(statusOf(s, "drop-1"), "FAILED");
  EXPECT_EQ(s.lastNodeId, "N2");
}

// An emergency stop ends the order for good, without a cancelOrder. Releasing the button clears
// the emergency but does not bring the order back; the vehicle then needs a new one.
TEST_F(VehicleAgentTest, EmergencyStopReachesTheCoreAndTheState) {
  start();
  Order o = newOrder("e", 0, 1, 10.0);
  o.nodes[1].actions.push_back(action("pick", "pick-1"));
  send(o);
  ASSERT_TRUE(next([](const State& x) { return x.driving; }));
  vehicle_.pressEmergencyStop();
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.safetyState.eStop == "MANUAL"; }, &s));
  const Error* fatal = findError(s, "emergencyStop");
  ASSERT_NE(fatal, nullptr);
  // FATAL while the button is pressed, unlike the WARNING that a refused message gets.
  EXPECT_EQ(fatal->errorLevel, "FATAL");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "pick-1") == "FAILED" && x.nodeStates.empty(); }));
  drainCore();
  EXPECT_EQ(manager_.state(), MissionState::EMERGENCY);

  vehicle_.releaseEmergencyStop();
  ASSERT_TRUE(next([](const State& x) { return x.safetyState.eStop == "NONE"; }, &s));
  // This error lasts as long as the button is pressed. orderAborted is a separate one and outlives
  // it, or nothing would explain why the order has vanished.
  EXPECT_EQ(findError(s, "emergencyStop"), nullptr);
  // The order is gone from the state, and an error says why until the next order is taken.
  ASSERT_NE(findError(s, "orderAborted"), nullptr);
  // Names N0 because the vehicle was on its way to N1 and N0 is the last node it reached.
  EXPECT_EQ(findError(s, "orderAborted")->errorDescription,
            "order 'e' was given up at node 'N0': emergency stop");
  Order again = order("e2", 0, 0, 1, 1, 1.0);
  // The vehicle stands between N0 and N1, so the new order gets a first node of its own at that
  // place, with the edge's start renamed to match.
  again.nodes[0].nodePosition.x = s.agvPosition->x;
  again.nodes[0].nodeId = "here";
  again.edges[0].startNodeId = "here";
  send(again);
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "e2" && x.lastNodeId == "N1" && idle(x); }));
}

// A leg that ends just as a pause arrives: the core drops an outcome while paused, so the agent holds it
// and hands it over right after the resume; the order then finishes.
TEST_F(VehicleAgentTest, LegThatEndsAsThePauseArrivesIsHandedOverAfterTheResume) {
  start();
  // The gate has to be closed before the order goes out. The leg is one metre long, and its report
  // could otherwise be through before the pause is sent.
  driver_.closeLegGate();
  send(newOrder("race", 0, 1, 1.0));
  ASSERT_TRUE(driver_.waitForHeldLeg());  // the leg ended; its report waits
  sendInstant("startPause", "pause");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "pause") == "FINISHED"; }));
  driver_.openLegGate();  // the report reaches the agent while the pause is in effect
  // Queued behind the leg's report, so once the probe is finished the agent has dealt with the
  // report.
  sendInstant("stateRequest", "probe");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }));
  drainCore();
  // Still paused and not completed: the agent has the outcome but has not handed it to the core.
  EXPECT_EQ(manager_.state(), MissionState::PAUSED);

  sendInstant("stopPause", "resume");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "resume") == "FINISHED"; }));
  // The resume and the held outcome are queued to the core by then.
  drainCore();
  // COMPLETED proves that the outcome came after the resume. Had it been handed over during the
  // pause, the core would have dropped it and the mission would not have ended.
  EXPECT_EQ(manager_.state(), MissionState::COMPLETED);
}

TEST_F(VehicleAgentTest, LegTimeoutReachesTheStateAsAnError) {
  Options options;
  // Short enough to pass while the vehicle is still on its first leg.
  options.mission_timeout = 0.05;
  start(options);
  send(newOrder("slow", 0, 1, 50.0));  // 50 m: a second at the simulated speed, far past the timeout
  State s;
  ASSERT_TRUE(next([](const State& x) { return findError(x, "legTimeout") != nullptr; }, &s));
  EXPECT_EQ(findError(s, "legTimeout")->errorDescription,
            "mission 1 ran past the mission timeout — the leg was cancelled");
  // The order stands where the vehicle stopped, with the error that says why, until it is cancelled.
  ASSERT_TRUE(next([](const State& x) { return !x.driving; }, &s));
  // N1 was not reached and stays in the state, so the order is shown as unfinished and not as
  // done.
  ASSERT_EQ(s.nodeStates.size(), 1u);
  EXPECT_EQ(findError(s, "legFailed"), nullptr) << "legTimeout says why already";
  drainCore();
  EXPECT_EQ(manager_.state(), MissionState::FAILED);
  sendInstant("cancelOrder", "cancel");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") == "FINISHED"; }, &s));
  EXPECT_TRUE(s.nodeStates.empty());
}

TEST_F(VehicleAgentTest, StatesComeAtLeastEveryStateIntervalWithIncreasingHeaderIds) {
  Options options;
  // Visualizations come on their own interval, apart from the states.
  options.visualization_interval = 0.05;
  start(options);
  ASSERT_TRUE(publisher_.visualizationCount(3));
  // Index 2 is the third one, which exists because the wait above asked for three.
  EXPECT_TRUE(publisher_.visualizations()[2].agvPosition.has_value());
  // Nothing happens, yet states keep coming.
  ASSERT_TRUE(next([](const State& x) { return x.headerId == 4; }));
  // After a reconnect the agent sends its factsheet without being asked: no factsheetRequest is
  // sent in this test.
  agent_->connectionRestored();
  ASSERT_TRUE(publisher_.factsheetCount(1));
}

// Plays the part of the decoder, which hands over a message it could not read in full. What it did
// read of the header becomes the error's references, so that the fleet controller can tell which
// message was meant.
TEST_F(VehicleAgentTest, RefusedMessageIsAValidationErrorUntilAnOrderIsAccepted) {
  start();
  DecodeError error;
  error.path = "nodes[3].nodePosition.x";
  error.reason = "expected a number";
  error.header.headerId = 7;
  error.header.orderId = "o-1";
  error.header.orderUpdateId = 2;
  agent_->messageRefused(error, "order");
  State s;
  ASSERT_TRUE(next([](const State& x) { return findError(x, "validationError") != nullptr; }, &s));
  const Error& e = *findError(s, "validationError");
  // Path and reason joined by a colon, the form that the agent's own refusals have.
  EXPECT_EQ(e.errorDescription, "nodes[3].nodePosition.x: expected a number");
  EXPECT_EQ(e.errorLevel, "WARNING");
  EXPECT_EQ(reference(e, "topic"), "order");
  // References are text, so the numbers of the header arrive as strings.
  EXPECT_EQ(reference(e, "headerId"), "7");
  EXPECT_EQ(reference(e, "orderId"), "o-1");
  EXPECT_EQ(reference(e, "orderUpdateId"), "2");
  send(newOrder("fine", 0, 1, 1.0));
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "fine"; }, &s));
  EXPECT_TRUE(s.errors.empty());
}

// --- blocking types (VDA 5050 §6.12) as a fleet controller sees them ---

Action noneAction(const std::string& type, const std::string& id) {
  Action a = action(type, id);
  // Lets the action run beside the driving and beside the actions that follow.
  a.blockingType = "NONE";
  return a;
}

// Separates two ends of an order: the core is done once the legs are driven, but for the fleet
// controller the order lasts until its last action has ended. The test checks what follows from
// that for a new order, a pause and a cancel while just the action is left.
TEST_F(VehicleAgentTest, NoneActionsRunWhileTheVehicleDrivesOnAndKeepTheOrderOpenUntilTheyEnd) {
  // N0 at x 0 -> N1 at 2 (a pick of 5 s) -> N2 at 12 -> back to N3 at 6 (finePositioning, 1000 s): margins
  // wide enough at the time scale for the pick to be seen running, and ending, on the way to N2 under load.
  Options options;
  options.pick_seconds = 5.0;
  start(options);
  Order o = order("none", 0, 0, 3, 3, 2.0);
  // With a spacing of 2 the nodes would lie at 0, 2, 4 and 6. Moving N2 to 12 makes the leg after
  // the pick 10 m long and the one to N3 a way back of 6 m.
  o.nodes[2].nodePosition.x = 12.0;
  o.nodes[1].actions.push_back(noneAction("pick", "pick-1"));
  Action fine = noneAction("finePositioning", "fine-3");
  fine.actionParameters = {{"stationType", "rack", false}, {"stationName", "r3", false}};
  o.nodes[3].actions.push_back(fine);
  send(o);
  State s;
  // All three in one state: past N1, driving, and the pick still running. Its start did not hold
  // the vehicle at the node.
  ASSERT_TRUE(next([](const State& x) {
    return x.lastNodeId == "N1" && x.driving && statusOf(x, "pick-1") == "RUNNING";
  })) << "the pick runs while the vehicle drives on";
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "pick-1") == "FINISHED"; }, &s));
  EXPECT_EQ(s.lastNodeId, "N1") << "it ended on the way to N2";
  ASSERT_TRUE(next([](const State& x) {
    // The nodes are used up and the vehicle stands; the running action is the one thing that keeps
    // the order open.
    return x.lastNodeId == "N3" && x.nodeStates.empty() && !x.driving && statusOf(x, "fine-3") == "RUNNING";
  }));
  settle();
  EXPECT_EQ(manager_.state(), MissionState::COMPLETED) << "the core has run every leg";

  // The order is still being executed: a new one is refused, and the action goes on being reported.
  send(order("other", 0, 3, 4, 4, 2.0));
  ASSERT_TRUE(next([](const State& x) { return findError(x, "orderError") != nullptr; }, &s));
  EXPECT_EQ(findError(s, "orderError")->errorDescription,
            "orderId: a new order 'other' while order 'none' is still being executed");
  EXPECT_EQ(statusOf(s, "fine-3"), "RUNNING");
  // The pause has to reach the action even though the core has no mission left to pause.
  sendInstant("startPause", "pause");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "fine-3") == "PAUSED"; }));
  sendInstant("stopPause", "resume");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "fine-3") == "RUNNING"; }));

  // A cancel ends it on the vehicle too: a HARD action of the next order does not wait for it.
  sendInstant("cancelOrder", "cancel");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") == "FINISHED"; }, &s));
  // The action is ended by the cancel long before its 1000 s are over, and therefore counts as
  // FAILED, not FINISHED.
  EXPECT_EQ(statusOf(s, "fine-3"), "FAILED");
  // N3 lies at 3 × 2 = 6, where the vehicle stands, and is its last node, so the order can start
  // there.
  Order after = order("after", 0, 3, 4, 4, 2.0);
  after.nodes[1].actions.push_back(action("pick", "pick-4"));
  send(after);
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "after" && idle(x); }, &s));
  // A blocking pick cannot start beside another action. Had finePositioning gone on in the vehicle
  // after the cancel, this would not finish within the wait.
  EXPECT_EQ(statusOf(s, "pick-4"), "FINISHED");
  for (const State& x : publisher_.states()) {
    // Before the cancel no state may show the order as done, not even for a moment between the
    // waits. States that list the cancel are left out, as the order does end with it.
    EXPECT_FALSE(x.orderId == "none" && idle(x) && statusOf(x, "cancel") == "absent")
        << "state " << x.headerId << " shows the order done while finePositioning runs";
  }
}

// With NONE the vehicle does not wait for the compound, so its end has to be taken from the last
// step's action itself and not from the end of the leg.
TEST_F(VehicleAgentTest, ANoneCompoundFinishesOnceItsLastStepsActionHasEnded) {
  start();
  Order o = newOrder("dock", 0, 1, 1.0);
  Action dock = noneAction("dock_and_charge", "dc-8");
  dock.actionParameters.push_back({"station", "charger_3", false});
  o.nodes[1].actions.push_back(dock);
  send(o);
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "dc-8") == "FINISHED"; }, &s));
  // startCharging, the last step, takes effect as it finishes: not before the compound does.
  EXPECT_TRUE(s.batteryState.charging);
}

}  // namespace
}  // namespace tavrel::vda5050
