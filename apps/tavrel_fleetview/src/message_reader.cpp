/*
 * Turns one vehicle message into the JSON fields the page shows. parseTopic finds out from the
 * topic which vehicle and which kind of message it is; MessageReader::read then checks the size,
 * parses, and passes the root object to the reader for that kind. These readers share one Reading,
 * which looks up fields, copies them and notes the first problem in the ReadMessage. A bad field
 * does not stop the rest, so a message can come out readable and still carry a problem. Values are
 * copied out of the parser's memory, which the next parse reuses.
 */
#include "tavrel/fleetview/message_reader.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace tavrel::fleetview {
namespace {

namespace dom = simdjson::dom;
using nlohmann::json;

// Longer lists are cut to this many entries: the page shows a vehicle, not a flood.
constexpr std::size_t kMaxListed = 64;
constexpr std::size_t kMaxGraphElements = 1000;
// The limit holds for each polyline by itself, and also for the vertices of envelopes and zones.
constexpr std::size_t kMaxPathPoints = 2000;

// The same thing under its 2.x and its 3.0 name (VDA 5050 3.0 renamed agv* to mobileRobot*, batteryState
// to powerSupply, ...). The reader takes whichever the message has, so that it never depends on the
// version a vehicle claims.
struct Renamed {
  const char* v2;
  const char* v3;
};
constexpr Renamed kPosition{"agvPosition", "mobileRobotPosition"};
constexpr Renamed kBattery{"batteryState", "powerSupply"};
constexpr Renamed kCharge{"batteryCharge", "stateOfCharge"};
constexpr Renamed kEmergencyStop{"eStop", "activeEmergencyStop"};
constexpr Renamed kActionResult{"resultDescription", "actionResult"};
constexpr Renamed kGeometry{"agvGeometry", "mobileRobotGeometry"};

// Walks one message; remembers the first field it could not read and goes on with the others.
class Reading {
 public:
  // Keeps a reference, so the ReadMessage must outlive this object.
  explicit Reading(ReadMessage& out) : out_(out) {}

  // The text names only the key, as in "x is not a number", not the object it sits in.
  void fail(std::string_view where, std::string_view what) {
    if (out_.problem.empty()) out_.problem = std::string(where) + " " + std::string(what);
  }

  // A JSON null counts as absent. Neither is noted as a problem, because a field may be optional;
  // a caller that needs the field has to call fail itself, as readZoneSet does.
  std::optional<dom::element> member(dom::object object, std::string_view key) {
    dom::element value;
    if (object[key].get(value) != simdjson::SUCCESS || value.is_null()) return std::nullopt;
    return value;
  }
  // The name the message uses, the 3.0 one when it has neither.
  const char* nameIn(dom::object object, Renamed names) {
    // The 2.x name wins when both are there. Since null counts as absent, {"agvPosition": null,
    // "mobileRobotPosition": {...}} is read under the 3.0 name.
    return member(object, names.v2) ? names.v2 : names.v3;
  }
  std::optional<dom::element> member(dom::object object, Renamed names) {
    return member(object, nameIn(object, names));
  }

  // Empty both for an absent field and for one of the wrong type, but only the wrong type is noted
  // as a problem.
  std::optional<dom::object> object(dom::object parent, std::string_view key) {
    auto value = member(parent, key);
    return value ? asObject(*value, key) : std::nullopt;
  }
  std::optional<dom::object> object(dom::object parent, Renamed names) {
    return object(parent, nameIn(parent, names));
  }
  std::optional<dom::object> asObject(dom::element value, std::string_view where) {
    dom::object object;
    if (value.get_object().get(object) == simdjson::SUCCESS) return object;
    fail(where, "is not an object");
    return std::nullopt;
  }
  std::optional<dom::array> array(dom::object parent, std::string_view key) {
    auto value = member(parent, key);
    if (!value) return std::nullopt;
    dom::array array;
    if (value->get_array().get(array) == simdjson::SUCCESS) return array;
    fail(key, "is not an array");
    return std::nullopt;
  }

