#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/mqtt_test_client.h"
#include "support/order_builders.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/records.h"

namespace tavrel_test {

// A fleet controller scripted by a test: an MQTT client subscribed to every topic of one vehicle,
// recording what arrives in order, and sending orders, instant actions and raw bytes. Waits scan
// forward from a cursor, so each message is looked at once; each wait is bounded.
class ScriptedFleetController {
 public:
  static constexpr std::chrono::seconds kBound{15};  // for any one awaited message

  struct Received {
    std::string topic;  // without the prefix for the vehicle's own topics
    std::string payload;
  };

  // `client_options` carry TLS and credentials where the broker asks for them.
  ScriptedFleetController(const std::string& url, tavrel::vda5050::ProtocolVersion version,
                          std::string serial_number = "sim-001",
                          const MqttTestClientOptions& client_options = {})
      : version_(version),
        serial_number_(std::move(serial_number)),
        prefix_(std::string(version == tavrel::vda5050::ProtocolVersion::V3_0_0 ? "uagv/v3/" : "uagv/v2/") +
                "tavrel/" + serial_number_ + "/"),
        client_(
            url, "scripted-fleet-" + std::to_string(next_id_++),
            [this](const MqttTestMessage& message) { arrived(message); }, client_options) {
    connected_ = client_.connected() && client_.subscribe(prefix_ + "#", 1);
  }
  ScriptedFleetController(const ScriptedFleetController&) = delete;
  ScriptedFleetController& operator=(const ScriptedFleetController&) = delete;

  bool connected() const { return connected_; }
  const std::string& prefix() const { return prefix_; }

  // Waits for the broker to take it; false when it did not.
  bool publish(const std::string& topic, const std::string& payload) {
    return client_.publish(topic, payload);
  }

  // The header's id, manufacturer and serial number filled in; the header id it was sent with.
  std::uint32_t send(tavrel::vda5050::Order order) {
    order.headerId = ++order_header_id_;
    order.manufacturer = "tavrel";
    if (order.serialNumber.empty()) order.serialNumber = serial_number_;
    publish(prefix_ + "order", tavrel::vda5050::encodeOrder(order, version_));
    return order.headerId;
  }

  void sendInstantAction(const std::string& type, const std::string& id) {
    tavrel::vda5050::Action action;
    action.actionType = type;
    action.actionId = id;
    sendInstantAction(action);
  }
  // Its blockingType is the version's own: HARD, or NONE, the only one 3.0.0 allows instant actions.
  void sendInstantAction(tavrel::vda5050::Action action) {
    tavrel::vda5050::InstantActions message;
    message.headerId = ++instant_header_id_;
    message.manufacturer = "tavrel";
    message.serialNumber = serial_number_;
    action.blockingType = version_ == tavrel::vda5050::ProtocolVersion::V3_0_0 ? "NONE" : "HARD";
    message.actions.push_back(std::move(action));
    publish(prefix_ + "instantActions", tavrel::vda5050::encodeInstantActions(message, version_));
  }

  // 3.0.0's zoneSet and responses, their headers filled in.
  void sendZoneSet(tavrel::vda5050::ZoneSet zone_set) {
    tavrel::vda5050::ZoneSetMessage message;
    message.headerId = ++zone_set_header_id_;
    message.timestamp = "2026-12-20T12:00:00.000Z";
    message.version = "3.0.0";
    message.manufacturer = "tavrel";
    message.serialNumber = serial_number_;
    message.zoneSet = std::move(zone_set);
    publish(prefix_ + "zoneSet", tavrel::vda5050::encodeZoneSet(message));
  }
  void sendResponses(std::vector<tavrel::vda5050::Response> responses) {
    tavrel::vda5050::Responses message;
    message.headerId = ++responses_header_id_;
    message.timestamp = "2026-12-20T12:00:00.000Z";
    message.version = "3.0.0";
    message.manufacturer = "tavrel";
    message.serialNumber = serial_number_;
    message.responses = std::move(responses);
    publish(prefix_ + "responses", tavrel::vda5050::encodeResponses(message));
  }

