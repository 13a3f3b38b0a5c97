// What the vehicle agent writes to its log of what it refuses and what fails (fixture:
// vehicle_agent_fixture.h): one warning line for each refusal at 2.1.0 and 3.0.0, for each failed action
// and failed leg; no control character of a message reaches the log; a flood of refusals leaves a bounded
// log.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "robot/time.h"
#include "support/log_capture.h"
#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;
using Lines = std::vector<std::string>;

// Each test starts an agent, empties the captured log, sends orders or instant actions and
// compares the complete list of warnings with the expected text, so a missing, extra, reordered or
// reworded line fails it. Because the agent's answers are awaited through its states, a test first
// waits for a state that proves the message was handled and only then reads the log. Refusals and
// failed order actions run as tables over both protocol versions; the timeout, instant action,
// control character and flood tests stand alone. They share the capture and the probe of one
// fixture.
constexpr auto k2 = ProtocolVersion::V2_1_0;
constexpr auto k3 = ProtocolVersion::V3_0_0;

Options speaking(ProtocolVersion version) {
  Options options;
  options.version = version;
  return options;
}

// The using declarations make send and sendInstant public, because the free functions below get
// the fixture by reference and call them from outside the class.
class VehicleAgentLogTest : public VehicleAgentTest {
 public:
  using VehicleAgentTest::send;
  using VehicleAgentTest::sendInstant;

  // Returns once everything sent before is judged: the stateRequest `id` sent now is FINISHED.
  void probe(const std::string& id) {
    // Each call in a test needs an id of its own: if a state still lists an earlier probe as
    // FINISHED, a reused id could end the wait too soon.
    sendInstant("stateRequest", id);
    // ASSERT_TRUE returns from probe only, not from the test that called it; after a failed wait
    // the test goes on to its comparison, with the failure already recorded.
    ASSERT_TRUE(next([&id](const State& x) { return statusOf(x, id) == "FINISHED"; })) << id;
  }
  // Holds what was logged since the last log_.clear(), so a second call without a clear repeats
  // the earlier lines; the flood test builds on that.
  Lines warnings() const { return log_.texts(robot::LogLevel::WARNING); }

 protected:
  // Tests clear it after start(), so that warnings from starting up do not count among those their
  // own messages cause.
  tavrel_test::LogCapture log_;
};

// --- refusals ---

struct RefusalCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  ProtocolVersion version;
  bool busy;  // an order runs when the refused message comes
  std::function<void(VehicleAgentLogTest&)> refused;
  std::string line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase; without it a failing case would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// Three nodes need two edges; taking one away leaves the "1 edges for 3 nodes" of the expected
// line.
void sendMalformed(VehicleAgentLogTest& t) {
  Order o = order("bad", 0, 0, 2, 2);
  o.edges.pop_back();
  t.send(o);
}

// The order is well formed apart from the action type, so the refusal names the exact place:
// nodes[1].actions[0], on node 'N1'.
void sendFlyingOrder(VehicleAgentLogTest& t) {
  Order o = order("act", 0, 0, 1, 1);
  o.nodes[1].actions.push_back(action("fly", "fly-1"));
  t.send(o);
}

// A freshly started agent has no last node, hence the '' in the expected line, and N3 is too far
// from the vehicle to count as its start.
void sendFarOrder(VehicleAgentLogTest& t) { t.send(order("far", 0, 3, 4, 4)); }

// Starts at N0 like the "run" order, so the only ground for refusing it is that another order is
// active; its cases must set busy.
void sendOtherOrder(VehicleAgentLogTest& t) { t.send(order("other", 0, 0, 1, 1)); }

// At 3.0.0 this is the one refusal in the table with level CRITICAL. The bracketed level belongs
// to the reported error; the log line itself is still a warning.
void sendDirection(VehicleAgentLogTest& t) {
  Order o = order("turn", 0, 0, 1, 1);
  o.edges[0].direction = "left";
  t.send(o);
}

// Refused only while no order runs, so its cases leave busy false.
void sendCancel(VehicleAgentLogTest& t) { t.sendInstant("cancelOrder", "cancel-1"); }

void sendFly(VehicleAgentLogTest& t) { t.sendInstant("fly", "fly-1"); }

