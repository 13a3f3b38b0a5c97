#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "action_schedule.h"
#include "leg_plan.h"
#include "release_gate.h"
#include "simulated_vehicle_settings.h"
#include "tavrel/vda5050/vehicle_driver.h"
#include "zone_guard.h"

namespace tavrel::drivers {

// A vehicle without hardware, for tests and the demo: drives each leg node by node in straight lines
// (turning in place first, no faster than the edge's maxRotationSpeed), forwards or as the edge's
// orientation says backwards, at the edge's maxSpeed capped by its own speed, runs actions for per-type
// durations, drains and charges its battery, and reports all of it. `time_scale` makes it run faster
// than real time. One thread of its own waits for the next event time; idle, it never wakes up.
// Paused, or with its emergency stop pressed, its whole world halts: driving, actions and charging.
//
// Actions run as their blockingType says (VDA 5050 §6.12; 3.0.0 §6.2.2), those of a node or an edge in
// their order: NONE ones beside any other and while driving, SINGLE ones alone while driving, SOFT ones
// beside any but a HARD one with the vehicle standing, a HARD one alone with the vehicle standing; an
// action that has to wait holds back those behind it. Once only NONE and SINGLE actions are left of a node
// (running, or waiting their turn), its leg ends and they run on: the vehicle may drive on.
// Instant actions obey the same rules; one that forbids driving stops the vehicle where it is.
// A waitForTrigger whose triggerType names FLEET_CONTROL runs until the instant action trigger, which
// releases every such one running (and fails when none runs); one of other types runs its duration.
//
// Parameters under the instance name: time_scale, speed (m/s), rotation_speed (rad/s),
// report_interval (simulated s between pose reports while moving), initial_pose {x, y, theta, map_id},
// battery {charge (%), drain (% per s moving), charge_rate (% per s charging), capacity (Ah: the rates as
// a batteryCurrent; the range is what the charge lasts at full speed)}, action_durations
// {actionType: s} (added to and overriding the built-in ones), compound_catalogue (the parameter key
// of the order source's compound_actions, whose action steps it can then run), failing_actions
// [actionType...] (they fail after their duration), footprint {length, width} (m, its outline for zones and
// the factsheet), zone_answer_timeout (real s it waits for a first answer to a zone or corridor request),
// operating_mode (its mode at start, named as VDA 5050 3.0.0 names it, reported; unset: it reports none until
// setOperatingMode, and drives as in AUTOMATIC).
//
// Zones (VDA 5050 §6.4) of the map it is on: it plans no leg that would touch a BLOCKED zone (refused,
// NODE_UNREACHABLE), stops with BLOCKED_ZONE_VIOLATION where it finds itself inside one (put there by
// initPosition or by a zone set enabled around it), drives no faster than the lowest SPEED_LIMIT its
// outline is in, and asks before it enters a RELEASE zone or drives an edge whose corridor needs a
// release (see ReleaseGate). A release lost inside under EVACUATE has it leave the zone: along its path
// when the rest of its leg leaves the zone, else back along the way it came in, as far as where its
// outline entered; a leg it was driving is then planned again from there, asking for the zone anew.
// Clearing the order (a cancel) withdraws every request and ends an evacuation where the vehicle is.
class SimulatedVehicle : public vda5050::VehicleDriver {
 public:
  SimulatedVehicle() = default;
  ~SimulatedVehicle() override;
  SimulatedVehicle(const SimulatedVehicle&) = delete;
  SimulatedVehicle& operator=(const SimulatedVehicle&) = delete;

  static std::shared_ptr<vda5050::VehicleDriver> create();

