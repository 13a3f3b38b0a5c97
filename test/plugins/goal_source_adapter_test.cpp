/*
 * Pins which poses the adapter accepts as goals and what mission it makes of one. Validation is
 * tested with tables of poses and the exact refusal text, conversion with a pose whose unusual
 * values must come out untouched. Conversion does not normalise the quaternion or fill in an empty
 * frame, so validation is the step that turns unusable numbers away.
 */
#include "goal_source_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "robot/node_handle.h"

namespace {

using mission_plugins::GoalSourceAdapter;
using tavrel::MissionRequest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The identity orientation is valid, so a refusal can come from the position alone.
robot_geometry_msgs::PoseStamped poseAt(double x, double y, double z) {
  robot_geometry_msgs::PoseStamped pose;
  pose.pose.position.x = x;
  pose.pose.position.y = y;
  pose.pose.position.z = z;
  pose.pose.orientation.w = 1.0;
  return pose;
}

struct RefusalCase {
  const char* label;
  robot_geometry_msgs::PoseStamped pose;
  const char* reason;
};

// The position is finite, so the outcome depends on the four quaternion parts alone.
robot_geometry_msgs::PoseStamped withOrientation(double x, double y, double z, double w) {
  auto pose = poseAt(1.0, 2.0, 0.0);
  pose.pose.orientation.x = x;
  pose.pose.orientation.y = y;
  pose.pose.orientation.z = z;
  pose.pose.orientation.w = w;
  return pose;
}

// The checks run in the order position, orientation, norm, and the first failure gives the reason.
// bad_both has an infinite y and a NaN quaternion part and must be refused for its position. The
// last case has the norm sqrt((3e-7)^2 + (4e-7)^2) = 5e-7, below the limit of 1e-6 although two
// parts are not zero.
TEST(GoalSourceAdapterTest, RefusesUnusablePosesWithTheFirstFailingReason) {
  auto bad_both = withOrientation(kNaN, 0.0, 0.0, 1.0);
  bad_both.pose.position.y = kInf;
  const RefusalCase cases[] = {
      {"NaN x", poseAt(kNaN, 0.0, 0.0), "goal contains NaN/Inf in position"},
      {"infinite y", poseAt(0.0, -kInf, 0.0), "goal contains NaN/Inf in position"},
      {"NaN z", poseAt(0.0, 0.0, kNaN), "goal contains NaN/Inf in position"},
      {"position before orientation", bad_both, "goal contains NaN/Inf in position"},
      {"NaN orientation x", withOrientation(kNaN, 0.0, 0.0, 1.0), "goal contains NaN/Inf in orientation"},
      {"infinite orientation w", withOrientation(0.0, 0.0, 0.0, kInf),
       "goal contains NaN/Inf in orientation"},
      {"zero quaternion", withOrientation(0.0, 0.0, 0.0, 0.0),
       "goal has a quaternion that cannot be normalized (norm ~ 0)"},
      {"norm 5e-7", withOrientation(0.0, 3e-7, 0.0, 4e-7),
       "goal has a quaternion that cannot be normalized (norm ~ 0)"},
  };
  GoalSourceAdapter adapter;
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(adapter.validate(MissionRequest::fromPose(c.pose), reason)) << c.label;
    EXPECT_EQ(reason, c.reason) << c.label;
  }
}

// Setting the schema does not make a request usable. convert has to cope with the missing pose by
// itself, even when a caller has not validated first.
TEST(GoalSourceAdapterTest, RequestWithoutPoseIsRefusedAndConvertsToAnEmptyBatch) {
  GoalSourceAdapter adapter;
  MissionRequest request;
  request.schema = tavrel::schema::kPoseStamped;
  std::string reason;
  EXPECT_FALSE(adapter.validate(request, reason));
  EXPECT_EQ(reason, "request is missing the pose payload");
  EXPECT_TRUE(adapter.convert(request).empty());
}

// Unit length is not required: a norm of 2e-6 lies just above the limit and 2.0 well above one,
// yet both pass and leave the reason empty.
TEST(GoalSourceAdapterTest, AcceptsSmallButNormalisableAndUnnormalisedQuaternions) {
  GoalSourceAdapter adapter;
  for (const auto& pose : {withOrientation(0.0, 0.0, 0.0, 2e-6), withOrientation(0.0, 0.0, 0.0, 2.0)}) {
    std::string reason;
    EXPECT_TRUE(adapter.validate(MissionRequest::fromPose(pose), reason)) << pose.pose.orientation.w;
    EXPECT_TRUE(reason.empty());
  }
}

