// What the vehicle agent keeps of a flood of refused messages and instant actions: the newest few errors
// of each errorType, and the newest ended instant actions, so that every state stays small however long
// the flood lasts. The agent on an idle core and a simulated vehicle; no order is involved.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_inbox.h"
#include "robot/node_handle.h"
#include "simulated_vehicle.h"
#include "support/log_capture.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/vda5050/vehicle_agent.h"

namespace tavrel::vda5050 {
namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

// The newest state the agent published that `match` accepts, waited for within the deadline. With its
// gate closed, the next state holds the agent's thread until the gate opens.
class LastStatePublisher : public AgentPublisher {
 public:
  bool publishState(const State& state) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) {
      blocked_ = true;
      cv_.notify_all();
      cv_.wait_for(lock, kDeadline, [this] { return !closed_; });
      blocked_ = false;
    }
    if (offline_) {
      ++refused_;
      cv_.notify_all();
      return false;
    }
    states_.push_back(state);
    cv_.notify_all();
    return true;
  }
  // While offline, every state is refused as a link without its broker refuses it.
  void setOffline(bool offline) {
    std::lock_guard<std::mutex> lock(mutex_);
    offline_ = offline;
  }
  // Whether the states published so far are numbered 0, 1, 2, ...
  bool numberedFromZero() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < states_.size(); ++i) {
      if (states_[i].headerId != i) return false;
    }
    return true;
  }
  bool waitForRefused(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return refused_ >= count; });
  }
  void closeGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  bool waitUntilBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [this] { return blocked_; });
  }
  void openGate() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = false;
    }
    cv_.notify_all();
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_.size();
  }
  bool publishVisualization(const Visualization&) override { return true; }
  bool publishFactsheet(const Factsheet&) override { return true; }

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
  bool closed_ = false;
  bool blocked_ = false;
  bool offline_ = false;
  std::size_t refused_ = 0;
};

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

  void TearDown() override {
    if (agent_) agent_->stop();
    processor_.stop();
    agent_.reset();
    robot::clearParameters();
  }

  void sendInstant(const std::string& type, const std::string& id) {
    agent_->instantActionsReceived(instant(type, id));
  }

  static InstantActions instant(const std::string& type, const std::string& id) {
    InstantActions message;
    message.version = "2.1.0";
    message.manufacturer = "tavrel";
    message.serialNumber = "sim-1";
    Action& action = message.actions.emplace_back();
    action.actionType = type;
    action.actionId = id;
    action.blockingType = "HARD";
    return message;
  }

  // The state after everything sent so far: a stateRequest is answered in order behind it.
  State settled(const std::string& request_id) {
    sendInstant("stateRequest", request_id);
    State found;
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
  for (int i = 0; i < kFlood; ++i) {
    DecodeError refused;
    refused.reason = "not JSON";
    refused.header.headerId = static_cast<std::uint32_t>(i);
    agent_->messageRefused(refused, "order");
    sendInstant("selfDestruct", "unknown-" + std::to_string(i));
    sendInstant("cancelOrder", "cancel-" + std::to_string(i));
  }
  const State state = settled("request-1");

  // Each type keeps the newest few of the burst, the last message's among them.
  const std::string last = std::to_string(kFlood - 1);
  for (const char* type : {"validationError", "instantActionError", "noOrderToCancel"}) {
    SCOPED_TRACE(type);
    EXPECT_GE(countOf(state, type), 1u);
    EXPECT_LE(countOf(state, type), 8u);
    const bool newest = std::any_of(state.errors.begin(), state.errors.end(), [&](const Error& error) {
      return error.errorType == type &&
             std::any_of(error.errorReferences.begin(), error.errorReferences.end(),
                         [&](const ErrorReference& r) {
                           return (r.referenceKey == "headerId" || r.referenceKey == "actionId") &&
                                  r.referenceValue.find(last) != std::string::npos;
                         });
    });
    EXPECT_TRUE(newest);
  }
  // One error says that instant action states were dropped.
  EXPECT_EQ(countOf(state, "instantActionStatesFull"), 1u);
  EXPECT_LE(state.errors.size(), 25u);

  // The 32 newest ended instant actions, the stateRequest among them; the oldest are gone.
  EXPECT_EQ(state.actionStates.size(), 32u);
  EXPECT_NE(findAction(state, "cancel-" + last), nullptr);
  EXPECT_NE(findAction(state, "unknown-" + last), nullptr);
  EXPECT_EQ(findAction(state, "unknown-0"), nullptr);
}

// A flood of messages is worked through and answered by few states, not one each (VDA 5050 §6.10).
TEST_F(VehicleAgentBoundsTest, AFloodOfStateRequestsGivesFewStates) {
  constexpr int kFlood = 2000;
  settled("before");
  const std::size_t before = publisher_.count();
  for (int i = 0; i < kFlood; ++i) sendInstant("stateRequest", "flood-" + std::to_string(i));
  const State state = settled("after");
  EXPECT_NE(findAction(state, "flood-" + std::to_string(kFlood - 1)), nullptr);
  EXPECT_LT(publisher_.count() - before, 100u) << "one state per burst, at most every min_state_interval";
}

