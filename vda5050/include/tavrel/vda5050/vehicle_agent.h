#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavrel/vda5050/agent_settings.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/order_rules.h"
#include "tavrel/vda5050/records.h"
#include "tavrel/vda5050/vehicle_driver.h"

namespace tavrel {
class EventProcessor;
class MissionManager;
}  // namespace tavrel

// The vehicle's half of the protocol: which order is current, what is still to be traversed, every
// action's state, the errors to report (VDA 5050 §6.6–§6.12, §6.15). It turns the fleet controller's
// messages into the core's entry points and the core's and the driver's reports into state messages.
// It speaks the one protocol version of its settings; what differs between versions is in version_rules.h,
// but for which instant actions a version has: the agent lists those beside their handlers.
namespace tavrel::vda5050 {

// Where the agent's messages go (the MQTT link in the node; a recorder in tests). Called on the agent's
// thread only. The agent fills header ids, timestamp, version, manufacturer, serial. Each call returns
// whether the message is on its way: header ids count the messages sent, per topic, from 0, so a message
// that was not sent leaves its id to the next one.
class AgentPublisher {
 public:
  virtual ~AgentPublisher() = default;
  virtual bool publishState(const State& state) = 0;
  virtual bool publishVisualization(const Visualization& visualization) = 0;
  virtual bool publishFactsheet(const Factsheet& factsheet) = 0;
  // 3.0.0's hibernation and shutdown: the connection state the vehicle is in now (HIBERNATING, ONLINE,
  // OFFLINE), for the link's retained connection message.
  virtual bool publishConnection(const std::string& /*connection_state*/) { return false; }
  // After shutdown: the last state and OFFLINE are out, the node may stop and exit.
  virtual void shutdownRequested() {}
};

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
  // 3.0.0's zoneSet and responses: zone sets are kept by the agent (see ZoneKeeper), which hands the
  // driver each map's enabled one; the answers to the driver's zone and edge requests go to the driver.
  void zoneSetReceived(ZoneSetMessage message);
  void responsesReceived(Responses message);
  void connectionRestored();  // publishes a fresh state (and factsheet) at once
  // After start(): until the driver has told the vehicle's first position, at most `bound`; true when it
  // has. An order judged before would find the vehicle nowhere and be refused.
  bool waitForPosition(std::chrono::milliseconds bound) const;
  DriverReportSink& driverSink();
  // How often the agent's thread has woken up since start: for the idle benchmark.
  std::uint64_t wakeUps() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::vda5050
