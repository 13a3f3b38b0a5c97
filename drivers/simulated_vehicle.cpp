/*
 * Simulates a vehicle that drives planned motions and runs actions in scaled time, one event at a
 * time. advanceLocked() turns real time into simulated steps: applyLocked() moves pose, charge and
 * actions by a step that ends no later than the next event, and settleLocked() starts and ends
 * what is due at that instant. Public calls and the thread in spin() share this state under one
 * mutex, which methods ending in Locked expect to be held. Reports are queued and delivered by the
 * thread with the mutex released. The vehicle has to be started before it accepts a mission.
 */
#include "simulated_vehicle.h"

#include <algorithm>
#include <boost/dll/alias.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "robot/log.h"
#include "robot/node_handle.h"

namespace tavrel::drivers {
namespace {

// Simulated seconds below which a remaining time counts as used up.
constexpr double kEpsilon = 1e-9;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Longest single wait of the thread, so that a far event time never overflows the clock.
constexpr double kLongestWait = 3600.0;

}  // namespace

// A std::thread that is still joinable when destroyed ends the program, so the thread is joined
// here first.
SimulatedVehicle::~SimulatedVehicle() { stop(); }

std::shared_ptr<vda5050::VehicleDriver> SimulatedVehicle::create() {
  return std::make_shared<SimulatedVehicle>();
}

bool SimulatedVehicle::configure(const std::string& name, robot::NodeHandle& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
  // Read into a local first, so that a failed read leaves the settings in use as they were.
  SimulatedVehicleSettings settings;
  if (!readSimulatedVehicleSettings(name, node, settings)) return false;
  settings_ = std::move(settings);
  pose_ = {settings_.x, settings_.y, normalizeAngle(settings_.theta)};
  map_id_ = settings_.map_id;
  charge_ = settings_.charge;
  mode_ = settings_.operating_mode.value_or(vda5050::OperatingMode::AUTOMATIC);
  zone_guard_.setFootprint(settings_.length, settings_.width);
  release_gate_ = ReleaseGate(settings_.zone_answer_timeout);
  robot::log_info("SimulatedVehicle[%s]: configured — speed %g m/s, rotation %g rad/s, time scale %g",
                  name.c_str(), settings_.speed, settings_.rotation_speed, settings_.time_scale);
  return true;
}

std::vector<vda5050::AgvAction> SimulatedVehicle::capabilities() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return simulatedCapabilities(settings_);
}

std::vector<vda5050::OptionalParameter> SimulatedVehicle::optionalParameters() const {
  return {
      {"order.nodes.nodePosition", "REQUIRED", "the vehicle drives to the position of each node"},
      {"order.nodes.nodePosition.theta", "SUPPORTED", "the vehicle turns to it at the node"},
      {"order.edges.maxSpeed", "SUPPORTED", "caps the vehicle's own speed on the edge"},
      {"order.edges.orientation", "SUPPORTED", "0.0 drives the edge forwards, π backwards"},
      {"order.edges.orientationType", "SUPPORTED", "TANGENTIAL only: the vehicle drives differentially"},
      {"order.edges.rotationAllowed", "SUPPORTED",
       "the vehicle turns on the nodes only, before it enters an edge and for a node's theta"},
      {"order.edges.reachOrientationBeforeEntering", "SUPPORTED",
       "the vehicle always takes the edge's orientation before it enters the edge"},
      {"order.edges.maxRotationSpeed", "SUPPORTED",
       "caps the turns the vehicle makes for the edge: onto it and to its end node's theta"},
      {"order.edges.corridor", "SUPPORTED",
       "the vehicle keeps to the edge's line, so within the corridor, and asks for the corridor's release "
       "where it needs one"}};
}

std::optional<vda5050::Outline> SimulatedVehicle::outline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return vda5050::Outline{settings_.length, settings_.width};
}

std::vector<std::string> SimulatedVehicle::supportedZones() const { return ZoneGuard::supportedZones(); }

// The one place a pick puts a load.

