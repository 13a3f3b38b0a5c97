// What the vehicle agent keeps of a flood of refused messages and instant actions: the newest error of
// each errorType, and the newest ended instant actions, so that every state stays small however long
// the flood lasts. The agent on an idle core and a simulated vehicle; no order is involved.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "simulated_vehicle.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/vda5050/vehicle_agent.h"

namespace tavrel::vda5050 {
namespace {

// A wait ends as soon as a matching state arrives, so this bounds only how long a failing run
// hangs.
constexpr auto kDeadline = std::chrono::seconds(20);

// The newest state the agent published that `match` accepts, waited for within the deadline.
class LastStatePublisher : public AgentPublisher {
 public:
  // The whole history is kept, not just the latest state, so one published before the test begins
  // to wait can still be matched.
  void publishState(const State& state) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_.push_back(state);
    }
    cv_.notify_all();
  }
  void publishVisualization(const Visualization&) override {}
  void publishFactsheet(const Factsheet&) override {}

  // Scans from cursor_, so states already rejected are not offered to a later match. cursor_ stays
  // on the state that matched, and the next wait looks at that one again first. match runs with
  // mutex_ held and must not call back into this publisher. On timeout found keeps its old value.
  bool waitFor(const std::function<bool(const State&)>& match, State& found) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] {
      for (; cursor_ < states_.size(); ++cursor_) {
        if (match(states_[cursor_])) {
          found = states_[cursor_];
          return true;
        }
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<State> states_;
  std::size_t cursor_ = 0;
};

// The result points into the given state, so it must not outlive it; nullptr means the id is not
// listed.
const ActionState* findAction(const State& state, const std::string& id) {
  for (const auto& action : state.actionStates) {
    if (action.actionId == id) return &action;
  }
  return nullptr;
}

std::size_t countOf(const State& state, const std::string& error_type) {
  std::size_t count = 0;
  for (const auto& error : state.errors) count += error.errorType == error_type;
  return count;
}

// Member order matters: processor_ is built from manager_ and registry_, and agent_, which is
// given the others, comes last and so is destroyed first.
class VehicleAgentBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    robot::clearParameters();
    std::string error;
    ASSERT_TRUE(robot::loadParameterText("sim: {time_scale: 50}\n", error)) << error;
    robot::NodeHandle nh;
    ASSERT_TRUE(vehicle_.configure("sim", nh));
    AgentSettings settings;
    settings.manufacturer = "tavrel";
    settings.serial_number = "sim-1";
    settings.state_interval = 0.5;
    processor_.start();
    agent_ = std::make_unique<VehicleAgent>(settings, processor_, manager_, vehicle_, publisher_);
    ASSERT_TRUE(agent_->start());
  }

  // Stops the agent before the processor it was given. agent_ is still null when an assertion in
  // SetUp failed before creating it, and TearDown runs even then.
  void TearDown() override {
    if (agent_) agent_->stop();
    processor_.stop();
    agent_.reset();
    robot::clearParameters();
  }

  void sendInstant(const std::string& type, const std::string& id) {
    InstantActions message;
    message.version = "2.1.0";
    message.manufacturer = "tavrel";
    message.serialNumber = "sim-1";
    Action& action = message.actions.emplace_back();
    action.actionType = type;
    action.actionId = id;
    action.blockingType = "HARD";
    agent_->instantActionsReceived(message);
  }

  // The state after everything sent so far: a stateRequest is answered in order behind it.
  State settled(const std::string& request_id) {
    sendInstant("stateRequest", request_id);
    State found;
    // A timeout is recorded but does not stop the test; the caller then gets a default State and
    // its size check fails as well.
    EXPECT_TRUE(publisher_.waitFor(
        [&](const State& s) {
          const ActionState* request = findAction(s, request_id);
          return request != nullptr && request->actionStatus == "FINISHED";
        },
        found));
    return found;
  }

  PluginRegistry registry_;
  MissionManager manager_;
  EventProcessor processor_{manager_, registry_};
  drivers::SimulatedVehicle vehicle_;
  LastStatePublisher publisher_;
  std::unique_ptr<VehicleAgent> agent_;
};

TEST_F(VehicleAgentBoundsTest, KeepsTheNewestErrorOfEachTypeAndTheNewestEndedInstantActions) {
  constexpr int kFlood = 500;
  // Each round causes three refusals of different kinds and sends two instant actions, so 500
  // rounds give 1500 errors and 1000 actions, far beyond what may be kept.
  for (int i = 0; i < kFlood; ++i) {
    DecodeError refused;
    refused.reason = "not JSON";
    refused.header.headerId = static_cast<std::uint32_t>(i);
    agent_->messageRefused(refused, "order");
    sendInstant("selfDestruct", "unknown-" + std::to_string(i));
    sendInstant("cancelOrder", "cancel-" + std::to_string(i));
  }
  const State state = settled("request-1");

  ASSERT_EQ(state.errors.size(), 3u);
  EXPECT_EQ(countOf(state, "validationError"), 1u);
  EXPECT_EQ(countOf(state, "instantActionError"), 1u);
  EXPECT_EQ(countOf(state, "noOrderToCancel"), 1u);
  // Round 499 is the last. Its errors refer to it as 499, unknown-499 or cancel-499, hence the
  // search for a substring rather than an exact match.
  const std::string last = std::to_string(kFlood - 1);
  for (const Error& error : state.errors) {
    SCOPED_TRACE(error.errorType);
    const auto reference = std::find_if(
        error.errorReferences.begin(), error.errorReferences.end(),
        [](const ErrorReference& r) { return r.referenceKey == "headerId" || r.referenceKey == "actionId"; });
    ASSERT_NE(reference, error.errorReferences.end());
    EXPECT_NE(reference->referenceValue.find(last), std::string::npos) << reference->referenceValue;
  }

  // The 32 newest ended instant actions, the stateRequest among them; the oldest are gone.
  EXPECT_EQ(state.actionStates.size(), 32u);
  // With request-1 there are 1001 ended actions. If they end in sending order, 31 places remain
  // for the flood, reaching back to cancel-484.
  EXPECT_NE(findAction(state, "cancel-" + last), nullptr);
  EXPECT_NE(findAction(state, "unknown-" + last), nullptr);
  EXPECT_EQ(findAction(state, "unknown-0"), nullptr);
}

}  // namespace
}  // namespace tavrel::vda5050