  bool configure(const std::string& name, robot::NodeHandle& node) override;
  std::vector<vda5050::AgvAction> capabilities() const override;
  std::vector<vda5050::OptionalParameter> optionalParameters() const override;
  std::vector<std::string> loadPositions() const override;
  std::optional<vda5050::Outline> outline() const override;
  std::vector<std::string> supportedZones() const override;
  void setZones(const vda5050::ZoneSet& zoneSet) override;
  void respond(const vda5050::Responses& responses) override;
  bool start(vda5050::DriverReportSink& sink) override;
  void stop() override;
  bool pause() override;
  bool resume() override;
  bool startInstantAction(const vda5050::Action& action, std::string& reason) override;
  void cancelOrderActions() override;
  bool retryAction(const std::string& action_id, bool again) override;
  bool dispatch(const std::shared_ptr<const tavrel::Mission>& mission) override;
  void cancelActive(std::uint64_t mission_id) override;

  // The vehicle's emergency stop button, for tests and operators: pressed, everything halts where it
  // is until it is released.
  void pressEmergencyStop();
  void releaseEmergencyStop();
  // The vehicle's mode switch, for tests and operators. Outside AUTOMATIC and SEMIAUTOMATIC nobody drives
  // it: its whole world halts as in a pause, and it gives up its zone and corridor requests, asking anew
  // once it is back under the fleet controller (VDA 5050 3.0.0 Table 11).
  void setOperatingMode(vda5050::OperatingMode mode);

