/*
 * Merges each message of a vehicle into one record per vehicle and builds the JSON summaries from
 * those records. A message comes in through receive, which finds the record by the topic's
 * address, has the reader decode the payload and hands the fields to applyLocked; states and
 * orders go on to applyState and applyOrder, which together keep the graph of nodes and edges. The
 * JSON methods read the same records through summary. The public methods take mutex_, which is not
 * recursive, so the private ones rely on the caller holding it and must not call a public one.
 */
#include "tavrel/fleetview/fleet_model.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <utility>

#include "robot/log.h"

namespace tavrel::fleetview {
namespace {

using nlohmann::json;

// Counted for nodes and edges separately, so one vehicle's graph holds at most 1000 of each.
constexpr std::size_t kMaxGraphElements = 1000;
constexpr std::size_t kMaxZoneSets = 64;

// UTC with milliseconds: 1500 ms after the epoch gives seconds = 1 and a rest of 500, so
// "1970-01-01T00:00:01.500Z". gmtime_r writes to the caller's buffer, where gmtime would share one
// between threads.
std::string isoTime(FleetModel::WallClock::time_point time) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(since_epoch.count() % 1000));
  return text;
}

// VDA 5050 2.x says CONNECTIONBROKEN, 3.0 CONNECTION_BROKEN; HIBERNATING (3.0) is asleep, not reachable.
bool isOffline(const std::string& connection_state) {
  return connection_state == "OFFLINE" || connection_state == "CONNECTIONBROKEN" ||
         connection_state == "CONNECTION_BROKEN" || connection_state == "HIBERNATING";
}

// Ranks run from 1 for WARNING to 4 for FATAL; 0 means the name is unknown, which
// highestErrorLevel relies on to tell the two apart.
int levelRank(const std::string& level) {
  static const char* const kLevels[] = {"WARNING", "URGENT", "CRITICAL", "FATAL"};
  for (int rank = 0; rank < 4; ++rank) {
    if (level == kLevels[rank]) return rank + 1;
  }
  return 0;
}

// Empty when there are no errors. WARNING, FATAL, URGENT give "FATAL"; a single error with an
// unknown or missing level gives "WARNING".
std::string highestErrorLevel(const json& errors) {
  std::string highest;
  for (const auto& error : errors) {
    const json given = error.value("errorLevel", json());
    // A level the standard does not name is shown as the mildest one.
    const std::string level =
        given.is_string() && levelRank(given.get<std::string>()) > 0 ? given.get<std::string>() : "WARNING";
    if (highest.empty() || levelRank(level) > levelRank(highest)) highest = level;
  }
  return highest;
}