// Messages beyond the inbox's limit are refused and reported; a driver's report gets through regardless.
TEST_F(VehicleAgentBoundsTest, BeyondTheInboxLimitMessagesAreRefusedButDriverReportsAreNot) {
  tavrel_test::LogCapture log;
  settled("before");
  publisher_.closeGate();
  ASSERT_TRUE(publisher_.waitUntilBlocked());  // in its next periodic state, with nothing queued
  constexpr std::size_t kOver = 5;
  for (std::size_t i = 0; i < AgentInbox::kMessageLimit + kOver; ++i)
    sendInstant("stateRequest", "flood-" + std::to_string(i));
  Error fault;
  fault.errorType = "driverFault";
  fault.errorDescription = "a driver's own error";
  fault.errorLevel = "WARNING";
  agent_->driverSink().errorsChanged({fault});
  publisher_.openGate();

  State state;
  ASSERT_TRUE(publisher_.waitFor(
      [](const State& s) {
        return countOf(s, "driverFault") == 1 && countOf(s, "validationError") == 1 &&
               findAction(s, "flood-" + std::to_string(AgentInbox::kMessageLimit - 1)) != nullptr;
      },
      state));
  const auto refused = std::find_if(state.errors.begin(), state.errors.end(),
                                    [](const Error& e) { return e.errorType == "validationError"; });
  EXPECT_EQ(refused->errorDescription,
            "5 messages were refused unread: the vehicle's queue of 2048 messages was full");
  EXPECT_EQ(findAction(state, "flood-" + std::to_string(AgentInbox::kMessageLimit)), nullptr);
  EXPECT_EQ(
      log.texts(robot::LogLevel::WARNING),
      std::vector<std::string>{
          "VehicleAgent: reports validationError (WARNING) — 5 messages were refused unread: the vehicle's "
          "queue of 2048 messages was full"});
}

// Pose, velocity and battery are read when a state is built; they wake the agent only when the
// position first becomes known or changes map.
TEST_F(VehicleAgentBoundsTest, ContinuousReportsDoNotWakeTheAgent) {
  settled("before");
  const std::uint64_t woken = agent_->wakeUps();
  AgvPosition position;
  position.mapId = "map";
  position.positionInitialized = true;
  BatteryState battery;
  for (int i = 1; i <= 1000; ++i) {
    position.x = 0.001 * i;
    battery.batteryCharge = 0.1 * i;
    agent_->driverSink().positionChanged(position);
    agent_->driverSink().velocityChanged(Velocity{0.5, 0.0, 0.0});
    agent_->driverSink().batteryChanged(battery);
  }
  EXPECT_LT(agent_->wakeUps() - woken, 10u);
  const State state = settled("after");
  ASSERT_TRUE(state.agvPosition.has_value());
  EXPECT_EQ(state.agvPosition->x, 1.0);
  EXPECT_EQ(state.batteryState.batteryCharge, 100.0);
  EXPECT_EQ(state.velocity->vx, 0.5);
}

// A link without its broker from the start.
// The vehicle node waits for this before it connects: an order judged earlier finds the vehicle nowhere.
TEST(AgentInboxTest, WaitForPositionEndsWithTheFirstPositionFromAnotherThreadOrAtItsBound) {
  AgentInbox inbox;
  inbox.open();
  EXPECT_FALSE(inbox.waitForPosition(std::chrono::milliseconds(1)));
  AgvPosition position;
  position.x = 1.0;
  position.mapId = "map";
  std::thread driver([&] { inbox.storePosition(position); });
  EXPECT_TRUE(inbox.waitForPosition(std::chrono::seconds(10)));
  driver.join();
  EXPECT_EQ(inbox.latest().position->x, 1.0);
  EXPECT_TRUE(inbox.waitForPosition(std::chrono::milliseconds(0)));
}

class VehicleAgentOfflineTest : public VehicleAgentBoundsTest {
 protected:
  void SetUp() override {
    publisher_.setOffline(true);
    VehicleAgentBoundsTest::SetUp();
  }
};

// Header ids count the states that went out: those the link could not send leave no gap.
TEST_F(VehicleAgentOfflineTest, HeaderIdsCountOnlyTheStatesSent) {
  sendInstant("stateRequest", "offline");
  ASSERT_TRUE(publisher_.waitForRefused(2));
  publisher_.setOffline(false);
  const State online = settled("online");
  EXPECT_EQ(online.headerId, 0u);
  settled("again");
  EXPECT_TRUE(publisher_.numberedFromZero());
}

}  // namespace
}  // namespace tavrel::vda5050
