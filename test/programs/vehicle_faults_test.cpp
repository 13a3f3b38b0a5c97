// The vehicle node under faults: hostile traffic on its own topics while it drives, a broker outage
// longer than the keep-alive, a SIGKILL mid-order and a restart, and a fleet controller that sends
// faster than the vehicle drives. One mosquitto of the test's own on 127.0.0.1; every wait bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/mosquitto_broker.h"
#include "support/mqtt_library_tsan_suppressions.h"
#include "support/scripted_fleet_controller.h"
#include "support/temp_dir.h"
#include "support/vehicle_process.h"

namespace {

// AddressSanitizer holds freed memory in its quarantine (up to 256 MiB), so the resident set of a vehicle
// built with it grows with what it frees, not with what it keeps: its bound is checked in plain builds only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSetIsMeaningful = false;
#else
constexpr bool kResidentSetIsMeaningful = true;
#endif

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

// One hostile message of each kind, told apart by its number.
using Hostile = std::function<std::pair<std::string, std::string>(int)>;  // → topic, payload

std::string validOrder(const Route& route, std::uint32_t update_id, int first, int base_end,
                       const std::string& serial_number, int header_id) {
  Order order = routeOrder(route, update_id, first, base_end);
  order.headerId = static_cast<std::uint32_t>(header_id);
  order.manufacturer = "tavrel";
  order.serialNumber = serial_number;
  return encodeOrder(order, ProtocolVersion::V2_1_0);
}

std::vector<Hostile> hostileKinds(const Route& route) {
  std::string zeros;
  for (int i = 0; i < 20000; ++i) zeros += i == 0 ? "0" : ",0";
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  return {
      // broken JSON
      [](int i) {
        return std::pair{"order", "{\"headerId\": " + std::to_string(i) + ", \"orderId\": "};
      },
      // wrong types
      [](int i) {
        return std::pair{"order", "{\"headerId\": \"" + std::to_string(i) +
                                      "\", \"timestamp\": 5, \"version\": 2, \"manufacturer\": [], "
                                      "\"serialNumber\": {}, \"orderId\": 1, \"orderUpdateId\": \"a\", "
                                      "\"nodes\": {}, \"edges\": 7}"};
      },
      // a huge array
      [zeros](int i) {
        return std::pair{"instantActions", "{\"headerId\": " + std::to_string(i) +
                                               ", \"timestamp\": \"2026-01-01T00:00:00.000Z\", \"version\": "
                                               "\"2.1.0\", \"manufacturer\": \"tavrel\", \"serialNumber\": "
                                               "\"sim-001\", \"actions\": [" +
                                               zeros + "]}"};
      },
      // deep nesting
      [deep](int i) {
        return std::pair{"order", "{\"headerId\": " + std::to_string(i) + ", \"nodes\": " + deep + "}"};
      },
      // an order for another vehicle on this one's topic
      [route](int i) {
        Route other = route;
        other.order_id = "intruder-" + std::to_string(i);
        return std::pair{"order", validOrder(other, 0, 0, other.nodes - 1, "sim-002", i)};
      },
      // an update id from the past
      [route](int i) {
        return std::pair{"order", validOrder(route, 0, 0, 3, "sim-001", i)};
      },
      // an instant action nobody knows
      [](int i) {
        InstantActions message;
        message.headerId = static_cast<std::uint32_t>(i);
        message.manufacturer = "tavrel";
        message.serialNumber = "sim-001";
        Action& action = message.actions.emplace_back();
        action.actionType = "selfDestruct";
        action.actionId = "hostile-" + std::to_string(i);
        action.blockingType = "HARD";
        return std::pair{"instantActions", encodeInstantActions(message, ProtocolVersion::V2_1_0)};
      },
  };
}

// 10 000 malformed or hostile messages while the vehicle drives: the order ends with every node reached
// once, the error list of every state stays short, and the node's memory stays where it was.
TEST_F(VehicleFaultsTest, DrivesItsOrderToTheEndThroughTenThousandHostileMessages) {
  auto vehicle = startVehicle("hostile", 2.0);
  auto controller = connectController();
  ASSERT_TRUE(controller->nextConnection("ONLINE")) << vehicle->log();

  const Route route{"hostile", 16, 1.0, 0.0, {{15, "drop"}}};
  controller->send(routeOrder(route, 0, 0, 3));
  ASSERT_TRUE(controller->nextState([](const State& s) { return s.orderId == "hostile"; }));
  controller->send(routeOrder(route, 1, 3, route.nodes - 1));
  ASSERT_TRUE(controller->nextState([](const State& s) { return s.orderUpdateId == 1; }));
  const std::optional<long> rss_before = vehicle->statusKilobytes();
  ASSERT_TRUE(rss_before);

  const std::vector<Hostile> kinds = hostileKinds(route);
  constexpr int kMessages = 10000;
  for (int i = 0; i < kMessages; ++i) {
    const auto [topic, payload] = kinds[static_cast<std::size_t>(i) % kinds.size()](i + 1000);
    ASSERT_TRUE(controller->publish(controller->prefix() + topic, payload)) << i;
  }
  const auto during = controller->nextState([](const State&) { return true; });
  ASSERT_TRUE(during);
  EXPECT_FALSE(during->nodeStates.empty()) << "the order ended before the flood was sent: make it longer";

  ASSERT_TRUE(controller->nextState([&](const State& s) { return tavrel_test::routeDone(s, route); }, 120s))
      << vehicle->log().substr(0, 4000);
  const std::optional<long> rss_after = vehicle->statusKilobytes();
  ASSERT_TRUE(rss_after);
  const std::optional<long> rss_peak = vehicle->statusKilobytes("VmHWM");
  std::printf("vehicle VmRSS: %ld kB before, %ld kB after %d hostile messages, peak %ld kB\n", *rss_before,
              *rss_after, kMessages, rss_peak.value_or(0));
  RecordProperty("rss_before_kB", static_cast<int>(*rss_before));
  RecordProperty("rss_after_kB", static_cast<int>(*rss_after));
  RecordProperty("rss_peak_kB", static_cast<int>(rss_peak.value_or(0)));
  if (kResidentSetIsMeaningful) {
    EXPECT_LT(*rss_after - *rss_before, 16 * 1024);
  }

  EXPECT_EQ(nodesReached(*controller, route), tavrel_test::routeNodeIds(route.nodes));
  std::size_t states = 0;
  std::size_t most_errors = 0;
  std::size_t most_action_states = 0;
  std::set<std::string> error_types;
  for (const auto& message : controller->received()) {
    if (message.topic != "state") continue;
    const auto state = decodeState(message.payload);
    ASSERT_TRUE(state.ok());
    ++states;
    EXPECT_EQ(state.record->orderId.rfind("intruder-", 0), std::string::npos);
    most_errors = std::max(most_errors, state.record->errors.size());
    most_action_states = std::max(most_action_states, state.record->actionStates.size());
    for (const auto& error : state.record->errors) error_types.insert(error.errorType);
  }
  std::printf("%zu states; at most %zu errors and %zu action states in one\n", states, most_errors,
              most_action_states);
  // An order for another serial number is a validationError, as a message that does not decode is; the
  // flood of instant actions pushes old ended ones out of the state, which instantActionStatesFull says.
  EXPECT_EQ(error_types, (std::set<std::string>{"validationError", "orderUpdateError", "instantActionError",
                                                "instantActionStatesFull"}));
  EXPECT_LE(most_errors, 8u * error_types.size());  // the newest eight of a type since the last state
  EXPECT_LE(most_action_states, 1u + 32u);          // the drop, and the newest ended instant actions
  EXPECT_EQ(vehicle->stop(), 0) << vehicle->log().substr(0, 4000);
}

// The broker gone for longer than the keep-alive: the vehicle drives on, reconnects, says ONLINE and
// takes the next update to the end.
TEST_F(VehicleFaultsTest, GoesOnAfterABrokerOutageLongerThanTheKeepAlive) {
  auto vehicle = startVehicle("outage", 5.0, "  keep_alive: 5\n");
  auto controller = connectController();
  ASSERT_TRUE(controller->nextConnection("ONLINE")) << vehicle->log();
  const Route route{"outage", 40, 1.0, 0.0, {}};
  controller->send(routeOrder(route, 0, 0, 35));
  const auto before = controller->nextState([](const State& s) { return s.lastNodeId == "n2"; });
  ASSERT_TRUE(before);

  controller.reset();
  broker_.stop();
  // Four failed attempts, 0.5, 1 and 2 s apart, after the loss: the broker has been gone past the 5 s
  // keep-alive (the client library's least) before it comes back.
  const std::string retry =
      "MqttLink: cannot connect to " + broker_.url() + " — broker unreachable or not accepting connections";
  ASSERT_TRUE(vehicle->waitForLog("; retrying in 4.0 s", kBound)) << vehicle->log();
  EXPECT_EQ(vehicle->occurrences(retry), 4u) << vehicle->log();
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
  // The first state may go out before the driver's first pose report: the one that has it.
  const auto fresh = controller->nextState([](const State& s) { return s.agvPosition.has_value(); });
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
  // The accepted updates show in order; updates taken within one state's window share it.
  std::vector<std::uint32_t> update_ids;
  for (const auto& received : controller->received()) {
    if (received.topic != "state") continue;
    const auto state = decodeState(received.payload);
    if (state.ok() && state.record->orderId == "hasty") update_ids.push_back(state.record->orderUpdateId);
  }
  EXPECT_TRUE(std::is_sorted(update_ids.begin(), update_ids.end()));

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