bool SimulatedVehicle::start(vda5050::DriverReportSink& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second start keeps the first sink and thread. The sink is held by pointer, so it has to
  // outlive the thread.
  if (running_) return true;
  sink_ = &sink;
  // Time before the start is not simulated, and reports left from an earlier run are dropped in
  // favour of the full state queued below.
  last_advance_ = Clock::now();
  outbox_.clear();
  reportPoseLocked();
  queueLocked([velocity = reported_velocity_](vda5050::DriverReportSink& s) { s.velocityChanged(velocity); });
  queueLocked([driving = reported_driving_](vda5050::DriverReportSink& s) { s.drivingChanged(driving); });
  reportBatteryLocked();
  reportLoadsLocked();
  // Reported when set, by its parameter or a switch before the start.
  if (settings_.operating_mode || mode_ != vda5050::OperatingMode::AUTOMATIC) reportOperatingModeLocked();
  running_ = true;
  thread_ = std::thread(&SimulatedVehicle::spin, this);
  return true;
}

void SimulatedVehicle::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    wake_ = true;
  }
  cv_.notify_all();
  // Joined with the mutex released, as spin() needs it to leave its loop. That thread also runs
  // the sink's callbacks, so stop() must not be called from one.
  if (thread_.joinable()) thread_.join();
}

bool SimulatedVehicle::pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Pause and emergency stop are kept as separate flags: each call passes the other one on
  // unchanged, so resume() does not lift an emergency stop.
  setFrozenLocked(true, emergency_stop_);
  return true;
}

bool SimulatedVehicle::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  setFrozenLocked(false, emergency_stop_);
  return true;
}

void SimulatedVehicle::pressEmergencyStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (emergency_stop_) return;
  reportSafetyLocked("MANUAL");
  setFrozenLocked(paused_, true);
}

void SimulatedVehicle::releaseEmergencyStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!emergency_stop_) return;
  reportSafetyLocked("NONE");
  setFrozenLocked(paused_, false);
}

void SimulatedVehicle::setOperatingMode(vda5050::OperatingMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode == mode_) return;
  // The time up to the switch is simulated under the old mode, and the old frozen state is read
  // before mode_ changes so that reportFreezeLocked() can compare the two.
  advanceLocked(Clock::now());
  const bool was_frozen = frozenLocked();
  mode_ = mode;
  reportOperatingModeLocked();
  if (!fleetInControlLocked()) {
    release_gate_.withdrawAll();
    syncGateLocked();
  }
  reportFreezeLocked(was_frozen);
}

