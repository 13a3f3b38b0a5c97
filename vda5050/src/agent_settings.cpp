/*
 * Fills an AgentSettings from the node's parameters and refuses values the agent could not run
 * with. loadAgentSettings reads and checks the version, the vehicle's identity and the two
 * intervals in turn; the first bad one ends it with a text in `error`. The compound catalogue and
 * the factsheet parts come last and have no failing case. The small read helpers give each
 * parameter a fallback, so an absent key is no error by itself. Settings are written while they
 * are read, so after a false return the struct is only partly filled.
 */
#include "tavrel/vda5050/agent_settings.h"

#include <yaml-cpp/yaml.h>

#include <utility>

#include "robot/node_handle.h"

namespace tavrel::vda5050 {
namespace {

// The result is preset to the fallback as well as handed to getParam, so it is defined whatever
// getParam leaves in it.
double readDouble(robot::NodeHandle& node, const std::string& key, double fallback) {
  double value = fallback;
  node.getParam(key, value, fallback);
  return value;
}

std::string readText(robot::NodeHandle& node, const std::string& key, const std::string& fallback) {
  std::string value = fallback;
  node.getParam(key, value, fallback);
  return value;
}

std::vector<std::string> readTexts(robot::NodeHandle& node, const std::string& key,
                                   std::vector<std::string> fallback) {
  // The fallback stands in for an absent key or a value that is no sequence. A sequence that is
  // present but empty gives an empty list, not the fallback.
  YAML::Node list;
  if (!node.getParam(key, list, YAML::Node()) || !list.IsSequence()) return fallback;
  std::vector<std::string> out;
  for (const auto& item : list) {
    // Nested lists and maps inside the sequence are skipped.
    if (item.IsScalar()) out.push_back(item.Scalar());
  }
  return out;
}

// The compound names, their step counts and the parameters their steps read; the order plug-in has
// checked the catalogue's shape when it loaded it.
std::vector<CompoundAction> readCatalogue(const YAML::Node& catalogue) {
  std::vector<CompoundAction> compounds;
  if (!catalogue.IsMap()) return compounds;
  for (const auto& entry : catalogue) {
    // An entry of another shape is passed over; the remaining compounds are still read.
    if (!entry.first.IsScalar() || !entry.second.IsMap() || !entry.second["steps"].IsSequence()) continue;
    CompoundAction compound;
    compound.actionType = entry.first.Scalar();
    for (const auto& step : entry.second["steps"]) {
      // Every step counts, with or without a parameter: three steps of which one holds
      // `move_to_param: height` give steps = 3 and parameters = {"height"}.
      ++compound.steps;
      if (step.IsMap() && step["move_to_param"] && step["move_to_param"].IsScalar()) {
        compound.parameters.push_back(step["move_to_param"].Scalar());
      }
    }
    compounds.push_back(std::move(compound));
  }
  return compounds;
}

void readFactsheetParts(robot::NodeHandle& node, AgentSettings& settings) {
  const std::string base = "vda5050/factsheet/";
  TypeSpecification& type = settings.type_specification;
  type.seriesName = readText(node, base + "series_name", "tavrel");
  type.seriesDescription = readText(node, base + "series_description", "");
  type.agvKinematic = readText(node, base + "agv_kinematic", "DIFF");
  type.agvClass = readText(node, base + "agv_class", "CARRIER");
  type.maxLoadMass = readDouble(node, base + "max_load_mass", 0.0);
  type.localizationTypes = readTexts(node, base + "localization_types", {"NATURAL"});
  type.navigationTypes = readTexts(node, base + "navigation_types", {"AUTONOMOUS"});
  PhysicalParameters& physical = settings.physical_parameters;
  physical.speedMin = readDouble(node, base + "speed_min", 0.0);
  physical.speedMax = readDouble(node, base + "speed_max", 1.0);
  physical.accelerationMax = readDouble(node, base + "acceleration_max", 1.0);
  physical.decelerationMax = readDouble(node, base + "deceleration_max", 1.0);
  physical.heightMax = readDouble(node, base + "height_max", 1.0);
  physical.width = readDouble(node, base + "width", 1.0);
  physical.length = readDouble(node, base + "length", 1.0);
  settings.load_specification.loadPositions = readTexts(node, base + "load_positions", {});
  const std::string software = readText(node, base + "software_version", "");
  // Without a software version vehicle_config stays as it was, so no empty block is created.
  if (!software.empty()) settings.vehicle_config = VehicleConfig{{{"softwareVersion", software}}, {}, {}};
}


}  // namespace

bool loadAgentSettings(robot::NodeHandle& node, AgentSettings& settings, std::string& error) {
  const std::string version = readText(node, "vda5050/version", "2.1.0");
  if (version != "2.1.0" && version != "2.0.0") {
    error = "vda5050/version is '" + version + "' — set 2.1.0 or 2.0.0";
    return false;
  }
  settings.version = version == "2.0.0" ? ProtocolVersion::V2_0_0 : ProtocolVersion::V2_1_0;
  settings.manufacturer = readText(node, "vda5050/manufacturer", "");
  settings.serial_number = readText(node, "vda5050/serial_number", "");
  if (settings.manufacturer.empty() || settings.serial_number.empty()) {
    error = "vda5050/manufacturer and vda5050/serial_number must both be set — they name the vehicle";
    return false;
  }
  settings.state_interval = readDouble(node, "vda5050/state_interval", 1.0);
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too.
  if (!(settings.state_interval > 0.0)) {
    error = "vda5050/state_interval must be a positive number of seconds";
    return false;
  }
  settings.visualization_interval = readDouble(node, "vda5050/visualization_interval", 0.0);
  if (!(settings.visualization_interval >= 0.0)) {
    error = "vda5050/visualization_interval must be 0 (off) or a positive number of seconds";
    return false;
  }
  settings.operating_mode = readText(node, "vda5050/operating_mode", "AUTOMATIC");
  // The fallback is the value the struct came in with, so the defaults of both deviations live in
  // AgentSettings.
  settings.deviation_xy = readDouble(node, "vda5050/deviation_xy", settings.deviation_xy);
  settings.deviation_theta = readDouble(node, "vda5050/deviation_theta", settings.deviation_theta);

  const std::string type = readText(node, "vehicle/type", "");
  const std::string driver = readText(node, "vehicle/name", type);
  // The driver's name falls back to the vehicle type: type "lift" without a name looks up
  // "lift/compound_catalogue". With neither set there is no prefix to search under.
  const std::string fallback = driver.empty() ? "" : readText(node, driver + "/compound_catalogue", "");
  const std::string catalogue = readText(node, "vda5050/compound_catalogue", fallback);
  YAML::Node tree;
  // The text read above is itself the name of the parameter that holds the catalogue tree. If that
  // is absent, compound_actions is left alone and loading still succeeds.
  if (!catalogue.empty() && node.getParam(catalogue, tree, YAML::Node())) {
    settings.compound_actions = readCatalogue(tree);
  }
  readFactsheetParts(node, settings);
  return true;
}

}  // namespace tavrel::vda5050