// Nothing for an element without a numeric sequenceId; callers skip such an element, since the
// graph has no key for it.
std::optional<double> sequenceOf(const json& element) {
  const auto found = element.find("sequenceId");
  if (found == element.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// The state lists what is still to be traversed (VDA 5050 §6.10.2): what the graph holds beyond that is
// done.
void markRemaining(std::map<double, json>& graph, const json& states) {
  // With nodes 0, 2 and 4 in the graph and only 4 in the state, remaining is {4}: 0 and 2 become
  // traversed, 4 does not. An empty list marks the whole graph as traversed.
  std::set<double> remaining;
  for (const auto& element : states) {
    const auto sequence = sequenceOf(element);
    if (!sequence) continue;
    auto found = graph.find(*sequence);
    if (found == graph.end()) {
      // A full graph takes no new elements, but those it already holds are still updated and
      // marked.
      if (graph.size() >= kMaxGraphElements) continue;
      found = graph.emplace(*sequence, element).first;
    } else {
      for (const auto& [key, value] : element.items()) {
        // The order's actions stay as they are; every other field the state gives overrides the
        // order's.
        if (key != "actions") found->second[key] = value;
      }
    }
    remaining.insert(*sequence);
  }
  for (auto& [sequence, element] : graph) element["traversed"] = remaining.count(sequence) == 0;
}

// An order update replaces what the graph holds from its first element on (VDA 5050 §6.6.2).
void mergeOrderPart(std::map<double, json>& graph, const json& elements, double first) {
  // For nodes 0, 2, 4, 6 and first = 4, nodes 4 and 6 go while 0 and 2 keep their traversed marks.
  // The erase comes before the loop, so replaced elements do not count against the limit.
  graph.erase(graph.lower_bound(first), graph.end());
  for (const auto& element : elements) {
    const auto sequence = sequenceOf(element);
    if (!sequence || graph.size() >= kMaxGraphElements) continue;
    json entry = element;
    // Holds until the next state, when markRemaining sets the mark anew for the whole graph.
    entry["traversed"] = false;
    graph[*sequence] = std::move(entry);
  }
}

// In ascending sequenceId, the map's own order; an empty graph gives [] and not null.
json values(const std::map<double, json>& graph) {
  json out = json::array();
  for (const auto& [sequence, element] : graph) out.push_back(element);
  return out;
}

// Null for a missing key and also before the first state, when the state itself is null. It uses
// find because operator[] on a const object must not be given a missing key.
json field(const json& state, const char* key) {
  if (!state.is_object()) return nullptr;
  const auto found = state.find(key);
  return found == state.end() ? json(nullptr) : *found;
}

}  // namespace

// The order of the tests is the priority: a driving vehicle with one error is "error", and an
// offline one is "offline" whatever its last state said. A vehicle whose connection is still
// unknown (null) does not count as offline.
std::string vehicleStatus(const json& summary) {
  const json connection = summary.value("connectionState", json());
  if (connection.is_string() && isOffline(connection.get<std::string>())) return "offline";
  const json stop = summary.value("eStop", json());
  if (stop.is_string() && !stop.get<std::string>().empty() && stop.get<std::string>() != "NONE")
    return "emergency";
  const json errors = summary.value("errors", json());
  if (errors.is_array() && !errors.empty()) return "error";
  // Compared as JSON, so a null or missing value is simply not true and needs no type check.
  if (summary.value("paused", json()) == json(true)) return "paused";
  if (summary.value("driving", json()) == json(true)) return "driving";
  return "idle";
}

FleetModel::FleetModel(std::string interface_name, FleetModelLimits limits)
    : interface_name_(std::move(interface_name)), limits_(limits), reader_(limits.max_message_bytes) {}

std::optional<std::string> FleetModel::receive(std::string_view topic, std::string_view payload,
                                               WallClock::time_point now) {
  const auto address = parseTopic(interface_name_, topic);
  if (!address) return std::nullopt;
  const std::string key = address->manufacturer + "/" + address->serial_number;
  std::lock_guard<std::mutex> lock(mutex_);
  Vehicle* vehicle = vehicleLocked(*address, key);
  // The model is full and the vehicle is new: the payload is not even decoded.
  if (vehicle == nullptr) return std::nullopt;
  // Read under the lock, because reader_ keeps one simdjson parser, which two calls must not use
  // at once.
  ReadMessage message = reader_.read(address->topic, payload);
  const json& identity = message.fields["identity"];
  // The topic decides whose message it is. A header that names another vehicle makes the whole
  // message unreadable, so it cannot overwrite this one's record; a header without these names
  // passes. The comparison is by JSON value, so a serialNumber sent as the number 7 does not match
  // "7".
  for (const auto& [name, expected] :
       {std::pair<const char*, const std::string*>{"manufacturer", &vehicle->manufacturer},
        {"serialNumber", &vehicle->serial_number}}) {
    if (identity.contains(name) && identity[name] != json(*expected)) {
      message.problem = std::string(name) + " " + identity[name].dump() + " is not that of its topic";
      message.readable = false;
    }
  }
  if (message.readable) {
    // The JSON library reports a misuse by throwing; a message must never take the watcher down with it.
    try {
      // Must come before applyLocked, which erases or moves away parts of the fields that identity
      // refers to.
      noteVersionLocked(*vehicle, key, *address, identity);
      applyLocked(*vehicle, address->topic, message.fields, payload, now);
    } catch (const std::exception& error) {
      message.problem = std::string("not shown: ") + error.what();
    }
  }
  // A visualization that was read well leaves the flag as it is, so changesJson can send the short
  // form.
  if (address->topic != VehicleTopic::VISUALIZATION || !message.problem.empty())
    vehicle->summary_changed = true;
  if (!message.problem.empty()) {
    const std::string problem = std::string(topicText(address->topic)) + ": " + message.problem;
    // A vehicle that repeats the same mistake in each message is logged once, not at message rate.
    if (problem != vehicle->decode_problem) {
      robot::log_warning("FleetView: %s %s", key.c_str(), problem.c_str());
    }
    vehicle->decode_problem = problem;
  }
  // Returned for an unreadable message too, since its decode problem is part of the summary.
  return key;
}

// The record is made from the topic alone, before the payload is read. The pointer stays valid
// when other vehicles are added, as std::map does not move its elements.
FleetModel::Vehicle* FleetModel::vehicleLocked(const TopicAddress& address, const std::string& key) {
  auto found = vehicles_.find(key);
  if (found != vehicles_.end()) return &found->second;
  if (vehicles_.size() >= limits_.max_vehicles) {
    // Logged once in the model's life; nothing resets the flag.
    if (!full_logged_) {
      robot::log_warning("FleetView: %zu vehicles shown already; messages of further vehicles are dropped",
                         vehicles_.size());
    }
    full_logged_ = true;
    return nullptr;
  }
  Vehicle& vehicle = vehicles_[key];
  vehicle.manufacturer = address.manufacturer;
  vehicle.serial_number = address.serial_number;
  return &vehicle;
}

// A vehicle and its fleet controller on topics of different major versions never hear each other; the
// view, which reads both, is where this shows. Connections and factsheets are retained and may be of a
// vehicle's earlier start: its live states and visualization say where it publishes now.
void FleetModel::noteVersionLocked(Vehicle& vehicle, const std::string& key, const TopicAddress& address,
                                   const json& identity) {
  // Without a stated version the topic's level stands in for it in the text, for example "v3".
  const json stated = identity.value("version", json());
  const std::string version = stated.is_string() ? stated.get<std::string>() : address.version_level;
  switch (address.topic) {
    case VehicleTopic::STATE:
    case VehicleTopic::VISUALIZATION:
      vehicle.published_level = address.version_level;
      vehicle.published_version = version;
      break;
    case VehicleTopic::ORDER:
    case VehicleTopic::ZONE_SET:
      vehicle.ordered_level = address.version_level;
      vehicle.ordered_version = version;
      break;
    case VehicleTopic::CONNECTION:
    case VehicleTopic::FACTSHEET:
      return;
  }
  std::string problem;
  // Needs both sides to have been seen. Only levels are compared: 2.0.0 and 2.1.0 both on v2 are
  // no problem, v2 against v3 is.
  if (!vehicle.published_level.empty() && !vehicle.ordered_level.empty() &&
      vehicle.published_level != vehicle.ordered_level) {
    const std::string root = interface_name_ + "/";
    problem = "the vehicle " + key + " publishes VDA 5050 " + vehicle.published_version + " on " + root +
              vehicle.published_level + "/…; a fleet controller sends it " + vehicle.ordered_version +
              " on " + root + vehicle.ordered_level + "/…";
  }
  // Only a change is logged and sent on. When the levels agree again, the problem is empty and
  // clears the old one.
  if (problem == vehicle.version_problem) return;
  if (!problem.empty()) robot::log_warning("FleetView: %s", problem.c_str());
  vehicle.version_problem = problem;
  vehicle.summary_changed = true;
}

void FleetModel::applyLocked(Vehicle& vehicle, VehicleTopic topic, json& fields, std::string_view payload,
                             WallClock::time_point now) {
  // A field the message lacks keeps its earlier value, so a visualization with only a position
  // does not wipe the planned path.
  auto take = [&](const char* key, json& to) {
    if (fields.contains(key)) to = std::move(fields[key]);
  };
  switch (topic) {
    case VehicleTopic::CONNECTION:
      if (fields.value("connectionState", json()).is_string())
        vehicle.connection_state = fields["connectionState"];
      return;
    case VehicleTopic::STATE:
      if (fields.value("version", json()).is_string()) vehicle.version = fields["version"];
      take("position", vehicle.position);
      take("plannedPath", vehicle.planned_path);
      take("intermediatePath", vehicle.intermediate_path);
      // The time of arrival here, not the vehicle's own timestamp, which summary gives as
      // stateTimestamp.
      vehicle.last_state_time = isoTime(now);
      // The text put in place of a state that is too long has its own quotes, so it is a valid
      // JSON string itself.
      vehicle.last_state_text = payload.size() <= limits_.max_kept_state_bytes
                                    ? std::string(payload)
                                    : "\"a state of " + std::to_string(payload.size()) + " bytes, not kept\"";
      // Last, because applyState moves the remaining fields into the vehicle's state.
      return applyState(vehicle, fields);
    case VehicleTopic::VISUALIZATION:
      take("position", vehicle.position);
      take("plannedPath", vehicle.planned_path);
      take("intermediatePath", vehicle.intermediate_path);
      return;
    case VehicleTopic::FACTSHEET:
      take("footprint", vehicle.footprint);
      return;
    case VehicleTopic::ORDER:
      return applyOrder(vehicle, fields);
    case VehicleTopic::ZONE_SET: {
      const json id = fields.value("zoneSetId", json());
      if (!id.is_string()) return;
      // At the limit a known set can still be replaced; only a new id is dropped.
      if (vehicle.zone_sets.size() < kMaxZoneSets || vehicle.zone_sets.count(id)) {
        fields.erase("identity");
        vehicle.zone_sets[id] = std::move(fields);
      }
      return;
    }
  }
}

void FleetModel::applyState(Vehicle& vehicle, json& fields) {
  const json order_id = fields.value("orderId", json(""));
  const std::string id = order_id.is_string() ? order_id.get<std::string>() : "";
  // The graph belongs to one order, so another id starts it empty. A missing orderId reads as ""
  // and clears it too.
  if (id != vehicle.order_id) {
    vehicle.nodes.clear();
    vehicle.edges.clear();
    vehicle.order_id = id;
    // An order seen before the vehicle took it up gives the graph its actions and untraversed nodes.
    if (!id.empty() && vehicle.last_order.is_object() &&
        vehicle.last_order.value("orderId", json()) == json(id)) {
      // A copy, because applyOrder assigns last_order while it works on its argument. order_id is
      // already set above, so applyOrder does not turn the order away as a foreign one.
      json order = vehicle.last_order;
      applyOrder(vehicle, order);
    }
  }
  // When the list is missing, operator[] adds a null, which iterates as empty: everything in the
  // graph then counts as traversed.
  markRemaining(vehicle.nodes, fields["nodeStates"]);
  markRemaining(vehicle.edges, fields["edgeStates"]);
  fields.erase("nodeStates");
  fields.erase("edgeStates");
  fields.erase("identity");
  vehicle.state = std::move(fields);
}

void FleetModel::applyOrder(Vehicle& vehicle, json& fields) {
  const json order_id = fields.value("orderId", json());
  if (!order_id.is_string()) return;
  // Kept even when the order is not shown yet, so that applyState can build the graph from it once
  // the vehicle names it.
  vehicle.last_order = fields;
  if (order_id.get<std::string>() != vehicle.order_id) {
    // Shown once the vehicle's state names it: the vehicle may still refuse it.
    if (!vehicle.state.is_null()) return;
    // No state has come yet, so there is nothing to wait for and the order is shown at once.
    vehicle.nodes.clear();
    vehicle.edges.clear();
    vehicle.order_id = order_id;
  }
  // One lowest sequenceId for nodes and edges together: an update with only node 4 also removes
  // edge 5 and later ones, which belonged to the replaced part.
  double first = 0.0;
  bool any = false;
  for (const char* part : {"nodes", "edges"}) {
    for (const auto& element : fields[part]) {
      if (const auto sequence = sequenceOf(element); sequence && (!any || *sequence < first)) {
        first = *sequence;
        any = true;
      }
    }
  }
  // Without a usable sequenceId there is no place to start replacing, so the graph stays as it is.
  if (!any) return;
  mergeOrderPart(vehicle.nodes, fields["nodes"], first);
  mergeOrderPart(vehicle.edges, fields["edges"], first);
}

// Every key is present whatever has arrived so far: single values are null when unknown, lists are
// empty arrays.
json FleetModel::summary(const Vehicle& vehicle) const {
  const json& state = vehicle.state;
  json out = {
      {"manufacturer", vehicle.manufacturer},
      {"serialNumber", vehicle.serial_number},
      {"version", vehicle.version.empty() ? json(nullptr) : json(vehicle.version)},
      {"connectionState", vehicle.connection_state.empty() ? json(nullptr) : json(vehicle.connection_state)},
      {"position", vehicle.position},
      {"plannedPath", vehicle.planned_path},
      {"intermediatePath", vehicle.intermediate_path},
      {"footprint", vehicle.footprint},
      {"lastStateTime", vehicle.last_state_time.empty() ? json(nullptr) : json(vehicle.last_state_time)},
      {"decodeProblem", vehicle.decode_problem.empty() ? json(nullptr) : json(vehicle.decode_problem)},
      {"versionProblem", vehicle.version_problem.empty() ? json(nullptr) : json(vehicle.version_problem)}};
  for (const char* key : {"orderId", "orderUpdateId", "lastNodeId", "driving", "paused", "operatingMode",
                          "batteryCharge", "charging", "eStop"}) {
    out[key] = field(state, key);
  }
  out["stateTimestamp"] = field(state, "timestamp");
  for (const char* key : {"errors", "actionStates", "instantActionStates", "zoneActionStates", "loads"}) {
    const json list = field(state, key);
    out[key] = list.is_array() ? list : json::array();
  }
  // The graph's order id, which can be set while the orderId above is still null, before the first
  // state.
  out["order"] = {
      {"orderId", vehicle.order_id}, {"nodes", values(vehicle.nodes)}, {"edges", values(vehicle.edges)}};
  out["zoneSets"] = json::array();
  for (const auto& [id, zone_set] : vehicle.zone_sets) out["zoneSets"].push_back(zone_set);
  // After the loops above, because vehicleStatus reads eStop, errors, paused and driving from out.
  out["status"] = vehicleStatus(out);
  const std::string level = highestErrorLevel(out["errors"]);
  out["errorLevel"] = level.empty() ? json(nullptr) : json(level);
  return out;
}

std::string FleetModel::vehiclesJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  json out = json::array();
  for (const auto& [key, vehicle] : vehicles_) out.push_back(summary(vehicle));
  // With the replace handler, bytes that are no valid UTF-8 become replacement characters; the
  // default handler would throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string FleetModel::changesJson(const std::vector<std::string>& keys) {
  std::lock_guard<std::mutex> lock(mutex_);
  json out = json::array();
  for (const auto& key : keys) {
    const auto found = vehicles_.find(key);
    if (found == vehicles_.end()) continue;
    Vehicle& vehicle = found->second;
    // True for a new vehicle, so even one first seen through a visualization goes out with its
    // full summary once.
    if (vehicle.summary_changed) {
      out.push_back(summary(vehicle));
    } else {
      out.push_back({{"manufacturer", vehicle.manufacturer},
                     {"serialNumber", vehicle.serial_number},
                     {"position", vehicle.position},
                     {"plannedPath", vehicle.planned_path},
                     {"intermediatePath", vehicle.intermediate_path}});
    }
    // Each call uses up the flag: a second independent caller would get only the short form of a
    // change the first one took.
    vehicle.summary_changed = false;
  }
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> FleetModel::vehicleJson(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = vehicles_.find(key);
  if (found == vehicles_.end()) return std::nullopt;
  json out = summary(found->second);
  // The text goes in as one JSON string, not as nested JSON, so it shows the message as sent, even
  // where its fields could not be read.
  out["lastState"] =
      found->second.last_state_text.empty() ? json(nullptr) : json(found->second.last_state_text);
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::size_t FleetModel::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return vehicles_.size();
}

}  // namespace tavrel::fleetview
