#include "simulated_vehicle.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <boost/dll/alias.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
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
constexpr double kPi = 3.14159265358979323846;
// Longest single wait of the thread, so that a far event time never overflows the clock.
constexpr double kLongestWait = 3600.0;
// Where the simulated vehicle carries what it picks.
constexpr const char* kLoadPosition = "deck";
// Simulated seconds of an action that only the compound catalogue names.
constexpr double kCatalogueActionDuration = 1.0;

struct BuiltInAction {
  const char* type;
  double duration;  // simulated seconds
  bool instant;
  bool node;
  bool edge;
  std::vector<vda5050::ActionParameterDefinition> parameters;
};

const std::vector<BuiltInAction>& builtInActions() {
  static const std::vector<BuiltInAction> actions = {
      {"pick",
       2.0,
       false,
       true,
       true,
       {{"loadId", "STRING", "id of the load picked up", true},
        {"loadType", "STRING", "type of the load", true}}},
      {"drop", 2.0, false, true, true, {{"loadId", "STRING", "id of the load set down", true}}},
      {"startCharging", 1.0, true, true, false, {}},
      {"stopCharging", 1.0, true, true, false, {}},
      {"finePositioning",
       2.0,
       false,
       true,
       true,
       {{"stationType", "STRING", "", true}, {"stationName", "STRING", "", true}}},
      {"waitForTrigger", 5.0, false, true, false, {{"triggerType", "STRING", "", false}}},
      {"initPosition",
       0.0,
       true,
       true,
       false,
       {{"x", "FLOAT", "", false},
        {"y", "FLOAT", "", false},
        {"theta", "FLOAT", "", false},
        {"mapId", "STRING", "", true},
        {"lastNodeId", "STRING", "", true}}},
  };
  return actions;
}

const BuiltInAction* findBuiltIn(const std::string& type) {
  for (const auto& action : builtInActions()) {
    if (type == action.type) return &action;
  }
  return nullptr;
}

double normalizeAngle(double angle) { return std::remainder(angle, 2.0 * kPi); }

const std::string* findParameter(const vda5050::Action& action, const std::string& key) {
  for (const auto& parameter : action.actionParameters) {
    if (parameter.key == key) return &parameter.value;
  }
  return nullptr;
}

