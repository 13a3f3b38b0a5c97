#pragma once

#include <cstdint>
#include <memory>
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

namespace tavrel {
class EventProcessor;
class MissionManager;
}  // namespace tavrel

// The vehicle's half of the protocol: which order is current, what is still to be traversed, every
// action's state, the errors to report (VDA 5050 §6.6–§6.12, §6.15). It turns the fleet controller's
// messages into the core's entry points and the core's and the driver's reports into state messages.
namespace tavrel::vda5050 {

// Where the agent's messages go (the MQTT link in the node; a recorder in tests). Called on the agent's
// thread only. The agent fills header ids (increasing per topic), timestamp, version, manufacturer, serial.
class AgentPublisher {
 public:
  virtual ~AgentPublisher() = default;
  virtual void publishState(const State& state) = 0;
  virtual void publishVisualization(const Visualization& visualization) = 0;
  virtual void publishFactsheet(const Factsheet& factsheet) = 0;
};

struct AgentSettings {
  ProtocolVersion version = ProtocolVersion::V2_1_0;
  std::string manufacturer;
  std::string serial_number;
  double state_interval = 1.0;          // seconds between states when nothing changes
  double visualization_interval = 0.0;  // seconds; 0: no visualization messages
  DecodeLimits limits;                  // stated in the factsheet's protocolLimits
  std::string operating_mode = "AUTOMATIC";
  // Metres and radians a new order's first node may lie from the vehicle when the node itself states
  // no allowedDeviationXY / allowedDeviationTheta (VDA 5050 §6.6.4.3).
  double deviation_xy = 0.5;
  double deviation_theta = 3.2;
  // newBaseRequest is set once no more than this many released nodes are ahead and a horizon exists.
  std::size_t new_base_request_nodes = 1;
  // The compound actions of the order plug-in's catalogue: accepted on nodes, listed in the factsheet,
  // and reported under the fleet controller's actionId.
  std::vector<CompoundAction> compound_actions;
  // The factsheet's own parts.
  TypeSpecification type_specification;
  PhysicalParameters physical_parameters;
  AgvGeometry agv_geometry;
  LoadSpecification load_specification;
  std::optional<VehicleConfig> vehicle_config;
};

// Reads `vda5050/...` (version, manufacturer, serial_number, state_interval, visualization_interval,
// operating_mode, deviation_xy, deviation_theta, factsheet/...) from the node handle, and the compound
// catalogue from the key that `vda5050/compound_catalogue` names (default: the driver's own
// `<vehicle/name>/compound_catalogue`); false with `error` set to a line saying what to fix.
bool loadAgentSettings(robot::NodeHandle& node, AgentSettings& settings, std::string& error);

class VehicleAgent {
 public:
  // The processor, manager and driver must outlive the agent; the agent registers its transition listener
  // on the manager in start() and removes it in stop().
  VehicleAgent(AgentSettings settings, tavrel::EventProcessor& processor, tavrel::MissionManager& manager,
               VehicleDriver& driver, AgentPublisher& publisher);
  ~VehicleAgent();  // calls stop()
  VehicleAgent(const VehicleAgent&) = delete;
  VehicleAgent& operator=(const VehicleAgent&) = delete;

  bool start();  // starts the agent's thread and the driver (driver.start(driverSink()))
  void stop();   // stops the driver's reporting, then the thread; idempotent
  // Entry points for the link: any thread, they only queue and return at once.
  void orderReceived(Order order);
  void instantActionsReceived(InstantActions actions);
  void messageRefused(const DecodeError& error, const std::string& topic);  // a validationError in the state
  void connectionRestored();  // publishes a fresh state (and factsheet) at once
  DriverReportSink& driverSink();
  // How often the agent's thread has woken up since start: for the idle benchmark.
  std::uint64_t wakeUps() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::vda5050