  // Copies a string, number or boolean field into `to` under the view's name; a wrong type is a problem.
  void text(dom::object from, std::string_view key, json& to, const char* name = nullptr) {
    // The entry in the view is made only when the message has the field, so an absent field leaves
    // no key, while one of the wrong type leaves a null.
    if (auto value = member(from, key)) copyText(*value, key, to[name ? name : std::string(key)]);
  }
  // The view's name has to be given here, so that the page finds one key whichever name the
  // message used. A problem still cites the name in the message.
  void text(dom::object from, Renamed names, json& to, const char* name) {
    text(from, nameIn(from, names), to, name);
  }
  void number(dom::object from, std::string_view key, json& to, const char* name = nullptr) {
    if (auto value = member(from, key)) copyNumber(*value, key, to[name ? name : std::string(key)]);
  }
  void number(dom::object from, Renamed names, json& to, const char* name) {
    number(from, nameIn(from, names), to, name);
  }
  // Unlike text and number, a wrong type leaves the key out instead of setting it to null.
  void flag(dom::object from, std::string_view key, json& to) {
    auto value = member(from, key);
    if (!value) return;
    bool out = false;
    if (value->get_bool().get(out) == simdjson::SUCCESS) {
      to[std::string(key)] = out;
    } else {
      fail(key, "is not a boolean");
    }
  }

 private:
  void copyText(dom::element value, std::string_view where, json& to) {
    std::string_view out;
    // The string_view points into the parser's buffers, so the characters are copied before the
    // next parse overwrites them.
    if (value.get_string().get(out) == simdjson::SUCCESS) {
      to = std::string(out);
    } else {
      fail(where, "is not a string");
      to = nullptr;
    }
  }
  void copyNumber(dom::element value, std::string_view where, json& to) {
    // Integers are tried first to keep them exact: as a double, an id above 2^53 could change, and
    // 7 would be written as 7.0. Fractions and integers too large for int64 go on to the double
    // below.
    std::int64_t integer = 0;
    if (value.is_int64() && value.get_int64().get(integer) == simdjson::SUCCESS) {
      to = integer;
      return;
    }
    double out = 0.0;
    if (value.get_double().get(out) == simdjson::SUCCESS) {
      to = out;
    } else {
      fail(where, "is not a number");
      to = nullptr;
    }
  }