bool readNumber(const vda5050::Action& action, const std::string& key, double& out) {
  const std::string* text = findParameter(action, key);
  if (text == nullptr || text->empty()) return false;
  char* end = nullptr;
  out = std::strtod(text->c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

// ISO 8601 UTC with milliseconds, as the standard's timestamps (the plug-in links no codec to ask).
std::string timestamp(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

bool isPositiveNumber(double value) { return std::isfinite(value) && value > 0.0; }

// VDA 5050 §6.12 (3.0.0 §6.2.2: SINGLE drives on, but runs alone); a blockingType of no known value
// counts as the strictest.
bool allowsDriving(const vda5050::Action& action) {
  return action.blockingType == "NONE" || action.blockingType == "SINGLE";
}
bool runsAlone(const vda5050::Action& action) {
  return action.blockingType != "NONE" && action.blockingType != "SOFT";
}

}  // namespace

std::map<std::string, double> SimulatedVehicle::builtInDurations() {
  std::map<std::string, double> durations;
  for (const auto& action : builtInActions()) durations[action.type] = action.duration;
  return durations;
}

SimulatedVehicle::~SimulatedVehicle() { stop(); }

std::shared_ptr<vda5050::VehicleDriver> SimulatedVehicle::create() {
  return std::make_shared<SimulatedVehicle>();
}

bool SimulatedVehicle::configure(const std::string& name, robot::NodeHandle& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
  if (!readMotionSettingsLocked(node) || !readActionSettingsLocked(node)) return false;
  robot::log_info("SimulatedVehicle[%s]: configured — speed %g m/s, rotation %g rad/s, time scale %g",
                  name.c_str(), speed_, rotation_speed_, time_scale_);
  return true;
}

bool SimulatedVehicle::readMotionSettingsLocked(robot::NodeHandle& node) {
  node.getParam(name_ + "/time_scale", time_scale_, 1.0);
  node.getParam(name_ + "/speed", speed_, 1.0);
  node.getParam(name_ + "/rotation_speed", rotation_speed_, 1.0);
  node.getParam(name_ + "/report_interval", report_interval_, 0.2);
  node.getParam(name_ + "/initial_pose/x", pose_.x, 0.0);
  node.getParam(name_ + "/initial_pose/y", pose_.y, 0.0);
  node.getParam(name_ + "/initial_pose/theta", pose_.theta, 0.0);
  node.getParam(name_ + "/initial_pose/map_id", map_id_, std::string("map"));
  node.getParam(name_ + "/battery/charge", charge_, 100.0);
  node.getParam(name_ + "/battery/drain", drain_, 0.05);
  node.getParam(name_ + "/battery/charge_rate", charge_rate_, 1.0);
  const std::pair<const char*, double> positives[] = {{"time_scale", time_scale_},
                                                      {"speed", speed_},
                                                      {"rotation_speed", rotation_speed_},
                                                      {"report_interval", report_interval_}};
  for (const auto& [key, value] : positives) {
    if (!isPositiveNumber(value)) {
      robot::log_error("SimulatedVehicle[%s]: '%s' must be a positive number — got %g", name_.c_str(), key,
                       value);
      return false;
    }
  }
  if (!(charge_ >= 0.0 && charge_ <= 100.0) || !(drain_ >= 0.0) || !(charge_rate_ >= 0.0) ||
      !std::isfinite(pose_.x + pose_.y + pose_.theta + drain_ + charge_rate_)) {
    robot::log_error("SimulatedVehicle[%s]: the initial pose or the battery settings are out of range",
                     name_.c_str());
    return false;
  }
  pose_.theta = normalizeAngle(pose_.theta);
  return true;
}

bool SimulatedVehicle::readActionSettingsLocked(robot::NodeHandle& node) {
  durations_ = builtInDurations();
  YAML::Node durations;
  node.getParam(name_ + "/action_durations", durations, YAML::Node());
  if (durations.IsMap()) {
    for (const auto& entry : durations) {
      double seconds = -1.0;
      // decode reports a value that is no number by its result; as<double> would throw.
      if (!entry.first.IsScalar() || !YAML::convert<double>::decode(entry.second, seconds) ||
          !std::isfinite(seconds) || seconds < 0.0) {
        robot::log_error(
            "SimulatedVehicle[%s]: 'action_durations' holds an entry that is not a duration in seconds",
            name_.c_str());
        return false;
      }
      durations_[entry.first.Scalar()] = seconds;
    }
  }
  addCatalogueActionsLocked(node);
  failing_.clear();
  YAML::Node failing;
  node.getParam(name_ + "/failing_actions", failing, YAML::Node());
  if (failing.IsSequence()) {
    for (const auto& type : failing) {
      if (type.IsScalar()) failing_.insert(type.Scalar());
    }
  }
  return true;
}

void SimulatedVehicle::addCatalogueActionsLocked(robot::NodeHandle& node) {
  std::string key;
  node.getParam(name_ + "/compound_catalogue", key, std::string());
  YAML::Node catalogue;
  if (key.empty() || !node.getParam(key, catalogue, YAML::Node()) || !catalogue.IsMap()) return;
  // Checked before each lookup: yaml-cpp throws on a subscript of a plain value.
  for (const auto& compound : catalogue) {
    if (!compound.second.IsMap() || !compound.second["steps"].IsSequence()) continue;
    for (const auto& step : compound.second["steps"]) {
      if (step.IsMap() && step["action"] && step["action"].IsScalar()) {
        durations_.emplace(step["action"].Scalar(), kCatalogueActionDuration);
      }
    }
  }
}

std::vector<vda5050::AgvAction> SimulatedVehicle::capabilities() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<vda5050::AgvAction> out;
  out.reserve(durations_.size());
  for (const auto& action : builtInActions()) {
    vda5050::AgvAction capability;
    capability.actionType = action.type;
    if (action.instant) capability.actionScopes.push_back("INSTANT");
    if (action.node) capability.actionScopes.push_back("NODE");
    if (action.edge) capability.actionScopes.push_back("EDGE");
    capability.actionParameters = action.parameters;
    // Every action it runs halts in a pause and ends FAILED on a cancel (3.0.0's factsheet says so).
    capability.pauseAllowed = true;
    capability.cancelAllowed = true;
    out.push_back(std::move(capability));
  }
  for (const auto& entry : durations_) {
    if (findBuiltIn(entry.first) != nullptr) continue;
    vda5050::AgvAction capability;
    capability.actionType = entry.first;
    capability.actionScopes = {"NODE"};
    capability.pauseAllowed = true;
    capability.cancelAllowed = true;
    out.push_back(std::move(capability));
  }
  return out;
}

std::vector<vda5050::OptionalParameter> SimulatedVehicle::optionalParameters() const {
  return {{"order.nodes.nodePosition", "REQUIRED", "the vehicle drives to the position of each node"},
          {"order.nodes.nodePosition.theta", "SUPPORTED", "the vehicle turns to it at the node"},
          {"order.edges.maxSpeed", "SUPPORTED", "caps the vehicle's own speed on the edge"}};
}

// The one place a pick puts a load.
std::vector<std::string> SimulatedVehicle::loadPositions() const { return {kLoadPosition}; }

bool SimulatedVehicle::start(vda5050::DriverReportSink& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return true;
  sink_ = &sink;
  last_advance_ = Clock::now();
  outbox_.clear();
  reportPoseLocked();
  queueLocked([velocity = reported_velocity_](vda5050::DriverReportSink& s) { s.velocityChanged(velocity); });
  queueLocked([driving = reported_driving_](vda5050::DriverReportSink& s) { s.drivingChanged(driving); });
  reportBatteryLocked();
  reportLoadsLocked();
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
  if (thread_.joinable()) thread_.join();
}

bool SimulatedVehicle::pause() {
  std::lock_guard<std::mutex> lock(mutex_);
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

bool SimulatedVehicle::startInstantAction(const vda5050::Action& action, std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  const BuiltInAction* built_in = findBuiltIn(action.actionType);
  if (built_in == nullptr || !built_in->instant) {
    reason = "the simulated vehicle has no instant action '" + action.actionType + "'";
    return false;
  }
  double value = 0.0;
  if (action.actionType == "initPosition" &&
      !(readNumber(action, "x", value) && readNumber(action, "y", value) &&
        readNumber(action, "theta", value))) {
    reason = "initPosition needs the numbers x, y and theta";
    return false;
  }
  const Clock::time_point now = Clock::now();
  advanceLocked(now);
  instant_actions_.push_back({action, durations_.at(action.actionType), false, -1});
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
  for (auto* list : {&leg_->edge_actions, &leg_->node_actions}) {
    const auto waiting = std::find_if(list->begin(), list->end(), [&](const Activity& a) {
      return a.retriable && a.action.actionId == action_id;
    });
    if (waiting == list->end()) continue;
    if (again) {
      waiting->retriable = false;
    } else {
      const vda5050::Action action = waiting->action;
      list->erase(waiting);
      reportActionLocked(action, "FAILED", "skipped after a failure");
      failLegLocked(action);
    }
    advanceLocked(now);
    wakeLocked();
    return true;
  }
  return false;
}

void SimulatedVehicle::cancelOrderActions() {
  std::lock_guard<std::mutex> lock(mutex_);
  advanceLocked(Clock::now());
  failLingeringLocked("cancelled");
  wakeLocked();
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
  for (std::size_t i = 1; i < mission->nodes.size(); ++i) {
    if (!mission->nodes[i].hasNodePosition) {
      robot::log_warning(
          "SimulatedVehicle[%s]: refusing mission %lu — node '%s' has no nodePosition to drive to",
          name_.c_str(), mission->id, mission->nodes[i].nodeId.c_str());
      return false;
    }
  }
  for (const auto& action : mission->actions) {
    const BuiltInAction* built_in = findBuiltIn(action.action.actionType);
    const bool allowed = action.place == tavrel::EDGE_ACTION
                             ? built_in != nullptr && built_in->edge
                             : durations_.count(action.action.actionType) != 0;
    if (!allowed) {
      robot::log_warning("SimulatedVehicle[%s]: refusing mission %lu — it cannot run '%s' on %s",
                         name_.c_str(), mission->id, action.action.actionType.c_str(),
                         action.place == tavrel::EDGE_ACTION ? "an edge" : "a node");
      return false;
    }
  }
  advanceLocked(Clock::now());
  if (has_error_) {
    has_error_ = false;
    queueLocked([](vda5050::DriverReportSink& s) { s.errorsChanged({}); });
  }
  leg_ = std::make_unique<Leg>();
  leg_->mission = mission;
  buildLegLocked(*leg_);
  since_pose_report_ = 0.0;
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
      lock.unlock();
      deliver(reports, *sink);
      lock.lock();
      continue;
    }
    const double next = frozenLocked() ? kInfinity : nextEventLocked();
    const auto awake = [this] { return wake_ || !running_; };
    if (std::isfinite(next)) {
      const auto wait = std::chrono::duration<double>(std::min(next / time_scale_, kLongestWait));
      cv_.wait_until(lock, last_advance_ + std::chrono::ceil<Clock::duration>(wait), awake);
    } else {
      cv_.wait(lock, awake);
    }
    ++wake_ups_;
  }
}

