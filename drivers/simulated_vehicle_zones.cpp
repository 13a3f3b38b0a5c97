// The simulated vehicle's zones: the zone set it is handed, the answers to its requests, and what it reports
// of both. Part of SimulatedVehicle (simulated_vehicle.h), split from simulated_vehicle.cpp for its length.
#include <algorithm>

#include "robot/log.h"
#include "simulated_vehicle.h"

namespace tavrel::drivers {
namespace {

// Simulated seconds below which a remaining time counts as used up.
constexpr double kEpsilon = 1e-9;

bool names(const std::vector<std::string>& zones, const std::string& zone) {
  return std::find(zones.begin(), zones.end(), zone) != zones.end();
}

}  // namespace

void SimulatedVehicle::setZones(const vda5050::ZoneSet& zoneSet) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Brings the simulation up to the present before the zones change, so that the time already past
  // is settled under the old set.
  advanceLocked(Clock::now());
  // Keeps one set per map, and a later set for the same map replaces the earlier one whole.
  zone_sets_by_map_[zoneSet.mapId] = zoneSet;
  // Another map's zones change nothing here until the vehicle is put on that map.
  if (zoneSet.mapId == map_id_) applyZonesLocked();
  wakeLocked();
}

void SimulatedVehicle::respond(const vda5050::Responses& responses) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Settles the time up to now before the answers are handed to the gate, so that they do not act
  // on what came before them.
  advanceLocked(Clock::now());
  release_gate_.respond(responses, robot::Time::now());
  // Settles at once: a granted vehicle moves on, a stopped one stops.
  advanceLocked(Clock::now());
  wakeLocked();
}

// False stands for two outcomes: still waiting, where the vehicle may ask again, and refused,
// where the leg has already been finished as FAILED in here. After false the caller must therefore
// not count on the leg still being there.
bool SimulatedVehicle::mayEnterLocked(Motion& motion) {
  std::string refused;
  // motion.entering lists ACTION zones as well; releaseZones leaves only those that need a grant.
  const auto entry = release_gate_.mayEnter(zone_guard_.releaseZones(motion.entering), zone_guard_,
                                            robot::Time::now(), refused);
  // Asking can itself change the gate's requests and errors, so they are reported before the
  // answer is acted on, whichever it is.
  syncGateLocked();
  if (entry == ReleaseGate::Entry::WAIT) return false;
  if (entry == ReleaseGate::Entry::GO) {
    // Granted: not asked again when the vehicle halts on this motion and goes on.
    motion.entry_granted = true;
    return true;
  }
  // Motions that end at no node carry a negative index, so the first one at 0 or above tells the
  // next node of the leg: with -1, -1, 3 it is node 3. Without such a motion the id stays empty in
  // the messages.
  const auto target =
      std::find_if(leg_->motions.begin(), leg_->motions.end(), [](const Motion& m) { return m.node >= 0; });
  const std::string node_id = target == leg_->motions.end() ? "" : leg_->mission->nodes[target->node].nodeId;
  robot::log_warning(
      "SimulatedVehicle[%s]: access to RELEASE zone '%s' refused — node '%s' cannot be reached",
      name_.c_str(), refused.c_str(), node_id.c_str());
  reportErrorLocked(
      "NODE_UNREACHABLE", {{"nodeId", node_id}, {"zoneId", refused}},
      "node '" + node_id + "' cannot be reached: access to RELEASE zone '" + refused + "' was refused");
  finishLegLocked(vda5050::LegOutcome::FAILED, "access to RELEASE zone '" + refused + "' refused");
  return false;
}

// It drives on along the edge's trajectory whatever the answer (VDA 5050 3.0.0 §6.6.10): only leaving
// that line needs the release.
void SimulatedVehicle::askForCorridorLocked(int edge) {
  const vda5050::Edge& e = leg_->mission->edges[static_cast<std::size_t>(edge)];
  if (!e.hasCorridor || !e.corridor.releaseRequired) return;
  release_gate_.askForCorridor(e, robot::Time::now());
  syncGateLocked();
}

bool SimulatedVehicle::evacuateDueLocked() {
  const auto zones = release_gate_.update(robot::Time::now());
  for (const auto& zone : zones) evacuateLocked(zone);
  return !zones.empty();
}

