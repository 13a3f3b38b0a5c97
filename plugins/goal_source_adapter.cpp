/*
 * Turns one stamped pose into a single goal mission, returned with mode REPLACE. validate() has to
 * come first, because convert() by itself checks just that a pose is present and then copies it
 * into the mission.
 */
#include "goal_source_adapter.h"

#include <boost/dll/alias.hpp>
#include <cmath>

namespace mission_plugins {
namespace {

constexpr double kMinimumQuaternionNorm = 1e-6;

bool isFinite(double x, double y, double z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

}  // namespace

std::shared_ptr<tavrel::MissionSourceAdapter> GoalSourceAdapter::create() {
  return std::make_shared<GoalSourceAdapter>();
}

bool GoalSourceAdapter::configure(const std::string& name, robot::NodeHandle& /*node*/) {
  name_ = name;
  return true;
}

std::string GoalSourceAdapter::schema() const { return tavrel::schema::kPoseStamped; }

bool GoalSourceAdapter::validate(const tavrel::MissionRequest& request, std::string& reason) const {
  if (!request.pose) {
    reason = "request is missing the pose payload";
    return false;
  }
  const auto& position = request.pose->pose.position;
  if (!isFinite(position.x, position.y, position.z)) {
    reason = "goal contains NaN/Inf in position";
    return false;
  }
  const auto& q = request.pose->pose.orientation;
  // NaN has to be caught before the norm test: a less-than comparison with NaN is false, so it
  // would pass there.
  if (!isFinite(q.x, q.y, q.z) || !std::isfinite(q.w)) {
    reason = "goal contains NaN/Inf in orientation";
    return false;
  }
  // Only a norm near zero is refused, as it gives no direction; a quaternion of norm 2 passes, and
  // convert() copies it as it is.
  if (std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) < kMinimumQuaternionNorm) {
    reason = "goal has a quaternion that cannot be normalized (norm ~ 0)";
    return false;
  }
  return true;
}

tavrel::ConversionResult GoalSourceAdapter::convert(const tavrel::MissionRequest& request) {
  tavrel::ConversionResult result;
  if (!request.pose) return result;
  auto mission = std::make_shared<tavrel::Mission>();
  mission->type = tavrel::SIMPLE_GOAL;
  mission->goal = *request.pose;
  mission->profile = "position";
  result.missions.push_back(mission);
  result.mode = tavrel::REPLACE;
  return result;
}

}  // namespace mission_plugins

// Exports the factory under a plain symbol name for lookup by a plug-in loader.
BOOST_DLL_ALIAS(mission_plugins::GoalSourceAdapter::create, GoalSourceAdapter)
