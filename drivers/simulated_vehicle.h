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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavrel/vda5050/vehicle_driver.h"

namespace tavrel::drivers {

// A vehicle without hardware, for tests and the demo: drives each leg node by node in straight lines
// (turning in place first) at the edge's maxSpeed capped by its own speed, runs actions for per-type
// durations, drains and charges its battery, and reports all of it. `time_scale` makes it run faster
// than real time. One thread of its own waits for the next event time; idle, it never wakes up.
// Paused, or with its emergency stop pressed, its whole world halts: driving, actions and charging.
//
// Actions run as their blockingType says (VDA 5050 §6.12), those of a node or an edge in their order:
// NONE ones beside any other and while driving, SOFT ones beside any but a HARD one with the vehicle
// standing, a HARD one alone with the vehicle standing; an action that has to wait holds back those
// behind it. A node's trailing NONE actions outlive their leg: it ends once the vehicle may drive on.
// Instant actions obey the same rules; one that forbids driving stops the vehicle where it is.
//
// Parameters under the instance name: time_scale, speed (m/s), rotation_speed (rad/s),
// report_interval (simulated s between pose reports while moving), initial_pose {x, y, theta, map_id},
// battery {charge (%), drain (% per s moving), charge_rate (% per s charging)}, action_durations
// {actionType: s} (added to and overriding the built-in ones), compound_catalogue (the parameter key
// of the order source's compound_actions, whose action steps it can then run), failing_actions
// [actionType...] (they fail after their duration).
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

  // How often the vehicle's thread has woken up since start.
  std::uint64_t wakeUps() const { return wake_ups_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  using Report = std::function<void(vda5050::DriverReportSink&)>;

  struct Pose {
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
  };

  // A turn in place or a straight drive, in simulated seconds.
  struct Motion {
    Pose from;
    Pose to;
    double duration = 0.0;
    double elapsed = 0.0;
    bool turn = false;
    bool started = false;
    double vx = 0.0;     // signed speed of a drive
    double omega = 0.0;  // signed rotation speed of a turn, set when it starts
    int edge = -1;       // index into the mission's edges while turning onto or driving along one
    int node = -1;       // index into the mission's nodes reached at the end
  };

  // An action being run or waiting, in simulated seconds.
  struct Activity {
    vda5050::Action action;
    double remaining = 0.0;
    bool started = false;
    int edge = -1;           // index into the mission's edges for an edge action
    bool retriable = false;  // failed, RETRIABLE: waits for retry or skipRetry, holding what follows
  };

  struct Leg {
    std::shared_ptr<const tavrel::Mission> mission;
    std::deque<Motion> motions;
    std::vector<Activity> node_actions;  // of the last node, started once the motions are done
    std::vector<Activity> edge_actions;
  };

  static std::map<std::string, double> builtInDurations();
  bool readMotionSettingsLocked(robot::NodeHandle& node);
  bool readActionSettingsLocked(robot::NodeHandle& node);
  // Makes every action step of the compound catalogue runnable, for 1 s unless action_durations says.
  void addCatalogueActionsLocked(robot::NodeHandle& node);
  void spin();
  void deliver(const std::vector<Report>& reports, vda5050::DriverReportSink& sink) const;
  void wakeLocked();
  void setFrozenLocked(bool paused, bool emergency_stop);
  bool frozenLocked() const { return paused_ || emergency_stop_; }
  bool movingLocked() const;
  // An action that forbids driving runs, or waits as an instant action: the vehicle stands.
  bool drivingHeldLocked() const;
  // Whether `action` may start beside those running now (VDA 5050 §6.12).
  bool mayStartLocked(const vda5050::Action& action, bool instant) const;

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
  // An action of `list` on `edge` is left that forbids driving, running or still to start.
  static bool holdsVehicle(const std::vector<Activity>& list, int edge);
  void startMotionLocked(Motion& motion);
  void finishMotionLocked();
  void startActivityLocked(Activity& activity);
  // Ends an action with its effect; false when it failed.
  bool finishActivityLocked(const Activity& activity);
  void applyEffectLocked(const vda5050::Action& action);
  void failLegLocked(const vda5050::Action& action);
  void failLingeringLocked(const std::string& why);
  void finishLegLocked(vda5050::LegOutcome outcome, const std::string& reason);
  // Calls f on every action that runs now: instant actions, those earlier legs left running and those
  // of the leg.
  template <class Self, class F>
  static void forEachStarted(Self& self, F f);

  void buildLegLocked(Leg& leg) const;
  void addTurn(Leg& leg, Pose& at, double theta, int edge, int node) const;
  void addDrive(Leg& leg, Pose& at, double x, double y, double speed, int edge, int node) const;

  void reportActionLocked(const vda5050::Action& action, const char* status, const std::string& result = "");
  void reportMotionLocked();
  // Reports a halt or a start that the running actions caused, a halt with the place first.
  void syncDrivingLocked();
  void reportSafetyLocked(const char* e_stop);
  void reportPoseLocked();
  void reportPathsLocked();
  void reportBatteryLocked();
  void reportLoadsLocked();
  void queueLocked(Report report);

  // Parameters.
  std::string name_;
  double time_scale_ = 1.0;
  double speed_ = 1.0;
  double rotation_speed_ = 1.0;
  double report_interval_ = 0.2;
  double drain_ = 0.05;
  double charge_rate_ = 1.0;
  std::string map_id_ = "map";
  std::map<std::string, double> durations_ = builtInDurations();  // simulated seconds per actionType
  std::set<std::string> failing_;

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
  std::unique_ptr<Leg> leg_;
  std::vector<Activity> instant_actions_;
  std::vector<Activity> lingering_;  // NONE node actions still running after their leg ended
  double since_pose_report_ = 0.0;
  double since_battery_report_ = 0.0;
  bool reported_driving_ = false;
  vda5050::Velocity reported_velocity_;
  bool has_error_ = false;
};

}  // namespace tavrel::drivers
