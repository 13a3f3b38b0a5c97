/*
 * Fills the settings from the node's parameters and answers from them which actions the vehicle
 * can run. Reading goes through motion and battery, then actions, then the operating mode, and
 * stops at the first group that logs an error and returns false. The duration map joins the
 * built-in table, the configured durations and the compound catalogue: a type with an entry there
 * counts as runnable. The capabilities and the zone check combine that map with the table's scope
 * flags, so they need settings that were read successfully before.
 */
#include "simulated_vehicle_settings.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <utility>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "tavrel/compound_catalogue.h"

namespace tavrel::drivers {
namespace {

// Simulated seconds of an action that only the compound catalogue names.
constexpr double kCatalogueActionDuration = 1.0;

// The finite check is for infinity, which would pass the comparison alone; NaN fails both.
bool isPositiveNumber(double value) { return std::isfinite(value) && value > 0.0; }

// Values go straight into out before they are checked, so after false it holds the rejected ones
// and must not be used. The defaults repeat the initialisers of SimulatedVehicleSettings; change
// both together.
bool readMotionSettings(const std::string& name, robot::NodeHandle& node, SimulatedVehicleSettings& out) {
  node.getParam(name + "/time_scale", out.time_scale, 1.0);
  node.getParam(name + "/speed", out.speed, 1.0);
  node.getParam(name + "/rotation_speed", out.rotation_speed, 1.0);
  node.getParam(name + "/report_interval", out.report_interval, 0.2);
  node.getParam(name + "/initial_pose/x", out.x, 0.0);
  node.getParam(name + "/initial_pose/y", out.y, 0.0);
  node.getParam(name + "/initial_pose/theta", out.theta, 0.0);
  node.getParam(name + "/initial_pose/map_id", out.map_id, std::string("map"));
  node.getParam(name + "/battery/charge", out.charge, 100.0);
  node.getParam(name + "/battery/drain", out.drain, 0.05);
  node.getParam(name + "/battery/charge_rate", out.charge_rate, 1.0);
  node.getParam(name + "/battery/capacity", out.capacity, 20.0);
  node.getParam(name + "/footprint/length", out.length, 1.0);
  node.getParam(name + "/footprint/width", out.width, 0.6);
  node.getParam(name + "/zone_answer_timeout", out.zone_answer_timeout, 10.0);
  // The table copies the values, so it has to stay below the reads. Zero is refused as well:
  // time_scale, for one, divides the remaining seconds when reportPathsLocked works out arrival
  // times.
  const std::pair<const char*, double> positives[] = {
      {"time_scale", out.time_scale},         {"footprint/length", out.length},
      {"footprint/width", out.width},         {"zone_answer_timeout", out.zone_answer_timeout},
      {"battery/capacity", out.capacity},     {"speed", out.speed},
      {"rotation_speed", out.rotation_speed}, {"report_interval", out.report_interval}};
  for (const auto& [key, value] : positives) {
    if (!isPositiveNumber(value)) {
      robot::log_error("SimulatedVehicle[%s]: '%s' must be a positive number — got %g", name.c_str(), key,
                       value);
      return false;
    }
  }
  // The comparisons are negated so that NaN is refused: NaN >= 0.0 is false, whereas a test for
  // drain < 0.0 would let it through. One sum checks several values at once, since an infinity or
  // NaN in any term leaves it non-finite, even inf + -inf, which gives NaN. A drain or charge rate
  // of zero is allowed; without a drain, reportBatteryLocked leaves the reach unset.
  if (!(out.charge >= 0.0 && out.charge <= 100.0) || !(out.drain >= 0.0) || !(out.charge_rate >= 0.0) ||
      !std::isfinite(out.x + out.y + out.theta + out.drain + out.charge_rate)) {
    robot::log_error("SimulatedVehicle[%s]: the initial pose or the battery settings are out of range",
                     name.c_str());
    return false;
  }
  return true;
}

// Makes every action step of the compound catalogue runnable, for 1 s unless action_durations says.
void addCatalogueActions(const std::string& name, robot::NodeHandle& node, SimulatedVehicleSettings& out) {
  // This parameter holds the name of another parameter, and that one holds the catalogue. With no
  // name or no catalogue nothing is added, which is no error.
  std::string key;
  node.getParam(name + "/compound_catalogue", key, std::string());
  YAML::Node catalogue;
  if (key.empty() || !node.getParam(key, catalogue, YAML::Node())) return;
  for (const auto& compound : tavrel::wellFormedCompounds(catalogue)) {
    for (const auto& step : compound.steps) {
      // emplace keeps an entry that exists, so built-in and configured durations win over the
      // catalogue's, and a step named by several compounds is added once.
      if (!step.action.empty()) out.durations.emplace(step.action, kCatalogueActionDuration);
    }
  }
}

// The order of the three sources decides the result: built-in values first, action_durations over
// them, the catalogue last and only for types still without an entry. With pick: 4 configured,
// pick goes from 2 to 4 and stays 4 even if a compound names it.
bool readActionSettings(const std::string& name, robot::NodeHandle& node, SimulatedVehicleSettings& out) {
  out.durations = builtInDurations();
  YAML::Node durations;
  node.getParam(name + "/action_durations", durations, YAML::Node());
  if (durations.IsMap()) {
    for (const auto& entry : durations) {
      // Zero is a valid duration, as the built-in trigger has; YAML's .inf and .nan decode as
      // numbers and are caught by the finite check.
      double seconds = -1.0;
      // decode reports a value that is no number by its result; as<double> would throw.
      if (!entry.first.IsScalar() || !YAML::convert<double>::decode(entry.second, seconds) ||
          !std::isfinite(seconds) || seconds < 0.0) {
        robot::log_error(
            "SimulatedVehicle[%s]: 'action_durations' holds an entry that is not a duration in seconds",
            name.c_str());
        return false;
      }
      // A type that is not built in becomes runnable through its entry here, with the scopes NODE
      // and ZONE.
      out.durations[entry.first.Scalar()] = seconds;
    }
  }
  addCatalogueActions(name, node, out);
  // The set is only inserted into below, so names from an earlier read would otherwise stay.
  out.failing.clear();
  YAML::Node failing;
  node.getParam(name + "/failing_actions", failing, YAML::Node());
  if (failing.IsSequence()) {
    for (const auto& type : failing) {
      if (type.IsScalar()) out.failing.insert(type.Scalar());
    }
  }
  return true;
}

// A name as VDA 5050 3.0.0 has it, whatever version the agent speaks.
bool readOperatingMode(const std::string& name, robot::NodeHandle& node, SimulatedVehicleSettings& out) {
  static const std::pair<const char*, vda5050::OperatingMode> kModes[] = {
      {"STARTUP", vda5050::OperatingMode::STARTUP},
      {"AUTOMATIC", vda5050::OperatingMode::AUTOMATIC},
      {"SEMIAUTOMATIC", vda5050::OperatingMode::SEMIAUTOMATIC},
      {"INTERVENED", vda5050::OperatingMode::INTERVENED},
      {"MANUAL", vda5050::OperatingMode::MANUAL},
      {"SERVICE", vda5050::OperatingMode::SERVICE},
      {"TEACH_IN", vda5050::OperatingMode::TEACH_IN}};
  std::string mode;
  node.getParam(name + "/operating_mode", mode, std::string());
  // Cleared before the early return, so that an empty parameter leaves no mode from an earlier
  // read.
  out.operating_mode.reset();
  if (mode.empty()) return true;
  for (const auto& [text, value] : kModes) {
    // The match is exact and case-sensitive: "automatic" is refused with the error below.
    if (mode != text) continue;
    out.operating_mode = value;
    return true;
  }
  robot::log_error(
      "SimulatedVehicle[%s]: 'operating_mode' must be one of STARTUP, AUTOMATIC, SEMIAUTOMATIC, INTERVENED, "
      "MANUAL, SERVICE, TEACH_IN — got '%s'",
      name.c_str(), mode.c_str());
  return false;
}

}  // namespace

// Built once on the first call and never changed, so pointers into it stay valid. Entries are
// filled by position, and the four flags are instant, node, edge, zone: pick runs on nodes and
// edges only.
const std::vector<BuiltInAction>& builtInActions() {
  static const std::vector<BuiltInAction> actions = {
      {"pick",
       2.0,
       false,
       true,
       true,
       false,
       {{"loadId", "STRING", "id of the load picked up", true},
        {"loadType", "STRING", "type of the load", true}}},
      {"drop", 2.0, false, true, true, false, {{"loadId", "STRING", "id of the load set down", true}}},
      {"startCharging", 1.0, true, true, false, false, {}},
      {"stopCharging", 1.0, true, true, false, false, {}},
      {"finePositioning",
       2.0,
       false,
       true,
       true,
       true,
       {{"stationType", "STRING", "", true}, {"stationName", "STRING", "", true}}},
      {"waitForTrigger",
       5.0,
       false,
       true,
       false,
       true,
       {{"triggerType", "ARRAY",
         "trigger types it waits for: FLEET_CONTROL until the instant action trigger, any other (LOCAL, "
         "custom) for its action duration",
         false}},
       "waits for a trigger; fails when the order is cancelled"},
      {"trigger",
       0.0,
       true,
       false,
       false,
       false,
       {},
       "releases every waitForTrigger waiting for FLEET_CONTROL"},
      {"initPosition",
       0.0,
       true,
       true,
       false,
       false,
       {{"x", "FLOAT", "", false},
        {"y", "FLOAT", "", false},
        {"theta", "FLOAT", "", false},
        {"mapId", "STRING", "", true},
        {"lastNodeId", "STRING", "", true}}},
  };
  return actions;
}

// The pointer refers into the static table; the caller does not own it.
const BuiltInAction* findBuiltIn(const std::string& type) {
  for (const auto& action : builtInActions()) {
    if (type == action.type) return &action;
  }
  return nullptr;
}

std::map<std::string, double> builtInDurations() {
  std::map<std::string, double> durations;
  for (const auto& action : builtInActions()) durations[action.type] = action.duration;
  return durations;
}

bool readSimulatedVehicleSettings(const std::string& name, robot::NodeHandle& node,
                                  SimulatedVehicleSettings& out) {
  return readMotionSettings(name, node, out) && readActionSettings(name, node, out) &&
         readOperatingMode(name, node, out);
}

// Built-in actions come in table order, the others sorted by name, as the map holds them.
std::vector<vda5050::AgvAction> simulatedCapabilities(const SimulatedVehicleSettings& settings) {
  std::vector<vda5050::AgvAction> out;
  out.reserve(settings.durations.size());
  for (const auto& action : builtInActions()) {
    vda5050::AgvAction capability;
    capability.actionType = action.type;
    capability.actionDescription = action.description;
    if (action.instant) capability.actionScopes.push_back("INSTANT");
    if (action.node) capability.actionScopes.push_back("NODE");
    if (action.edge) capability.actionScopes.push_back("EDGE");
    if (action.zone) capability.actionScopes.push_back("ZONE");
    capability.actionParameters = action.parameters;
    // Every action it runs halts in a pause and ends FAILED on a cancel (3.0.0's factsheet says so).
    capability.pauseAllowed = true;
    capability.cancelAllowed = true;
    out.push_back(std::move(capability));
  }
  for (const auto& entry : settings.durations) {
    // The duration map holds the built-in types too; without this they would be listed twice.
    if (findBuiltIn(entry.first) != nullptr) continue;
    vda5050::AgvAction capability;
    capability.actionType = entry.first;
    // The standard scopes none of its own: they run wherever the vehicle stands or drives.
    capability.actionScopes = {"NODE", "ZONE"};
    capability.pauseAllowed = true;
    capability.cancelAllowed = true;
    out.push_back(std::move(capability));
  }
  return out;
}

// Has to agree with the scopes given in simulatedCapabilities, as queueZoneActionsLocked reports
// an action FAILED when this is false. The table is asked first because built-in types have
// durations too: pick is in the map, yet its zone flag makes the answer false.
bool runsInZones(const SimulatedVehicleSettings& settings, const std::string& type) {
  if (const BuiltInAction* built_in = findBuiltIn(type)) return built_in->zone;
  return settings.durations.count(type) != 0;
}

}  // namespace tavrel::drivers