bool SimulatedVehicle::dispatch(const std::shared_ptr<const tavrel::Mission>& mission) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!mission) return false;
  if (!running_) {
    robot::log_warning("SimulatedVehicle[%s]: refusing mission %lu — the vehicle is not started",
                       name_.c_str(), mission->id);
    return false;
  }
  if (leg_) {
    robot::log_warning("SimulatedVehicle[%s]: refusing mission %lu — mission %lu is still running",
                       name_.c_str(), mission->id, leg_->mission->id);
    return false;
  }
  // Node 0 is skipped because planLeg() drives from the current pose straight to node 1 and does
  // not use its position.
  for (std::size_t i = 1; i < mission->nodes.size(); ++i) {
    if (!mission->nodes[i].hasNodePosition) {
      robot::log_warning(
          "SimulatedVehicle[%s]: refusing mission %lu — node '%s' has no nodePosition to drive to",
          name_.c_str(), mission->id, mission->nodes[i].nodeId.c_str());
      return false;
    }
  }
  for (const auto& edge : mission->edges) {
    if (!canTakeOrientation(edge)) {
      robot::log_warning(
          "SimulatedVehicle[%s]: refusing mission %lu — edge '%s' asks for an orientation it cannot take",
          name_.c_str(), mission->id, edge.edgeId.c_str());
      return false;
    }
  }
  for (const auto& action : mission->actions) {
    const BuiltInAction* built_in = findBuiltIn(action.action.actionType);
    // An edge action has to be a built-in one marked for edges; any other needs a duration in the
    // settings.
    const bool allowed = action.place == tavrel::EDGE_ACTION
                             ? built_in != nullptr && built_in->edge
                             : settings_.durations.count(action.action.actionType) != 0;
    if (!allowed) {
      robot::log_warning("SimulatedVehicle[%s]: refusing mission %lu — it cannot run '%s' on %s",
                         name_.c_str(), mission->id, action.action.actionType.c_str(),
                         action.place == tavrel::EDGE_ACTION ? "an edge" : "a node");
      return false;
    }
  }
  // The checks and the plan below start from pose_, so it has to be brought up to the present
  // first.
  advanceLocked(Clock::now());
  if (!blocked_violation_.empty()) {
    robot::log_warning("SimulatedVehicle[%s]: refusing mission %lu — the vehicle stands in BLOCKED zone '%s'",
                       name_.c_str(), mission->id, blocked_violation_.c_str());
    return false;
  }
  auto leg = std::make_unique<Leg>();
  leg->mission = mission;
  leg->motions = planLeg(*mission, pose_, settings_.speed, zone_guard_);
  const auto [zone_id, node_id] = firstBlocked(leg->motions, *mission, pose_, zone_guard_);
  if (!zone_id.empty()) {
    reportBlockedAheadLocked("refusing", mission->id, zone_id, node_id);
    wakeLocked();
    return false;
  }
  // Cleared here only once the mission has passed every check, so a refused one leaves the earlier
  // errors reported.
  if (!own_errors_.empty()) {
    own_errors_.clear();
    reportErrorsLocked();
  }
  leg_ = std::move(leg);
  scheduleActionsLocked(*mission);
  since_pose_report_ = 0.0;
  // The new leg's paths at once: the state that accepts its order shows them.
  reportPathsLocked();
  wakeLocked();
  return true;
}

void SimulatedVehicle::cancelActive(std::uint64_t mission_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!leg_ || leg_->mission->id != mission_id) return;
  advanceLocked(Clock::now());
  finishLegLocked(vda5050::LegOutcome::CANCELLED, "cancelled");
  wakeLocked();
}

void SimulatedVehicle::spin() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    wake_ = false;
    advanceLocked(Clock::now());
    if (!outbox_.empty()) {
      std::vector<Report> reports;
      reports.swap(outbox_);
      vda5050::DriverReportSink* sink = sink_;
      // The sink may call back into the vehicle, whose methods take this non-recursive mutex, so
      // delivery runs without it. The state can change meanwhile, hence another pass through the
      // loop before any wait.
      lock.unlock();
      deliver(reports, *sink);
      lock.lock();
      continue;
    }
    // Events are in simulated seconds and the wait is in real ones: 10 simulated seconds at a time
    // scale of 5 are a wait of 2 seconds. A frozen vehicle has no event of its own to wait for.
    double next = frozenLocked() ? kInfinity : nextEventLocked() / settings_.time_scale;
    // Answer timeouts and leases run in real time, whatever the time scale.
    if (const auto deadline = release_gate_.nextDeadline()) {
      // The extra millisecond lets the wait end past the deadline rather than just short of it,
      // which would cost another round. A deadline already past counts as 0.
      next = std::min(next, std::max(0.0, (*deadline - robot::Time::now()).toSec()) + 1e-3);
    }
    const auto awake = [this] { return wake_ || !running_; };
    if (std::isfinite(next)) {
      const auto wait = std::chrono::duration<double>(std::min(next, kLongestWait));
      // Counted from last_advance_, so that time spent since then is not added to the wait.
      // Rounding up avoids waking just before the event, and the predicate catches a wake set
      // before the wait began.
      cv_.wait_until(lock, last_advance_ + std::chrono::ceil<Clock::duration>(wait), awake);
    } else {
      cv_.wait(lock, awake);
    }
    ++wake_ups_;
  }
}

void SimulatedVehicle::wakeLocked() {
  wake_ = true;
  cv_.notify_all();
}

