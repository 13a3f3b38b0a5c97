// The vehicle node under faults: a broker outage longer than the keep-alive, a SIGKILL mid-order and a
// restart, and a fleet controller that sends faster than the vehicle drives. One mosquitto of the test's own on 127.0.0.1; every wait bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/mosquitto_broker.h"
#include "support/scripted_fleet_controller.h"
#include "support/temp_dir.h"
#include "support/vehicle_process.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrel::vda5050;
using tavrel_test::MosquittoBroker;
using tavrel_test::Route;
using tavrel_test::routeNodeId;
using tavrel_test::routeOrder;
using tavrel_test::ScriptedFleetController;
using tavrel_test::TempDir;
using tavrel_test::VehicleProcess;

constexpr auto kBound = 15s;

// The lastNodeIds of the states of the route's order in the order they came, each change once.
std::vector<std::string> nodesReached(ScriptedFleetController& controller, const Route& route) {
  std::vector<std::string> reached;
  for (const auto& message : controller.received()) {
    if (message.topic != "state") continue;
    const auto state = decodeState(message.payload);
    if (!state.ok() || state.record->orderId != route.order_id) continue;
    if (reached.empty() || reached.back() != state.record->lastNodeId)
      reached.push_back(state.record->lastNodeId);
  }
  return reached;
}

bool refersTo(const Error& error, const std::string& key, const std::string& value) {
  return std::any_of(
      error.errorReferences.begin(), error.errorReferences.end(),
      [&](const ErrorReference& r) { return r.referenceKey == key && r.referenceValue == value; });
}

class VehicleFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
    ASSERT_TRUE(broker_.start()) << broker_.error();
  }

  // A vehicle node on the test's broker, `yaml` over config/vehicle.yaml; `name` tells its log apart.
  std::unique_ptr<VehicleProcess> startVehicle(const std::string& name, double time_scale,
                                               const std::string& extra_vda5050 = "") {
    const std::string yaml = "vda5050:\n  broker_url: " + broker_.url() + "\n  state_interval: 0.2\n" +
                             extra_vda5050 + "vehicle:\n  time_scale: " + std::to_string(time_scale) + "\n";
    auto vehicle = std::make_unique<VehicleProcess>(
        TAVREL_VEHICLE_PATH,
        std::vector<std::string>{TAVREL_SOURCE_DIR "/config/vehicle.yaml", dir_.write(name + ".yaml", yaml)},
        (dir_.path() / (name + ".log")).string());
    EXPECT_TRUE(vehicle->started());
    return vehicle;
  }

  std::unique_ptr<ScriptedFleetController> connectController() {
    auto controller = std::make_unique<ScriptedFleetController>(broker_.url(), ProtocolVersion::V2_1_0);
    EXPECT_TRUE(controller->connected());
    return controller;
  }

  MosquittoBroker broker_;
  TempDir dir_;
};

// The broker gone for longer than the keep-alive: the vehicle drives on, reconnects, says ONLINE and
// takes the next update to the end.
TEST_F(VehicleFaultsTest, GoesOnAfterABrokerOutageLongerThanTheKeepAlive) {
  auto vehicle = startVehicle("outage", 5.0, "  keep_alive: 1\n");
  auto controller = connectController();
  ASSERT_TRUE(controller->nextConnection("ONLINE")) << vehicle->log();
  const Route route{"outage", 40, 1.0, 0.0, {}};
  controller->send(routeOrder(route, 0, 0, 35));
  const auto before = controller->nextState([](const State& s) { return s.lastNodeId == "n2"; });
  ASSERT_TRUE(before);

  controller.reset();
  broker_.stop();
  // Two failed attempts, 0.5 s and 1 s apart, after the loss: the broker has been gone past the 1 s
  // keep-alive before it comes back.
  const std::string retry =
      "MqttLink: cannot connect to " + broker_.url() + " — broker unreachable or not accepting connections";
  ASSERT_TRUE(vehicle->waitForLog("; retrying in 1.0 s", kBound)) << vehicle->log();
  EXPECT_EQ(vehicle->occurrences(retry), 2u) << vehicle->log();
  ASSERT_TRUE(broker_.start()) << broker_.error();

  controller = connectController();
  ASSERT_TRUE(controller->nextConnection("ONLINE")) << vehicle->log();
  const auto after = controller->nextState([](const State& s) { return s.orderId == "outage"; });
  ASSERT_TRUE(after);
  EXPECT_GT(after->lastNodeSequenceId, before->lastNodeSequenceId);
  EXPECT_EQ(vehicle->occurrences("MqttLink: lost the connection to " + broker_.url()), 1u);
  controller->send(routeOrder(route, 1, 35, route.nodes - 1));
  EXPECT_TRUE(controller->nextState([&](const State& s) { return tavrel_test::routeDone(s, route); }))
      << vehicle->log();
  EXPECT_EQ(vehicle->stop(), 0);
}

