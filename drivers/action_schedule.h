#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/vda5050/records.h"

namespace tavrel::drivers {

// A waitForTrigger whose triggerType (an array of strings, or one string) names FLEET_CONTROL: it waits for
// the instant action trigger rather than for its duration (VDA 5050 3.0.0 §6.2.3.1).
bool waitsForFleetTrigger(const vda5050::Action& action);

// An action being run or waiting, in simulated seconds.
struct Activity {
  vda5050::Action action;
  double remaining = 0.0;
  bool started = false;
  int edge = -1;           // index into the mission's edges for an edge action
  std::string zone_id;     // of an ACTION zone's action, reported in zoneActionStates
  bool during = false;     // one of its duringActions, which end where the zone is left
  bool retriable = false;  // failed, RETRIABLE: waits for retry or skipRetry, holding what follows
};

// The actions the simulated vehicle runs or holds back, and when each may start by its blockingType
// (VDA 5050 §6.12; 3.0.0 §6.2.2): NONE beside any other and while driving, SINGLE alone while driving,
// SOFT beside any but a HARD one with the vehicle standing, HARD alone with the vehicle standing; one that
// has to wait holds back those behind it.
// The simulated vehicle owns one under its lock, asks it what may start and what has ended, and does the
// starting, the effects and the reporting itself.
struct ActionSchedule {
  std::vector<Activity> instant;    // instant actions, running or waiting
  std::vector<Activity> lingering;  // NONE and SINGLE ones of a node or a zone, running or waiting their
                                    // turn after their leg ended
  std::vector<Activity> edge;       // of the running leg's edges
  std::vector<Activity> node;       // of the running leg's last node, started once the motions are done
  std::vector<Activity> zone;       // of the ACTION zones the running leg enters and leaves

  // Calls f on every action that runs now.
  template <class F>
  void forEachStarted(F f) {
    forEach(*this, f);
  }
  template <class F>
  void forEachStarted(F f) const {
    forEach(*this, f);
  }

  // An action that forbids driving runs, or waits as an instant action: the vehicle stands.
  bool drivingHeld() const;
  // Whether `action` may start beside those running now.
  bool mayStart(const vda5050::Action& action, bool is_instant) const;
  // The first action of `list` on `edge` (-1: a node's) that has not started, if it may start now.
  Activity* nextToStart(std::vector<Activity>& list, int on_edge, bool is_instant = false) const;
  // An action of `list` on `edge` is left that forbids driving, running or still to start.
  static bool holdsVehicle(const std::vector<Activity>& list, int on_edge);
  // An action of a node's or zones' `list` forbids driving, running or still to start: a SOFT or HARD one
  // (VDA 5050 3.0.0 §6.2.2; NONE and SINGLE ones that wait their turn let the vehicle drive on), or one
  // waiting in RETRIABLE.
  static bool forbidsDriving(const std::vector<Activity>& list);

  // Simulated seconds until the next running action ends; infinite when none runs.
  double nextEnd() const;
  void elapse(double step);
  // The first running action of `list` whose time is up, or its end.
  static std::vector<Activity>::iterator firstEnded(std::vector<Activity>& list);
  // Takes out the first running action of `list` whose time is up.
  static std::optional<Activity> takeEnded(std::vector<Activity>& list);
  // Ends every running waitForTrigger that waits for fleet control's trigger; how many it ended.
  int releaseFleetTriggers();
  // Takes out every action of the edge, which the vehicle leaves.
  std::vector<Activity> takeEdge(int on_edge);
  // The order action with this actionId waiting in RETRIABLE: may start again (false: none waits), or is
  // taken out.
  bool retry(const std::string& action_id);
  std::optional<Activity> takeRetriable(const std::string& action_id);

 private:
  // Where the order action with this actionId waits in RETRIABLE; nothing when none does.
  std::optional<std::pair<std::vector<Activity>*, std::vector<Activity>::iterator>> findRetriable(
      const std::string& action_id);

  template <class Self, class F>
  static void forEach(Self& self, F f) {
    for (auto& activity : self.instant) {
      if (activity.started) f(activity);
    }
    for (auto* list : {&self.lingering, &self.edge, &self.node, &self.zone}) {
      for (auto& activity : *list) {
        if (activity.started) f(activity);
      }
    }
  }
};

}  // namespace tavrel::drivers