void SimulatedVehicle::setFrozenLocked(bool paused, bool emergency_stop) {
  advanceLocked(Clock::now());
  const bool was_frozen = frozenLocked();
  paused_ = paused;
  emergency_stop_ = emergency_stop;
  reportFreezeLocked(was_frozen);
}

void SimulatedVehicle::reportFreezeLocked(bool was_frozen) {
  // The caller passes the state from before its change, so a further reason to halt reports
  // nothing while the vehicle is frozen already.
  if (was_frozen != frozenLocked()) {
    const char* status = frozenLocked() ? "PAUSED" : "RUNNING";
    actions_.forEachStarted([&](const Activity& activity) { reportActionLocked(activity, status); });
    // Where it halts first, so that whoever sees driving stop knows the place already.
    reportPoseLocked();
    reportMotionLocked();
  }
  // Woken even without a change, as new reports may be queued and the thread's wait may be out of
  // date.
  wakeLocked();
}

void SimulatedVehicle::advanceLocked(Clock::time_point now) {
  // While frozen no time passes, yet last_advance_ moves on, so the length of a halt is not caught
  // up on afterwards.
  double dt = frozenLocked()
                  ? 0.0
                  : std::chrono::duration<double>(now - last_advance_).count() * settings_.time_scale;
  last_advance_ = now;
  while (true) {
    settleLocked();
    if (dt <= kEpsilon) break;
    // Time is cut at each event so that what follows starts at the right instant. With 5 s to
    // simulate and a motion ending in 2 s, the first step is 2 s, settleLocked() starts the next
    // motion, and that one gets the other 3 s.
    const double step = std::min(dt, nextEventLocked());
    if (!std::isfinite(step)) break;
    applyLocked(step);
    dt -= step;
  }
  // Leases and answer timeouts due by now act on the world as it is now: a release lost under EVACUATE
  // has the vehicle set off at once.
  if (evacuateDueLocked()) settleLocked();
  // A lost release is reported after the halt it causes, so that the place is known first.
  syncGateLocked();
}

double SimulatedVehicle::nextEventLocked() const {
  double next = kInfinity;
  if (movingLocked()) {
    const Motion& motion = *activeMotionLocked();
    next = std::min({next, motion.duration - motion.elapsed, settings_.report_interval - since_pose_report_});
  }
  next = std::min(next, actions_.nextEnd());
  if (charging_ && charge_ < 100.0 && settings_.charge_rate > 0.0) {
    // At 80 % and a rate of 0.5 % per second the battery is full in 40 s; a report due sooner
    // comes first.
    next = std::min(
        {next, (100.0 - charge_) / settings_.charge_rate, settings_.report_interval - since_battery_report_});
  }
  // A report that is overdue would give a negative time, and with it a step backwards.
  return std::max(next, 0.0);
}

bool SimulatedVehicle::movingLocked() const {
  const Motion* motion = activeMotionLocked();
  // A held motion keeps its elapsed time, so it goes on from where it stopped once nothing holds
  // the vehicle.
  return !frozenLocked() && motion != nullptr && motion->started && !actions_.drivingHeld() &&
         !release_gate_.holdsVehicle();
}

Motion* SimulatedVehicle::activeMotionLocked() {
  // Backing out of a zone takes precedence over the leg, whose front motion stays untouched
  // meanwhile.
  if (step_back_) return &*step_back_;
  return leg_ && !leg_->motions.empty() ? &leg_->motions.front() : nullptr;
}

const Motion* SimulatedVehicle::activeMotionLocked() const {
  // The cast only reuses the lookup above, which changes nothing.
  return const_cast<SimulatedVehicle*>(this)->activeMotionLocked();
}

