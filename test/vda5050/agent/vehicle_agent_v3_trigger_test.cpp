// The vehicle agent speaking VDA 5050 3.0.0 (fixture: vehicle_agent_fixture.h) with the simulated vehicle:
// waitForTrigger released by the instant action trigger, both in the factsheet; the powerSupply's
// batteryCurrent and range; INSTANT_ACTION_STATES_FULL once old ended instant action states are dropped,
// and no more instant action states than the factsheet states.
// Every message the agent sends in a test is validated against the 3.0.0 schemas.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tavrel/vda5050/vehicle_agent.h"
#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;

// N0 -> N1 (waitForTrigger "wait-1" of `types`, a JSON array) -> N2.
Order waitingOrder(const std::string& types) {
  Order o = order("wait", 0, 0, 2, 2, 1.0);
  Action wait = action("waitForTrigger", "wait-1");
  wait.actionParameters.push_back({"triggerType", types, true});
  o.nodes[1].actions.push_back(wait);
  return o;
}

const std::string& resultOf(const State& state, const std::string& id) {
  static const std::string none;
  const ActionState* a = findAction(state, id);
  return a == nullptr ? none : a->resultDescription;
}

// --- waitForTrigger and trigger (VDA 5050 3.0.0 §6.2.3.1) ---

TEST_F(VehicleAgentTest, V3TriggerReleasesAWaitForTriggerOfFleetControl) {
  start(v3());
  send(waitingOrder(R"(["LOCAL","FLEET_CONTROL"])"));
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wait-1") == "RUNNING"; }, &s));
  EXPECT_EQ(s.lastNodeId, "N1");
  sendInstant("trigger", "go");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "go") == "FINISHED"; }));
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wait-1") == "FINISHED"; }));
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N2" && idle(x); }));
  EXPECT_TRUE(s.errors.empty());
}

// Its triggerType accepts no trigger of fleet control: trigger fails, and a cancel fails the wait.
TEST_F(VehicleAgentTest, V3TriggerLeavesOtherWaitsAndACancelFailsThem) {
  start(v3());
  sendInstant("trigger", "early");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "early") == "FAILED"; }, &s));
  EXPECT_EQ(resultOf(s, "early"), "no waitForTrigger waits for a FLEET_CONTROL trigger");
  send(waitingOrder(R"(["LOCAL"])"));
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wait-1") == "RUNNING"; }));
  sendInstant("trigger", "go");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "go") == "FAILED"; }, &s));
  EXPECT_EQ(statusOf(s, "wait-1"), "RUNNING");
  sendInstant("cancelOrder", "cancel");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") == "FINISHED"; }, &s));
  EXPECT_EQ(statusOf(s, "wait-1"), "FAILED");
  EXPECT_EQ(s.lastNodeId, "N1");
}

TEST_F(VehicleAgentTest, V3FactsheetListsWaitForTriggerAndTrigger) {
  start(v3());
  sendInstant("factsheetRequest", "fs");
  ASSERT_TRUE(publisher_.factsheetCount(1));
  const Factsheet factsheet = publisher_.factsheets().back();
  int listed = 0;
  for (const auto& a : factsheet.protocolFeatures.agvActions) {
    if (a.actionType == "waitForTrigger") {
      ++listed;
      EXPECT_EQ(a.actionScopes, (std::vector<std::string>{"NODE", "ZONE"}));
      ASSERT_EQ(a.actionParameters.size(), 1u);
      EXPECT_EQ(a.actionParameters[0].key, "triggerType");
      EXPECT_EQ(a.actionParameters[0].valueDataType, "ARRAY");
      EXPECT_EQ(a.actionParameters[0].isOptional, false);
    } else if (a.actionType == "trigger") {
      ++listed;
      EXPECT_EQ(a.actionScopes, std::vector<std::string>{"INSTANT"});
      EXPECT_TRUE(a.actionParameters.empty()) << "the standard gives it none";
      EXPECT_FALSE(a.actionDescription.empty());
    }
  }
  EXPECT_EQ(listed, 2);
}

// --- powerSupply (VDA 5050 3.0.0 §7.8) ---

// The fixture's vehicle: 1 m/s, drain 0.05 % per s moving, charge_rate 1 % per s, capacity 20 Ah; here
// it starts at 10 %, so that charging lasts long enough to be seen.
constexpr double kDrainCurrent = -0.05 / 100.0 * 20.0 * 3600.0;
constexpr double kChargeCurrent = 1.0 / 100.0 * 20.0 * 3600.0;

// The range is what the charge lasts at 0.05 % per m.
bool rangeFits(const State& x) {
  return x.batteryState.reach && std::abs(*x.batteryState.reach - x.batteryState.batteryCharge * 20.0) <= 1.0;
}