void SimulatedVehicle::deliver(const std::vector<Report>& reports, vda5050::DriverReportSink& sink) const {
  for (const auto& report : reports) {
    try {
      report(sink);
    } catch (const std::exception& e) {
      robot::log_error("SimulatedVehicle[%s]: the report sink threw an exception: %s", name_.c_str(),
                       e.what());
    } catch (...) {
      robot::log_error("SimulatedVehicle[%s]: the report sink threw an exception of unknown type",
                       name_.c_str());
    }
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
  if (was_frozen != frozenLocked()) {
    const char* status = frozenLocked() ? "PAUSED" : "RUNNING";
    forEachStarted(*this, [&](const Activity& activity) { reportActionLocked(activity.action, status); });
    // Where it halts first, so that whoever sees driving stop knows the place already.
    reportPoseLocked();
    reportMotionLocked();
  }
  wakeLocked();
}

void SimulatedVehicle::advanceLocked(Clock::time_point now) {
  double dt = frozenLocked() ? 0.0 : std::chrono::duration<double>(now - last_advance_).count() * time_scale_;
  last_advance_ = now;
  while (true) {
    settleLocked();
    if (dt <= kEpsilon) return;
    const double step = std::min(dt, nextEventLocked());
    if (!std::isfinite(step)) return;
    applyLocked(step);
    dt -= step;
  }
}

double SimulatedVehicle::nextEventLocked() const {
  double next = kInfinity;
  if (movingLocked()) {
    const Motion& motion = leg_->motions.front();
    next = std::min({next, motion.duration - motion.elapsed, report_interval_ - since_pose_report_});
  }
  forEachStarted(*this, [&](const Activity& activity) { next = std::min(next, activity.remaining); });
  if (charging_ && charge_ < 100.0 && charge_rate_ > 0.0) {
    next = std::min({next, (100.0 - charge_) / charge_rate_, report_interval_ - since_battery_report_});
  }
  return std::max(next, 0.0);
}

bool SimulatedVehicle::movingLocked() const {
  return !frozenLocked() && leg_ && !leg_->motions.empty() && leg_->motions.front().started &&
         !drivingHeldLocked();
}

bool SimulatedVehicle::drivingHeldLocked() const {
  bool held = std::any_of(instant_actions_.begin(), instant_actions_.end(),
                          [](const Activity& a) { return !allowsDriving(a.action); });
  forEachStarted(*this, [&](const Activity& a) { held = held || !allowsDriving(a.action); });
  return held;
}

bool SimulatedVehicle::mayStartLocked(const vda5050::Action& action, bool instant) const {
  bool running = false;
  bool alone = false;
  forEachStarted(*this, [&](const Activity& a) {
    running = true;
    alone = alone || runsAlone(a.action);
  });
  if (alone) return false;
  if (runsAlone(action)) return !running;
  // A HARD instant action waiting for the running ones to end holds back the order's actions, so that
  // they cannot keep it waiting for ever. Instant actions start in the order they came anyway.
  return instant || std::none_of(instant_actions_.begin(), instant_actions_.end(),
                                 [](const Activity& a) { return !a.started && runsAlone(a.action); });
}

void SimulatedVehicle::applyLocked(double step) {
  if (movingLocked()) {
    Motion& motion = leg_->motions.front();
    motion.elapsed = std::min(motion.duration, motion.elapsed + step);
    const double f = motion.duration > 0.0 ? motion.elapsed / motion.duration : 1.0;
    pose_.x = motion.from.x + (motion.to.x - motion.from.x) * f;
    pose_.y = motion.from.y + (motion.to.y - motion.from.y) * f;
    pose_.theta = normalizeAngle(motion.from.theta + normalizeAngle(motion.to.theta - motion.from.theta) * f);
    charge_ = std::max(0.0, charge_ - drain_ * step);
    since_pose_report_ += step;
    if (since_pose_report_ >= report_interval_ - kEpsilon) {
      since_pose_report_ = 0.0;
      // At its end a motion reports where it stopped anyway when it reaches a node.
      if (motion.elapsed < motion.duration - kEpsilon || motion.node < 0) reportPoseLocked();
      reportBatteryLocked();
    }
  }
  forEachStarted(*this, [&](Activity& activity) { activity.remaining -= step; });
  if (charging_ && charge_ < 100.0) {
    charge_ = std::min(100.0, charge_ + charge_rate_ * step);
    since_battery_report_ += step;
    if (since_battery_report_ >= report_interval_ - kEpsilon || charge_ >= 100.0 - kEpsilon) {
      since_battery_report_ = 0.0;
      if (charge_ >= 100.0 - kEpsilon) charge_ = 100.0;
      reportBatteryLocked();
    }
  }
}

template <class Self, class F>
void SimulatedVehicle::forEachStarted(Self& self, F f) {
  for (auto& activity : self.instant_actions_) {
    if (activity.started) f(activity);
  }
  for (auto& activity : self.lingering_) f(activity);
  if (!self.leg_) return;
  for (auto* list : {&self.leg_->edge_actions, &self.leg_->node_actions}) {
    for (auto& activity : *list) {
      if (activity.started) f(activity);
    }
  }
}

void SimulatedVehicle::settleLocked() {
  if (frozenLocked()) return;
  while (settleInstantActionsLocked() || settleLingeringLocked() || (leg_ && settleLegLocked())) {
  }
  syncDrivingLocked();
}

bool SimulatedVehicle::settleInstantActionsLocked() {
  for (auto it = instant_actions_.begin(); it != instant_actions_.end(); ++it) {
    if (!it->started || it->remaining > kEpsilon) continue;
    const Activity finished = std::move(*it);
    instant_actions_.erase(it);
    finishActivityLocked(finished);
    return true;
  }
  for (auto& activity : instant_actions_) {
    if (activity.started) continue;
    if (!mayStartLocked(activity.action, true)) return false;
    startActivityLocked(activity);
    return true;
  }
  return false;
}

bool SimulatedVehicle::settleLingeringLocked() {
  const auto due = std::find_if(lingering_.begin(), lingering_.end(),
                                [](const Activity& a) { return a.remaining <= kEpsilon; });
  if (due == lingering_.end()) return false;
  // Its leg has ended: a failure is reported (and its error) but fails no leg.
  const Activity finished = std::move(*due);
  lingering_.erase(due);
  finishActivityLocked(finished);
  return true;
}

bool SimulatedVehicle::settleLegLocked() {
  Leg& leg = *leg_;
  for (auto* list : {&leg.edge_actions, &leg.node_actions}) {
    const auto due = std::find_if(list->begin(), list->end(),
                                  [](const Activity& a) { return a.started && a.remaining <= kEpsilon; });
    if (due == list->end()) continue;
    if (failing_.count(due->action.actionType) != 0 && due->action.hasRetriable && due->action.retriable) {
      due->started = false;
      due->retriable = true;
      due->remaining = durations_.at(due->action.actionType);
      reportActionLocked(due->action, "RETRIABLE", "simulated failure");
      return true;
    }
    const Activity finished = std::move(*due);
    list->erase(due);
    if (!finishActivityLocked(finished)) failLegLocked(finished.action);
    return true;
  }
  if (!leg.motions.empty()) {
    Motion& motion = leg.motions.front();
    if (motion.started) {
      if (motion.duration - motion.elapsed > kEpsilon) return false;
      finishMotionLocked();
      return true;
    }
    // Entering an edge triggers its actions (VDA 5050 §6.10.2); the vehicle moves onto it once only
    // actions that allow driving are left of them.
    if (motion.edge >= 0 && startNextLocked(leg.edge_actions, motion.edge)) return true;
    if ((motion.edge >= 0 && holdsVehicle(leg.edge_actions, motion.edge)) || drivingHeldLocked())
      return false;
    startMotionLocked(motion);
    return true;
  }
  if (startNextLocked(leg.node_actions, -1)) return true;
  if (holdsVehicle(leg.node_actions, -1)) return false;
  // Only NONE actions still run: the vehicle may go on, and they with it.
  for (auto& activity : leg.node_actions) lingering_.push_back(std::move(activity));
  leg.node_actions.clear();
  finishLegLocked(vda5050::LegOutcome::DONE, "");
  return true;
}

bool SimulatedVehicle::startNextLocked(std::vector<Activity>& list, int edge) {
  for (auto& activity : list) {
    if (activity.edge != edge || activity.started) continue;
    if (activity.retriable || !mayStartLocked(activity.action, false)) return false;
    startActivityLocked(activity);
    return true;
  }
  return false;
}

bool SimulatedVehicle::holdsVehicle(const std::vector<Activity>& list, int edge) {
  return std::any_of(list.begin(), list.end(), [edge](const Activity& a) {
    return a.edge == edge && (!a.started || !allowsDriving(a.action));
  });
}

void SimulatedVehicle::startMotionLocked(Motion& motion) {
  motion.started = true;
  motion.from = pose_;
  if (motion.turn) {
    motion.to.x = pose_.x;
    motion.to.y = pose_.y;
    const double angle = normalizeAngle(motion.to.theta - pose_.theta);
    motion.duration = std::abs(angle) / rotation_speed_;
    motion.omega = angle < 0.0 ? -rotation_speed_ : rotation_speed_;
  } else {
    motion.to.theta = pose_.theta;
    motion.duration = std::hypot(motion.to.x - pose_.x, motion.to.y - pose_.y) / std::abs(motion.vx);
  }
  // A motion that takes no time ends at once and moves nothing.
  if (motion.duration > kEpsilon) reportMotionLocked();
}

void SimulatedVehicle::finishMotionLocked() {
  const Motion motion = leg_->motions.front();
  leg_->motions.pop_front();
  pose_ = motion.to;
  if (motion.edge >= 0 && motion.node >= 0) {
    // Reaching the end node leaves the edge: what still runs on it finishes now (VDA 5050 §6.10.2).
    auto& edge_actions = leg_->edge_actions;
    for (auto it = edge_actions.begin(); it != edge_actions.end();) {
      if (it->edge != motion.edge) {
        ++it;
        continue;
      }
      const Activity activity = *it;
      it = edge_actions.erase(it);
      if (!finishActivityLocked(activity)) {
        failLegLocked(activity.action);
        return;
      }
    }
  }
  if (motion.node >= 0) {
    const auto& node = leg_->mission->nodes[motion.node];
    reportPoseLocked();
    queueLocked([id = leg_->mission->id, node_id = node.nodeId, sequence = node.sequenceId](
                    vda5050::DriverReportSink& s) { s.nodeReached(id, node_id, sequence); });
  }
  if (leg_->motions.empty()) reportMotionLocked();
}

void SimulatedVehicle::startActivityLocked(Activity& activity) {
  syncDrivingLocked();
  activity.started = true;
  reportActionLocked(activity.action, "RUNNING");
}

bool SimulatedVehicle::finishActivityLocked(const Activity& activity) {
  const vda5050::Action& action = activity.action;
  if (failing_.count(action.actionType) != 0) {
    reportActionLocked(action, "FAILED", "simulated failure");
    vda5050::Error error;
    error.errorType = "actionFailed";
    error.errorReferences = {{"actionId", action.actionId}, {"actionType", action.actionType}};
    error.errorDescription = "'" + action.actionType + "' failed, as the simulation was told to";
    error.errorLevel = "WARNING";
    has_error_ = true;
    queueLocked([error](vda5050::DriverReportSink& s) { s.errorsChanged({error}); });
    return false;
  }
  applyEffectLocked(action);
  reportActionLocked(action, "FINISHED");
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
    reportPoseLocked();
  }
}

