#include "tavrel/vda5050/agent_settings.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "robot/node_handle.h"
#include "tavrel/compound_catalogue.h"
#include "tavrel/vda5050/version_rules.h"

namespace tavrel::vda5050 {
namespace {

// The bounds of the two intervals. A state at the latest every 30 s (VDA 5050 §6.10); below 0.1 s
// states would only load the broker, and visualization faster than 100 a second the same. Outside
// these bounds the agent's timer would turn into a busy loop (tiny values, or large ones whose
// conversion to clock ticks overflows).
constexpr double kMinStateInterval = 0.1;
constexpr double kMinVisualizationInterval = 0.01;
constexpr double kMaxInterval = 30.0;

// The standard's enumerations for the settings that go into messages as they are; the codec checks
// incoming messages against the same lists.
const std::vector<std::string> kAgvClasses{"FORKLIFT", "CONVEYOR", "TUGGER", "CARRIER"};
const std::vector<std::string> kLocalizationTypes{"NATURAL", "REFLECTOR", "RFID", "DMC", "SPOT", "GRID"};

// Kinematics and navigation types as each version names them, with the simulated vehicle's as defaults:
// a differential drive that plans its own paths.
struct TypeNames {
  std::vector<std::string> kinematics;
  std::string kinematic;
  std::vector<std::string> navigation_types;
  std::string navigation_type;
};

const TypeNames& typeNames(ProtocolVersion version) {
  static const TypeNames names2{{"DIFF", "OMNI", "THREEWHEEL"},
                                "DIFF",
                                {"PHYSICAL_LINE_GUIDED", "VIRTUAL_LINE_GUIDED", "AUTONOMOUS"},
                                "AUTONOMOUS"};
  static const TypeNames names3{{"DIFFERENTIAL", "OMNIDIRECTIONAL", "THREE_WHEEL"},
                                "DIFFERENTIAL",
                                {"PHYSICAL_LINE_GUIDED", "VIRTUAL_LINE_GUIDED", "FREELY_NAVIGATING"},
                                "FREELY_NAVIGATING"};
  return version == ProtocolVersion::V3_0_0 ? names3 : names2;
}

// What a number setting must hold: `wanted` completes "<key> must be ...".
struct NumberRule {
  std::string wanted;
  std::function<bool(double)> accepts;
};

std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

NumberRule atLeast(double low, const std::string& unit) {
  return {"a number of " + unit + ", " + numberText(low) + " or more", [low](double x) { return x >= low; }};
}

NumberRule positive(const std::string& unit) {
  return {"a positive number of " + unit, [](double x) { return x > 0.0; }};
}

NumberRule secondsWithin(double low, double high) {
  return {"a number of seconds from " + numberText(low) + " to " + numberText(high),
          [low, high](double x) { return x >= low && x <= high; }};
}

// The value as the refusal line shows it: its text, without control characters and cut short, or
// what it is instead of a single value.
std::string shown(const YAML::Node& found) {
  constexpr std::size_t kShownLength = 40;
  if (found.IsSequence()) return "a list";
  if (found.IsMap()) return "a map";
  if (!found.IsScalar()) return "empty";
  std::string text = found.Scalar().substr(0, kShownLength);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (found.Scalar().size() > kShownLength) text += "...";
  return "\"" + text + "\"";
}

bool refuse(const std::string& key, const std::string& wanted, const YAML::Node& found, std::string& error) {
  error = key + " must be " + wanted + ", not " + shown(found);
  return false;
}

std::string joined(const std::vector<std::string>& choices) {
  std::string text;
  for (const auto& choice : choices) text += (text.empty() ? "" : ", ") + choice;
  return text;
}

bool isChoice(const std::string& value, const std::vector<std::string>& choices) {
  return choices.empty() || std::find(choices.begin(), choices.end(), value) != choices.end();
}

// A missing key gives the fallback. A present one must be a finite number the rule accepts: text,
// .nan or .inf are refused, never replaced by the fallback without a word.
bool readNumber(robot::NodeHandle& node, const std::string& key, double fallback, const NumberRule& rule,
                double& value, std::string& error) {
  YAML::Node found;
  value = fallback;
  if (!node.getParam(key, found, YAML::Node())) return true;
  double number = 0.0;
  if (!found.IsScalar() || !YAML::convert<double>::decode(found, number) || !std::isfinite(number) ||
      !rule.accepts(number)) {
    return refuse(key, rule.wanted, found, error);
  }
  value = number;
  return true;
}

// A missing key gives the fallback and an empty one an empty text; a list or a map is refused, and so
// is a value outside `choices` when there are any.
bool readText(robot::NodeHandle& node, const std::string& key, const std::string& fallback,
              const std::vector<std::string>& choices, std::string& value, std::string& error) {
  YAML::Node found;
  value = fallback;
  if (!node.getParam(key, found, YAML::Node())) return true;
  const std::string wanted = choices.empty() ? "a text" : "one of " + joined(choices);
  if (found.IsNull()) {
    value.clear();
  } else if (found.IsScalar()) {
    value = found.Scalar();
  } else {
    return refuse(key, wanted, found, error);
  }
  if (!isChoice(value, choices)) return refuse(key, wanted, found, error);
  return true;
}

// A key naming a driver or another key; what it names says itself whether it is usable.
std::string readName(robot::NodeHandle& node, const std::string& key, const std::string& fallback) {
  std::string value = fallback;
  node.getParam(key, value, fallback);
  return value;
}

// As readText, for a list of texts; an empty key gives an empty list.
bool readTexts(robot::NodeHandle& node, const std::string& key, std::vector<std::string> fallback,
               const std::vector<std::string>& choices, std::vector<std::string>& values,
               std::string& error) {
  YAML::Node found;
  values = std::move(fallback);
  if (!node.getParam(key, found, YAML::Node())) return true;
  const std::string wanted = choices.empty() ? "a list of texts" : "a list of any of " + joined(choices);
  values.clear();
  if (found.IsNull()) return true;
  if (!found.IsSequence()) return refuse(key, wanted, found, error);
  for (const auto& item : found) {
    if (!item.IsScalar() || !isChoice(item.Scalar(), choices)) return refuse(key, wanted, item, error);
    values.push_back(item.Scalar());
  }
  return true;
}

// The compound names, their step counts and the parameters their steps read.
std::vector<CompoundAction> readCatalogue(const YAML::Node& tree) {
  std::vector<CompoundAction> compounds;
  for (const auto& definition : tavrel::wellFormedCompounds(tree)) {
    CompoundAction compound;
    compound.actionType = definition.name;
    compound.steps = definition.steps.size();
    for (const auto& step : definition.steps) {
      if (!step.move_to_param.empty()) compound.parameters.push_back(step.move_to_param);
    }
    compounds.push_back(std::move(compound));
  }
  return compounds;
}

// The vehicle's maps, each {map_id, map_version (default "1"), map_description}; an entry without a
// map_id is refused.
bool readMaps(robot::NodeHandle& node, std::vector<Map>& maps, std::string& error) {
  YAML::Node list;
  if (!node.getParam("vda5050/maps", list, YAML::Node()) || list.IsNull()) return true;
  const std::string wanted = "a list of {map_id, map_version, map_description} with a map_id each";
  if (!list.IsSequence()) return refuse("vda5050/maps", wanted, list, error);
  for (const auto& entry : list) {
    if (!entry.IsMap() || !entry["map_id"] || !entry["map_id"].IsScalar()) {
      return refuse("vda5050/maps", wanted, entry, error);
    }
    Map map;
    map.mapId = entry["map_id"].Scalar();
    map.mapVersion =
        entry["map_version"] && entry["map_version"].IsScalar() ? entry["map_version"].Scalar() : "1";
    if (entry["map_description"] && entry["map_description"].IsScalar())
      map.mapDescription = entry["map_description"].Scalar();
    map.mapStatus = "ENABLED";
    maps.push_back(std::move(map));
  }
  return true;
}

bool readIdentity(robot::NodeHandle& node, AgentSettings& settings, std::string& error) {
  std::string version;
  if (!readText(node, "vda5050/version", "2.1.0", {"2.0.0", "2.1.0", "3.0.0"}, version, error)) return false;
  settings.version = version == "2.0.0"   ? ProtocolVersion::V2_0_0
                     : version == "3.0.0" ? ProtocolVersion::V3_0_0
                                          : ProtocolVersion::V2_1_0;
  if (!readText(node, "vda5050/manufacturer", "", {}, settings.manufacturer, error) ||
      !readText(node, "vda5050/serial_number", "", {}, settings.serial_number, error)) {
    return false;
  }
  if (settings.manufacturer.empty() || settings.serial_number.empty()) {
    error = "vda5050/manufacturer and vda5050/serial_number must both be set — they name the vehicle";
    return false;
  }
  return true;
}

bool readTiming(robot::NodeHandle& node, AgentSettings& settings, std::string& error) {
  const NumberRule visualization{
      "0 (off) or " + secondsWithin(kMinVisualizationInterval, kMaxInterval).wanted,
      [](double x) { return x == 0.0 || (x >= kMinVisualizationInterval && x <= kMaxInterval); }};
  return readNumber(node, "vda5050/state_interval", 1.0, secondsWithin(kMinStateInterval, kMaxInterval),
                    settings.state_interval, error) &&
         readNumber(node, "vda5050/visualization_interval", 0.0, visualization,
                    settings.visualization_interval, error) &&
         readNumber(node, "vda5050/min_state_interval", settings.min_state_interval,
                    secondsWithin(0.0, settings.state_interval), settings.min_state_interval, error);
}

// Named as the version spoken names it.
bool readOperatingMode(robot::NodeHandle& node, AgentSettings& settings, std::string& error) {
  std::string name;
  if (!readText(node, "vda5050/operating_mode", "AUTOMATIC", operatingModeNames(settings.version), name,
                error)) {
    return false;
  }
  settings.operating_mode = operatingModeNamed(name, settings.version).value_or(OperatingMode::AUTOMATIC);
  return true;
}

bool readOrderChecks(robot::NodeHandle& node, AgentSettings& settings, std::string& error) {
  return readOperatingMode(node, settings, error) &&
         readNumber(node, "vda5050/deviation_xy", 0.5, atLeast(0.0, "metres"), settings.deviation_xy,
                    error) &&
         readNumber(node, "vda5050/deviation_theta", 3.2, atLeast(0.0, "radians"), settings.deviation_theta,
                    error) &&
         readNumber(node, "vda5050/tolerance_xy", settings.tolerance_xy, positive("metres"),
                    settings.tolerance_xy, error) &&
         readNumber(node, "vda5050/tolerance_theta", settings.tolerance_theta, positive("radians"),
                    settings.tolerance_theta, error) &&
         readMaps(node, settings.maps, error);
}

bool readTypeSpecification(robot::NodeHandle& node, ProtocolVersion version, TypeSpecification& type,
                           std::string& error) {
  const std::string base = "vda5050/factsheet/";
  const TypeNames& names = typeNames(version);
  return readText(node, base + "series_name", "tavrel", {}, type.seriesName, error) &&
         readText(node, base + "series_description", "", {}, type.seriesDescription, error) &&
         readText(node, base + "agv_kinematic", names.kinematic, names.kinematics, type.agvKinematic,
                  error) &&
         readText(node, base + "agv_class", "CARRIER", kAgvClasses, type.agvClass, error) &&
         readNumber(node, base + "max_load_mass", 0.0, atLeast(0.0, "kg"), type.maxLoadMass, error) &&
         readTexts(node, base + "localization_types", {"NATURAL"}, kLocalizationTypes, type.localizationTypes,
                   error) &&
         readTexts(node, base + "navigation_types", {names.navigation_type}, names.navigation_types,
                   type.navigationTypes, error);
}

bool readPhysicalParameters(robot::NodeHandle& node, PhysicalParameters& physical, std::string& error) {
  const std::string base = "vda5050/factsheet/";
  const double& speed_min = physical.speedMin;
  const NumberRule speed_max{"a number of m/s, no less than speed_min",
                             [&speed_min](double x) { return x >= speed_min; }};
  return readNumber(node, base + "speed_min", 0.0, atLeast(0.0, "m/s"), physical.speedMin, error) &&
         readNumber(node, base + "speed_max", 1.0, speed_max, physical.speedMax, error) &&
         readNumber(node, base + "acceleration_max", 1.0, atLeast(0.0, "m/s^2"), physical.accelerationMax,
                    error) &&
         readNumber(node, base + "deceleration_max", 1.0, atLeast(0.0, "m/s^2"), physical.decelerationMax,
                    error) &&
         readNumber(node, base + "height_max", 1.0, atLeast(0.0, "metres"), physical.heightMax, error);
}

// Set only when the settings name the width or the length: the driver's outline is their other source.
bool readOutline(robot::NodeHandle& node, std::optional<Outline>& outline, std::string& error) {
  const std::string base = "vda5050/factsheet/";
  outline.reset();
  YAML::Node found;
  if (!node.getParam(base + "width", found, YAML::Node()) &&
      !node.getParam(base + "length", found, YAML::Node()))
    return true;
  Outline named;
  if (!readNumber(node, base + "width", 1.0, atLeast(0.0, "metres"), named.width, error) ||
      !readNumber(node, base + "length", 1.0, atLeast(0.0, "metres"), named.length, error)) {
    return false;
  }
  outline = named;
  return true;
}

bool readFactsheetParts(robot::NodeHandle& node, AgentSettings& settings, std::string& error) {
  std::string software;
  if (!readTypeSpecification(node, settings.version, settings.type_specification, error) ||
      !readPhysicalParameters(node, settings.physical_parameters, error) ||
      !readOutline(node, settings.outline, error) ||
      !readTexts(node, "vda5050/factsheet/load_positions", {}, {}, settings.load_specification.loadPositions,
                 error) ||
      !readText(node, "vda5050/factsheet/software_version", "", {}, software, error)) {
    return false;
  }
  if (!software.empty()) settings.vehicle_config = VehicleConfig{{{"softwareVersion", software}}, {}, {}};
  return true;
}

}  // namespace

bool loadAgentSettings(robot::NodeHandle& node, AgentSettings& settings, std::string& error) {
  if (!readIdentity(node, settings, error) || !readTiming(node, settings, error) ||
      !readOrderChecks(node, settings, error)) {
    return false;
  }
  settings.zone_download_directory = readName(node, "vda5050/zone_download_directory", "");
  const std::string type = readName(node, "vehicle/type", "");
  const std::string driver = readName(node, "vehicle/name", type);
  const std::string fallback = driver.empty() ? "" : readName(node, driver + "/compound_catalogue", "");
  const std::string catalogue = readName(node, "vda5050/compound_catalogue", fallback);
  YAML::Node tree;
  if (!catalogue.empty() && node.getParam(catalogue, tree, YAML::Node())) {
    settings.compound_actions = readCatalogue(tree);
  }
  return readFactsheetParts(node, settings, error);
}

}  // namespace tavrel::vda5050
