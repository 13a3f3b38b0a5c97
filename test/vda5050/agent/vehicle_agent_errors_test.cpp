// The errors of the vehicle agent as a fleet controller sees them in its states (fixture:
// vehicle_agent_fixture.h): at 3.0.0 each error instance stays until its own clearing event of the
// standard's error table (VDA 5050 3.0.0 §6.6.5.4), at 2.x as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;

// The actionIds the errors of `type` name, in the state's order.
std::vector<std::string> named(const State& state, const std::string& type) {
  std::vector<std::string> ids;
  for (const auto& e : state.errors) {
    if (e.errorType == type) ids.push_back(reference(e, "actionId"));
  }
  return ids;
}

class VehicleAgentErrorsTest : public VehicleAgentTest {
 protected:
  // The next state after one that showed `id` ended: everything sent before it is judged.
  State after(const std::string& id) {
    State s;
    EXPECT_TRUE(next([&id](const State& x) { return isEnded(x, id); }, &s)) << id;
    return s;
  }
  static bool isEnded(const State& x, const std::string& id) {
    const std::string status = statusOf(x, id);
    return status == "FINISHED" || status == "FAILED";
  }
};

// A second NO_ORDER_TO_CANCEL stays beside the first until an order is accepted; INVALID_INSTANT_ACTION
// goes with the next instant action the vehicle takes, NO_ORDER_TO_CANCEL does not.
TEST_F(VehicleAgentErrorsTest, V3EachErrorStaysUntilItsOwnClearingEvent) {
  Options options;
  options.version = ProtocolVersion::V3_0_0;
  start(options);
  sendInstant("cancelOrder", "cancel-1");
  EXPECT_EQ(named(after("cancel-1"), "NO_ORDER_TO_CANCEL"), std::vector<std::string>{"cancel-1"});
  sendInstant("cancelOrder", "cancel-2");
  EXPECT_EQ(named(after("cancel-2"), "NO_ORDER_TO_CANCEL"),
            (std::vector<std::string>{"cancel-1", "cancel-2"}));

  sendInstant("fly", "fly-1");
  EXPECT_EQ(named(after("fly-1"), "INVALID_INSTANT_ACTION"), std::vector<std::string>{"fly-1"});
  sendInstant("stateRequest", "asked");
  State s = after("asked");
  EXPECT_TRUE(named(s, "INVALID_INSTANT_ACTION").empty()) << "an instant action was accepted";
  EXPECT_EQ(named(s, "NO_ORDER_TO_CANCEL"), (std::vector<std::string>{"cancel-1", "cancel-2"}));

  send(order("o", 0, 0, 1, 1, 1.0));
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "o"; }, &s));
  EXPECT_TRUE(s.errors.empty()) << "the order's acceptance cleared the rest";
}

// Several refusals of one message burst: every one is shown, the accepted one after them clears those of
// its kind once they went out.
TEST_F(VehicleAgentErrorsTest, V3RefusalsBeforeAnAcceptedInstantActionAreShownOnce) {
  Options options;
  options.version = ProtocolVersion::V3_0_0;
  start(options);
  InstantActions message = instant("fly", "fly-1");
  message.actions.push_back(action("stateRequest", "asked"));
  agent_->instantActionsReceived(speak(message));
  State s = after("asked");
  EXPECT_EQ(named(s, "INVALID_INSTANT_ACTION"), std::vector<std::string>{"fly-1"});
  sendInstant("stateRequest", "again");
  EXPECT_TRUE(named(after("again"), "INVALID_INSTANT_ACTION").empty());
}

// 2.x has no table of report durations: a later error of a type takes the place of the one a state
// carried, as it always did, and an accepted order clears them.
TEST_F(VehicleAgentErrorsTest, V2ALaterErrorOfATypeReplacesTheOneShown) {
  start();
  sendInstant("cancelOrder", "cancel-1");
  EXPECT_EQ(named(after("cancel-1"), "noOrderToCancel"), std::vector<std::string>{"cancel-1"});
  sendInstant("cancelOrder", "cancel-2");
  EXPECT_EQ(named(after("cancel-2"), "noOrderToCancel"), std::vector<std::string>{"cancel-2"});
  sendInstant("fly", "fly-1");
  sendInstant("stateRequest", "asked");
  EXPECT_EQ(named(after("asked"), "instantActionError"), std::vector<std::string>{"fly-1"});
  send(order("o", 0, 0, 1, 1, 1.0));
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "o"; }, &s));
  EXPECT_TRUE(s.errors.empty());
}

// An order the vehicle has no room for: INSUFFICIENT_MEMORY (URGENT) at 3.0.0; 2.x and other topics keep
// the validation error of a refused message.
struct TooLargeCase {
  const char* name;
  ProtocolVersion version;
  const char* topic;
  const char* type;
  const char* level;
};

void PrintTo(const TooLargeCase& c, std::ostream* out) { *out << c.name; }

class TooLargeTest : public VehicleAgentErrorsTest, public ::testing::WithParamInterface<TooLargeCase> {};