void SimulatedVehicle::failLegLocked(const vda5050::Action& action) {
  finishLegLocked(vda5050::LegOutcome::FAILED,
                  "action '" + action.actionId + "' (" + action.actionType + ") failed");
}

void SimulatedVehicle::finishLegLocked(vda5050::LegOutcome outcome, const std::string& reason) {
  if (outcome != vda5050::LegOutcome::DONE) {
    const std::string why = outcome == vda5050::LegOutcome::CANCELLED ? "cancelled" : "the leg failed";
    for (const auto* list : {&leg_->edge_actions, &leg_->node_actions}) {
      for (const auto& activity : *list) {
        if (activity.started) reportActionLocked(activity.action, "FAILED", why);
      }
    }
    // A cancel drops the rest of the order, the actions earlier legs left running with it.
    if (outcome == vda5050::LegOutcome::CANCELLED) failLingeringLocked(why);
  }
  const std::uint64_t id = leg_->mission->id;
  leg_.reset();
  // Where it stands first, so that whoever sees driving stop knows the place already.
  reportPoseLocked();
  reportMotionLocked();
  reportBatteryLocked();
  queueLocked([id, outcome, reason](vda5050::DriverReportSink& s) { s.legEnded(id, outcome, reason); });
}

void SimulatedVehicle::failLingeringLocked(const std::string& why) {
  for (const auto& activity : lingering_) reportActionLocked(activity.action, "FAILED", why);
  lingering_.clear();
}

