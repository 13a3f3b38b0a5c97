// What the simulated vehicle reports to its sink, queued under its lock and delivered without it. Part of
// SimulatedVehicle (simulated_vehicle.h), split from simulated_vehicle.cpp for its length.
#include <exception>
#include <utility>

#include "robot/log.h"
#include "simulated_vehicle.h"

namespace tavrel::drivers {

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

void SimulatedVehicle::reportActionLocked(const Activity& activity, const char* status,
                                          const std::string& result) {
  const vda5050::Action& action = activity.action;
  vda5050::ActionState state;
  state.actionId = action.actionId;
  state.actionType = action.actionType;
  state.actionDescription = action.actionDescription;
  state.actionStatus = status;
  state.resultDescription = result;
  if (!activity.zone_id.empty()) {
    queueLocked([state = std::move(state)](vda5050::DriverReportSink& s) { s.zoneActionChanged(state); });
  } else {
    queueLocked([state = std::move(state)](vda5050::DriverReportSink& s) { s.actionChanged(state); });
  }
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