TEST_F(VehicleAgentTest, V3PowerSupplyHasTheBatteryCurrentAndTheRange) {
  Options options = v3();
  options.battery_charge = 10.0;
  start(options);
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.batteryState.batteryCurrent.has_value(); }, &s));
  EXPECT_EQ(*s.batteryState.batteryCurrent, 0.0) << "standing, not charging";
  EXPECT_EQ(s.batteryState.reach, 200.0);

  send(order("run", 0, 0, 1, 1, 20.0));
  const auto draining = [](const State& x) {
    return x.driving && x.batteryState.batteryCurrent && *x.batteryState.batteryCurrent != 0.0;
  };
  ASSERT_TRUE(next(draining, &s));
  EXPECT_DOUBLE_EQ(*s.batteryState.batteryCurrent, kDrainCurrent);
  ASSERT_TRUE(next([](const State& x) { return x.batteryState.batteryCharge < 10.0 && rangeFits(x); }));
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && idle(x); }));
  ASSERT_TRUE(next([](const State& x) { return x.batteryState.batteryCurrent == 0.0; }));

  sendInstant("startCharging", "charge");
  ASSERT_TRUE(next([](const State& x) { return x.batteryState.charging; }, &s));
  ASSERT_TRUE(s.batteryState.batteryCurrent);
  EXPECT_DOUBLE_EQ(*s.batteryState.batteryCurrent, kChargeCurrent);
  EXPECT_TRUE(rangeFits(s));
}

// --- INSTANT_ACTION_STATES_FULL (the standard's state description; URGENT) ---

TEST_F(VehicleAgentTest, V3DroppedInstantActionStatesAreReportedUntilCleared) {
  start(v3());
  for (int i = 0; i < 32; ++i) sendInstant("stateRequest", "ask-" + std::to_string(i));
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "ask-31") == "FINISHED"; }, &s));
  EXPECT_EQ(findError(s, "INSTANT_ACTION_STATES_FULL"), nullptr) << "32 are kept";
  EXPECT_EQ(s.instantActionStates.size(), 32u);

  sendInstant("stateRequest", "ask-32");
  sendInstant("stateRequest", "ask-33");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "ask-33") == "FINISHED"; }, &s));
  EXPECT_EQ(s.instantActionStates.size(), 32u);
  EXPECT_EQ(statusOf(s, "ask-1"), "absent");
  const Error* full = findError(s, "INSTANT_ACTION_STATES_FULL");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->errorLevel, "URGENT");
  EXPECT_EQ(reference(*full, "actionId"), "ask-1") << "the last one dropped";
  EXPECT_EQ(std::count_if(s.errors.begin(), s.errors.end(),
                          [](const Error& e) { return e.errorType == "INSTANT_ACTION_STATES_FULL"; }),
            1);

  sendInstant("clearInstantActions", "clear");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "clear") == "FINISHED"; }, &s));
  EXPECT_EQ(findError(s, "INSTANT_ACTION_STATES_FULL"), nullptr);
  EXPECT_EQ(s.instantActionStates.size(), 1u);
}

// No state carries more instant action states than the factsheet states, running ones included: while
// that many run, a further instant action is not taken, and INSTANT_ACTION_STATES_FULL names it.
TEST_F(VehicleAgentTest, V3InstantActionStatesNeverExceedWhatTheFactsheetStates) {
  start(v3());
  sendInstant("factsheetRequest", "fs");
  ASSERT_TRUE(publisher_.factsheetCount(1));
  const std::uint32_t most =
      publisher_.factsheets().back().protocolLimits.maxArrayLens.stateInstantActionStates;
  ASSERT_GT(most, 0u);
  InstantActions charges = instant("startCharging", "charge-0");
  for (std::uint32_t i = 1; i < most + 8; ++i)
    charges.actions.push_back(action("startCharging", "charge-" + std::to_string(i)));
  agent_->instantActionsReceived(speak(charges));
  const std::string last = "charge-" + std::to_string(most + 7);
  State s;
  ASSERT_TRUE(next([](const State& x) { return findError(x, "INSTANT_ACTION_STATES_FULL") != nullptr; }, &s));
  const Error* full = findError(s, "INSTANT_ACTION_STATES_FULL");
  EXPECT_EQ(full->errorLevel, "URGENT");
  EXPECT_EQ(reference(*full, "actionId"), last) << "the last one not taken";
  EXPECT_EQ(statusOf(s, last), "absent");
  EXPECT_EQ(statusOf(s, "fs"), "absent") << "the ended one gave way";
  ASSERT_TRUE(
      next([&](const State& x) { return statusOf(x, "charge-" + std::to_string(most - 1)) == "FINISHED"; }));
  for (const State& x : publisher_.states()) EXPECT_LE(x.instantActionStates.size(), most);
}

}  // namespace
}  // namespace tavrel::vda5050