void SimulatedVehicle::buildLegLocked(Leg& leg) const {
  const tavrel::Mission& mission = *leg.mission;
  Pose at = pose_;
  for (std::size_t i = 1; i < mission.nodes.size(); ++i) {
    const int edge = i - 1 < mission.edges.size() ? static_cast<int>(i - 1) : -1;
    double speed = speed_;
    if (edge >= 0 && mission.edges[edge].hasMaxSpeed && mission.edges[edge].maxSpeed > 0.0) {
      speed = std::min(speed, mission.edges[edge].maxSpeed);
    }
    // A node with a theta counts as reached once the vehicle has turned to it there.
    const auto& position = mission.nodes[i].nodePosition;
    const int node = static_cast<int>(i);
    addDrive(leg, at, position.x, position.y, speed, edge, position.hasTheta ? -1 : node);
    if (position.hasTheta) addTurn(leg, at, position.theta, edge, node);
  }
  if (mission.nodes.empty() && mission.has_goal) {
    if (std::isnan(mission.distance)) {
      addDrive(leg, at, mission.goal.pose.position.x, mission.goal.pose.position.y, speed_, -1, -1);
    } else if (mission.profile == "rotate") {
      addTurn(leg, at, at.theta + mission.distance, -1, -1);
    } else {
      // A straight move by a signed distance along the current heading; negative drives backwards.
      Motion drive;
      drive.to = {at.x + mission.distance * std::cos(at.theta), at.y + mission.distance * std::sin(at.theta),
                  at.theta};
      drive.vx = mission.distance < 0.0 ? -speed_ : speed_;
      leg.motions.push_back(drive);
    }
  }

  for (const auto& action : mission.actions) {
    Activity activity{action.action, durations_.at(action.action.actionType), false, -1};
    if (action.place == tavrel::EDGE_ACTION) {
      for (std::size_t j = 0;
           j + 1 < std::max<std::size_t>(mission.nodes.size(), 1) && j < mission.edges.size(); ++j) {
        if (static_cast<std::int32_t>(mission.edges[j].sequenceId) == action.sequence)
          activity.edge = static_cast<int>(j);
      }
    }
    if (activity.edge >= 0) {
      leg.edge_actions.push_back(activity);
    } else {
      leg.node_actions.push_back(activity);
    }
  }
}

