#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/order_rules.h"
#include "tavrel/vda5050/records.h"
#include "tavrel/vda5050/vehicle_driver.h"

namespace robot {
class NodeHandle;
}

// The vehicle agent's settings, read once at start by the vehicle node from its parameters.
namespace tavrel::vda5050 {

struct AgentSettings {
  ProtocolVersion version = ProtocolVersion::V2_1_0;
  std::string manufacturer;
  std::string serial_number;
  double state_interval = 1.0;          // seconds between states when nothing changes
  double visualization_interval = 0.0;  // seconds; 0: no visualization messages
  DecodeLimits limits;                  // stated in the factsheet's protocolLimits
  // The vehicle's mode until its driver reports one (DriverReportSink::operatingModeChanged).
  OperatingMode operating_mode = OperatingMode::AUTOMATIC;
  // Metres and radians a new order's first node may lie from the vehicle when the node itself states
  // no allowedDeviationXY / allowedDeviationTheta (VDA 5050 §6.6.4.3).
  double deviation_xy = 0.5;
  double deviation_theta = 3.2;
  // How precisely the vehicle reaches a node: what a stated deviation of 0.0 stands for (VDA 5050 §6.6.6).
  double tolerance_xy = 0.1;
  double tolerance_theta = 0.1;
  // Seconds at least between two states: changes closer together share one (the factsheet's
  // minStateInterval).
  double min_state_interval = 0.02;
  // The maps the vehicle has, reported in the state; none set: the map of its first reported position.
  std::vector<Map> maps;
  // newBaseRequest is set once no more than this many released nodes are ahead and a horizon exists.
  std::size_t new_base_request_nodes = 1;
  // 3.0.0's downloadZoneSet reads file:// links under this directory only; empty: it is refused.
  std::string zone_download_directory;
  // The compound actions of the order plug-in's catalogue: accepted on nodes, listed in the factsheet,
  // and reported under the fleet controller's actionId.
  std::vector<CompoundAction> compound_actions;
  // The factsheet's own parts.
  TypeSpecification type_specification;
  PhysicalParameters physical_parameters;  // its length and width aside
  // The factsheet's length and width when the settings name them, for a driver that states no outline;
  // a driver's outline is their one source, and settings naming another are refused at the agent's start.
  // Neither: 1 m each.
  std::optional<Outline> outline;
  AgvGeometry agv_geometry;
  LoadSpecification load_specification;
  std::optional<VehicleConfig> vehicle_config;
};

// Reads `vda5050/...` (version, manufacturer, serial_number, state_interval, visualization_interval,
// operating_mode, deviation_xy, deviation_theta, tolerance_xy, tolerance_theta, min_state_interval,
// maps [{map_id, map_version, map_description}], factsheet/..., its kinematic and navigation types in the
// version's names) from the node handle, and the compound catalogue from the key that
// `vda5050/compound_catalogue` names (default: the driver's own `<vehicle/name>/compound_catalogue`).
// operating_mode is named as the version names it (TEACHIN at 2.x, TEACH_IN at 3.0.0). A missing key takes
// its default; a present one that is not of its kind, out of its range or outside the standard's
// enumeration gives false, with `error` set to a line naming the key and what it must be.
bool loadAgentSettings(robot::NodeHandle& node, AgentSettings& settings, std::string& error);

}  // namespace tavrel::vda5050