// The base fixture is already a test class, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class RefusalLogTest : public VehicleAgentLogTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalLogTest, EachRefusalIsOneWarningNamingWhatWasRefusedAndWhy) {
  const RefusalCase& c = GetParam();
  start(speaking(c.version));
  if (c.busy) {
    // The spacing of 200.0 keeps the vehicle under way long enough for the refused message to meet
    // a running order.
    send(order("run", 0, 0, 1, 1, 200.0));
    ASSERT_TRUE(next([](const State& x) { return x.orderId == "run" && x.driving; }));
  }
  // Cleared only once "run" is driving, so nothing logged while it was taken over can enter the
  // comparison.
  log_.clear();
  c.refused(*this);
  probe("probe");
  EXPECT_EQ(warnings(), Lines{c.line});
}

// Cases come in pairs with the same sender: the reason after the dash is the same in both
// versions, while the error type differs and, for the direction, the level too. A change to a
// reason's wording therefore touches two entries.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusalLogTest,
    ::testing::Values(
        RefusalCase{
            "V2Validation", k2, false, sendMalformed,
            "VehicleAgent: reports validationError (WARNING) for order 'bad' update 0 — edges: 1 edges "
            "for 3 nodes, an order needs 2"},
        RefusalCase{"V3Validation", k3, false, sendMalformed,
                    "VehicleAgent: reports VALIDATION_FAILURE (WARNING) for order 'bad' update 0 — edges: 1 "
                    "edges for 3 nodes, an order needs 2"},
        RefusalCase{"V2OrderAction", k2, false, sendFlyingOrder,
                    "VehicleAgent: reports orderError (WARNING) for order 'act' update 0, node 'N1', action "
                    "'fly-1' (fly) — nodes[1].actions[0].actionType: this vehicle cannot perform 'fly' on a "
                    "node"},
        RefusalCase{
            "V3OrderAction", k3, false, sendFlyingOrder,
            "VehicleAgent: reports INVALID_ORDER_ACTION (WARNING) for order 'act' update 0, node 'N1', "
            "action 'fly-1' (fly) — nodes[1].actions[0].actionType: this vehicle cannot perform 'fly' "
            "on a node"},
        RefusalCase{"V2StartNodeOutOfRange", k2, false, sendFarOrder,
                    "VehicleAgent: reports noRouteError (WARNING) for order 'far' update 0, node 'N3' — "
                    "nodes[0]: the first node 'N3' is neither the last node '' nor within its deviation of "
                    "the vehicle"},
        RefusalCase{"V3StartNodeOutOfRange", k3, false, sendFarOrder,
                    "VehicleAgent: reports START_NODE_OUT_OF_RANGE (WARNING) for order 'far' update 0, node "
                    "'N3' — nodes[0]: the first node 'N3' is neither the last node '' nor within its "
                    "deviation of the vehicle"},
        RefusalCase{"V2OtherOrderActive", k2, true, sendOtherOrder,
                    "VehicleAgent: reports orderError (WARNING) for order 'other' update 0 — orderId: a new "
                    "order 'other' while order 'run' is still being executed"},
        RefusalCase{
            "V3OtherOrderActive", k3, true, sendOtherOrder,
            "VehicleAgent: reports OTHER_ORDER_ACTIVE (WARNING) for order 'other' update 0 — orderId: "
            "a new order 'other' while order 'run' is still being executed"},
        RefusalCase{"V2UnsupportedParameter", k2, false, sendDirection,
                    "VehicleAgent: reports orderError (WARNING) for order 'turn' update 0, edge 'E0' — "
                    "edges[0].direction: edge 'E0' has a direction, which this vehicle cannot take at "
                    "junctions"},
        RefusalCase{"V3UnsupportedParameter", k3, false, sendDirection,
                    "VehicleAgent: reports UNSUPPORTED_PARAMETER (CRITICAL) for order 'turn' update 0, edge "
                    "'E0' — edges[0].direction: edge 'E0' has a direction, which this vehicle cannot take at "
                    "junctions"},
        RefusalCase{"V2NoOrderToCancel", k2, false, sendCancel,
                    "VehicleAgent: reports noOrderToCancel (WARNING) for action 'cancel-1' (cancelOrder) — "
                    "cancelOrder without an order to cancel"},
        RefusalCase{
            "V3NoOrderToCancel", k3, false, sendCancel,
            "VehicleAgent: reports NO_ORDER_TO_CANCEL (WARNING) for action 'cancel-1' (cancelOrder) — "
            "cancelOrder without an order to cancel"},
        RefusalCase{
            "V2InvalidInstantAction", k2, false, sendFly,
            "VehicleAgent: reports instantActionError (WARNING) for action 'fly-1' (fly) — the instant "
            "action 'fly' (actionId 'fly-1') is not one this vehicle performs"},
        RefusalCase{"V3InvalidInstantAction", k3, false, sendFly,
                    "VehicleAgent: reports INVALID_INSTANT_ACTION (WARNING) for action 'fly-1' (fly) — the "
                    "instant action 'fly' (actionId 'fly-1') is not one this vehicle performs"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// --- failures ---

struct FailureCase {
  const char* name;
  ProtocolVersion version;
  const char* leg_failed;  // the error type of the failed leg
  Lines failed;            // when the drop fails
  Lines cancelled;         // when the order standing after it is cancelled
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureLogTest : public VehicleAgentLogTest, public ::testing::WithParamInterface<FailureCase> {};

// The failed action says why, the leg it stopped says where the order stands; the actions that never ran
// end with the cancel of the order, each with its line.
TEST_P(FailureLogTest, AFailedOrderActionAndTheLegItStoppedAreLogged) {
  const FailureCase& c = GetParam();
  Options options = speaking(c.version);
  // Selects by action type, not by id: 'drop-1' fails by simulation, whereas 'pick-2' fails only
  // through the later cancel.
  options.failing_actions = "[drop]";
  start(options);
  log_.clear();
  Order o = order("f", 0, 0, 2, 2);
  // The failing action sits on the middle node, so the vehicle never gets to N2 and 'pick-2' is
  // still waiting when the order stops.
  o.nodes[1].actions.push_back(action("drop", "drop-1"));
  o.nodes[2].actions.push_back(action("pick", "pick-2"));
  send(o);
  ASSERT_TRUE(next([&c](const State& x) { return findError(x, c.leg_failed) != nullptr; }));
  probe("probe");
  EXPECT_EQ(warnings(), c.failed);
  log_.clear();
  sendInstant("cancelOrder", "cancel");
  // No probe follows, so the comparison relies on the line for 'pick-2' being logged before the
  // state that shows the cancel FINISHED.
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") == "FINISHED"; }));
  EXPECT_EQ(warnings(), c.cancelled);
}

// The action lines are equal in both versions; only the leg's line changes, from legFailed
// (WARNING) to LEG_FAILED (CRITICAL).
INSTANTIATE_TEST_SUITE_P(
    Versions, FailureLogTest,
    ::testing::Values(
        FailureCase{
            "V2",
            k2,
            "legFailed",
            {"VehicleAgent: action 'drop-1' (drop) on node 'N1' of order 'f' FAILED — simulated failure",
             "VehicleAgent: reports legFailed (WARNING) for order 'f', node 'N1' — order 'f' stopped at "
             "node 'N1': action 'drop-1' (drop) failed"},
            {"VehicleAgent: action 'pick-2' (pick) on node 'N2' of order 'f' FAILED — cancelled"}},
        FailureCase{
            "V3",
            k3,
            "LEG_FAILED",
            {"VehicleAgent: action 'drop-1' (drop) on node 'N1' of order 'f' FAILED — simulated failure",
             "VehicleAgent: reports LEG_FAILED (CRITICAL) for order 'f', node 'N1' — order 'f' stopped "
             "at node 'N1': action 'drop-1' (drop) failed"},
            {"VehicleAgent: action 'pick-2' (pick) on node 'N2' of order 'f' FAILED — cancelled"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(VehicleAgentLogTest, ALegPastTheMissionTimeoutIsLogged) {
  Options options = speaking(k3);
  options.mission_timeout = 0.2;
  start(options);
  log_.clear();
  // At a spacing of 1000.0 the leg cannot end within the 0.2 s timeout, so N1 is not reached and
  // the error names N0.
  send(order("slow", 0, 0, 1, 1, 1000.0));
  ASSERT_TRUE(next([](const State& x) { return findError(x, "LEG_TIMEOUT") != nullptr; }));
  probe("probe");
  EXPECT_EQ(
      warnings(),
      (Lines{"MissionManager: mission 1 exceeded 0.200 [s] — cancelling the leg",
             "VehicleAgent: reports LEG_TIMEOUT (CRITICAL) for order 'slow', node 'N0' — mission 1 ran past "
             "the mission timeout — the leg was cancelled"}));
}

// As the driver reports it when it ends, and as the driver refuses it at its start.
TEST_F(VehicleAgentLogTest, AFailedInstantActionIsLoggedWithItsResult) {
  Options options = speaking(k3);
  options.failing_actions = "[startCharging]";
  start(options);
  log_.clear();
  sendInstant("startCharging", "charge-1");
  // Fixes the order of the two lines: the charging action fails when it ends, the trigger already
  // at its start, so without this wait the trigger's line could come first.
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "charge-1") == "FAILED"; }));
  sendInstant("trigger", "trigger-1");
  probe("probe");
  EXPECT_EQ(
      warnings(),
      (Lines{"VehicleAgent: instant action 'charge-1' (startCharging) FAILED — simulated failure",
             "VehicleAgent: instant action 'trigger-1' (trigger) FAILED — no waitForTrigger waits for a "
             "FLEET_CONTROL trigger"}));
}

// --- what a message may hold ---

// A message cannot write a line of its own nor move the terminal, and a long id is cut.
TEST_F(VehicleAgentLogTest, ControlCharactersOfAMessageAreReplacedAndLongValuesCut) {
  start(speaking(k2));
  log_.clear();
  sendInstant("fly",
              "x\nVehicleAgent: forged\r\x1b[2J\t\xc2\x9b\xe2\x80\xa8"
              "end");
  const std::string id(500, 'a');
  sendInstant("fly", id);
  probe("probe");
  const std::string cut_id = std::string(100, 'a') + "…";
  // The id is cut at 100 characters where the line names the action, but the description is cut as
  // a whole at 400: 36 characters come before the id, so 364 of its 500 letters remain and the
  // closing words are lost.
  const std::string description =
      "the instant action 'fly' (actionId '" + id + "') is not one this vehicle performs";
  EXPECT_EQ(warnings(),
            (Lines{"VehicleAgent: reports instantActionError (WARNING) for action 'x?VehicleAgent: "
                   "forged??[2J???end' (fly) — the instant action 'fly' (actionId 'x?VehicleAgent: "
                   "forged??[2J???end') is not one this vehicle performs",
                   "VehicleAgent: reports instantActionError (WARNING) for action '" + cut_id + "' (fly) — " +
                       description.substr(0, 400) + "…"}));
}

// --- a flood ---

class FloodLogTest : public VehicleAgentLogTest {
 protected:
  // The simulated clock is shared by the whole process and would stand still for later tests.
  // Restoring it here also covers a test that an ASSERT ended early; the base goes first, so its
  // teardown still runs on the test's clock.
  void TearDown() override {
    VehicleAgentLogTest::TearDown();
    robot::Time::useSystemTime();
  }
};

// Of a burst of one kind the first ten lines are written, then one line with the count of the rest once a
// second has passed; another kind has its own count.
TEST_F(FloodLogTest, ABurstOfRefusalsIsLoggedInPartAndCounted) {
  // Set before start() so that the agent sees no jump between clocks. Time then stands still until
  // advanced, which keeps the whole burst within one second however slowly the test runs.
  robot::Time::useSimulatedTime(robot::Time::now());
  start(speaking(k3));
  log_.clear();
  InstantActions flood = instant("fly", "fly-0");
  // With 'fly-0' this makes 25 refusals of one kind: ten are written and 15 are left for the
  // count.
  for (int i = 1; i < 25; ++i) flood.actions.push_back(action("fly", "fly-" + std::to_string(i)));
  // Comes after the fly limit is used up, so its line shows that another kind is not held back.
  flood.actions.push_back(action("cancelOrder", "cancel-1"));
  agent_->instantActionsReceived(speak(flood));
  probe("probe-1");
  Lines expected;
  for (int i = 0; i < 10; ++i) {
    expected.push_back("VehicleAgent: reports INVALID_INSTANT_ACTION (WARNING) for action 'fly-" +
                       std::to_string(i) + "' (fly) — the instant action 'fly' (actionId 'fly-" +
                       std::to_string(i) + "') is not one this vehicle performs");
  }
  expected.push_back(
      "VehicleAgent: reports NO_ORDER_TO_CANCEL (WARNING) for action 'cancel-1' (cancelOrder) — cancelOrder "
      "without an order to cancel");
  EXPECT_EQ(warnings(), expected);

  // Exactly one second is enough for the count to be written.
  robot::Time::advanceSimulatedTime(robot::Duration(1.0));
  probe("probe-2");
  // Shows that the kind is logged again after the pause, with the count of 15 standing before the
  // new line.
  sendInstant("fly", "fly-late");
  probe("probe-3");
  expected.push_back("VehicleAgent: 15 more refusals of the same kind not logged (INVALID_INSTANT_ACTION)");
  expected.push_back(
      "VehicleAgent: reports INVALID_INSTANT_ACTION (WARNING) for action 'fly-late' (fly) — the instant "
      "action "
      "'fly' (actionId 'fly-late') is not one this vehicle performs");
  // The list was extended, not restarted, so this also checks that no early line is repeated and
  // that the single cancel refusal gets no count line.
  EXPECT_EQ(warnings(), expected);
}

}  // namespace
}  // namespace tavrel::vda5050