// Killed mid-order and started again, the vehicle comes back with no order and says so in its state;
// the fleet controller's new order is taken and driven to its end.
TEST_F(VehicleFaultsTest, ComesBackWithoutAnOrderAfterSigkillAndTakesANewOne) {
  auto vehicle = startVehicle("killed", 5.0);
  auto controller = connectController();
  ASSERT_TRUE(controller->nextConnection("ONLINE")) << vehicle->log();
  const Route route{"killed", 10, 2.0, 0.0, {{9, "drop"}}};
  controller->send(tavrel_test::wholeRouteOrder(route));
  ASSERT_TRUE(controller->nextState([](const State& s) { return s.lastNodeId == "n1" && s.driving; }));
  vehicle->signal(SIGKILL);
  EXPECT_EQ(vehicle->waitForExit(kBound), 128 + SIGKILL);
  ASSERT_TRUE(controller->nextConnection("CONNECTIONBROKEN"));

  auto restarted = startVehicle("restarted", 5.0);
  ASSERT_TRUE(controller->nextConnection("ONLINE")) << restarted->log();
  const auto fresh = controller->nextState([](const State&) { return true; });
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->orderId, "");
  EXPECT_EQ(fresh->lastNodeId, "");
  EXPECT_TRUE(fresh->nodeStates.empty());
  EXPECT_TRUE(fresh->edgeStates.empty());
  EXPECT_TRUE(fresh->actionStates.empty());
  EXPECT_FALSE(fresh->driving);
  ASSERT_TRUE(fresh->agvPosition);

  const Route next{"after-restart", 3, 2.0, fresh->agvPosition->x, {{2, "pick"}}};
  controller->send(tavrel_test::wholeRouteOrder(next));
  EXPECT_TRUE(controller->nextState([&](const State& s) { return tavrel_test::routeDone(s, next); }))
      << restarted->log();
  EXPECT_EQ(restarted->stop(), 0);
}

struct HastyMessage {
  const char* name;
  std::uint32_t update_id;
  int first;
  int base_end;
  const char* rejected_as;  // nullptr: accepted
  const char* order_id = "hasty";
};

// Orders and updates sent back to back, faster than the vehicle drives: each one is taken or refused
// by the rules, and every refusal shows in a state's errors with the header id it came with.
TEST_F(VehicleFaultsTest, TakesOrRefusesEveryMessageOfAHastyFleetController) {
  const HastyMessage messages[] = {
      {"the order", 0, 0, 2, nullptr},
      {"an update", 1, 2, 4, nullptr},
      {"an update stitched short of the base end", 2, 3, 6, "orderUpdateError"},
      {"the update stitched right", 2, 4, 6, nullptr},
      {"an update id from the past", 1, 2, 8, "orderUpdateError"},
      {"another order while driving", 0, 0, 20, "orderError", "intruder"},
      {"an update", 3, 6, 10, nullptr},
      {"an update", 4, 10, 14, nullptr},
      {"an update", 5, 14, 20, nullptr},
  };
  auto vehicle = startVehicle("hasty", 10.0);
  auto controller = connectController();
  ASSERT_TRUE(controller->nextConnection("ONLINE")) << vehicle->log();
  const Route route{"hasty", 21, 1.0, 0.0, {{20, "drop"}}};
  std::vector<std::pair<const HastyMessage*, std::uint32_t>> refusals;  // with their header ids
  for (const HastyMessage& message : messages) {
    Route target = route;
    target.order_id = message.order_id;
    const std::uint32_t header_id =
        controller->send(routeOrder(target, message.update_id, message.first, message.base_end));
    if (message.rejected_as != nullptr) refusals.emplace_back(&message, header_id);
  }
  const auto done = controller->nextState([&](const State& s) { return tavrel_test::routeDone(s, route); });
  ASSERT_TRUE(done) << vehicle->log();
  EXPECT_EQ(done->orderUpdateId, 5u);
  EXPECT_EQ(nodesReached(*controller, route), tavrel_test::routeNodeIds(route.nodes));

  for (const auto& [message, header_id] : refusals) {
    SCOPED_TRACE(message->name);
    bool reported = false;
    for (const auto& received : controller->received()) {
      if (received.topic != "state") continue;
      const auto state = decodeState(received.payload);
      for (const auto& error : state.ok() ? state.record->errors : std::vector<Error>{}) {
        reported |=
            error.errorType == message->rejected_as && refersTo(error, "headerId", std::to_string(header_id));
      }
    }
    EXPECT_TRUE(reported);
  }
  EXPECT_EQ(vehicle->stop(), 0);
}

}  // namespace
