// The vehicle agent's zones (VDA 5050 3.0.0 §6.4, §6.9): zone sets and their instant actions go to the
// agent's ZoneKeeper, the driver is told each map's enabled set and obeys it, and the state lists the zone
// sets, the driver's zone and edge requests and its zone actions. Part of VehicleAgent::Impl
// (vehicle_agent_impl.h).
#include <algorithm>

#include "agent/vehicle_agent_impl.h"
#include "robot/log.h"
#include "robot/time.h"

namespace tavrel::vda5050 {

void VehicleAgent::Impl::zoneActionChanged(const ActionState& state) {
  inbox_->post(AgentInbox::EVENTS, [this, state] {
    zones_.zoneActionChanged(state);
    changed_ = true;
  });
}

void VehicleAgent::Impl::requestsChanged(const std::vector<ZoneRequest>& zoneRequests,
                                         const std::vector<EdgeRequest>& edgeRequests) {
  inbox_->post(AgentInbox::EVENTS, [this, zoneRequests, edgeRequests] {
    zone_requests_ = zoneRequests;
    edge_requests_ = edgeRequests;
    changed_ = true;
  });
}

template <class Message>
bool VehicleAgent::Impl::addressedHere(const Message& message, const std::string& topic) {
  std::vector<Error> errors = checkHeader(
      message, topic, VehicleIdentity{settings_.manufacturer, settings_.serial_number}, settings_.version);
  if (errors.empty()) return true;
  reject(std::move(errors));
  return false;
}

void VehicleAgent::Impl::handleZoneSet(const ZoneSetMessage& message) {
  if (unanswered("the zoneSet message (headerId " + std::to_string(message.headerId) + ")")) return;
  if (!addressedHere(message, "zoneSet")) return;
  const ZoneKeeperOutcome outcome = zones_.receive(message, robot::Time::now());
  if (!outcome.accepted) {
    robot::log_warning("VehicleAgent: zone set '%s' of map '%s' not taken — %s",
                       logSafe(message.zoneSet.zoneSetId, kLogValueLimit).c_str(),
                       logSafe(message.zoneSet.mapId, kLogValueLimit).c_str(),
                       logSafe(outcome.reason, kLogDescriptionLimit).c_str());
  }
  tellDriverZones();
  changed_ = true;
}

// A grant for another vehicle would match: request ids are counters of each vehicle's own.
void VehicleAgent::Impl::handleResponses(const Responses& message) {
  if (unanswered("the responses message (headerId " + std::to_string(message.headerId) + ")")) return;
  if (addressedHere(message, "responses")) driver_.respond(message);
}

// Ends at once: the keeper checks, stores, enables or removes within the call.
void VehicleAgent::Impl::runZoneAction(const Action& action) {
  const ZoneKeeperOutcome outcome = zones_.runInstantAction(action, robot::Time::now());
  if (outcome.accepted) {
    setStatus(action.actionId, kFinished, "");
  } else {
    setStatus(action.actionId, kFailed, outcome.reason);
  }
  tellDriverZones();
}

// A map whose set was disabled or deleted is told too, by a set without zones, so that the driver
// forgets the zones it had.
void VehicleAgent::Impl::tellDriverZones() {
  if (zones_.revision() == zones_told_) return;
  zones_told_ = zones_.revision();
  for (const auto& kept : zones_.stateZoneSets()) zone_maps_told_.insert(kept.mapId);
  for (const auto& map : zone_maps_told_) {
    const ZoneSet* enabled = zones_.enabledZoneSet(map);
    ZoneSet told;
    told.mapId = map;
    driver_.setZones(enabled != nullptr ? *enabled : told);
  }
}

void VehicleAgent::Impl::fillZones(State& state) {
  state.zoneSets = zones_.stateZoneSets();
  // Outside AUTOMATIC and SEMIAUTOMATIC the vehicle states no request (VDA 5050 3.0.0 Table 11), whatever
  // its driver still reports.
  if (modeRules(mode_).states_requests) {
    state.zoneRequests = zone_requests_;
    state.edgeRequests = edge_requests_;
  }
  if (supportsActionZones()) state.zoneActionStates = zones_.zoneActionStates();
  const std::vector<Error> errors = zones_.errors(robot::Time::now());
  state.errors.insert(state.errors.end(), errors.begin(), errors.end());
}

// Then zoneActionStates is in every state, empty or not (VDA 5050 3.0.0 §7.8).
bool VehicleAgent::Impl::supportsActionZones() const {
  const auto& zones = factsheet_.typeSpecification.supportedZones;
  return std::find(zones.begin(), zones.end(), "ACTION") != zones.end();
}

}  // namespace tavrel::vda5050
