#include "tavrel/vda5050/vehicle_agent.h"

#include "robot/node_handle.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_manager.h"

namespace tavrel::vda5050 {

class VehicleAgent::Impl : public DriverReportSink {
 public:
  void nodeReached(std::uint64_t, const std::string&, std::uint32_t) override {}
  void actionChanged(const ActionState&) override {}
  void legEnded(std::uint64_t, LegOutcome, const std::string&) override {}
  void positionChanged(const AgvPosition&) override {}
  void velocityChanged(const Velocity&) override {}
  void drivingChanged(bool) override {}
  void batteryChanged(const BatteryState&) override {}
  void loadsChanged(const std::vector<Load>&) override {}
  void safetyChanged(const SafetyState&) override {}
  void errorsChanged(const std::vector<Error>&) override {}
};

bool loadAgentSettings(robot::NodeHandle&, AgentSettings&, std::string& error) {
  error = "not yet implemented";
  return false;
}

VehicleAgent::VehicleAgent(AgentSettings, tavrel::EventProcessor&, tavrel::MissionManager&, VehicleDriver&,
                           AgentPublisher&)
    : impl_(std::make_unique<Impl>()) {}

VehicleAgent::~VehicleAgent() { stop(); }

bool VehicleAgent::start() { return false; }
void VehicleAgent::stop() {}
void VehicleAgent::orderReceived(Order) {}
void VehicleAgent::instantActionsReceived(InstantActions) {}
void VehicleAgent::messageRefused(const DecodeError&, const std::string&) {}
void VehicleAgent::connectionRestored() {}
DriverReportSink& VehicleAgent::driverSink() { return *impl_; }

}  // namespace tavrel::vda5050