  ReadMessage& out_;
};

// Holds only the fields the message has: a vertex with just x and y gives no theta or mapId, and
// an empty object gives {}.
json point(Reading& reading, dom::object from) {
  json out = json::object();
  reading.number(from, "x", out);
  reading.number(from, "y", out);
  reading.number(from, "theta", out);
  reading.text(from, "mapId", out);
  return out;
}

// Each object of an array through `each`, at most `limit` of them; entries that are no object are skipped.
template <typename Each>
json list(Reading& reading, dom::object from, std::string_view key, std::size_t limit, Each each) {
  // The result is an array in every case: a missing list or a value of the wrong type gives [], so
  // callers can store it without a check.
  json out = json::array();
  auto items = reading.array(from, key);
  if (!items) return out;
  for (dom::element item : *items) {
    // Counts the entries taken, not those seen, so skipped ones do not use up the limit. Cutting a
    // list is not noted as a problem.
    if (out.size() >= limit) break;
    if (auto object = reading.asObject(item, key)) out.push_back(each(*object));
  }
  return out;
}

json polyline(Reading& reading, dom::object from, std::string_view key) {
  return list(reading, from, key, kMaxPathPoints, [&](dom::object vertex) { return point(reading, vertex); });
}

// A NURBS is drawn through its control points: close enough for a view of the path.
json trajectoryPoints(Reading& reading, dom::object holder) {
  // A holder without a trajectory gives an empty array, so plannedPath can be present in the view
  // and have no points.
  auto trajectory = reading.object(holder, "trajectory");
  return trajectory ? polyline(reading, *trajectory, "controlPoints") : json::array();
}

void readPaths(Reading& reading, dom::object message, json& out) {
  if (auto planned = reading.object(message, "plannedPath"))
    out["plannedPath"] = trajectoryPoints(reading, *planned);
  // The intermediate path has its points directly in a polyline, with no trajectory in between. If
  // the message has no such path, the key stays out of the view.
  if (auto intermediate = reading.object(message, "intermediatePath")) {
    out["intermediatePath"] = polyline(reading, *intermediate, "polyline");
  }
}

void readPosition(Reading& reading, dom::object message, json& out) {
  if (auto position = reading.object(message, kPosition)) out["position"] = point(reading, *position);
}

json actionState(Reading& reading, dom::object from) {
  json out = json::object();
  reading.text(from, "actionId", out);
  reading.text(from, "actionType", out);
  reading.text(from, "actionStatus", out);
  // Here the view uses the 3.0 name, while the battery charge and the emergency stop keep their
  // 2.x names in the view.
  reading.text(from, kActionResult, out, "actionResult");
  return out;
}

json error(Reading& reading, dom::object from) {
  json out = json::object();
  reading.text(from, "errorType", out);
  reading.text(from, "errorLevel", out);
  reading.text(from, "errorDescription", out);
  return out;
}

json load(Reading& reading, dom::object from) {
  json out = json::object();
  reading.text(from, "loadId", out);
  reading.text(from, "loadType", out);
  reading.text(from, "loadPosition", out);
  reading.number(from, "weight", out);
  return out;
}

// Serves nodes and edges of both states and orders; id_key, "nodeId" or "edgeId", is the field to
// read and also the key in the view.
json graphElement(Reading& reading, dom::object from, const char* id_key) {
  json out = json::object();
  reading.text(from, id_key, out);
  reading.number(from, "sequenceId", out);
  reading.flag(from, "released", out);
  // The position is laid flat into the element: a node n1 at x 3, y 4 becomes {"nodeId": "n1",
  // "x": 3, "y": 4, ...}. The keys of point do not clash with those set above. An element without
  // nodePosition just has no coordinates.
  if (auto position = reading.object(from, "nodePosition")) {
    json where = point(reading, *position);
    for (auto& [key, value] : where.items()) out[key] = value;
  }
  out["actions"] = list(reading, from, "actions", kMaxListed, [&](dom::object action) {
    json type = json::object();
    reading.text(action, "actionType", type);
    // Each action shrinks to its type. One without a type gives "", so the number of actions stays
    // right; a type that is not a string gives null.
    return type.value("actionType", json(""));
  });
  return out;
}

void readState(Reading& reading, dom::object message, json& out) {
  for (const char* key : {"orderId", "lastNodeId", "operatingMode", "timestamp", "version"}) {
    reading.text(message, key, out);
  }
  reading.number(message, "orderUpdateId", out);
  reading.number(message, "headerId", out);
  reading.flag(message, "driving", out);
  reading.flag(message, "paused", out);
  readPosition(reading, message, out);
  readPaths(reading, message, out);
  // Charge and charging move from the nested object to the top level of the view, and both are
  // missing when the message has no battery object.
  if (auto battery = reading.object(message, kBattery)) {
    reading.number(*battery, kCharge, out, "batteryCharge");
    reading.flag(*battery, "charging", out);
  }
  if (auto safety = reading.object(message, "safetyState"))
    reading.text(*safety, kEmergencyStop, out, "eStop");
  out["errors"] =
      list(reading, message, "errors", kMaxListed, [&](dom::object item) { return error(reading, item); });
  // The three lists of action states have entries of the same form, so they share one reader. They
  // stay under separate keys in the view.
  auto action = [&](dom::object item) { return actionState(reading, item); };
  out["actionStates"] = list(reading, message, "actionStates", kMaxListed, action);
  out["instantActionStates"] = list(reading, message, "instantActionStates", kMaxListed, action);
  out["zoneActionStates"] = list(reading, message, "zoneActionStates", kMaxListed, action);
  out["loads"] =
      list(reading, message, "loads", kMaxListed, [&](dom::object item) { return load(reading, item); });
  out["nodeStates"] = list(reading, message, "nodeStates", kMaxGraphElements,
                           [&](dom::object item) { return graphElement(reading, item, "nodeId"); });
  out["edgeStates"] = list(reading, message, "edgeStates", kMaxGraphElements,
                           [&](dom::object item) { return graphElement(reading, item, "edgeId"); });
}

void readOrder(Reading& reading, dom::object message, json& out) {
  reading.text(message, "orderId", out);
  reading.number(message, "orderUpdateId", out);
  // Uses graphElement as readState does, so the nodes and edges of an order have the same form as
  // those still to be driven in a state.
  out["nodes"] = list(reading, message, "nodes", kMaxGraphElements,
                      [&](dom::object item) { return graphElement(reading, item, "nodeId"); });
  out["edges"] = list(reading, message, "edges", kMaxGraphElements,
                      [&](dom::object item) { return graphElement(reading, item, "edgeId"); });
}

// The first 2D envelope; else a rectangle of the vehicle's length and width about its centre.
void readFactsheet(Reading& reading, dom::object message, json& out) {
  if (auto geometry = reading.object(message, kGeometry)) {
    // A limit of 1 stops after the first entry that is an object. Each envelope becomes its bare
    // list of vertices.
    json envelopes = list(reading, *geometry, "envelopes2d", 1,
                          [&](dom::object envelope) { return polyline(reading, envelope, "vertices"); });
    // Fewer than three points enclose no area. The rectangle below is then tried; a second
    // envelope is not looked at.
    if (!envelopes.empty() && envelopes[0].size() >= 3) {
      out["footprint"] = envelopes[0];
      return;
    }
  }
  auto physical = reading.object(message, "physicalParameters");
  if (!physical) return;
  json size = json::object();
  reading.number(*physical, "length", size);
  reading.number(*physical, "width", size);
  // operator[] adds a null for a missing key, and a wrong type was stored as null, so this one
  // test covers both. Without both numbers there is no footprint.
  if (!size["length"].is_number() || !size["width"].is_number()) return;
  const double half_length = size["length"].get<double>() / 2.0;
  const double half_width = size["width"].get<double>() / 2.0;
  // The corners go round in order, so joining them does not cross the shape. Length 1.2 and width
  // 0.8 give (0.6, 0.4), (-0.6, 0.4), (-0.6, -0.4), (0.6, -0.4).
  out["footprint"] = json::array({{{"x", half_length}, {"y", half_width}},
                                  {{"x", -half_length}, {"y", half_width}},
                                  {{"x", -half_length}, {"y", -half_width}},
                                  {{"x", half_length}, {"y", -half_width}}});
}

void readZoneSet(Reading& reading, dom::object message, json& out) {
  auto zone_set = reading.object(message, "zoneSet");
  // Nothing else in this message is worth showing, so its absence is a problem, though read still
  // marks the message as readable.
  if (!zone_set) return reading.fail("zoneSet", "is missing");
  reading.text(*zone_set, "zoneSetId", out);
  reading.text(*zone_set, "mapId", out);
  out["zones"] = list(reading, *zone_set, "zones", kMaxGraphElements, [&](dom::object zone) {
    json item = json::object();
    reading.text(zone, "zoneId", item);
    reading.text(zone, "zoneType", item);
    item["vertices"] = polyline(reading, zone, "vertices");
    return item;
  });
}

// A new VehicleTopic needs a case here and in topicText, and an entry in kTopics. Without the case
// here its message would pass as readable with nothing but the identity.
void readBody(Reading& reading, VehicleTopic topic, dom::object message, json& out) {
  switch (topic) {
    case VehicleTopic::CONNECTION:
      reading.text(message, "connectionState", out);
      return;
    case VehicleTopic::STATE:
      return readState(reading, message, out);
    case VehicleTopic::VISUALIZATION:
      readPosition(reading, message, out);
      return readPaths(reading, message, out);
    case VehicleTopic::FACTSHEET:
      return readFactsheet(reading, message, out);
    case VehicleTopic::ORDER:
      return readOrder(reading, message, out);
    case VehicleTopic::ZONE_SET:
      return readZoneSet(reading, message, out);
  }
}

}  // namespace

