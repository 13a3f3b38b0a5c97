// VDA5050SourceAdapter: the reasons validate refuses an order for, the update id checks, and the counting
// of released nodes and edges.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vda5050_source_adapter_fixture.h"

namespace mission_plugins::vda5050_adapter_test {
namespace {

// Each row is judged on its own: the adapter is const and never converts an order, so there is no
// running order and the shared id 'o' with update 0 cannot trip the update id check.
TEST_F(VDA5050Test, ValidationReasons) {
  struct Case {
    const char* name;
    robot_protocol_msgs::Order order;
    const char* reason;  // "" = accepted
  };
  // Three nodes with two released put N4 on the horizon, so the refusal shows that positions are
  // examined beyond the released base, theta included.
  auto nan_theta_horizon = makeOrder("o", 0, 0, 3, 2, 2);
  nan_theta_horizon.nodes[2].nodePosition.theta = std::nan("");
  // The faults sit in different coordinates of N2 and N4, so the reason has to follow the order of
  // the nodes, not that of the coordinates.
  auto two_bad = makeOrder("o", 0, 0, 3, 3, 2);
  two_bad.nodes[1].nodePosition.y = std::nan("");
  two_bad.nodes[2].nodePosition.x = std::nan("");
  auto inf_x = makeOrder("o", 0, 0, 2, 2, 1);
  inf_x.nodes[0].nodePosition.x = INFINITY;
  auto minus_inf_y = makeOrder("o", 0, 0, 2, 2, 1);
  minus_inf_y.nodes[1].nodePosition.y = -INFINITY;
  auto deviation_nan = makeOrder("o", 0, 0, 2, 2, 1);
  deviation_nan.nodes[1].nodePosition.allowedDeviationXY = std::nanf("");
  // One edge is left for three nodes, below the two needed to join them.
  auto three_one = makeOrder("o", 0, 0, 3, 3, 2);
  three_one.edges.resize(1);
  // Two edges come with the order and three more are added; surplus edges are no reason to refuse.
  auto three_five = makeOrder("o", 0, 0, 3, 3, 2);
  three_five.edges.push_back(makeEdge(7));
  three_five.edges.push_back(makeEdge(9));
  three_five.edges.push_back(makeEdge(11));
  // The edge keeps the order from being wholly empty, yet the lack of nodes is what gets reported.
  auto no_node = makeOrder("o", 0, 0, 0, 0, 0);
  no_node.edges.push_back(makeEdge(1));

  const Case cases[] = {
      {"one_node_no_edge", makeOrder("o", 0, 0, 1, 1, 0), ""},
      {"no_node", no_node, "order has no node"},
      {"three_nodes_one_edge", three_one, "fewer edges than nodes - 1"},
      {"three_nodes_five_edges", three_five, ""},
      {"nan_theta_on_horizon", nan_theta_horizon, "nodePosition contains NaN/Inf at node 'N4'"},
      {"first_offender_named", two_bad, "nodePosition contains NaN/Inf at node 'N2'"},
      {"infinite_x", inf_x, "nodePosition contains NaN/Inf at node 'N0'"},
      {"minus_infinite_y", minus_inf_y, "nodePosition contains NaN/Inf at node 'N2'"},
      {"deviation_not_examined", deviation_nan, ""},
  };
  const VDA5050SourceAdapter adapter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(adapter, c.order), c.reason);
  }

  std::string reason;
  EXPECT_FALSE(adapter.validate(MissionRequest{}, reason));
  EXPECT_EQ(reason, "request is missing the order payload");
  // With a payload present, a foreign schema name does not make validate refuse.
  MissionRequest wrong_schema = MissionRequest::fromOrder(makeOrder("o", 0, 0, 1, 1, 0));
  wrong_schema.schema = "something.else";
  // The text of the refusal above would otherwise still be there when the reason is compared with
  // an empty one.
  reason.clear();
  EXPECT_TRUE(adapter.validate(wrong_schema, reason));
  EXPECT_EQ(reason, "");
  EXPECT_TRUE(log_.texts().empty());  // validate logs nothing
}