void SimulatedVehicle::applyLocked(double step) {
  if (movingLocked()) {
    Motion& motion = *activeMotionLocked();
    motion.elapsed = std::min(motion.duration, motion.elapsed + step);
    // The share of the motion done: 1 s into a 4 s drive from x = 2 to x = 6 gives 0.25 and x = 3.
    // A motion without duration counts as complete, which also avoids dividing by zero.
    const double f = motion.duration > 0.0 ? motion.elapsed / motion.duration : 1.0;
    pose_.x = motion.from.x + (motion.to.x - motion.from.x) * f;
    pose_.y = motion.from.y + (motion.to.y - motion.from.y) * f;
    // The difference is normalised so that the turn takes the shorter way: from 3.0 to -3.0 rad it
    // is about +0.28 through π, not -6.0.
    pose_.theta = normalizeAngle(motion.from.theta + normalizeAngle(motion.to.theta - motion.from.theta) * f);
    charge_ = std::max(0.0, charge_ - settings_.drain * step);
    since_pose_report_ += step;
    if (since_pose_report_ >= settings_.report_interval - kEpsilon) {
      since_pose_report_ = 0.0;
      // At its end a motion reports where it stopped anyway when it reaches a node.
      if (motion.elapsed < motion.duration - kEpsilon || motion.node < 0) reportPoseLocked();
      reportBatteryLocked();
    }
  }
  actions_.elapse(step);
  if (charging_ && charge_ < 100.0) {
    charge_ = std::min(100.0, charge_ + settings_.charge_rate * step);
    since_battery_report_ += step;
    if (since_battery_report_ >= settings_.report_interval - kEpsilon || charge_ >= 100.0 - kEpsilon) {
      since_battery_report_ = 0.0;
      // Set to exactly 100, so that the comparisons with 100 here and in nextEventLocked() see the
      // charging as complete.
      if (charge_ >= 100.0 - kEpsilon) charge_ = 100.0;
      reportBatteryLocked();
    }
  }
}

void SimulatedVehicle::settleLocked() {
  if (frozenLocked()) return;
  // Each step returns true when it changed something, and the chain then begins again with the
  // instant actions, because one change can allow another. No simulated time passes here. leg_ is
  // tested on every pass since a step may have ended the leg.
  while (settleInstantActionsLocked() || settleLingeringLocked() || settleEvacuationLocked() ||
         (leg_ && settleLegLocked())) {
  }
  syncDrivingLocked();
}

bool SimulatedVehicle::settleInstantActionsLocked() {
  // Ended actions are taken out before a start is considered, as one that ran may be what kept the
  // next from starting.
  if (auto ended = ActionSchedule::takeEnded(actions_.instant)) {
    finishActivityLocked(*ended);
    return true;
  }
  Activity* next = actions_.nextToStart(actions_.instant, -1, true);
  if (next == nullptr) return false;
  startActivityLocked(*next);
  return true;
}

bool SimulatedVehicle::settleLingeringLocked() {
  if (auto ended = ActionSchedule::takeEnded(actions_.lingering)) {
    // Its leg has ended: a failure is reported (and its error) but fails no leg.
    finishActivityLocked(*ended);
    return true;
  }
  // One that waited for its turn behind a SINGLE one starts once it may.
  return startNextLocked(actions_.lingering, -1);
}