void SimulatedVehicle::evacuateLocked(const std::string& zone) {
  // The rest of its leg leaves the zone: it drives on along it, and its order with it.
  if (leg_ && std::any_of(leg_->motions.begin(), leg_->motions.end(),
                          [&](const Motion& m) { return names(m.leaving, zone); })) {
    robot::log_info("SimulatedVehicle[%s]: leaving RELEASE zone '%s' along its path", name_.c_str(),
                    zone.c_str());
    return;
  }
  // Backing out of a zone entered earlier takes it out of this one as well.
  if (!evacuating_.empty() && release_gate_.stepsBack(evacuating_) >= release_gate_.stepsBack(zone)) return;
  // What it drove of the motion under way is the first to undo; the motion begins again afterwards.
  if (leg_ && !leg_->motions.empty() && leg_->motions.front().started) {
    Motion& motion = leg_->motions.front();
    Motion driven = motion;
    driven.to = pose_;
    release_gate_.moved(driven);
    motion.started = false;
    motion.elapsed = 0.0;
  }
  if (release_gate_.stepsBack(zone) == 0) {
    robot::log_warning("SimulatedVehicle[%s]: cannot leave RELEASE zone '%s' — it knows no way out",
                       name_.c_str(), zone.c_str());
    return;
  }
  robot::log_info("SimulatedVehicle[%s]: backing out of RELEASE zone '%s' the way it came in", name_.c_str(),
                  zone.c_str());
  evacuating_ = zone;
}

bool SimulatedVehicle::settleEvacuationLocked() {
  if (evacuating_.empty()) return false;
  if (step_back_ && step_back_->started) {
    if (step_back_->duration - step_back_->elapsed > kEpsilon) return false;
    pose_ = step_back_->to;
    step_back_.reset();
    const auto left = release_gate_.steppedBack();
    syncGateLocked();
    if (names(left, evacuating_)) endEvacuationLocked(true);
    return true;
  }
  if (actions_.drivingHeld()) return false;
  step_back_ = release_gate_.stepBack(evacuating_);
  if (!step_back_) {
    endEvacuationLocked(true);
    return true;
  }
  startMotionLocked(*step_back_);
  return true;
}

void SimulatedVehicle::endEvacuationLocked(bool left) {
  if (evacuating_.empty()) return;
  if (left) {
    robot::log_info("SimulatedVehicle[%s]: out of RELEASE zone '%s'", name_.c_str(), evacuating_.c_str());
  }
  evacuating_.clear();
  step_back_.reset();
  reportPoseLocked();
  reportMotionLocked();
  if (!left || !leg_ || leg_->mission->nodes.size() < 2) return;
  // The leg goes on from here, asking for the zone again on its way; one that had come to its last node
  // goes back there for the node's actions.
  if (leg_->motions.empty()) {
    leg_->motions =
        planLeg(*leg_->mission, pose_, settings_.speed, zone_guard_, leg_->mission->nodes.size() - 1);
  }
  if (!leg_->motions.empty()) replanLegLocked();
}

void SimulatedVehicle::queueZoneActionsLocked(const std::vector<std::string>& zones, bool entering) {
  for (const auto& zone_id : zones) {
    const vda5050::Zone* zone = zone_guard_.actionZone(zone_id);
    if (zone == nullptr) continue;
    // A leg that begins inside a zone enters it again on paper; its actions ran when the outline did.
    if (entering && !action_zones_inside_.insert(zone_id).second) continue;
    if (!entering) {
      action_zones_inside_.erase(zone_id);
      // Leaving the zone ends its during actions, as leaving an edge ends the edge's.
      for (auto it = actions_.zone.begin(); it != actions_.zone.end();) {
        if (!it->during || it->zone_id != zone_id) {
          ++it;
          continue;
        }
        const Activity activity = *it;
        it = actions_.zone.erase(it);
        // A zone action's failure is reported, but fails no leg.
        finishActivityLocked(activity);
      }
    }
    const auto add = [&](const std::vector<vda5050::Action>& actions, const char* phase, bool during) {
      for (vda5050::Action action : actions) {
        action.actionId = zone_id + "-" + phase + "-" + std::to_string(++zone_actions_queued_);
        const auto duration = settings_.durations.find(action.actionType);
        Activity activity{action,  duration == settings_.durations.end() ? 0.0 : duration->second,
                          false,   -1,
                          zone_id, during};
        // Only what its factsheet gives the scope ZONE.
        if (!runsInZones(settings_, action.actionType)) {
          reportActionLocked(activity, "FAILED",
                             "the simulated vehicle cannot run '" + action.actionType + "' in a zone");
          continue;
        }
        actions_.zone.push_back(std::move(activity));
      }
    };
    if (entering) {
      add(zone->entryActions, "entry", false);
      add(zone->duringActions, "during", true);
    } else {
      add(zone->exitActions, "exit", false);
    }
  }
}

