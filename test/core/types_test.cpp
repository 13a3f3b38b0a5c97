/*
 * Pins the contract of the mission types: which number prints which state name, what a freshly
 * built object holds, and who owns the payload of a request. The factory tests build a request
 * from a local message, change the message afterwards and then read the request back, so a payload
 * that still referred to the caller's object would show. Copying a request is shallow: both copies
 * point to one payload.
 */
#include "tavrel/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace {

using tavrel::MissionRequest;
using tavrel::MissionState;

TEST(MissionStateTest, ToStringNamesEveryStateAndUnknownBeyondThem) {
  // Raw numbers instead of enumerators, so renumbering a state fails here even if its name still
  // prints correctly. 9 is the first value past the last state.
  const struct {
    std::uint32_t value;
    const char* text;
  } cases[] = {
      {0, "IDLE"},
      {1, "QUEUED"},
      {2, "RUNNING"},
      {3, "PAUSED"},
      {4, "COMPLETED"},
      {5, "FAILED"},
      {6, "CANCELLED"},
      {7, "EMERGENCY"},
      {8, "CLEAR_EMERGENCY"},
      {9, "UNKNOWN"},
      {10, "UNKNOWN"},
      {255, "UNKNOWN"},
      {std::numeric_limits<std::uint32_t>::max(), "UNKNOWN"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(tavrel::toString(static_cast<MissionState>(c.value)), c.text) << c.value;
  }
  // The table ties the text to the number 8 only; this ties it to the enumerator.
  EXPECT_STREQ(tavrel::toString(MissionState::CLEAR_EMERGENCY), "CLEAR_EMERGENCY");
}

TEST(MissionTest, DefaultMissionIsAnUnnumberedSimpleGoalWithoutDistance) {
  const tavrel::Mission mission;
  EXPECT_EQ(mission.id, tavrel::kInvalidMissionId);
  EXPECT_EQ(tavrel::kInvalidMissionId, 0u);
  EXPECT_EQ(mission.type, tavrel::SIMPLE_GOAL);
  // The flag starts out true, so a mission that consists only of actions has to clear it
  // explicitly.
  EXPECT_TRUE(mission.has_goal);
  EXPECT_TRUE(mission.nodes.empty());
  EXPECT_TRUE(mission.edges.empty());
  EXPECT_TRUE(mission.actions.empty());
  EXPECT_TRUE(mission.profile.empty());
  EXPECT_TRUE(mission.marker.empty());
  EXPECT_TRUE(mission.target.empty());
  // NaN compares unequal even to itself, so an equality check could not detect this default.
  EXPECT_TRUE(std::isnan(mission.distance));
  // With w at 0 the default orientation is not the identity rotation; whoever fills in a goal must
  // set it.
  EXPECT_EQ(mission.goal.pose.orientation.w, 0.0);
  EXPECT_TRUE(mission.goal.header.stamp.isZero());

  const tavrel::Action action;
  EXPECT_EQ(action.sequence, 0);
  EXPECT_EQ(action.place, tavrel::NODE_ACTION);
}

TEST(ConversionResultTest, EmptyMeansNoEntryAtAllEvenANullOne) {
  tavrel::ConversionResult result;
  EXPECT_EQ(result.mode, tavrel::REPLACE);
  EXPECT_TRUE(result.empty());
  // Entries are counted, not inspected: one null pointer makes the result non-empty, so a caller
  // must still check each mission before dereferencing it.
  result.missions.push_back(nullptr);
  EXPECT_FALSE(result.empty());
}

TEST(MissionRequestTest, DefaultRequestHasNoSchemaAndNoPayload) {
  const MissionRequest request;
  EXPECT_TRUE(request.schema.empty());
  EXPECT_EQ(request.order, nullptr);
  EXPECT_EQ(request.pose, nullptr);
  EXPECT_TRUE(request.tag.empty());
}

TEST(MissionRequestTest, FromOrderCopiesTheOrderAndCopiesOfTheRequestShareIt) {
  robot_protocol_msgs::Order order;
  order.orderId = "order-1";
  order.orderUpdateId = 3;
  order.nodes.resize(2);
  order.nodes[0].nodeId = "n0";

  const MissionRequest request = MissionRequest::fromOrder(order);
  // Had the request kept a reference, it would now read "changed" and 0 nodes instead of "order-1"
  // and 2.
  order.orderId = "changed";
  order.nodes.clear();

  EXPECT_EQ(request.schema, "vda5050.order");
  EXPECT_EQ(request.schema, tavrel::schema::kVda5050Order);
  EXPECT_EQ(request.pose, nullptr);
  EXPECT_TRUE(request.tag.empty());
  ASSERT_NE(request.order, nullptr);
  EXPECT_EQ(request.order->orderId, "order-1");
  EXPECT_EQ(request.order->orderUpdateId, 3u);
  ASSERT_EQ(request.order->nodes.size(), 2u);
  EXPECT_EQ(request.order->nodes[0].nodeId, "n0");

  MissionRequest copy = request;
  EXPECT_EQ(copy.order.get(), request.order.get());
  // Writing through one copy's pointer changes the order for both, while the schema string belongs
  // to each copy alone.
  copy.order->orderId = "seen by both";
  copy.schema = "own text";
  EXPECT_EQ(request.order->orderId, "seen by both");
  EXPECT_EQ(request.schema, "vda5050.order");
}

TEST(MissionRequestTest, FromPoseCopiesThePoseAndLeavesTheOrderEmpty) {
  robot_geometry_msgs::PoseStamped pose;
  pose.header.frame_id = "map";
  pose.pose.position.x = 2.0;
  pose.pose.orientation.w = 1.0;

  const MissionRequest request = MissionRequest::fromPose(pose);
  pose.pose.position.x = -7.0;
  pose.header.frame_id = "odom";

  EXPECT_EQ(request.schema, "geometry.pose_stamped");
  EXPECT_EQ(request.schema, tavrel::schema::kPoseStamped);
  EXPECT_EQ(request.order, nullptr);
  EXPECT_TRUE(request.tag.empty());
  ASSERT_NE(request.pose, nullptr);
  EXPECT_EQ(request.pose->pose.position.x, 2.0);
  EXPECT_EQ(request.pose->pose.orientation.w, 1.0);
  EXPECT_EQ(request.pose->header.frame_id, "map");

  const MissionRequest copy = request;
  EXPECT_EQ(copy.pose.get(), request.pose.get());
}

}  // namespace