TEST(GoalSourceAdapterTest, NormLimitIsExclusive) {
  // Only a norm strictly below 1e-6 is refused: exactly 1e-6 passes, the next double below does not.
  struct Case {
    const char* label;
    robot_geometry_msgs::PoseStamped pose;
    bool accepted;
  };
  // The largest double below 1e-6, so that the table tests the comparison itself and not a
  // comfortable margin.
  const double below = std::nextafter(1e-6, 0.0);
  const Case cases[] = {
      {"w exactly 1e-6", withOrientation(0.0, 0.0, 0.0, 1e-6), true},
      {"x and y, norm exactly 1e-6", withOrientation(6e-7, 8e-7, 0.0, 0.0), true},
      {"w just below 1e-6", withOrientation(0.0, 0.0, 0.0, below), false},
      {"z just below 1e-6", withOrientation(0.0, 0.0, below, 0.0), false},
  };
  GoalSourceAdapter adapter;
  for (const auto& c : cases) {
    const auto& q = c.pose.pose.orientation;
    // Squaring and taking the root both round, so the norm is computed here first to make sure the
    // case lies on the side its flag claims. The squares of 6e-7 and 8e-7 add up to 1e-12, and the
    // root must not come out below 1e-6. A wrong table entry stops the test before the adapter
    // gets the blame.
    ASSERT_EQ(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) < 1e-6, !c.accepted) << c.label;
    std::string reason;
    EXPECT_EQ(adapter.validate(MissionRequest::fromPose(c.pose), reason), c.accepted) << c.label;
    EXPECT_EQ(reason, c.accepted ? "" : "goal has a quaternion that cannot be normalized (norm ~ 0)")
        << c.label;
  }
}

TEST(GoalSourceAdapterTest, ConvertsToOneMissionCarryingThePoseUnchanged) {
  // A quaternion of length two and an empty frame are values a conversion might be tempted to
  // mend.
  auto pose = withOrientation(0.0, 0.0, 0.0, 2.0);
  pose.header.frame_id = "";
  pose.header.seq = 42;
  GoalSourceAdapter adapter;
  const auto result = adapter.convert(MissionRequest::fromPose(pose));

  ASSERT_EQ(result.missions.size(), 1u);
  EXPECT_EQ(result.mode, tavrel::REPLACE);
  const auto& mission = *result.missions.front();
  EXPECT_EQ(mission.id, tavrel::kInvalidMissionId);
  EXPECT_EQ(mission.type, tavrel::SIMPLE_GOAL);
  EXPECT_TRUE(mission.has_goal);
  EXPECT_EQ(mission.profile, "position");
  EXPECT_TRUE(mission.actions.empty());
  EXPECT_TRUE(mission.nodes.empty());
  // NaN means that no distance is set. It compares unequal to itself, hence isnan and not
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(mission.distance));
  EXPECT_EQ(mission.goal.header.seq, 42u);
  EXPECT_EQ(mission.goal.header.frame_id, "");
  EXPECT_TRUE(mission.goal.header.stamp.isZero());
  EXPECT_EQ(mission.goal.pose.position.x, 1.0);
  EXPECT_EQ(mission.goal.pose.position.y, 2.0);
  EXPECT_EQ(mission.goal.pose.orientation.w, 2.0);  // not normalised
  EXPECT_EQ(mission.start.header.frame_id, "");
}

TEST(GoalSourceAdapterTest, ServesThePoseSchemaAndAcceptsAnyInstanceName) {
  const auto adapter = GoalSourceAdapter::create();
  ASSERT_TRUE(adapter);
  robot::NodeHandle node;
  EXPECT_TRUE(adapter->configure("", node));
  EXPECT_TRUE(adapter->configure("goal_pose", node));
  EXPECT_EQ(adapter->schema(), "geometry.pose_stamped");
  // The first adapter is still held, so a second one cannot reuse its address: equal pointers
  // would mean a shared object.
  EXPECT_NE(GoalSourceAdapter::create(), adapter);
}

}  // namespace