bool SimulatedVehicle::settleLegLocked() {
  // Ending the leg frees what this refers to, so the branches below that can end it return
  // straight afterwards.
  Leg& leg = *leg_;
  for (auto* list : {&actions_.edge, &actions_.node}) {
    if (holdRetriableLocked(*list)) return true;
    auto ended = ActionSchedule::takeEnded(*list);
    if (!ended) continue;
    if (!finishActivityLocked(*ended)) failLegLocked(ended->action);
    return true;
  }
  // A zone action's failure is reported, but fails no leg: the order did not ask for it.
  if (auto ended = ActionSchedule::takeEnded(actions_.zone)) {
    finishActivityLocked(*ended);
    return true;
  }
  if (startNextLocked(actions_.zone, -1)) return true;
  if (ActionSchedule::forbidsDriving(actions_.zone)) return false;
  // The leg goes on from where the vehicle comes out of the zone it backs out of.
  if (!evacuating_.empty()) return false;
  if (!leg.motions.empty()) {
    Motion& motion = leg.motions.front();
    if (motion.started) {
      // Rounding can leave a tiny remainder after the last step; without the tolerance the motion
      // would stay unfinished.
      if (motion.duration - motion.elapsed > kEpsilon) return false;
      finishMotionLocked();
      return true;
    }
    // The corridor is asked for as the vehicle sets off onto the edge; entering the edge triggers its
    // actions (VDA 5050 §6.10.2), and the vehicle moves onto it once only actions that allow driving are
    // left of them.
    if (motion.edge >= 0) askForCorridorLocked(motion.edge);
    if (motion.edge >= 0 && startNextLocked(actions_.edge, motion.edge)) return true;
    if ((motion.edge >= 0 && ActionSchedule::holdsVehicle(actions_.edge, motion.edge)) ||
        actions_.drivingHeld())
      return false;
    // A false answer with the leg still there means nothing changed and settling stops. If the leg
    // is gone, that is a change, and the loop has to go round again.
    if (!motion.entering.empty() && !motion.entry_granted && !mayEnterLocked(motion)) return !leg_;
    if (!motion.entering.empty() && !motion.entry_actions_queued) {
      // The flag keeps the actions from being queued on each pass. Returning true instead of
      // driving off brings the zone checks above round first, so an action that forbids driving
      // holds the vehicle at the boundary.
      motion.entry_actions_queued = true;
      queueZoneActionsLocked(motion.entering, true);
      return true;
    }
    startMotionLocked(motion);
    return true;
  }
  if (startNextLocked(actions_.node, -1)) return true;
  if (ActionSchedule::forbidsDriving(actions_.node)) return false;
  // Only NONE and SINGLE actions are left, running or waiting their turn: the vehicle may go on, and they
  // with it (VDA 5050 3.0.0 §6.2.2).
  for (auto* list : {&actions_.node, &actions_.zone}) {
    // Moved out before finishLegLocked() clears both lists, which would otherwise drop these
    // actions without a report.
    for (auto& activity : *list) actions_.lingering.push_back(std::move(activity));
    list->clear();
  }
  finishLegLocked(vda5050::LegOutcome::DONE, "");
  return true;
}

void SimulatedVehicle::startMotionLocked(Motion& motion) {
  motion.started = true;
  // planLeg() leaves `from` at its default; the real pose at the start is taken, so the
  // interpolation begins where the vehicle stands. The lines below then keep a turn on the spot
  // and a drive at its present heading.
  motion.from = pose_;
  if (motion.turn) {
    motion.to.x = pose_.x;
    motion.to.y = pose_.y;
    const double angle = normalizeAngle(motion.to.theta - pose_.theta);
    const double rate = rotationSpeedLocked(motion);
    motion.omega = angle < 0.0 ? -rate : rate;
  } else {
    motion.to.theta = pose_.theta;
  }
  motion.duration = motionSeconds(motion, pose_, rotationSpeedLocked(motion));
  // A motion that takes no time ends at once and moves nothing.
  if (motion.duration > kEpsilon) reportMotionLocked();
}

// A turn the vehicle makes for an edge keeps to the edge's maxRotationSpeed.
double SimulatedVehicle::rotationSpeedLocked(const Motion& motion) const {
  // A motion with an edge belongs to a leg, so leg_ is used only past this test; one that backs
  // out of a zone has none and may run without a leg.
  if (motion.edge < 0) return settings_.rotation_speed;
  const vda5050::Edge& edge = leg_->mission->edges[static_cast<std::size_t>(motion.edge)];
  if (!edge.hasMaxRotationSpeed || edge.maxRotationSpeed <= 0.0) return settings_.rotation_speed;
  // With 1.0 rad/s of its own and 0.5 on the edge the vehicle turns at 0.5; a limit of 0 or less
  // counts as none.
  return std::min(settings_.rotation_speed, edge.maxRotationSpeed);
}

