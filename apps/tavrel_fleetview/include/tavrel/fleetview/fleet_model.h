#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel/fleetview/message_reader.h"

// The fleet as the broker shows it: per vehicle the latest connection, state, visualization, factsheet,
// order and zone sets, merged into one summary that the HTTP API and the live stream serve. The MQTT
// watcher feeds it from its thread, the HTTP server's threads read it; one mutex guards it. A message it
// cannot read changes nothing but the vehicle's decode problem.
namespace tavrel::fleetview {

struct FleetModelLimits {
  std::size_t max_message_bytes = 1 << 20;
  std::size_t max_vehicles = 5000;  // a sender inventing serial numbers cannot grow the model further
  std::size_t max_kept_state_bytes = 64 * 1024;  // of the last state's own text, shown on request
};

class FleetModel {
 public:
  using WallClock = std::chrono::system_clock;

  FleetModel(std::string interface_name, FleetModelLimits limits = {});

  // Takes one message as it came from the broker; returns the key "<manufacturer>/<serialNumber>" of the
  // vehicle whose summary changed, nothing when the topic is none of a vehicle's.
  std::optional<std::string> receive(std::string_view topic, std::string_view payload,
                                     WallClock::time_point now);

  // The summaries of all vehicles, by key, as a JSON array.
  std::string vehiclesJson() const;
  // What changed of these vehicles (those still known) since this was last asked, as a JSON array for the
  // live stream: a vehicle's summary, or only {manufacturer, serialNumber, position, plannedPath,
  // intermediatePath} when nothing but its visualization came, which is most of a fleet's traffic.
  std::string changesJson(const std::vector<std::string>& keys);
  // One vehicle's summary with its last state's own text ("lastState"); nothing for an unknown key.
  std::optional<std::string> vehicleJson(const std::string& key) const;
  std::size_t size() const;

 private:
  struct Vehicle {
    std::string manufacturer;
    std::string serial_number;
    std::string version;
    std::string connection_state;
    nlohmann::json state;     // the last state's fields, null before the first
    nlohmann::json position;  // the newest of state and visualization
    nlohmann::json planned_path;
    nlohmann::json intermediate_path;
    nlohmann::json footprint;
    std::string order_id;                    // of the graph below
    std::map<double, nlohmann::json> nodes;  // by sequenceId, with "traversed"
    std::map<double, nlohmann::json> edges;
    std::map<std::string, nlohmann::json> zone_sets;  // by zoneSetId
    nlohmann::json last_order;  // the last order seen for it, also one it has not taken up yet
    std::string last_state_text;
    std::string last_state_time;
    std::string decode_problem;
    // The topics' version level and the version stated, of what the vehicle publishes (its states and
    // visualization, never retained) and of what a fleet controller sends it (orders, zone sets).
    std::string published_level;
    std::string published_version;
    std::string ordered_level;
    std::string ordered_version;
    std::string version_problem;  // the two levels differ: the vehicle never hears its controller
    bool summary_changed = true;  // by more than a visualization, since the last changesJson
  };

  Vehicle* vehicleLocked(const TopicAddress& address, const std::string& key);
  void applyLocked(Vehicle& vehicle, VehicleTopic topic, nlohmann::json& fields, std::string_view payload,
                   WallClock::time_point now);
  void applyState(Vehicle& vehicle, nlohmann::json& fields);
  void applyOrder(Vehicle& vehicle, nlohmann::json& fields);
  void noteVersionLocked(Vehicle& vehicle, const std::string& key, const TopicAddress& address,
                         const nlohmann::json& identity);
  nlohmann::json summary(const Vehicle& vehicle) const;

  const std::string interface_name_;
  const FleetModelLimits limits_;
  mutable std::mutex mutex_;
  MessageReader reader_;
  std::map<std::string, Vehicle> vehicles_;
  bool full_logged_ = false;
};

// The vehicle's status as the page colours it and its list entry's data-status names it: "offline",
// "emergency", "error", "paused", "driving" or "idle", the first that holds.
std::string vehicleStatus(const nlohmann::json& summary);

}  // namespace tavrel::fleetview
