// What the simulated vehicle reports to its sink, queued under its lock and delivered without it. Part of
// SimulatedVehicle (simulated_vehicle.h), split from simulated_vehicle.cpp for its length.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <utility>

#include "robot/log.h"
#include "simulated_vehicle.h"

namespace tavrel::drivers {
namespace {

constexpr double kSecondsPerHour = 3600.0;
constexpr double kMaxRange = 4294967295.0;  // m, range is a uint32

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

}  // namespace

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
    const Motion& motion = *activeMotionLocked();
    velocity.vx = motion.turn ? 0.0 : motion.vx;
    velocity.omega = motion.turn ? motion.omega : 0.0;
  }
  const bool driving = movingLocked();
  if (driving != reported_driving_) {
    reported_driving_ = driving;
    queueLocked([driving](vda5050::DriverReportSink& s) { s.drivingChanged(driving); });
    reportBatteryLocked();  // its current changes with it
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

void SimulatedVehicle::reportOperatingModeLocked() {
  queueLocked([mode = mode_](vda5050::DriverReportSink& s) { s.operatingModeChanged(mode); });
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
// as a NURBS of degree 1, and the way to its next node with the times of arrival, each motion counted
// once, from where the one before it ends; none without a leg.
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
    Pose from = pose_;
    for (const Motion& motion : leg_->motions) {
      ahead += motion.started ? motion.duration - motion.elapsed
                              : motionSeconds(motion, from, rotationSpeedLocked(motion));
      from = motion.to;
      if (!motion.turn) points.push_back({motion.to.x, motion.to.y, 1.0});
      if (!next_node_reached) {
        const auto eta = now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(ahead / settings_.time_scale));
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
  // Positive while charging, negative while draining: the rates in % per s of the capacity, as amperes.
  const double percent_per_s =
      (charging_ && charge_ < 100.0 ? settings_.charge_rate : 0.0) - (movingLocked() ? settings_.drain : 0.0);
  battery.batteryCurrent = percent_per_s / 100.0 * settings_.capacity * kSecondsPerHour;
  // It drains only while moving, by drain / speed % per metre at full speed; without a drain it has no end.
  if (settings_.drain > 0.0)
    battery.reach = std::min(kMaxRange, std::floor(charge_ * settings_.speed / settings_.drain));
  queueLocked([battery](vda5050::DriverReportSink& s) { s.batteryChanged(battery); });
}

void SimulatedVehicle::reportLoadsLocked() {
  queueLocked([loads = loads_](vda5050::DriverReportSink& s) { s.loadsChanged(loads); });
}

void SimulatedVehicle::queueLocked(Report report) { outbox_.push_back(std::move(report)); }

}  // namespace tavrel::drivers
