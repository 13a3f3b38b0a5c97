// Feeds the goal source raw poses (any bit pattern: NaN, infinities, denormals, huge values) and checks
// what the event processor relies on: a refusal names its cause, and an accepted pose becomes exactly
// one moving mission that carries the pose bit for bit.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "goal_source_adapter.h"

namespace {

constexpr std::size_t kDoubles = 7;  // position x, y, z; orientation x, y, z, w
constexpr std::size_t kFixedBytes = kDoubles * sizeof(double) + sizeof(std::uint32_t) + sizeof(std::int64_t);

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what must survive, NaNs included
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

bool samePose(const robot_geometry_msgs::PoseStamped& a, const robot_geometry_msgs::PoseStamped& b) {
  const auto& p = a.pose.position;
  const auto& q = a.pose.orientation;
  const auto& bp = b.pose.position;
  const auto& bq = b.pose.orientation;
  return a.header.seq == b.header.seq && a.header.stamp == b.header.stamp &&
         a.header.frame_id == b.header.frame_id && sameBits(p.x, bp.x) && sameBits(p.y, bp.y) &&
         sameBits(p.z, bp.z) && sameBits(q.x, bq.x) && sameBits(q.y, bq.y) && sameBits(q.z, bq.z) &&
         sameBits(q.w, bq.w);
}

bool isDefaultPose(const robot_geometry_msgs::PoseStamped& pose) {
  return samePose(pose, robot_geometry_msgs::PoseStamped());
}

// The pose laid out as seven raw doubles, the header's seq and stamp, and the frame id from the rest;
// a short input is padded with zero bytes.
robot_geometry_msgs::PoseStamped poseFrom(const std::uint8_t* data, std::size_t size) {
  unsigned char fixed[kFixedBytes] = {};
  std::memcpy(fixed, data, size < kFixedBytes ? size : kFixedBytes);
  double values[kDoubles];
  std::memcpy(values, fixed, sizeof(values));
  std::uint32_t seq = 0;
  std::memcpy(&seq, fixed + sizeof(values), sizeof(seq));
  std::int64_t stamp = 0;
  std::memcpy(&stamp, fixed + sizeof(values) + sizeof(seq), sizeof(stamp));

  robot_geometry_msgs::PoseStamped pose;
  pose.pose.position.x = values[0];
  pose.pose.position.y = values[1];
  pose.pose.position.z = values[2];
  pose.pose.orientation.x = values[3];
  pose.pose.orientation.y = values[4];
  pose.pose.orientation.z = values[5];
  pose.pose.orientation.w = values[6];
  pose.header.seq = seq;
  pose.header.stamp = robot::Time::fromNSec(stamp);
  if (size > kFixedBytes) {
    pose.header.frame_id.assign(reinterpret_cast<const char*>(data) + kFixedBytes, size - kFixedBytes);
  }
  return pose;
}

// The reason a pose must be refused with, or empty when it must be accepted.
std::string expectedReason(const robot_geometry_msgs::PoseStamped& pose) {
  const auto& p = pose.pose.position;
  const auto& q = pose.pose.orientation;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
    return "goal contains NaN/Inf in position";
  }
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) {
    return "goal contains NaN/Inf in orientation";
  }
  if (std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) < 1e-6) {
    return "goal has a quaternion that cannot be normalized (norm ~ 0)";
  }
  return "";
}

void checkMissingPose(mission_plugins::GoalSourceAdapter& adapter) {
  tavrel::MissionRequest request;
  request.schema = tavrel::schema::kPoseStamped;
  std::string reason;
  check(!adapter.validate(request, reason));
  check(reason == "request is missing the pose payload");
  check(adapter.convert(request).empty());
}

void checkMission(const tavrel::ConversionResult& result, const robot_geometry_msgs::PoseStamped& pose) {
  check(result.missions.size() == 1 && result.mode == tavrel::REPLACE);
  const auto& mission = result.missions.front();
  check(mission != nullptr);
  check(mission->id == tavrel::kInvalidMissionId && mission->type == tavrel::SIMPLE_GOAL &&
        mission->has_goal);
  check(samePose(mission->goal, pose) && isDefaultPose(mission->start));
  check(mission->nodes.empty() && mission->edges.empty() && mission->actions.empty());
  check(mission->profile == "position" && mission->marker.empty() && mission->target.empty());
  check(std::isnan(mission->distance));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mission_plugins::GoalSourceAdapter adapter;
  if (size == 0) {
    checkMissingPose(adapter);
    return 0;
  }
  const robot_geometry_msgs::PoseStamped pose = poseFrom(data, size);
  const auto request = tavrel::MissionRequest::fromPose(pose);
  std::string reason;
  const bool accepted = adapter.validate(request, reason);
  check(reason == expectedReason(pose));
  check(accepted == reason.empty());
  if (!accepted) return 0;
  checkMission(adapter.convert(request), pose);
  // The request shares its payload: converting must not have touched it.
  check(samePose(*request.pose, pose));
  return 0;
}
