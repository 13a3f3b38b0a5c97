// VDA5050SourceAdapter: an order cut into legs, one mission per stretch between nodes with actions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "vda5050_source_adapter_fixture.h"

namespace mission_plugins::vda5050_adapter_test {
namespace {

// Four nodes N0, N1 (action P), N2, N3 (horizon) and edges E0 to E2 (E1 with action L, E2 horizon),
// then three updates of it.
robot_protocol_msgs::Order workedExample(std::uint32_t update, bool all_released) {
  robot_protocol_msgs::Order order;
  order.orderId = "worked";
  order.orderUpdateId = update;
  // The sequence id is 2 * i, so the nodes sit at 0, 2, 4 and 6 and leave 1, 3 and 5 to the edges
  // between them.
  for (std::uint32_t i = 0; i < 4; ++i) {
    auto node = makeNode(2 * i, all_released || i < 3);
    // makeNode names a node by its sequence id, so i = 3 would be "N6" at (6,1); id and position
    // are set again to make it N3 at (3,0).
    node.nodeId = "N" + std::to_string(i);
    node.nodePosition.x = i;
    node.nodePosition.y = 0;
    order.nodes.push_back(node);
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto edge = makeEdge(2 * i + 1, all_released || i < 2);
    edge.edgeId = "E" + std::to_string(i);
    order.edges.push_back(edge);
  }
  order.nodes[1].actions.push_back(makeAction("P"));
  order.edges[1].actions.push_back(makeAction("L"));
  if (all_released) order.nodes[3].actions.push_back(makeAction("D"));
  return order;
}

TEST_F(VDA5050Test, WorkedExample) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, "orders: {global_frame: map}"));
  log_.clear();

  // The first order: n = 3, e = 2, boundary list [1].
  const auto first = convert(adapter, workedExample(0, false));
  EXPECT_EQ(first.mode, tavrel::REPLACE);
  // P at N1 ends the first leg, and N1 is then also the start of the second. L sits on an edge, so
  // it cuts nothing and goes along with its leg. N3 and E2 are unreleased and appear in neither.
  EXPECT_EQ(describe(first.missions),
            (Strings{
                "nodes=N0,N1 edges=E0 move=(0,0)->(1,0) profile=position actions=P@2N",
                "nodes=N1,N2 edges=E1 move=(1,0)->(2,0) profile=position actions=L@3E",
            }));
  for (const auto& leg : first.missions) {
    EXPECT_EQ(leg->type, tavrel::VDA5050_ORDER);
    EXPECT_EQ(leg->id, tavrel::kInvalidMissionId);
    // Plain travel uses none of these three: the texts stay empty, and the distance is NaN because
    // 0 would be a real distance.
    EXPECT_TRUE(leg->marker.empty());
    EXPECT_TRUE(leg->target.empty());
    EXPECT_TRUE(std::isnan(leg->distance));
  }
  EXPECT_EQ(first.missions[0]->actions[0].action.actionId, "id-P");
  // The same update id is refused although this order releases more than the running one: the id
  // decides, not the content.
  EXPECT_EQ(refusal(adapter, workedExample(0, true)),
            "orderUpdateId 0 is not newer than the running one (0)");

  // Update 1 with everything released: continues from N2 and appends the leg to N3.
  const auto update1 = convert(adapter, workedExample(1, true));
  EXPECT_EQ(update1.mode, tavrel::APPEND);
  // N2, the last node handed out, becomes the start. P and L lie before it and must not run twice.
  EXPECT_EQ(describe(update1.missions),
            Strings{"nodes=N2,N3 edges=E2 move=(2,0)->(3,0) profile=position actions=D@6N"});

  // Update 1 again is refused by validation.
  EXPECT_TRUE(convert(adapter, workedExample(1, true)).empty());
  // convert validates by itself, so an order refused there gives an empty result and a warning
  // with the reason, not an error.
  EXPECT_EQ(
      log_.texts(LogLevel::WARNING),
      Strings{
          "VDA5050SourceAdapter[orders]: dropping the order — orderUpdateId 1 is not newer than the running "
          "one (1)"});

  // Update 2 releases no further node: no work, but the update id moves on.
  const auto update2 = convert(adapter, workedExample(2, true));
  // The result is as empty as for the refused order; the INFO line and the new running id are what
  // tells the two apart.
  EXPECT_TRUE(update2.empty());
  EXPECT_EQ(
      log_.texts(LogLevel::INFO),
      Strings{
          "VDA5050SourceAdapter[orders]: order 'worked' update 2 released no further node — there is no new "
          "work"});
  EXPECT_EQ(refusal(adapter, workedExample(2, true)),
            "orderUpdateId 2 is not newer than the running one (2)");
  EXPECT_TRUE(log_.texts(LogLevel::ERROR).empty());
}