TEST_F(VDA5050Test, UpdateIdChecks) {
  VDA5050SourceAdapter adapter;
  // Right after construction any update id is accepted.
  EXPECT_EQ(refusal(adapter, makeOrder("o", 0, 0, 2, 2, 1)), "");
  // This conversion makes update 4 the running one, with N2 as the last node handed out. The calls
  // below only validate, so every row is compared with 4; update 5 passes because its nodes N0 and
  // N2 include that last node.
  ASSERT_FALSE(convert(adapter, makeOrder("o", 4, 0, 2, 2, 1)).empty());

  struct Case {
    const char* order_id;
    std::uint32_t update;
    const char* reason;
  };
  const Case cases[] = {
      {"o", 4, "orderUpdateId 4 is not newer than the running one (4)"},
      {"o", 3, "orderUpdateId 3 is not newer than the running one (4)"},
      {"o", 0, "orderUpdateId 0 is not newer than the running one (4)"},
      {"o", 5, ""},
      {"other", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.order_id) + " " + std::to_string(c.update));
    EXPECT_EQ(refusal(adapter, makeOrder(c.order_id, c.update, 0, 2, 2, 1)), c.reason);
  }
  // The largest 32-bit id must compare as unsigned: read as a signed number it would be -1 and
  // look older than 4.
  auto big = makeOrder("o", 4294967295u, 0, 2, 2, 1);
  EXPECT_EQ(refusal(adapter, big), "");
}

TEST_F(VDA5050Test, EmptyOrderIdIsNeverAnUpdate) {
  VDA5050SourceAdapter adapter;
  ASSERT_FALSE(convert(adapter, makeOrder("", 7, 0, 2, 2, 1)).empty());
  EXPECT_EQ(refusal(adapter, makeOrder("", 7, 0, 2, 2, 1)), "");
  // As an update this would fail twice, since 3 is below 7 and its nodes start at N50 without the
  // last node N2. It is taken as a new order instead, hence REPLACE rather than APPEND.
  const auto again = convert(adapter, makeOrder("", 3, 50, 2, 2, 1));
  ASSERT_EQ(again.missions.size(), 1u);
  EXPECT_EQ(again.mode, tavrel::REPLACE);
}

// The prefix count stops at the first unreleased node, so true, true, false, true gives 2. When it
// is 0, the executable count falls back to all nodes and a warning is logged: false, true gives 0
// and 2.
TEST_F(VDA5050Test, CountingNodes) {
  struct Case {
    std::vector<bool> released;
    std::uint64_t prefix;
    std::uint64_t executable;
    bool warns;
  };
  const Case cases[] = {
      {{true, true, false, true}, 2, 2, false},
      {{false, true}, 0, 2, true},
      {{true, true, true}, 3, 3, false},
      {{true}, 1, 1, false},
      {{false}, 0, 1, true},
      {{true, false}, 1, 1, false},
      {{false, false, false}, 0, 3, true},
  };
  VDA5050SourceAdapter adapter;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.released));
    robot_protocol_msgs::Order order;
    order.orderId = "count";
    for (std::size_t i = 0; i < c.released.size(); ++i) order.nodes.push_back(makeNode(2 * i, c.released[i]));
    // The rows share one log, so a warning left from an earlier row would fail the next
    // comparison.
    log_.clear();
    EXPECT_EQ(VDA5050SourceAdapter::countReleasedNodes(order), c.prefix);
    EXPECT_EQ(adapter.executableNodeCount(order), c.executable);
    const Strings expected =
        c.warns ? Strings{"VDA5050SourceAdapter[]: order 'count' has no released node — treating the whole order as "
                          "base (did the host leave the 'released' field out?)"}
                : Strings{};
    EXPECT_EQ(log_.texts(LogLevel::WARNING), expected);
  }
  // An order without nodes counts as 0 rather than failing on a missing first node.
  EXPECT_EQ(VDA5050SourceAdapter::countReleasedNodes(robot_protocol_msgs::Order{}), 0u);
}

// The count is the run of released edges from the front, capped at n - 1, the edges that join n
// nodes. Four released edges with n = 3 give 2, while true, false, true with n = 4 stops at 1.
TEST_F(VDA5050Test, CountingEdges) {
  struct Case {
    std::vector<bool> released;
    // The number of nodes; 0 must give 0 edges, so n - 1 may not wrap around, and a value beyond
    // the edges present is limited by their number.
    std::uint64_t n;
    std::uint64_t count;
  };
  const Case cases[] = {
      {{true, true, true}, 0, 0},
      {{true, true, true}, 1, 0},
      {{true, false, true}, 4, 1},
      {{true, true}, 4, 2},
      {{true, true, true, true}, 3, 2},
      {{false, true}, 3, 0},
      {{}, 5, 0},
      {{true, true, true}, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.released) + " n=" + std::to_string(c.n));
    robot_protocol_msgs::Order order;
    for (std::size_t i = 0; i < c.released.size(); ++i)
      order.edges.push_back(makeEdge(2 * i + 1, c.released[i]));
    EXPECT_EQ(VDA5050SourceAdapter::countReleasedEdges(order, c.n), c.count);
  }
}

}  // namespace
}  // namespace mission_plugins::vda5050_adapter_test