void SimulatedVehicle::addTurn(Leg& leg, Pose& at, double theta, int edge, int node) const {
  // A turn that ends at a node is kept even when it is none, so that the node is reported.
  if (node < 0 && std::abs(normalizeAngle(theta - at.theta)) <= kEpsilon) return;
  Motion turn;
  turn.to = {at.x, at.y, normalizeAngle(theta)};
  turn.turn = true;
  turn.edge = edge;
  turn.node = node;
  leg.motions.push_back(turn);
  at.theta = turn.to.theta;
}

void SimulatedVehicle::addDrive(Leg& leg, Pose& at, double x, double y, double speed, int edge,
                                int node) const {
  if (std::hypot(x - at.x, y - at.y) > kEpsilon) addTurn(leg, at, std::atan2(y - at.y, x - at.x), edge, -1);
  Motion drive;
  drive.to = {x, y, at.theta};
  drive.vx = speed;
  drive.edge = edge;
  drive.node = node;
  leg.motions.push_back(drive);
  at.x = x;
  at.y = y;
}

void SimulatedVehicle::reportActionLocked(const vda5050::Action& action, const char* status,
                                          const std::string& result) {
  vda5050::ActionState state;
  state.actionId = action.actionId;
  state.actionType = action.actionType;
  state.actionDescription = action.actionDescription;
  state.actionStatus = status;
  state.resultDescription = result;
  queueLocked([state = std::move(state)](vda5050::DriverReportSink& s) { s.actionChanged(state); });
}