void SimulatedVehicle::applyZonesLocked() {
  // The subscript creates an empty set for a map that has none yet, which clears the guard. The
  // gate and the checks below all ask the guard, so it has to be set first.
  zone_guard_.setZones(zone_sets_by_map_[map_id_]);
  release_gate_.keepZonesOf(zone_guard_);
  syncGateLocked();
  for (auto it = action_zones_inside_.begin(); it != action_zones_inside_.end();) {
    // A zone missing from the new set must not stay marked as entered: if a later set brought it
    // back, its entry actions would be skipped.
    it = zone_guard_.actionZone(*it) == nullptr ? action_zones_inside_.erase(it) : std::next(it);
  }
  const std::string inside = zone_guard_.blockedAt({pose_.x, pose_.y}, pose_.theta);
  // Acts only on a change, so a new set that leaves the vehicle in the same BLOCKED zone does not
  // log or report it again. Passing from one such zone to another replaces the error.
  if (inside != blocked_violation_) {
    blocked_violation_ = inside;
    if (inside.empty()) {
      own_errors_.clear();
      reportErrorsLocked();
    } else {
      robot::log_error("SimulatedVehicle[%s]: inside BLOCKED zone '%s' — stopping", name_.c_str(),
                       inside.c_str());
      reportErrorLocked("BLOCKED_ZONE_VIOLATION", {{"zoneId", inside}},
                        "the vehicle is inside BLOCKED zone '" + inside + "'");
      if (leg_) finishLegLocked(vda5050::LegOutcome::FAILED, "inside BLOCKED zone '" + inside + "'");
    }
  }
  // The leg is tested again because the violation above may just have ended it.
  if (leg_ && !leg_->motions.empty()) replanLegLocked();
}

// Needs a leg with at least one motion. The rest of it is planned anew from the present pose, so
// that changed speed limits and zone borders apply from here on.
void SimulatedVehicle::replanLegLocked() {
  const tavrel::Mission& mission = *leg_->mission;
  const auto next =
      std::find_if(leg_->motions.begin(), leg_->motions.end(), [](const Motion& m) { return m.node >= 0; });
  if (!mission.nodes.empty() && next != leg_->motions.end()) {
    // next->node is read for the call before the assignment replaces the motions that `next`
    // points into.
    leg_->motions =
        planLeg(mission, pose_, settings_.speed, zone_guard_, static_cast<std::size_t>(next->node));
  } else {
    // A step without nodes keeps its one motion, begun again from here.
    leg_->motions.front().started = false;
    leg_->motions.front().elapsed = 0.0;
  }
  const auto [zone_id, node_id] = firstBlocked(leg_->motions, mission, pose_, zone_guard_);
  if (zone_id.empty()) return;
  // `mission` is reached through the leg, so its id is used before finishLegLocked ends that leg.
  reportBlockedAheadLocked("stopping", mission.id, zone_id, node_id);
  finishLegLocked(vda5050::LegOutcome::FAILED,
                  "node '" + node_id + "' lies beyond BLOCKED zone '" + zone_id + "'");
}

// `doing` appears only in the log line; the reported error reads the same whatever the vehicle was
// doing.
void SimulatedVehicle::reportBlockedAheadLocked(const char* doing, std::uint64_t mission_id,
                                                const std::string& zone_id, const std::string& node_id) {
  robot::log_warning("SimulatedVehicle[%s]: %s mission %lu — node '%s' lies beyond BLOCKED zone '%s'",
                     name_.c_str(), doing, mission_id, node_id.c_str(), zone_id.c_str());
  reportErrorLocked(
      "NODE_UNREACHABLE", {{"nodeId", node_id}, {"zoneId", zone_id}},
      "node '" + node_id + "' cannot be reached without entering BLOCKED zone '" + zone_id + "'");
}

void SimulatedVehicle::reportErrorLocked(const char* type,
                                         const std::vector<vda5050::ErrorReference>& references,
                                         const std::string& description) {
  vda5050::Error error;
  error.errorType = type;
  error.errorReferences = references;
  error.errorDescription = description;
  error.errorLevel = "CRITICAL";
  // The vehicle holds one error of its own at a time: a NODE_UNREACHABLE displaces an earlier
  // BLOCKED_ZONE_VIOLATION. The gate's errors are kept apart and are not touched.
  own_errors_ = {error};
  reportErrorsLocked();
}

// Sends the whole list, own errors first and then the gate's, and sends it when empty too, which
// is how a cleared error is made known. The gate's part is remembered for syncGateLocked to
// compare with.
void SimulatedVehicle::reportErrorsLocked() {
  std::vector<vda5050::Error> errors = own_errors_;
  reported_gate_errors_ = release_gate_.errors();
  errors.insert(errors.end(), reported_gate_errors_.begin(), reported_gate_errors_.end());
  queueLocked([errors = std::move(errors)](vda5050::DriverReportSink& s) { s.errorsChanged(errors); });
}

// Called after the gate was used; it queues only what differs from the last report, so asking
// again while waiting does not repeat the same requests. Errors are compared on their own, before
// the early return for unchanged requests.
void SimulatedVehicle::syncGateLocked() {
  if (release_gate_.errors() != reported_gate_errors_) reportErrorsLocked();
  auto zones = release_gate_.zoneRequests();
  auto edges = release_gate_.edgeRequests();
  if (zones == reported_zone_requests_ && edges == reported_edge_requests_) return;
  // Remembered before the lists are moved into the report; the other way round, emptied lists
  // could be remembered.
  reported_zone_requests_ = zones;
  reported_edge_requests_ = edges;
  queueLocked([zones = std::move(zones), edges = std::move(edges)](vda5050::DriverReportSink& s) {
    s.requestsChanged(zones, edges);
  });
}

}  // namespace tavrel::drivers
