#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavrel/types.h"
#include "tavrel/vda5050/records.h"

namespace robot {
class NodeHandle;
}

// What a robot integrator implements to drive a robot with tavrel: a VehicleDriver plug-in. The
// simulated vehicle (drivers/simulated_vehicle.h) is the worked example.
//
// Who calls what, on which thread:
// - the host's thread: the factory, configure, capabilities, start, stop and the destructor, never
//   while another of the calls below runs;
// - the core's executor worker: dispatch and cancelActive (never concurrently with each other);
// - the agent's thread: pause, resume, startInstantAction, cancelOrderActions, setZones and respond.
// So a driver is called from up to three threads and guards its own state. It reports through the
// DriverReportSink it was started with, from any thread of its own, between start and stop, and never
// with a lock held that one of the calls above takes: the agent may be calling in at the same time.
namespace tavrel::vda5050 {

enum class LegOutcome { DONE, FAILED, CANCELLED };

// A vehicle's outline in metres: its length along its heading and its width across.
struct Outline {
  double length = 0.0;
  double width = 0.0;
};

// Implemented by the agent. Every call only hands the report over (queues it) and returns: it must
// not block. Reports of one driver arrive in the order it made them.
class DriverReportSink {
 public:
  virtual ~DriverReportSink() = default;
  // The vehicle reached a node of the running leg: mission.nodes[1..], in order; nodes[0] is where
  // the leg starts, so it is never reported.
  virtual void nodeReached(std::uint64_t mission_id, const std::string& node_id,
                           std::uint32_t sequence_id) = 0;
  // An action of a leg (by the actionId it carries in the mission) or an instant action changed its
  // actionStatus (VDA 5050 §6.11), with the result or why it failed in resultDescription.
  virtual void actionChanged(const ActionState& state) = 0;
  // Exactly once per accepted leg, also for a cancelled one (once the vehicle stands). DONE as soon as
  // the vehicle may drive on: NONE and SINGLE actions of the last node may still run or wait their turn
  // then, and go on being reported through actionChanged until they end.
  virtual void legEnded(std::uint64_t mission_id, LegOutcome outcome, const std::string& reason) = 0;
  virtual void positionChanged(const AgvPosition& position) = 0;
  virtual void velocityChanged(const Velocity& velocity) = 0;
  virtual void drivingChanged(bool driving) = 0;
  virtual void batteryChanged(const BatteryState& battery) = 0;
  virtual void loadsChanged(const std::vector<Load>& loads) = 0;
  // An eStop other than "NONE" is a pressed emergency stop; "NONE" again is its release.
  virtual void safetyChanged(const SafetyState& safety) = 0;
  // All errors of the driver's own that are active now; an empty list clears them.
  virtual void errorsChanged(const std::vector<Error>& errors) = 0;
  // An action of an ACTION zone (it has no actionId of the fleet controller's: the driver gives it one)
  // changed its actionStatus, for the state's zoneActionStates (VDA 5050 §6.4.1.1).
  virtual void zoneActionChanged(const ActionState& /*state*/) {}
  // The zone and edge requests the vehicle states now (VDA 5050 §6.4.3, §6.6.10), for the state.
  virtual void requestsChanged(const std::vector<ZoneRequest>& /*zoneRequests*/,
                               const std::vector<EdgeRequest>& /*edgeRequests*/) {}
  // The path the vehicle plans from where it stands, and its next waypoints with their arrival times
  // (3.0.0's plannedPath and intermediatePath); none while it has nothing to drive. Continuous, like the
  // pose: a driver that plans no path of its own need not report it.
  virtual void pathsChanged(const std::optional<PlannedPath>& /*planned*/,
                            const std::optional<IntermediatePath>& /*intermediate*/) {}
  // The vehicle changed its operating mode (VDA 5050 3.0.0 §6.6.6), e.g. an operator took it over at its
  // HMI; until a driver first reports one, the vehicle is in the agent's setting vda5050/operating_mode.
  // The agent acts on the mode for the protocol: in MANUAL, SERVICE, TEACH_IN and STARTUP it clears the
  // order (cancelActive, cancelOrderActions) and refuses orders and instant actions; in INTERVENED it keeps
  // the order and states no zone or edge request. What the vehicle does meanwhile is the driver's: outside
  // AUTOMATIC and SEMIAUTOMATIC it gives up the releases it asked for and asks for none.
  virtual void operatingModeChanged(OperatingMode /*mode*/) {}
};

// A robot as the core and the agent see it. dispatch (from NavigationClient) starts a leg and returns
// at once: drive through mission.nodes along mission.edges (or, for a compound step without nodes,
// as mission.profile, target, distance and goal say) and run mission.actions, edge actions once the
// vehicle enters their edge and node actions at the last node, reporting each change.
// The actions of a node or an edge start in their order, as their blockingType allows (VDA 5050
// §6.12; 3.0.0 §6.2.2): NONE beside any other and while driving; SINGLE alone, while driving; SOFT
// beside any but a HARD one, the vehicle standing; HARD alone, after every running action has ended,
// the vehicle standing. An action that has to wait holds back those behind it. The vehicle moves onto
// an edge once only NONE actions of it are left, and the leg ends once only NONE and SINGLE actions of
// its last node are left, running or waiting their turn: these run on beside the next legs (a HARD
// action of a later leg waits for them). Instant actions follow the same rules.
// False refuses the leg (not started, a leg still running, something it cannot do); NONE actions of
// earlier legs still running are no reason. cancelActive(id) stops that leg as soon as possible; its
// running actions and those earlier legs left running end FAILED, and the zone and edge requests the
// vehicle states are withdrawn (the order is cleared). Actions a leg never started are not reported.
// No call throws: failures are results.
class VehicleDriver : public tavrel::NavigationClient {
 public:
  // Reads the driver's parameters under its instance name; false leaves the driver unusable. The keys it
  // reads here are the ones the vehicle knows under that name: any other key there in a parameter file
  // is refused at start as mistyped. One it reads only in some cases, or later, it declares here with
  // node.declareParamTree(name + "/key").
  virtual bool configure(const std::string& name, robot::NodeHandle& node) = 0;
  // The actions this driver runs, with their scopes and parameters, for the factsheet and for
  // checking an order before it is accepted; ZONE for those it runs as an ACTION zone's actions (left
  // out of the factsheet before 3.0.0).
  virtual std::vector<AgvAction> capabilities() const = 0;
  // The optional fields of an order that this driver requires or uses (VDA 5050 §6.15, e.g.
  // "order.edges.trajectory" SUPPORTED): for the factsheet and for checking an order before it is
  // accepted. By default it needs every node's position and uses no other optional field.
  virtual std::vector<OptionalParameter> optionalParameters() const {
    return {{"order.nodes.nodePosition", "REQUIRED", "the vehicle drives to the position of each node"}};
  }
  // Where the vehicle carries loads (its load handling devices, the loadPosition of its loads), for the
  // factsheet's loadSpecification; none: it handles no loads.
  virtual std::vector<std::string> loadPositions() const { return {}; }
  // The outline the vehicle has and keeps clear of zones with, the one source of the factsheet's length
  // and width; none: the agent's settings give them.
  virtual std::optional<Outline> outline() const { return std::nullopt; }
  // The zone types this driver obeys (VDA 5050 §6.4), exactly the factsheet's supportedZones; none by
  // default. Zones of other types are the fleet controller's to keep the vehicle out of.
  virtual std::vector<std::string> supportedZones() const { return {}; }
  // The enabled zone set of map zoneSet.mapId (no zoneSetId and no zones: none is enabled for it), from
  // the agent's thread whenever it changes, before start too. The driver obeys the zones of its
  // supportedZones types while it is on that map.
  virtual void setZones(const ZoneSet& /*zoneSet*/) {}
  // The fleet controller's answers on `responses` to the zone and edge requests the driver reported
  // (VDA 5050 §6.9), from the agent's thread.
  virtual void respond(const Responses& /*responses*/) {}
  // Starts reporting to `sink`, which must outlive stop(); the first reports give the current pose,
  // battery and loads. False when it cannot start.
  virtual bool start(DriverReportSink& sink) = 0;
  // Stops the vehicle and all reporting; idempotent. A driver's destructor calls it.
  virtual void stop() = 0;
  // Halts driving and actions where they are (VDA 5050 startPause); resume continues them. Both are
  // idempotent and true once in effect.
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  // Starts an instant action of a type listed with scope INSTANT; its states come as actionChanged
  // reports. One that is not NONE stops the vehicle at once, a HARD one waits until the running actions
  // have ended and holds back every other start while it waits and runs. False, with `reason`, when it
  // cannot be run (also a HARD or SOFT one while the vehicle cannot stop).
  virtual bool startInstantAction(const Action& action, std::string& reason) = 0;
  // The agent's, whenever it clears the order (cancelOrder, VDA 5050 §6.6.3; startHibernation), also
  // when no leg runs that the core could cancel: the NONE and SINGLE actions earlier legs left end
  // FAILED, and without a leg running every zone and edge request is withdrawn (3.0.0 §6.6.7: a
  // cancelled leg withdraws them as it ends).
  virtual void cancelOrderActions() {}
  // 3.0.0's retry and skipRetry of an order action the driver reports RETRIABLE (one whose `retriable`
  // is true failed): run it again, or give it up as FAILED. False when no such action waits.
  virtual bool retryAction(const std::string& /*action_id*/, bool /*again*/) { return false; }
};

// The factory a driver plug-in exports, as a Boost.DLL alias named like its type:
//   static std::shared_ptr<VehicleDriver> create();
//   BOOST_DLL_ALIAS(my_robot::MyDriver::create, MyDriver)
using VehicleDriverFactory = std::shared_ptr<VehicleDriver>();

}  // namespace tavrel::vda5050