TEST_P(TooLargeTest, AMessageOverTheSizeLimitIsRefusedWithItsVersionsError) {
  const TooLargeCase& c = GetParam();
  Options options;
  options.version = c.version;
  start(options);
  const std::string big = encodeOrder(order("big", 0, 0, 30, 30), c.version);
  DecodeLimits limits;
  limits.maxMessageBytes = 100;
  const auto decoded = decodeOrder(big, limits);
  ASSERT_FALSE(decoded.ok());
  agent_->messageRefused(decoded.error, c.topic);
  sendInstant("stateRequest", "asked");
  const State s = after("asked");
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].errorType, c.type);
  EXPECT_EQ(s.errors[0].errorLevel, c.level);
  EXPECT_EQ(s.errors[0].errorDescription,
            "message of " + std::to_string(big.size()) + " bytes, more than 100");
  EXPECT_EQ(reference(s.errors[0], "topic"), c.topic);
}

INSTANTIATE_TEST_SUITE_P(Messages, TooLargeTest,
                         ::testing::Values(TooLargeCase{"V3Order", ProtocolVersion::V3_0_0, "order",
                                                        "INSUFFICIENT_MEMORY", "URGENT"},
                                           TooLargeCase{"V3InstantActions", ProtocolVersion::V3_0_0,
                                                        "instantActions", "VALIDATION_FAILURE", "WARNING"},
                                           TooLargeCase{"V2Order", ProtocolVersion::V2_1_0, "order",
                                                        "validationError", "WARNING"}),
                         [](const ::testing::TestParamInfo<TooLargeCase>& info) {
                           return std::string(info.param.name);
                         });

bool upperSnakeCase(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A failed action is CRITICAL at 3.0.0 (LEG_FAILED): the vehicle stands, and since no error clears an
// order (VDA 5050 3.0.0 §6.6.5.1) its nodes stay; a vehicle with nodeStates is not idle, and only an
// idle vehicle takes a new order (§6.6.8). So "able to take new orders" holds once the fleet controller
// has cleared the order with cancelOrder: before that a new order is OTHER_ORDER_ACTIVE, an update one
// that cannot go on from where it stopped. The driver's own error comes in 3.0.0's casing.
TEST_F(VehicleAgentErrorsTest, V3AFailedActionLeavesTheOrderStandingUntilItIsCancelled) {
  Options options;
  options.version = ProtocolVersion::V3_0_0;
  options.failing_actions = "[drop]";
  start(options);
  Order o = order("f", 0, 0, 2, 2, 1.0);
  o.nodes[1].actions.push_back(action("drop", "drop-1"));
  o.nodes[2].actions.push_back(action("pick", "pick-2"));
  send(o);
  State s;
  ASSERT_TRUE(next([](const State& x) { return findError(x, "LEG_FAILED") != nullptr; }, &s));
  EXPECT_EQ(findError(s, "LEG_FAILED")->errorLevel, "CRITICAL");
  ASSERT_NE(findError(s, "ACTION_FAILED"), nullptr) << "the simulated vehicle's actionFailed";
  EXPECT_EQ(reference(*findError(s, "ACTION_FAILED"), "actionId"), "drop-1");
  EXPECT_EQ(statusOf(s, "drop-1"), "FAILED");
  EXPECT_EQ(statusOf(s, "pick-2"), "WAITING");
  ASSERT_EQ(s.nodeStates.size(), 1u);
  EXPECT_EQ(s.lastNodeId, "N1");

  send(order("g", 0, 1, 2, 2, 1.0));  // from N1, where the vehicle stands
  send(order("f", 1, 2, 3, 3, 1.0));  // on from the decision point N2, which it did not reach
  sendInstant("stateRequest", "probe");
  s = after("probe");
  EXPECT_EQ(s.orderId, "f");
  ASSERT_NE(findError(s, "OTHER_ORDER_ACTIVE"), nullptr);
  EXPECT_EQ(reference(*findError(s, "OTHER_ORDER_ACTIVE"), "orderId"), "g");
  ASSERT_NE(findError(s, "START_NODE_OUT_OF_RANGE"), nullptr);
  EXPECT_EQ(
      findError(s, "START_NODE_OUT_OF_RANGE")->errorDescription,
      "orderUpdateId: order 'f' stopped at node 'N1' after a failure — cancel it before sending more of it");

  sendInstant("cancelOrder", "cancel");
  s = after("cancel");
  EXPECT_EQ(statusOf(s, "cancel"), "FINISHED");
  EXPECT_TRUE(s.nodeStates.empty());
  EXPECT_EQ(statusOf(s, "pick-2"), "FAILED");
  send(order("g2", 0, 1, 2, 2, 1.0));
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "g2" && x.lastNodeId == "N2" && idle(x); }, &s));
  EXPECT_EQ(findError(s, "LEG_FAILED"), nullptr) << "cleared by the order accepted";

  for (const State& x : publisher_.states()) {
    for (const Error& e : x.errors) EXPECT_TRUE(upperSnakeCase(e.errorType)) << e.errorType;
  }
}

}  // namespace
}  // namespace tavrel::vda5050