// With the interface name "uagv", "uagv/v2/maker/7/state" gives version "v2", manufacturer level
// "maker", serial level "7" and STATE. The length test comes first because the index of the slash
// after the interface name must lie inside the topic.
std::optional<TopicAddress> parseTopic(std::string_view interface_name, std::string_view topic) {
  if (topic.size() <= interface_name.size() + 1 || topic.substr(0, interface_name.size()) != interface_name ||
      topic[interface_name.size()] != '/') {
    return std::nullopt;
  }
  std::string_view rest = topic.substr(interface_name.size() + 1);
  std::string_view levels[4];
  for (int i = 0; i < 4; ++i) {
    const auto slash = rest.find('/');
    // The first three levels must end in a slash and the fourth must not, so both shorter and
    // longer topics are turned down.
    if ((slash == std::string_view::npos) != (i == 3)) return std::nullopt;
    levels[i] = rest.substr(0, slash);
    if (levels[i].empty()) return std::nullopt;
    rest = i == 3 ? std::string_view() : rest.substr(slash + 1);
  }
  // Checks only the form, a v and at least one more character. Any version passes and is handed on
  // as text.
  if (levels[0].size() < 2 || levels[0][0] != 'v') return std::nullopt;
  static constexpr std::pair<const char*, VehicleTopic> kTopics[] = {
      {"connection", VehicleTopic::CONNECTION},
      {"state", VehicleTopic::STATE},
      {"visualization", VehicleTopic::VISUALIZATION},
      {"factsheet", VehicleTopic::FACTSHEET},
      {"order", VehicleTopic::ORDER},
      {"zoneSet", VehicleTopic::ZONE_SET}};
  // The match is exact and case-sensitive; a topic with another last level gives no address.
  for (const auto& [name, kind] : kTopics) {
    if (levels[3] == name)
      return TopicAddress{std::string(levels[1]), std::string(levels[2]), kind, std::string(levels[0])};
  }
  return std::nullopt;
}