  // How often the vehicle's thread has woken up since start.
  std::uint64_t wakeUps() const { return wake_ups_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  using Report = std::function<void(vda5050::DriverReportSink&)>;

  struct Leg {
    std::shared_ptr<const tavrel::Mission> mission;
    std::deque<Motion> motions;
  };

  void spin();
  void deliver(const std::vector<Report>& reports, vda5050::DriverReportSink& sink) const;
  void wakeLocked();
  void setFrozenLocked(bool paused, bool emergency_stop);
  // Reports the actions' halt or their going on once the vehicle froze or thawed.
  void reportFreezeLocked(bool was_frozen);
  bool frozenLocked() const { return paused_ || emergency_stop_ || !fleetInControlLocked(); }
  bool fleetInControlLocked() const {
    return mode_ == vda5050::OperatingMode::AUTOMATIC || mode_ == vda5050::OperatingMode::SEMIAUTOMATIC;
  }
  bool movingLocked() const;

  // Moves the simulated world to `now`: time passes in steps from one event to the next, and each
  // event queues its reports.
  void advanceLocked(Clock::time_point now);
  // Simulated seconds to the next event; infinite when nothing is timed.
  double nextEventLocked() const;
  void applyLocked(double step);
  // Takes every transition that is due without time passing.
  void settleLocked();
  // Each takes one transition that is due and tells whether it took one.
  bool settleInstantActionsLocked();
  bool settleLingeringLocked();
  bool settleLegLocked();
  // Starts the first action of `list` on `edge` (-1: a node's) that has not started, if it may; one
  // that has to wait holds back those behind it.
  bool startNextLocked(std::vector<Activity>& list, int edge);
  bool holdRetriableLocked(std::vector<Activity>& list);
  void startMotionLocked(Motion& motion);
  double rotationSpeedLocked(const Motion& motion) const;
  void finishMotionLocked();
  void startActivityLocked(Activity& activity);
  // Ends an action with its effect; false when it failed.
  bool finishActivityLocked(const Activity& activity);
  void applyEffectLocked(const vda5050::Action& action);
  void failLegLocked(const vda5050::Action& action);
  void failLingeringLocked(const std::string& why);
  void finishLegLocked(vda5050::LegOutcome outcome, const std::string& reason);
  void scheduleActionsLocked(const tavrel::Mission& mission);
  // Applies the zones of the map it is on: stops it where it stands inside a BLOCKED one, and plans the
  // rest of a running leg again.
  void applyZonesLocked();
  // The zones changed under a leg: the rest of it is planned again from where the vehicle is, so that they
  // hold from now on; a leg whose way on a BLOCKED zone now bars ends here, its node unreachable.
  void replanLegLocked();
  // Logs ("refusing" or "stopping" the mission) and reports NODE_UNREACHABLE for a BLOCKED zone ahead.
  void reportBlockedAheadLocked(const char* doing, std::uint64_t mission_id, const std::string& zone_id,
                                const std::string& node_id);
  // Before a motion that enters RELEASE zones: false while it waits for access, and when access was
  // refused (the leg then failed).
  bool mayEnterLocked(Motion& motion);
  // Before the first motion of edge `edge`: asks for its corridor if it needs a release.
  void askForCorridorLocked(int edge);
  // The motion under way or next: backing out of a zone, else the leg's.
  Motion* activeMotionLocked();
  const Motion* activeMotionLocked() const;
  // Evacuates the zones whose release was lost under EVACUATE since the last look; true when one began.
  bool evacuateDueLocked();
  void evacuateLocked(const std::string& zone);
  // One step of backing out of the zone being evacuated; false when none is due.
  bool settleEvacuationLocked();
  // The evacuation ends: `left` when the vehicle is out of the zone, else it was stopped where it is.
  void endEvacuationLocked(bool left);
  // The actions of the ACTION zones among `zones`: entry and during ones on entering, exit ones on
  // leaving (which ends the during ones first).
  void queueZoneActionsLocked(const std::vector<std::string>& zones, bool entering);
  // Reports the vehicle's own errors with those of lost releases.
  void reportErrorsLocked();
  // Reports the zone requests and the errors of lost releases where they changed.
  void syncGateLocked();
  void reportErrorLocked(const char* type, const std::vector<vda5050::ErrorReference>& references,
                         const std::string& description);

  void reportActionLocked(const Activity& activity, const char* status, const std::string& result = "");
  void reportMotionLocked();
  // Reports a halt or a start that the running actions caused, a halt with the place first.
  void syncDrivingLocked();
  void reportSafetyLocked(const char* e_stop);
  void reportOperatingModeLocked();
  void reportPoseLocked();
  void reportPathsLocked();
  void reportBatteryLocked();
  void reportLoadsLocked();
  void queueLocked(Report report);

  std::string name_;
  SimulatedVehicleSettings settings_;
  std::string map_id_ = "map";

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> wake_ups_{0};
  bool wake_ = false;
  vda5050::DriverReportSink* sink_ = nullptr;
  std::vector<Report> outbox_;
  Clock::time_point last_advance_;

  // The simulated world.
  Pose pose_;
  double charge_ = 100.0;
  bool charging_ = false;
  std::vector<vda5050::Load> loads_;
  bool paused_ = false;
  bool emergency_stop_ = false;
  vda5050::OperatingMode mode_ = vda5050::OperatingMode::AUTOMATIC;
  std::unique_ptr<Leg> leg_;
  ActionSchedule actions_;
  double since_pose_report_ = 0.0;
  double since_battery_report_ = 0.0;
  bool reported_driving_ = false;
  vda5050::Velocity reported_velocity_;
  std::vector<vda5050::Error> own_errors_;
  std::map<std::string, vda5050::ZoneSet> zone_sets_by_map_;
  ReleaseGate release_gate_{10.0};
  std::vector<vda5050::ZoneRequest> reported_zone_requests_;
  std::vector<vda5050::EdgeRequest> reported_edge_requests_;
  std::vector<vda5050::Error> reported_gate_errors_;
  std::uint64_t zone_actions_queued_ = 0;      // numbers the zone actions' actionIds
  std::set<std::string> action_zones_inside_;  // ACTION zones whose entry actions ran, until it leaves
  std::string evacuating_;                     // the RELEASE zone it backs out of, if any
  std::optional<Motion> step_back_;            // the motion backing out of it now
  ZoneGuard zone_guard_;
  std::string blocked_violation_;  // the BLOCKED zone it stands in, if any
};

}  // namespace tavrel::drivers