TEST_F(VDA5050Test, FirstNodeWithActionsGivesAnActionOnlyLegFirst) {
  VDA5050SourceAdapter adapter;
  auto order = workedExample(0, false);
  order.nodes[0].actions.push_back(makeAction("X"));
  const auto result = convert(adapter, order);
  // X has to run before the robot moves, so N0 makes a leg of its own without a goal. N0 then
  // starts the next leg too, where X is not repeated.
  EXPECT_EQ(describe(result.missions),
            (Strings{
                "nodes=N0 edges= stay actions=X@0N",
                "nodes=N0,N1 edges=E0 move=(0,0)->(1,0) profile=position actions=P@2N",
                "nodes=N1,N2 edges=E1 move=(1,0)->(2,0) profile=position actions=L@3E",
            }));
  EXPECT_TRUE(result.missions[0]->profile.empty());
  EXPECT_EQ(result.missions[0]->start.header.frame_id, "");  // no poses on a leg that stays
}

TEST_F(VDA5050Test, SingleNodeOrders) {
  VDA5050SourceAdapter adapter;
  // Without actions there is no leg and the adapter runs no order afterwards.
  EXPECT_TRUE(convert(adapter, makeOrder("one", 5, 0, 1, 1, 0)).empty());
  // The very same update id is still accepted, so the order without a leg was not recorded as
  // running.
  EXPECT_EQ(refusal(adapter, makeOrder("one", 5, 0, 1, 1, 0)), "");

  auto with_action = makeOrder("one", 5, 0, 1, 1, 0);
  with_action.nodes[0].actions.push_back(makeAction("beep"));
  const auto result = convert(adapter, with_action);
  EXPECT_EQ(describe(result.missions), Strings{"nodes=N0 edges= stay actions=beep@0N"});
  EXPECT_EQ(refusal(adapter, with_action), "orderUpdateId 5 is not newer than the running one (5)");
}

TEST_F(VDA5050Test, EveryNodeWithActions) {
  VDA5050SourceAdapter adapter;
  auto order = makeOrder("o", 0, 0, 3, 3, 2);
  for (auto& node : order.nodes) node.actions.push_back(makeAction("a" + node.nodeId));
  order.nodes[1].actions.push_back(makeAction("b"));
  // N2's two actions make one cut and stay in the order given. N4 is the last node and its action
  // already ends a leg, so no empty leg follows.
  EXPECT_EQ(describe(convert(adapter, order).missions),
            (Strings{
                "nodes=N0 edges= stay actions=aN0@0N",
                "nodes=N0,N2 edges=E1 move=(0,1)->(2,1) profile=position "
                "actions=aN2@2N,b@2N",
                "nodes=N2,N4 edges=E3 move=(2,1)->(4,1) profile=position "
                "actions=aN4@4N",
            }));
}

TEST_F(VDA5050Test, UnreleasedEdgesLeaveLegsWithoutEdges) {
  VDA5050SourceAdapter adapter;
  auto order = makeOrder("o", 0, 0, 4, 4, 0);
  order.nodes[2].actions.push_back(makeAction("P"));
  // An action on an unreleased edge has to vanish with the edge, or the robot would act on a part
  // of the order not yet released.
  order.edges[0].actions.push_back(makeAction("hidden"));
  EXPECT_EQ(describe(convert(adapter, order).missions),
            (Strings{
                "nodes=N0,N2,N4 edges= move=(0,1)->(4,1) profile=position "
                "actions=P@4N",
                "nodes=N4,N6 edges= move=(4,1)->(6,1) profile=position "
                "actions=",
            }));

  // An edge released after an unreleased one is not taken either.
  auto gap = makeOrder("o2", 0, 0, 4, 4, 3);
  // edges[1] is E3. E5 behind it is still released, but edges count only up to the first
  // unreleased one, which leaves E1.
  gap.edges[1].released = false;
  EXPECT_EQ(describe(convert(adapter, gap).missions),
            Strings{"nodes=N0,N2,N4,N6 edges=E1 move=(0,1)->(6,1) profile=position actions="});
}