void SimulatedVehicle::finishMotionLocked() {
  // A copy, because pop_front() destroys the original while its node, edge and zones are still
  // needed. Setting the pose to the planned end then removes what rounding the interpolation left.
  const Motion motion = leg_->motions.front();
  leg_->motions.pop_front();
  pose_ = motion.to;
  if (!motion.leaving.empty()) {
    release_gate_.left(motion.leaving);
    syncGateLocked();
    queueZoneActionsLocked(motion.leaving, false);
  }
  // Comes after left(), so that a zone just left gets no further motion added to its way back.
  release_gate_.moved(motion);
  // Only the motion that ends at the node leaves the edge. The turn onto it and the earlier
  // stretches of a split drive carry node -1.
  if (motion.edge >= 0 && motion.node >= 0) {
    release_gate_.leftCorridor();
    syncGateLocked();
    // Reaching the end node leaves the edge: what still runs on it finishes now (VDA 5050 §6.10.2).
    auto& edge_actions = actions_.edge;
    for (auto it = edge_actions.begin(); it != edge_actions.end();) {
      if (it->edge != motion.edge) {
        ++it;
        continue;
      }
      const Activity activity = *it;
      it = edge_actions.erase(it);
      if (!finishActivityLocked(activity)) {
        failLegLocked(activity.action);
        // The loop's iterator and leg_ must not be used once the leg has failed.
        return;
      }
    }
  }
  if (motion.node >= 0) {
    const auto& node = leg_->mission->nodes[motion.node];
    reportPoseLocked();
    // The lambda copies what it needs, because it runs later on the thread, when the leg may be
    // gone. The pose is queued before it, so the sink knows the place when it hears of the node.
    queueLocked([id = leg_->mission->id, node_id = node.nodeId, sequence = node.sequenceId](
                    vda5050::DriverReportSink& s) { s.nodeReached(id, node_id, sequence); });
  }
  // Between two motions nothing is reported here, as startMotionLocked() reports the next one.
  if (leg_->motions.empty()) reportMotionLocked();
}

void SimulatedVehicle::finishLegLocked(vda5050::LegOutcome outcome, const std::string& reason) {
  if (outcome != vda5050::LegOutcome::DONE) {
    const std::string why = outcome == vda5050::LegOutcome::CANCELLED ? "cancelled" : "the leg failed";
    for (const auto* list : {&actions_.edge, &actions_.node, &actions_.zone}) {
      for (const auto& activity : *list) {
        // Only running actions are reported as failed here; those that never started are dropped
        // with their lists below. `why` goes to the actions, while `reason` goes to the leg's own
        // report.
        if (activity.started) reportActionLocked(activity, "FAILED", why);
      }
    }
    // A cancel drops the rest of the order, the actions earlier legs left running with it.
    if (outcome == vda5050::LegOutcome::CANCELLED) failLingeringLocked(why);
  }
  // Copied before the reset, since the final report still needs it.
  const std::uint64_t id = leg_->mission->id;
  leg_.reset();
  if (outcome == vda5050::LegOutcome::CANCELLED) {
    // The order is cleared: no request stays (VDA 5050 3.0.0 §6.6.7), and the vehicle stands.
    release_gate_.withdrawAll();
    endEvacuationLocked(false);
  } else {
    // After a finished or failed leg the zones the vehicle stands in keep their requests, so a
    // release lost there can still hold it.
    release_gate_.withdrawOutside();
  }
  syncGateLocked();
  actions_.edge.clear();
  actions_.node.clear();
  actions_.zone.clear();
  // Where it stands first, so that whoever sees driving stop knows the place already.
  reportPoseLocked();
  reportMotionLocked();
  reportBatteryLocked();
  // Queued last, so that the sink has the final pose, motion and battery before it learns that the
  // leg ended.
  queueLocked([id, outcome, reason](vda5050::DriverReportSink& s) { s.legEnded(id, outcome, reason); });
}

}  // namespace tavrel::drivers

// Exports create() under the plain name SimulatedVehicle, by which a program that loads this
// library through Boost.DLL can look the factory up.
BOOST_DLL_ALIAS(tavrel::drivers::SimulatedVehicle::create, SimulatedVehicle)
