#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tavrel/event_processor.h"
#include "tavrel/mission_config.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/vda5050/agent_settings.h"
#include "tavrel/vda5050/driver_loader.h"
#include "tavrel/vda5050/mqtt_link.h"
#include "tavrel/vda5050/mqtt_link_options.h"
#include "tavrel/vda5050/mqtt_loop.h"
#include "tavrel/vda5050/vehicle_agent.h"

namespace robot {
class NodeHandle;
}

// One vehicle as a fleet controller sees it: the mission core (manager, event processor, executor) with
// its mission sources, the driver plug-in, the vehicle agent, and the MQTT link on a loop it is given,
// wired together the one way both programs use: tavrel_vehicle builds one, the fleet host one per
// simulated vehicle, all on one loop. Every part reads its parameters through the node handle given, so
// a fleet host hands each vehicle a handle on its own namespace.
namespace tavrel::vda5050 {

class AgentLinkBridge;

struct VehicleNodeSettings {
  AgentSettings agent;
  MqttLinkOptions link;
  tavrel::MissionConfig manager;
};

class VehicleNode {
 public:
  // Reads the settings, loads the mission sources and the driver; null, after a line that says what to
  // fix (beginning with `who`), when one of them is not usable. The loop must outlive the node.
  // `shutdown` runs (on the agent's thread) once the fleet controller's shutdown (3.0.0) has sent the last
  // state and OFFLINE; without one the vehicle stays in the process, OFFLINE. Every key the node knows
  // has been read once it returns, and the core's namespace "tavrel" is declared: the host checks its
  // parameter files then (robot/settings_check.h).
  static std::unique_ptr<VehicleNode> create(robot::NodeHandle& node, MqttLoop& loop, const std::string& who,
                                             std::function<void()> shutdown = {});
  ~VehicleNode();  // calls stop()
  VehicleNode(const VehicleNode&) = delete;
  VehicleNode& operator=(const VehicleNode&) = delete;

  // Starts the core, the agent (and with it the driver) and the link, which keeps trying while the broker
  // is unreachable; false, with a line, when the agent does not start. The loop should be running.
  bool start();
  // OFFLINE goes out while the vehicle still stands where it is, then the link disconnects; idempotent.
  // A fleet host calls it for every vehicle before stopping any of them, so that all go OFFLINE at once.
  void stopLink();
  // stopLink(), then the agent, the driver, the executor and the processor; idempotent.
  void stop();

  const VehicleNodeSettings& settings() const { return settings_; }

 private:
  VehicleNode(VehicleNodeSettings settings, MqttLoop& loop, std::string who, std::function<void()> shutdown);
  bool load(robot::NodeHandle& node);

  const VehicleNodeSettings settings_;
  const std::string who_;
  const std::function<void()> shutdown_;
  MqttLoop& loop_;
  // Declared first, so destroyed last: every mission and driver below is gone before the plug-in
  // libraries that made them.
  tavrel::PluginRegistry registry_;
  tavrel::MissionManager manager_;
  tavrel::EventProcessor processor_;
  tavrel::MissionExecutor executor_;
  DriverHandle driver_;
  std::unique_ptr<AgentLinkBridge> bridge_;
  std::unique_ptr<VehicleAgent> agent_;
  std::unique_ptr<MqttLink> link_;
  bool started_ = false;
};

// The settings of one vehicle from its parameters: the link's, the agent's (the link refuses messages
// larger than the agent's decode limit) and the manager's `tavrel/manager`; false after a logged line
// beginning with `who` when one is not usable.
bool readVehicleNodeSettings(robot::NodeHandle& node, const std::string& who, VehicleNodeSettings& settings);

}  // namespace tavrel::vda5050