// These names must stay the same as in kTopics, so that the text of a parsed topic is its last
// level again. The results are literals, which the caller does not free.
const char* topicText(VehicleTopic topic) {
  switch (topic) {
    case VehicleTopic::CONNECTION:
      return "connection";
    case VehicleTopic::STATE:
      return "state";
    case VehicleTopic::VISUALIZATION:
      return "visualization";
    case VehicleTopic::FACTSHEET:
      return "factsheet";
    case VehicleTopic::ORDER:
      return "order";
    case VehicleTopic::ZONE_SET:
      return "zoneSet";
  }
  return "?";
}

// The parser gets the same limit as its largest capacity, so a message that passes the size check
// in read also fits the parser.
MessageReader::MessageReader(std::size_t max_message_bytes)
    : max_message_bytes_(max_message_bytes), parser_(max_message_bytes) {}

// Calls on one reader must not overlap, since they share parser_ and its buffers. The result holds
// its own copies and stays valid after the next call.
ReadMessage MessageReader::read(VehicleTopic topic, std::string_view payload) {
  ReadMessage out;
  // Checked before parsing, so an oversized message costs no parsing work. A payload of exactly
  // the limit is accepted.
  if (payload.size() > max_message_bytes_) {
    out.problem = "a message of " + std::to_string(payload.size()) + " bytes is larger than the limit of " +
                  std::to_string(max_message_bytes_) + " bytes";
    return out;
  }
  dom::element document;
  if (const auto code = parser_.parse(payload.data(), payload.size()).get(document);
      code != simdjson::SUCCESS) {
    out.problem = std::string("not JSON: ") + simdjson::error_message(code);
    return out;
  }
  dom::object message;
  // Valid JSON is not enough: an array or a bare number at the root has no fields to look up.
  if (document.get_object().get(message) != simdjson::SUCCESS) {
    out.problem = "not a JSON object";
    return out;
  }
  Reading reading(out);
  json identity = json::object();
  // Read for each topic before the body, so the identity is there whatever the kind of message. It
  // is {} when the message has none of the three fields.
  reading.text(message, "manufacturer", identity);
  reading.text(message, "serialNumber", identity);
  reading.text(message, "version", identity);
  out.fields["identity"] = std::move(identity);
  readBody(reading, topic, message, out.fields);
  // Reached even if single fields failed. Callers should look at problem as well: readable says
  // only that the root was an object and its body was gone through.
  out.readable = true;
  return out;
}

}  // namespace tavrel::fleetview