TEST_F(VDA5050Test, NoReleasedFirstNodeCutsTheWholeOrder) {
  VDA5050SourceAdapter adapter;
  auto order = makeOrder("hz", 0, 0, 3, 0, 0);
  // Released nodes are counted from the front, and the count stops at N0, which is not released.
  // N2's flag therefore does not help, the count is 0, and the whole order is used, unreleased
  // edges included.
  order.nodes[1].released = true;
  order.nodes[1].actions.push_back(makeAction("P"));
  EXPECT_EQ(describe(convert(adapter, order).missions),
            (Strings{
                "nodes=N0,N2 edges=E1 move=(0,1)->(2,1) profile=position "
                "actions=P@2N",
                "nodes=N2,N4 edges=E3 move=(2,1)->(4,1) profile=position "
                "actions=",
            }));
  EXPECT_EQ(
      log_.texts(LogLevel::WARNING),
      Strings{
          "VDA5050SourceAdapter[]: order 'hz' has no released node — treating the whole order as base (did "
          "the host leave the 'released' field out?)"});
}

TEST_F(VDA5050Test, ActionsSortBySignedSequence) {
  VDA5050SourceAdapter adapter;
  robot_protocol_msgs::Order order;
  order.orderId = "sort";
  order.nodes = {makeNode(0), makeNode(1), makeNode(2), makeNode(4)};
  order.nodes[3].actions = {makeAction("n1"), makeAction("n2")};
  // Above the node's sequence, -1 as a signed number, and equal to the node's sequence.
  order.edges = {makeEdge(9), makeEdge(0xFFFFFFFFu), makeEdge(4)};
  order.edges[0].actions = {makeAction("high")};
  order.edges[1].actions = {makeAction("neg")};
  order.edges[2].actions = {makeAction("eq1"), makeAction("eq2")};
  // Sorted as signed numbers the order is -1, then the 4s, then 9; unsigned, neg would come last.
  // At equal sequence the edge's actions stand before the node's. The edges themselves keep their
  // given order, and the edge id still shows 4294967295.
  EXPECT_EQ(describe(convert(adapter, order).missions),
            Strings{"nodes=N0,N1,N2,N4 edges=E9,E4294967295,E4 move=(0,1)->(4,1) profile=position "
                    "actions=neg@-1E,eq1@4E,eq2@4E,n1@4N,n2@4N,high@9E"});
}

TEST_F(VDA5050Test, SortingKeepsTheOrderOfManyActionsOfOneSequence) {
  // More than 16 actions per sequence, so that an unstable sort could not hide behind insertion sort; the
  // edge at sequence 9 comes first in the leg and makes the list unsorted.
  VDA5050SourceAdapter adapter;
  robot_protocol_msgs::Order order;
  order.orderId = "many";
  order.nodes = {makeNode(0), makeNode(2), makeNode(4)};
  order.edges = {makeEdge(9), makeEdge(4)};
  std::string expected_low;
  std::string expected_node;
  std::string expected_high;
  for (int i = 0; i < 40; ++i) {
    const std::string index = std::to_string(i);
    order.edges[0].actions.push_back(makeAction("h" + index));
    order.edges[1].actions.push_back(makeAction("e" + index));
    order.nodes[2].actions.push_back(makeAction("n" + index));
    expected_high += ",h" + index + "@9E";
    expected_low += ",e" + index + "@4E";
    expected_node += ",n" + index + "@4N";
  }
  // The e and n actions share sequence 4: 80 equal items that must keep edge before node, and 0 to
  // 39 within each. The h actions enter first and end last. substr(1) drops the comma in front of
  // the first action.
  EXPECT_EQ(describe(convert(adapter, order).missions),
            Strings{"nodes=N0,N2,N4 edges=E9,E4 move=(0,1)->(4,1) profile=position actions=" +
                    (expected_low + expected_node + expected_high).substr(1)});
}

