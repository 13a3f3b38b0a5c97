#include "leg_plan.h"

#include <algorithm>
#include <cmath>

namespace tavrel::drivers {
namespace {

constexpr double kEpsilon = 1e-9;
constexpr double kPi = 3.14159265358979323846;
// Radians an edge's orientation may lie off forwards or backwards for the vehicle to take it.
constexpr double kOrientationTolerance = 0.1;

void addTurn(std::deque<Motion>& motions, Pose& at, double theta, int edge, int node) {
  // A turn that ends at a node is kept even when it is none, so that the node is reported.
  if (node < 0 && std::abs(normalizeAngle(theta - at.theta)) <= kEpsilon) return;
  Motion turn;
  turn.to = {at.x, at.y, normalizeAngle(theta)};
  turn.turn = true;
  turn.edge = edge;
  turn.node = node;
  motions.push_back(turn);
  at.theta = turn.to.theta;
}

// Backwards the vehicle faces away from where it drives.
void addDrive(std::deque<Motion>& motions, const ZoneGuard& zones, Pose& at, double x, double y, double speed,
              bool backwards, int edge, int node) {
  if (std::hypot(x - at.x, y - at.y) > kEpsilon)
    addTurn(motions, at, std::atan2(y - at.y, x - at.x) + (backwards ? kPi : 0.0), edge, -1);
  // One drive per stretch of its own speed limit and RELEASE zones; the last one reaches the node.
  const auto stretches = zones.stretchesAlong({at.x, at.y}, {x, y}, at.theta);
  const Pose start = at;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const bool last = i + 1 == stretches.size();
    const double f = stretches[i].to;
    Motion drive;
    drive.to = last ? Pose{x, y, at.theta}
                    : Pose{start.x + (x - start.x) * f, start.y + (y - start.y) * f, at.theta};
    drive.vx = std::min(speed, stretches[i].maximum_speed) * (backwards ? -1.0 : 1.0);
    drive.edge = edge;
    drive.node = last ? node : -1;
    drive.entering = stretches[i].entering;
    drive.leaving = stretches[i].leaving;
    motions.push_back(drive);
  }
  at.x = x;
  at.y = y;
}

}  // namespace

double normalizeAngle(double angle) { return std::remainder(angle, 2.0 * kPi); }

bool drivesBackwards(const robot_protocol_msgs::Edge& edge) {
  return edge.hasOrientation && std::cos(edge.orientation) < 0.0;
}

bool canTakeOrientation(const robot_protocol_msgs::Edge& edge) {
  if (!edge.hasOrientation) return true;
  return edge.orientationType != "GLOBAL" &&
         std::abs(std::remainder(edge.orientation, kPi)) <= kOrientationTolerance;
}

double motionSeconds(const Motion& motion, const Pose& from, double rotation_speed) {
  if (motion.turn) return std::abs(normalizeAngle(motion.to.theta - from.theta)) / rotation_speed;
  return std::hypot(motion.to.x - from.x, motion.to.y - from.y) / std::abs(motion.vx);
}

std::deque<Motion> planLeg(const tavrel::Mission& mission, Pose start, double speed_limit,
                           const ZoneGuard& zones, std::size_t first_node) {
  std::deque<Motion> motions;
  Pose at = start;
  for (std::size_t i = std::max<std::size_t>(first_node, 1); i < mission.nodes.size(); ++i) {
    const int edge = i - 1 < mission.edges.size() ? static_cast<int>(i - 1) : -1;
    double speed = speed_limit;
    if (edge >= 0 && mission.edges[edge].hasMaxSpeed && mission.edges[edge].maxSpeed > 0.0) {
      speed = std::min(speed, mission.edges[edge].maxSpeed);
    }
    // A node with a theta counts as reached once the vehicle has turned to it there.
    const auto& position = mission.nodes[i].nodePosition;
    const int node = static_cast<int>(i);
    const bool backwards = edge >= 0 && drivesBackwards(mission.edges[edge]);
    addDrive(motions, zones, at, position.x, position.y, speed, backwards, edge,
             position.hasTheta ? -1 : node);
    if (position.hasTheta) addTurn(motions, at, position.theta, edge, node);
  }
  if (mission.nodes.empty() && mission.has_goal) {
    if (std::isnan(mission.distance)) {
      addDrive(motions, zones, at, mission.goal.pose.position.x, mission.goal.pose.position.y, speed_limit,
               false, -1, -1);
    } else if (mission.profile == "rotate") {
      addTurn(motions, at, at.theta + mission.distance, -1, -1);
    } else {
      // A straight move by a signed distance along the current heading; negative drives backwards.
      Motion drive;
      drive.to = {at.x + mission.distance * std::cos(at.theta), at.y + mission.distance * std::sin(at.theta),
                  at.theta};
      drive.vx = mission.distance < 0.0 ? -speed_limit : speed_limit;
      motions.push_back(drive);
    }
  }
  return motions;
}

std::pair<std::string, std::string> firstBlocked(const std::deque<Motion>& motions,
                                                 const tavrel::Mission& mission, Pose start,
                                                 const ZoneGuard& zones) {
  Pose at = start;
  for (auto motion = motions.begin(); motion != motions.end(); ++motion) {
    const std::string zone_id =
        motion->turn ? zones.blockedTurning({at.x, at.y})
                     : zones.blockedAlong({at.x, at.y}, {motion->to.x, motion->to.y}, motion->to.theta);
    at = motion->to;
    if (zone_id.empty()) continue;
    // The blocked motion may be a turn or an inner stretch without a node, so the search goes on
    // from it to the next node reached. A mission without nodes gives an empty node id.
    const auto target = std::find_if(motion, motions.end(), [](const Motion& m) { return m.node >= 0; });
    const int node = target == motions.end() ? -1 : target->node;
    return {zone_id, node < 0 ? "" : mission.nodes[node].nodeId};
  }
  return {};
}

}  // namespace tavrel::drivers