void SimulatedVehicle::reportMotionLocked() {
  vda5050::Velocity velocity;
  if (movingLocked()) {
    const Motion& motion = leg_->motions.front();
    velocity.vx = motion.turn ? 0.0 : motion.vx;
    velocity.omega = motion.turn ? motion.omega : 0.0;
  }
  const bool driving = movingLocked();
  if (driving != reported_driving_) {
    reported_driving_ = driving;
    queueLocked([driving](vda5050::DriverReportSink& s) { s.drivingChanged(driving); });
  }
  if (velocity.vx != reported_velocity_.vx || velocity.omega != reported_velocity_.omega) {
    reported_velocity_ = velocity;
    queueLocked([velocity](vda5050::DriverReportSink& s) { s.velocityChanged(velocity); });
  }
}

void SimulatedVehicle::syncDrivingLocked() {
  if (movingLocked() == reported_driving_) return;
  if (reported_driving_) reportPoseLocked();
  reportMotionLocked();
}

void SimulatedVehicle::reportSafetyLocked(const char* e_stop) {
  vda5050::SafetyState safety;
  safety.eStop = e_stop;
  queueLocked([safety = std::move(safety)](vda5050::DriverReportSink& s) { s.safetyChanged(safety); });
}

void SimulatedVehicle::reportPoseLocked() {
  vda5050::AgvPosition position;
  position.x = pose_.x;
  position.y = pose_.y;
  position.theta = pose_.theta;
  position.mapId = map_id_;
  position.positionInitialized = true;
  position.localizationScore = 1.0;
  queueLocked(
      [position = std::move(position)](vda5050::DriverReportSink& s) { s.positionChanged(position); });
  reportPathsLocked();
}