TEST_F(VDA5050Test, PosesCarryFrameAndYaw) {
  constexpr double kPi = 3.14159265358979323846;
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, "orders: {global_frame: odom}"));
  robot_protocol_msgs::Node node = makeNode(0);
  node.nodePosition.x = 1.5;
  node.nodePosition.y = -2.25;
  // makeNode sets no theta, so the yaw is 0 and the orientation must be the identity, with w = 1;
  // four zeros would not be a rotation.
  const auto zero = adapter.toPose(node);
  EXPECT_EQ(zero.header.frame_id, "odom");
  EXPECT_EQ(zero.header.seq, 0u);
  EXPECT_TRUE(zero.header.stamp.isZero());
  EXPECT_EQ(zero.pose.position.x, 1.5);
  EXPECT_EQ(zero.pose.position.y, -2.25);
  EXPECT_EQ(zero.pose.position.z, 0.0);
  EXPECT_EQ(zero.pose.orientation.x, 0.0);
  EXPECT_EQ(zero.pose.orientation.y, 0.0);
  EXPECT_EQ(zero.pose.orientation.z, 0.0);
  EXPECT_EQ(zero.pose.orientation.w, 1.0);

  // A turn moves only z and w of the orientation; the position stays on the floor.
  node.nodePosition.theta = kPi / 2;
  const auto quarter = adapter.toPose(node);
  EXPECT_EQ(quarter.pose.position.x, 1.5);
  EXPECT_EQ(quarter.pose.position.y, -2.25);
  EXPECT_EQ(quarter.pose.position.z, 0.0);
  EXPECT_EQ(quarter.pose.orientation.x, 0.0);
  EXPECT_EQ(quarter.pose.orientation.y, 0.0);
  // A yaw t about z is the quaternion z = sin(t/2), w = cos(t/2), so pi/2 leads to pi/4 and both
  // parts are about 0.7071. The comparison allows for rounding in the last digits.
  EXPECT_DOUBLE_EQ(quarter.pose.orientation.z, std::sin(kPi / 4));
  EXPECT_DOUBLE_EQ(quarter.pose.orientation.w, std::cos(kPi / 4));
}

TEST_F(VDA5050Test, ResentUpdateDoesNotRepeatTheBaseNode) {
  VDA5050SourceAdapter adapter;
  auto order = makeOrder("o", 0, 0, 4, 2, 1);
  order.nodes[1].actions.push_back(makeAction("P"));
  ASSERT_EQ(convert(adapter, order).missions.size(), 1u);

  // The whole order again, released further: N2 carries P but was handed out already.
  auto update = makeOrder("o", 1, 0, 4, 4, 3);
  update.nodes[1].actions.push_back(makeAction("P"));
  update.nodes[2].actions.push_back(makeAction("Q"));
  const auto result = convert(adapter, update);
  EXPECT_EQ(result.mode, tavrel::APPEND);
  // N2 is the first node of the remaining stretch and carries P, but here it is only the start: it
  // gives no leg that stays, as the first node of a new order would.
  EXPECT_EQ(describe(result.missions),
            (Strings{
                "nodes=N2,N4 edges=E3 move=(2,1)->(4,1) profile=position actions=Q@4N",
                "nodes=N4,N6 edges=E5 move=(4,1)->(6,1) profile=position actions=",
            }));

  // Fewer executable nodes than handed out: no work, the update id moves on.
  EXPECT_TRUE(convert(adapter, makeOrder("o", 2, 0, 4, 2, 1)).empty());
  // This order releases everything, so the refusal comes from the stored id 2 and not from a lack
  // of new nodes.
  EXPECT_EQ(refusal(adapter, makeOrder("o", 2, 0, 4, 4, 3)),
            "orderUpdateId 2 is not newer than the running one (2)");
}

TEST_F(VDA5050Test, NewOrderReplacesTheRunningOne) {
  VDA5050SourceAdapter adapter;
  ASSERT_FALSE(convert(adapter, makeOrder("a", 3, 0, 3, 3, 2)).empty());
  // Another order id makes the lower update 0 acceptable, and also a first node that does not
  // continue from N4.
  const auto other = convert(adapter, makeOrder("b", 0, 40, 2, 2, 1));
  EXPECT_EQ(other.mode, tavrel::REPLACE);
  EXPECT_EQ(describe(other.missions),
            Strings{"nodes=N40,N42 edges=E41 move=(40,1)->(42,1) profile=position actions="});
  // "a" is no longer the running order, so its old update ids are accepted again.
  EXPECT_EQ(refusal(adapter, makeOrder("a", 0, 0, 3, 3, 2)), "");
  // The check of "a" above only validated, so "b" is still the running order.
  EXPECT_EQ(refusal(adapter, makeOrder("b", 0, 40, 2, 2, 1)),
            "orderUpdateId 0 is not newer than the running one (0)");
}

}  // namespace
}  // namespace mission_plugins::vda5050_adapter_test
