#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/types.h"
#include "zone_guard.h"

// How the simulated vehicle drives a leg: node by node in straight lines, turning in place first, forwards
// or backwards as the edge's orientation says, at the edge's maxSpeed capped by its own speed and by the
// SPEED_LIMIT zones its outline is in, each stretch of one speed its own drive, and one begins where a
// RELEASE zone is entered, so that the vehicle can wait there. SimulatedVehicle plans a leg once, when it is
// dispatched, and refuses it when a motion would touch a BLOCKED zone.
namespace tavrel::drivers {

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
  std::vector<std::string> entering;  // RELEASE zones the outline enters as the drive starts
  std::vector<std::string> leaving;   // RELEASE zones the outline has left when it ends
  bool entry_granted = false;         // access to the RELEASE zones entered is granted
  bool entry_actions_queued = false;  // the actions of the ACTION zones entered are queued
};

double normalizeAngle(double angle);

// An edge's orientation the vehicle takes, tangential to its line as a differential drive can: about 0.0
// forwards (or none stated), about π backwards.
bool drivesBackwards(const robot_protocol_msgs::Edge& edge);
bool canTakeOrientation(const robot_protocol_msgs::Edge& edge);
// The simulated seconds a motion takes that starts at `from`: a turn at `rotation_speed` to its heading,
// a drive at its speed to its end.
double motionSeconds(const Motion& motion, const Pose& from, double rotation_speed);

// The motions from `start` through the mission's nodes from `first_node` on (or its compound step without
// nodes).
std::deque<Motion> planLeg(const tavrel::Mission& mission, Pose start, double speed_limit,
                           const ZoneGuard& zones, std::size_t first_node = 1);
// The first BLOCKED zone the motions from `start` would touch, with the node they lead to; empty when none.
std::pair<std::string, std::string> firstBlocked(const std::deque<Motion>& motions,
                                                 const tavrel::Mission& mission, Pose start,
                                                 const ZoneGuard& zones);

}  // namespace tavrel::drivers