// From where the vehicle stands along the rest of its leg, in the straight lines it drives: the whole leg
// as a NURBS of degree 1, and the way to its next node with the times of arrival; none without a leg.
void SimulatedVehicle::reportPathsLocked() {
  std::optional<vda5050::PlannedPath> planned;
  std::optional<vda5050::IntermediatePath> intermediate;
  if (leg_ && !leg_->motions.empty()) {
    planned.emplace();
    intermediate.emplace();
    auto& points = planned->trajectory.controlPoints;
    points.push_back({pose_.x, pose_.y, 1.0});
    const auto now = std::chrono::system_clock::now();
    intermediate->polyline.push_back({pose_.x, pose_.y, pose_.theta, timestamp(now)});
    double ahead = 0.0;  // simulated seconds until the end of the motion
    bool next_node_reached = false;
    for (const Motion& motion : leg_->motions) {
      ahead += motion.duration - motion.elapsed;
      if (!motion.turn) points.push_back({motion.to.x, motion.to.y, 1.0});
      if (!next_node_reached) {
        const auto eta = now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(ahead / time_scale_));
        intermediate->polyline.push_back({motion.to.x, motion.to.y, motion.to.theta, timestamp(eta)});
      }
      if (motion.node < 0) continue;
      planned->traversedNodes.push_back(leg_->mission->nodes[motion.node].nodeId);
      next_node_reached = true;
    }
    if (points.size() < 2) points.push_back(points.front());
    auto& knots = planned->trajectory.knotVector;
    planned->trajectory.degree = 1;
    knots = {0.0, 0.0};
    for (std::size_t i = 1; i + 1 < points.size(); ++i)
      knots.push_back(static_cast<double>(i) / (points.size() - 1));
    knots.insert(knots.end(), {1.0, 1.0});
  }
  queueLocked(
      [planned, intermediate](vda5050::DriverReportSink& s) { s.pathsChanged(planned, intermediate); });
}

void SimulatedVehicle::reportBatteryLocked() {
  vda5050::BatteryState battery;
  battery.batteryCharge = charge_;
  battery.charging = charging_;
  queueLocked([battery](vda5050::DriverReportSink& s) { s.batteryChanged(battery); });
}

void SimulatedVehicle::reportLoadsLocked() {
  queueLocked([loads = loads_](vda5050::DriverReportSink& s) { s.loadsChanged(loads); });
}

void SimulatedVehicle::queueLocked(Report report) { outbox_.push_back(std::move(report)); }

}  // namespace tavrel::drivers

BOOST_DLL_ALIAS(tavrel::drivers::SimulatedVehicle::create, SimulatedVehicle)
