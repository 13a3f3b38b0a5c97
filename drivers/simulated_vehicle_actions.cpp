// The simulated vehicle's actions: instant ones, those of its legs, and what they do to it. Part of
// SimulatedVehicle (simulated_vehicle.h), split from simulated_vehicle.cpp for its length.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "simulated_vehicle.h"

namespace tavrel::drivers {
namespace {

// Turns instant actions and those of a mission into activities in the lists of actions_, and takes
// them through RUNNING to FINISHED, FAILED or RETRIABLE. An activity that ends is checked against
// settings_.failing before its effect touches the pose, map, loads or charging. Entry points that
// change this state lock mutex_, bring the simulated world up to the present, make their change
// and then wake the thread, as the next event may have moved. Methods ending in Locked take no
// lock and need the caller to hold it.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Where the simulated vehicle carries what it picks.
constexpr const char* kLoadPosition = "deck";

// The pointer refers into `action`, so it is good only while that lives unchanged. The first of
// duplicate keys wins, and null means the key is absent.
const std::string* findParameter(const vda5050::Action& action, const std::string& key) {
  for (const auto& parameter : action.actionParameters) {
    if (parameter.key == key) return &parameter.value;
  }
  return nullptr;
}

// True only if the whole text is a finite number: "1.5" passes, while "1.5m", "nan" and "1e999" do
// not. A missing or empty value leaves `out` as it was, but a malformed one may overwrite it, so
// test the result before using `out`.
bool readNumber(const vda5050::Action& action, const std::string& key, double& out) {
  const std::string* text = findParameter(action, key);
  if (text == nullptr || text->empty()) return false;
  char* end = nullptr;
  out = std::strtod(text->c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

}  // namespace

std::vector<std::string> SimulatedVehicle::loadPositions() const { return {kLoadPosition}; }

bool SimulatedVehicle::startInstantAction(const vda5050::Action& action, std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  const BuiltInAction* built_in = findBuiltIn(action.actionType);
  if (built_in == nullptr || !built_in->instant) {
    reason = "the simulated vehicle has no instant action '" + action.actionType + "'";
    return false;
  }
  // Only a target for the parse: the pose changes when the action ends, in applyEffectLocked,
  // which reads the parameters again.
  double value = 0.0;
  if (action.actionType == "initPosition" &&
      !(readNumber(action, "x", value) && readNumber(action, "y", value) &&
        readNumber(action, "theta", value))) {
    reason = "initPosition needs the numbers x, y and theta";
    return false;
  }
  const Clock::time_point now = Clock::now();
  // Time already passed is spent on the old state first. Were the action added before this, the
  // elapsed time would count against its duration.
  advanceLocked(now);
  // The standard gives trigger no parameter: it releases every waitForTrigger waiting for fleet control.
  if (action.actionType == "trigger" && actions_.releaseFleetTriggers() == 0) {
    reason = "no waitForTrigger waits for a FLEET_CONTROL trigger";
    return false;
  }
  // The edge index -1 ties it to no edge. The type needs an entry in settings_.durations, since
  // at() throws without one.
  actions_.instant.push_back({action, settings_.durations.at(action.actionType), false, -1, "", false});
  // Settles at once: the action starts, or the vehicle stops here while it waits to.
  advanceLocked(now);
  wakeLocked();
  return true;
}

bool SimulatedVehicle::retryAction(const std::string& action_id, bool again) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!leg_) return false;
  const Clock::time_point now = Clock::now();
  advanceLocked(now);
  if (again) {
    if (!actions_.retry(action_id)) return false;
  } else {
    // Given up, it fails alone: the order goes on with what follows it (VDA 5050 3.0.0 §6.2.3.1).
    const std::optional<Activity> skipped = actions_.takeRetriable(action_id);
    if (!skipped) return false;
    reportActionLocked(*skipped, "FAILED", "skipped after a failure");
  }
  advanceLocked(now);
  wakeLocked();
  return true;
}

void SimulatedVehicle::cancelOrderActions() {
  std::lock_guard<std::mutex> lock(mutex_);
  advanceLocked(Clock::now());
  failLingeringLocked("cancelled");
  // With a leg running, its cancel clears the rest (finishLegLocked); without, the order is cleared here.
  if (!leg_) {
    release_gate_.withdrawAll();
    endEvacuationLocked(false);
    syncGateLocked();
  }
  wakeLocked();
}

// A failed order action whose retriable is true waits in RETRIABLE for retry or skipRetry instead of
// ending (VDA 5050 3.0.0 §6.6.9); it holds back what follows, as one still to start does.
bool SimulatedVehicle::holdRetriableLocked(std::vector<Activity>& list) {
  // Returning false changes nothing, so the ended action can still finish or fail in the ordinary
  // way.
  const auto due = ActionSchedule::firstEnded(list);
  if (due == list.end() || settings_.failing.count(due->action.actionType) == 0 ||
      !due->action.hasRetriable || !due->action.retriable)
    return false;
  // Back to unstarted with its full duration: a 5 s action that ran down to 0 has 5 s again for a
  // retry. Failure goes by type, so a retried action that ends comes back here.
  due->started = false;
  due->retriable = true;
  due->remaining = settings_.durations.at(due->action.actionType);
  reportActionLocked(*due, "RETRIABLE", "simulated failure");
  return true;
}

// Starts one action at most; true tells the caller to look again, since that start may allow or
// block the next.
bool SimulatedVehicle::startNextLocked(std::vector<Activity>& list, int edge) {
  Activity* next = actions_.nextToStart(list, edge);
  if (next == nullptr) return false;
  startActivityLocked(*next);
  return true;
}

void SimulatedVehicle::startActivityLocked(Activity& activity) {
  // One that lets the vehicle drive starts between two motions without it being seen to stop.
  if (activity.action.blockingType != "NONE") syncDrivingLocked();
  activity.started = true;
  // An infinite time left never runs out as time passes, so this action sets no timed event of its
  // own.
  if (waitsForFleetTrigger(activity.action)) activity.remaining = kInfinity;
  reportActionLocked(activity, "RUNNING");
}

// Neither removes the activity from its list nor fails the leg; the false result leaves that to
// the caller.
bool SimulatedVehicle::finishActivityLocked(const Activity& activity) {
  const vda5050::Action& action = activity.action;
  if (settings_.failing.count(action.actionType) != 0) {
    reportActionLocked(activity, "FAILED", "simulated failure");
    vda5050::Error error;
    error.errorType = "actionFailed";
    error.errorReferences = {{"actionId", action.actionId}, {"actionType", action.actionType}};
    error.errorDescription = "'" + action.actionType + "' failed, as the simulation was told to";
    error.errorLevel = "WARNING";
    // Replaces the vehicle's earlier own errors instead of adding to them.
    own_errors_ = {error};
    reportErrorsLocked();
    return false;
  }
  // The effect comes first, so its reports, such as the changed loads, are queued ahead of
  // FINISHED.
  applyEffectLocked(action);
  reportActionLocked(activity, "FINISHED");
  return true;
}

void SimulatedVehicle::applyEffectLocked(const vda5050::Action& action) {
  const std::string& type = action.actionType;
  if (type == "pick") {
    const std::string* id = findParameter(action, "loadId");
    const std::string* load_type = findParameter(action, "loadType");
    vda5050::Load load;
    if (id != nullptr) load.loadId = *id;
    if (load_type != nullptr) load.loadType = *load_type;
    load.loadPosition = kLoadPosition;
    loads_.push_back(std::move(load));
    reportLoadsLocked();
  } else if (type == "drop" && !loads_.empty()) {
    const std::string* id = findParameter(action, "loadId");
    auto found = std::find_if(loads_.begin(), loads_.end(),
                              [&](const auto& load) { return id && load.loadId == *id; });
    loads_.erase(found == loads_.end() ? loads_.end() - 1 : found);
    reportLoadsLocked();
  } else if (type == "startCharging" || type == "stopCharging") {
    charging_ = type == "startCharging";
    since_battery_report_ = 0.0;
    reportBatteryLocked();
  } else if (type == "initPosition") {
    readNumber(action, "x", pose_.x);
    readNumber(action, "y", pose_.y);
    if (readNumber(action, "theta", pose_.theta)) pose_.theta = normalizeAngle(pose_.theta);
    if (const std::string* map_id = findParameter(action, "mapId")) map_id_ = *map_id;
    // Put somewhere else, it has left the zones it was in without crossing their boundaries, and no
    // longer knows the way it came into them.
    action_zones_inside_.clear();
    endEvacuationLocked(false);
    release_gate_.forgetWaysBack();
    reportPoseLocked();
    applyZonesLocked();
  }
}

void SimulatedVehicle::failLegLocked(const vda5050::Action& action) {
  finishLegLocked(vda5050::LegOutcome::FAILED,
                  "action '" + action.actionId + "' (" + action.actionType + ") failed");
}

void SimulatedVehicle::failLingeringLocked(const std::string& why) {
  // Reports before clearing, as the reports need the activities still in the list.
  for (const auto& activity : actions_.lingering) reportActionLocked(activity, "FAILED", why);
  actions_.lingering.clear();
}

// Appends in mission order, which is the order in which actions hold back those behind them; what
// the lists already contain stays.
void SimulatedVehicle::scheduleActionsLocked(const tavrel::Mission& mission) {
  for (const auto& action : mission.actions) {
    Activity activity{action.action, settings_.durations.at(action.action.actionType), false, -1, "", false};
    if (action.place == tavrel::EDGE_ACTION) {
      // An edge counts only with a node after it: 3 nodes allow edges 0 and 1, and a single node
      // none. If sequenceIds repeat, the last match wins.
      for (std::size_t j = 0;
           j + 1 < std::max<std::size_t>(mission.nodes.size(), 1) && j < mission.edges.size(); ++j) {
        if (static_cast<std::int32_t>(mission.edges[j].sequenceId) == action.sequence)
          activity.edge = static_cast<int>(j);
      }
    }
    // An edge action that matched no edge still has -1 here and is queued with the node actions.
    if (activity.edge >= 0) {
      actions_.edge.push_back(activity);
    } else {
      actions_.node.push_back(activity);
    }
  }
}

}  // namespace tavrel::drivers
