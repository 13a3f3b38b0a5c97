/*
 * Decides which actions may run side by side, whether the vehicle may drive meanwhile, and which
 * actions are over. Activities sit in the lists instant, edge and node, and blockingType settles
 * how they share time. nextToStart picks a candidate without marking it started; nextEnd gives the
 * time to the earliest end, elapse uses time up, and takeEnded then hands out what is finished. An
 * activity marked retriable stays in its list, blocking later ones, until retry or takeRetriable.
 */
#include "action_schedule.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>
#include <limits>

namespace tavrel::drivers {
namespace {

// Simulated seconds below which a remaining time counts as used up.
constexpr double kEpsilon = 1e-9;

// SINGLE (3.0.0) drives on, but runs alone; a blockingType of no known value counts as the strictest.
bool allowsDriving(const vda5050::Action& action) {
  return action.blockingType == "NONE" || action.blockingType == "SINGLE";
}
// SOFT is the reverse of SINGLE: it stops the vehicle but may overlap other actions.
bool runsAlone(const vda5050::Action& action) {
  return action.blockingType != "NONE" && action.blockingType != "SOFT";
}

constexpr const char* kFleetTrigger = "FLEET_CONTROL";

// The JSON text of an array is YAML too; anything else names no trigger type.
bool listsFleetTrigger(const std::string& json) {
  // Text that does not parse makes YAML::Load throw, which here counts as not listing the trigger.
  try {
    const YAML::Node types = YAML::Load(json);
    if (!types.IsSequence()) return false;
    for (const auto& type : types) {
      if (type.IsScalar() && type.Scalar() == kFleetTrigger) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace

bool waitsForFleetTrigger(const vda5050::Action& action) {
  if (action.actionType != "waitForTrigger") return false;
  for (const auto& parameter : action.actionParameters) {
    if (parameter.key != "triggerType") continue;
    // The first triggerType parameter decides and later duplicates are ignored. As JSON,
    // ["FLEET_CONTROL"] matches; a plain value must equal the name exactly.
    return parameter.valueIsJson ? listsFleetTrigger(parameter.value) : parameter.value == kFleetTrigger;
  }
  return false;
}

int ActionSchedule::releaseFleetTriggers() {
  int released = 0;
  forEachStarted([&](Activity& activity) {
    if (!waitsForFleetTrigger(activity.action)) return;
    // Nothing is removed here: with no time left, the activity is due at the next takeEnded.
    activity.remaining = 0.0;
    ++released;
  });
  return released;
}

bool ActionSchedule::drivingHeld() const {
  // Instant actions hold driving even before they start, so the vehicle comes to a stop for them.
  bool held =
      std::any_of(instant.begin(), instant.end(), [](const Activity& a) { return !allowsDriving(a.action); });
  forEachStarted([&](const Activity& a) { held = held || !allowsDriving(a.action); });
  return held;
}

// With a SOFT action running, a HARD one must wait but a NONE one may join; with a HARD or SINGLE
// one running, nothing may start.
bool ActionSchedule::mayStart(const vda5050::Action& action, bool is_instant) const {
  bool running = false;
  bool alone = false;
  forEachStarted([&](const Activity& a) {
    running = true;
    alone = alone || runsAlone(a.action);
  });
  if (alone) return false;
  if (runsAlone(action)) return !running;
  // A HARD instant action waiting for the running ones to end holds back the order's actions, so that
  // they cannot keep it waiting for ever. Instant actions start in the order they came anyway.
  return is_instant || std::none_of(instant.begin(), instant.end(),
                                    [](const Activity& a) { return !a.started && runsAlone(a.action); });
}

// Only the first unstarted activity of on_edge is considered. If it is retriable or may not start,
// the result is null rather than a later one, which keeps the order. The pointer lasts only until
// the list changes.
Activity* ActionSchedule::nextToStart(std::vector<Activity>& list, int on_edge, bool is_instant) const {
  for (auto& activity : list) {
    if (activity.edge != on_edge || activity.started) continue;
    return !activity.retriable && mayStart(activity.action, is_instant) ? &activity : nullptr;
  }
  return nullptr;
}

// Unlike forbidsDriving, an unstarted activity of this edge holds the vehicle even when its type
// is NONE.
bool ActionSchedule::holdsVehicle(const std::vector<Activity>& list, int on_edge) {
  return std::any_of(list.begin(), list.end(), [on_edge](const Activity& a) {
    return a.edge == on_edge && (!a.started || !allowsDriving(a.action));
  });
}

bool ActionSchedule::forbidsDriving(const std::vector<Activity>& list) {
  // One waiting in RETRIABLE holds the vehicle until retry or skipRetry.
  return std::any_of(list.begin(), list.end(),
                     [](const Activity& a) { return a.retriable || !allowsDriving(a.action); });
}

// Infinity when nothing is started, so callers must bound the step themselves.
double ActionSchedule::nextEnd() const {
  double next = std::numeric_limits<double>::infinity();
  forEachStarted([&](const Activity& activity) { next = std::min(next, activity.remaining); });
  return next;
}

void ActionSchedule::elapse(double step) {
  forEachStarted([&](Activity& activity) { activity.remaining -= step; });
}

// The tolerance absorbs rounding: taking 0.1 from 1.0 ten times leaves about 1e-16, not zero.
std::vector<Activity>::iterator ActionSchedule::firstEnded(std::vector<Activity>& list) {
  return std::find_if(list.begin(), list.end(),
                      [](const Activity& a) { return a.started && a.remaining <= kEpsilon; });
}

// Takes one activity per call, in list order rather than by end time; repeat until it returns
// nothing.
std::optional<Activity> ActionSchedule::takeEnded(std::vector<Activity>& list) {
  const auto due = firstEnded(list);
  if (due == list.end()) return std::nullopt;
  Activity ended = std::move(*due);
  list.erase(due);
  return ended;
}

// Removes started and unstarted activities alike, keeping their order.
std::vector<Activity> ActionSchedule::takeEdge(int on_edge) {
  std::vector<Activity> out;
  for (auto it = edge.begin(); it != edge.end();) {
    if (it->edge != on_edge) {
      ++it;
      continue;
    }
    out.push_back(std::move(*it));
    it = edge.erase(it);
  }
  return out;
}

bool ActionSchedule::retry(const std::string& action_id) {
  const auto found = findRetriable(action_id);
  if (!found) return false;
  // The activity keeps its place, so it comes before later ones of its edge.
  found->second->retriable = false;
  return true;
}

std::optional<Activity> ActionSchedule::takeRetriable(const std::string& action_id) {
  const auto found = findRetriable(action_id);
  if (!found) return std::nullopt;
  Activity taken = std::move(*found->second);
  found->first->erase(found->second);
  return taken;
}

std::optional<std::pair<std::vector<Activity>*, std::vector<Activity>::iterator>>
ActionSchedule::findRetriable(const std::string& action_id) {
  // Instant actions are not searched. The iterator returned is valid only until its list changes.
  for (auto* list : {&edge, &node}) {
    const auto waiting = std::find_if(list->begin(), list->end(), [&](const Activity& a) {
      return a.retriable && a.action.actionId == action_id;
    });
    if (waiting != list->end()) return std::make_pair(list, waiting);
  }
  return std::nullopt;
}

}  // namespace tavrel::drivers