  // The next state past the cursor that `match` accepts, within the bound.
  std::optional<tavrel::vda5050::State> nextState(
      const std::function<bool(const tavrel::vda5050::State&)>& match,
      std::chrono::milliseconds bound = kBound) {
    std::optional<tavrel::vda5050::State> found;
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, bound, [&] {
      for (; cursor_ < received_.size() && !found; ++cursor_) {
        if (received_[cursor_].topic != "state") continue;
        auto state = tavrel::vda5050::decodeState(received_[cursor_].payload);
        if (state.ok() && match(*state.record)) found = std::move(state.record);
      }
      return found.has_value();
    });
    return found;
  }

  // Whether the connection topic shows `state` past the cursor, within the bound.
  bool nextConnection(const std::string& state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] {
      for (; cursor_ < received_.size(); ++cursor_) {
        if (received_[cursor_].topic != "connection") continue;
        const auto connection = tavrel::vda5050::decodeConnection(received_[cursor_].payload);
        if (connection.ok() && connection.record->connectionState == state) {
          ++cursor_;
          return true;
        }
      }
      return false;
    });
  }

  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void arrived(const MqttTestMessage& message) {
    std::string topic = message.topic;
    if (topic.rfind(prefix_, 0) == 0) topic.erase(0, prefix_.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({std::move(topic), message.payload});
    }
    cv_.notify_all();
  }

  static inline int next_id_ = 0;
  const tavrel::vda5050::ProtocolVersion version_;
  const std::string serial_number_;
  const std::string prefix_;
  std::uint32_t order_header_id_ = 0;
  std::uint32_t instant_header_id_ = 0;
  std::uint32_t zone_set_header_id_ = 0;
  std::uint32_t responses_header_id_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> received_;  // guarded by mutex_
  std::size_t cursor_ = 0;          // guarded by mutex_
  MqttTestClient client_;           // after what its thread writes to, so gone before it
  bool connected_ = false;
};

// Every node traversed, every action of the route finished.
inline bool routeDone(const tavrel::vda5050::State& state, const Route& route) {
  if (state.orderId != route.order_id || !state.nodeStates.empty() || !state.edgeStates.empty()) return false;
  if (state.lastNodeId != routeNodeId(route.nodes - 1)) return false;
  return std::all_of(route.actions.begin(), route.actions.end(), [&](const auto& action) {
    const std::string id = action.second + "-" + routeNodeId(action.first);
    return std::any_of(state.actionStates.begin(), state.actionStates.end(),
                       [&](const auto& a) { return a.actionId == id && a.actionStatus == "FINISHED"; });
  });
}

// Follows the route's order to its end, releasing it in steps of `step` nodes with stitched updates
// once the vehicle has reached the node before the decision point. The lastNodeIds the states showed,
// in order, each change once; it ends with the last node when the order was done.
inline std::vector<std::string> driveRouteInSteps(ScriptedFleetController& controller, const Route& route,
                                                  int step) {
  int base_end = std::min(step, route.nodes) - 1;
  std::uint32_t update_id = 0;
  controller.send(routeOrder(route, 0, 0, base_end));
  std::vector<std::string> reached;
  while (auto state = controller.nextState(
             [&](const tavrel::vda5050::State& s) { return s.orderId == route.order_id; })) {
    if (reached.empty() || reached.back() != state->lastNodeId) reached.push_back(state->lastNodeId);
    if (routeDone(*state, route)) return reached;
    const bool near_decision_point =
        state->orderUpdateId == update_id && state->lastNodeSequenceId + 2 >= routeSequence(base_end);
    if (near_decision_point && base_end + 1 < route.nodes) {
      const int first = base_end;
      base_end = std::min(base_end + step, route.nodes - 1);
      controller.send(routeOrder(route, ++update_id, first, base_end));
    }
  }
  reached.push_back("(not done)");
  return reached;
}

}  // namespace tavrel_test
