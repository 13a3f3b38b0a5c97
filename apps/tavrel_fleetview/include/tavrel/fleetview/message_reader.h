#pragma once

#include <simdjson.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The fleet view's own tolerant reader of what vehicles and fleet controllers publish, in VDA 5050
// 2.0.0, 2.1.0 and 3.0.0 alike. It takes the fields the view shows from whichever version's names the
// message uses and hands them on in the view's names; it checks nothing the view does not show, so a
// message the vehicle's codec would refuse still shows. Used by the fleet model, on the MQTT thread.
namespace tavrel::fleetview {

enum class VehicleTopic { CONNECTION, STATE, VISUALIZATION, FACTSHEET, ORDER, ZONE_SET };

struct TopicAddress {
  std::string manufacturer;
  std::string serial_number;
  VehicleTopic topic = VehicleTopic::STATE;
  std::string version_level;  // "v2", "v3": the major version the topic names
};

// "<interface_name>/v<major>/<manufacturer>/<serialNumber>/<topic>" (VDA 5050 §6.3), nothing otherwise.
std::optional<TopicAddress> parseTopic(std::string_view interface_name, std::string_view topic);
const char* topicText(VehicleTopic topic);

struct ReadMessage {
  // In the view's names, only those present; "identity" holds the header's manufacturer, serialNumber
  // and version.
  nlohmann::json fields = nlohmann::json::object();
  std::string problem;    // the first thing that could not be read; the fields still hold the rest
  bool readable = false;  // false: nothing of the message is used
};

class MessageReader {
 public:
  explicit MessageReader(std::size_t max_message_bytes);

  ReadMessage read(VehicleTopic topic, std::string_view payload);

 private:
  std::size_t max_message_bytes_;
  simdjson::dom::parser parser_;
};

}  // namespace tavrel::fleetview
