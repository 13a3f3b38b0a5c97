// VDA5050SourceAdapter: order updates that start at the stitching node, the last node handed out.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vda5050_source_adapter_fixture.h"

namespace mission_plugins::vda5050_adapter_test {
namespace {

// The running order handed out N0..N4 (last node N4, sequenceId 4); N6 and N8 are horizon.
void runFirstOrder(VDA5050SourceAdapter& adapter) {
  auto order = makeOrder("fleet", 0, 0, 5, 3, 2);
  order.nodes[1].actions.push_back(makeAction("P"));
  ASSERT_EQ(convert(adapter, order).missions.size(), 2u);
}

TEST_F(VDA5050Test, StitchingUpdateContinuesFromTheLastNodeHandedOut) {
  VDA5050SourceAdapter adapter;
  runFirstOrder(adapter);

  // [N4 (stitching node), N6, N8 released, N10 horizon], as a fleet controller sends it.
  auto update = makeOrder("fleet", 1, 4, 4, 3, 2);
  update.nodes[0].actions.push_back(makeAction("again"));  // the stitching node's actions are not run again
  update.nodes[1].actions.push_back(makeAction("Q"));
  const auto result = convert(adapter, update);
  EXPECT_EQ(result.mode, tavrel::APPEND);
  EXPECT_EQ(describe(result.missions),
            (Strings{
                "nodes=N4,N6 edges=E5 move=(4,1)->(6,1) profile=position actions=Q@6N",
                "nodes=N6,N8 edges=E7 move=(6,1)->(8,1) profile=position actions=",
            }));

  // The next update stitches at N8, the last node of the previous one.
  EXPECT_EQ(refusal(adapter, makeOrder("fleet", 2, 10, 3, 3, 2)),
            "order update has no node 'N8' with sequenceId 8 (the last node handed out)");
  const auto next = convert(adapter, makeOrder("fleet", 2, 8, 3, 3, 2));
  EXPECT_EQ(next.mode, tavrel::APPEND);
  EXPECT_EQ(describe(next.missions),
            Strings{"nodes=N8,N10,N12 edges=E9,E11 move=(8,1)->(12,1) profile=position actions="});
}

TEST_F(VDA5050Test, StitchingUpdateWithFewerNodesThanTheFirstOrder) {
  // Cut by index, this update (3 executable nodes, as many as handed out before) would give no work.
  VDA5050SourceAdapter adapter;
  runFirstOrder(adapter);
  const auto result = convert(adapter, makeOrder("fleet", 1, 4, 3, 3, 2));
  EXPECT_EQ(describe(result.missions),
            Strings{"nodes=N4,N6,N8 edges=E5,E7 move=(4,1)->(8,1) profile=position actions="});
  EXPECT_TRUE(log_.texts(LogLevel::INFO).empty());
}

TEST_F(VDA5050Test, StitchingUpdateThatReleasesNothingNew) {
  VDA5050SourceAdapter adapter;
  runFirstOrder(adapter);

  // Only the stitching node is released: no new work, but the update id moves on.
  auto nothing = makeOrder("fleet", 1, 4, 3, 1, 0);
  nothing.nodes[1].actions.push_back(makeAction("Q"));
  EXPECT_TRUE(convert(adapter, nothing).empty());
  EXPECT_EQ(
      log_.texts(LogLevel::INFO),
      Strings{"VDA5050SourceAdapter[]: order 'fleet' update 1 released no further node — there is no new "
              "work"});
  EXPECT_EQ(refusal(adapter, makeOrder("fleet", 1, 4, 3, 3, 2)),
            "orderUpdateId 1 is not newer than the running one (1)");

  // The stitching node stays the same, so the next update continues from it.
  const auto later = convert(adapter, makeOrder("fleet", 2, 4, 2, 2, 1));
  EXPECT_EQ(describe(later.missions),
            Strings{"nodes=N4,N6 edges=E5 move=(4,1)->(6,1) profile=position actions="});
}

TEST_F(VDA5050Test, StitchingNodeInsideTheUpdate) {
  // A host that resends part of the base before the stitching node: the cut starts at the stitching node.
  VDA5050SourceAdapter adapter;
  runFirstOrder(adapter);
  auto update = makeOrder("fleet", 1, 2, 4, 4, 3);
  update.nodes[0].actions.push_back(makeAction("old"));
  const auto result = convert(adapter, update);
  EXPECT_EQ(describe(result.missions),
            Strings{"nodes=N4,N6,N8 edges=E5,E7 move=(4,1)->(8,1) profile=position actions="});
}

TEST_F(VDA5050Test, UpdateWithoutTheStitchingNodeIsRefused) {
  VDA5050SourceAdapter adapter;
  runFirstOrder(adapter);
  const auto missing = makeOrder("fleet", 1, 6, 3, 3, 2);
  EXPECT_EQ(refusal(adapter, missing),
            "order update has no node 'N4' with sequenceId 4 (the last node handed out)");
  EXPECT_TRUE(convert(adapter, missing).empty());
  EXPECT_EQ(
      log_.texts(LogLevel::WARNING),
      Strings{"VDA5050SourceAdapter[]: dropping the order — order update has no node 'N4' with sequenceId 4 "
              "(the last node handed out)"});

  // The update id check comes first; the refusal changed nothing.
  EXPECT_EQ(refusal(adapter, makeOrder("fleet", 0, 6, 3, 3, 2)),
            "orderUpdateId 0 is not newer than the running one (0)");
  EXPECT_EQ(describe(convert(adapter, makeOrder("fleet", 1, 4, 2, 2, 1)).missions),
            Strings{"nodes=N4,N6 edges=E5 move=(4,1)->(6,1) profile=position actions="});

  // A new order needs no stitching node.
  EXPECT_EQ(refusal(adapter, makeOrder("other", 0, 100, 2, 2, 1)), "");
  // Nor does an order sent with an empty id.
  EXPECT_EQ(refusal(adapter, makeOrder("", 0, 100, 2, 2, 1)), "");
}

TEST_F(VDA5050Test, StitchingNodeZeroIsFound) {
  // A running order whose last node handed out has sequenceId 0 (a single action-only leg).
  VDA5050SourceAdapter adapter;
  auto order = makeOrder("zero", 0, 0, 2, 1, 0);
  order.nodes[0].actions.push_back(makeAction("beep"));
  ASSERT_EQ(convert(adapter, order).missions.size(), 1u);
  EXPECT_EQ(refusal(adapter, makeOrder("zero", 1, 2, 2, 2, 1)),
            "order update has no node 'N0' with sequenceId 0 (the last node handed out)");
  EXPECT_EQ(describe(convert(adapter, makeOrder("zero", 1, 0, 2, 2, 1)).missions),
            Strings{"nodes=N0,N2 edges=E1 move=(0,1)->(2,1) profile=position actions="});
}

// A route through the nodes named by the letters of `route` (a letter may come again: a loop), the
// node at x = letter - 'A'. Sequence ids start at `first` and rise by `step` per node; a step of 0 is
// a host that leaves them all alike. The first `released` nodes and the edges between them are released.
robot_protocol_msgs::Order routeOrder(std::uint32_t update, const std::string& route, std::uint32_t first,
                                      std::uint32_t step, std::size_t released) {
  robot_protocol_msgs::Order order;
  order.orderId = "route";
  order.orderUpdateId = update;
  for (std::size_t i = 0; i < route.size(); ++i) {
    robot_protocol_msgs::Node node;
    node.nodeId = route.substr(i, 1);
    node.sequenceId = first + step * static_cast<std::uint32_t>(i);
    node.released = i < released;
    node.nodePosition.x = route[i] - 'A';
    order.nodes.push_back(node);
    if (i + 1 == route.size()) continue;
    robot_protocol_msgs::Edge edge;
    edge.edgeId = route.substr(i, 2);
    edge.sequenceId = node.sequenceId + (step == 0 ? 0 : 1);
    edge.released = i + 1 < released;
    order.edges.push_back(edge);
  }
  return order;
}

TEST_F(VDA5050Test, WholeOrderResentWithRepeatedSequenceIdsContinuesAtTheLastLeg) {
  // Five nodes, every sequenceId 0, the action on B, three released.
  VDA5050SourceAdapter adapter;
  auto first = routeOrder(0, "ABCDE", 0, 0, 3);
  first.nodes[1].actions.push_back(makeAction("P"));
  EXPECT_EQ(describe(convert(adapter, first).missions),
            (Strings{
                "nodes=A,B edges=AB move=(0,0)->(1,0) profile=position actions=P@0N",
                "nodes=B,C edges=BC move=(1,0)->(2,0) profile=position actions=",
            }));

  // The whole order again, fully released: only what lies beyond C is new.
  auto resent = routeOrder(1, "ABCDE", 0, 0, 5);
  resent.nodes[1].actions.push_back(makeAction("P"));
  const auto update = convert(adapter, resent);
  EXPECT_EQ(update.mode, tavrel::APPEND);
  EXPECT_EQ(describe(update.missions),
            Strings{"nodes=C,D,E edges=CD,DE move=(2,0)->(4,0) profile=position actions="});

  // Sent once more, it releases nothing new; extended by F, it continues at E.
  resent.orderUpdateId = 2;
  EXPECT_TRUE(convert(adapter, resent).empty());
  auto extended = routeOrder(3, "ABCDEF", 0, 0, 6);
  extended.nodes[1].actions.push_back(makeAction("P"));
  EXPECT_EQ(describe(convert(adapter, extended).missions),
            Strings{"nodes=E,F edges=EF move=(4,0)->(5,0) profile=position actions="});
  EXPECT_TRUE(log_.texts(LogLevel::WARNING).empty());
}

TEST_F(VDA5050Test, LoopRouteStitchesAtTheVisitHandedOutLast) {
  // The running order drove the loop A, B, C and back to A; the updates visit A (and B) again.
  struct Case {
    const char* name;
    std::uint32_t step;  // 2: sequence ids as the standard numbers them; 0: all alike
    robot_protocol_msgs::Order update;
    const char* leg;
  };
  const Case cases[] = {
      {"update_from_the_stitching_node", 2, routeOrder(1, "ABCA", 6, 2, 4),
       "nodes=A,B,C,A edges=AB,BC,CA move=(0,0)->(0,0) profile=position actions="},
      {"whole_order_resent", 2, routeOrder(1, "ABCAB", 0, 2, 5),
       "nodes=A,B edges=AB move=(0,0)->(1,0) profile=position actions="},
      {"whole_order_resent_alike_ids", 0, routeOrder(1, "ABCAB", 0, 0, 5),
       "nodes=A,B edges=AB move=(0,0)->(1,0) profile=position actions="},
      {"update_from_the_stitching_node_alike_ids", 0, routeOrder(1, "ABC", 0, 0, 3),
       "nodes=A,B,C edges=AB,BC move=(0,0)->(2,0) profile=position actions="},
      {"resent_from_before_the_stitching_node_alike_ids", 0, routeOrder(1, "CAB", 0, 0, 3),
       "nodes=A,B edges=AB move=(0,0)->(1,0) profile=position actions="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VDA5050SourceAdapter adapter;
    ASSERT_EQ(describe(convert(adapter, routeOrder(0, "ABCA", 0, c.step, 4)).missions),
              Strings{"nodes=A,B,C,A edges=AB,BC,CA move=(0,0)->(0,0) profile=position actions="});
    const auto result = convert(adapter, c.update);
    EXPECT_EQ(result.mode, tavrel::APPEND);
    EXPECT_EQ(describe(result.missions), Strings{c.leg});
  }
}

TEST_F(VDA5050Test, StitchingNodeNeedsItsNodeIdAndSequenceId) {
  VDA5050SourceAdapter adapter;
  ASSERT_FALSE(convert(adapter, routeOrder(0, "ABC", 0, 2, 3)).empty());  // C, sequenceId 4, last
  // sequenceId 4 on another node, and C with another sequenceId: neither is the node handed out.
  auto update = routeOrder(1, "XCD", 4, 2, 3);
  EXPECT_EQ(refusal(adapter, update),
            "order update has no node 'C' with sequenceId 4 (the last node handed out)");
  update.nodes[1].sequenceId = 4;
  EXPECT_EQ(describe(convert(adapter, update).missions),
            Strings{"nodes=C,D edges=CD move=(2,0)->(3,0) profile=position actions="});
}

}  // namespace
}  // namespace mission_plugins::vda5050_adapter_test
