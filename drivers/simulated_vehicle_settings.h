#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tavrel/vda5050/records.h"

namespace robot {
class NodeHandle;
}

// What the simulated vehicle is configured to be: its parameters, read and checked once by configure, and
// the actions it can run (built in, or named by the compound catalogue), for its capabilities and for
// checking legs and instant actions. Used by SimulatedVehicle only.
namespace tavrel::drivers {

struct SimulatedVehicleSettings {
  double time_scale = 1.0;
  double speed = 1.0;            // m/s
  double rotation_speed = 1.0;   // rad/s
  double report_interval = 0.2;  // simulated s between pose reports while moving
  double x = 0.0;                // initial pose
  double y = 0.0;
  double theta = 0.0;
  std::string map_id = "map";
  double charge = 100.0;     // %
  double drain = 0.05;       // % per s moving
  double charge_rate = 1.0;  // % per s charging
  double capacity = 20.0;    // Ah, which turns the rates into a battery current
  double length = 1.0;       // m, its outline for zones
  double width = 0.6;
  double zone_answer_timeout = 10.0;        // real s the vehicle waits for a first answer to a zone request
  std::map<std::string, double> durations;  // simulated seconds per actionType it can run
  std::set<std::string> failing;            // actionTypes that fail after their duration
  std::optional<vda5050::OperatingMode> operating_mode;  // reported at start; none: none is reported
};

// Reads the parameters under `name` (see SimulatedVehicle); false, with a logged line naming the fault,
// when one is out of range.
bool readSimulatedVehicleSettings(const std::string& name, robot::NodeHandle& node,
                                  SimulatedVehicleSettings& out);

struct BuiltInAction {
  const char* type;
  double duration;  // simulated seconds
  bool instant;
  bool node;
  bool edge;
  bool zone;  // as an ACTION zone's action, where the standard's table of actions allows it
  std::vector<vda5050::ActionParameterDefinition> parameters;
  std::string description = "";  // for the factsheet
};

const std::vector<BuiltInAction>& builtInActions();
// Nothing for a type that is not built in.
const BuiltInAction* findBuiltIn(const std::string& type);
std::map<std::string, double> builtInDurations();
// The built-in actions with their scopes and parameters, then those only the settings name (node and
// zone actions).
std::vector<vda5050::AgvAction> simulatedCapabilities(const SimulatedVehicleSettings& settings);
// Whether an ACTION zone's action of this type runs: its capability has the scope ZONE.
bool runsInZones(const SimulatedVehicleSettings& settings, const std::string& type);

}  // namespace tavrel::drivers
