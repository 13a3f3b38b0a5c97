// An order and its update travel through the real processor, the registry-loaded VDA 5050 plug-in, the
// manager and the executor to a recording navigation client.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "robot/node_handle.h"
#include "support/log_capture.h"
#include "support/recording_navigation_client.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"

namespace {

using robot_protocol_msgs::Order;
using tavrel_test::RecordingNavigationClient;

// In the first order and its update, nodes and edges share one run of sequence numbers, nodes even
// and edges odd: N1 is 2 and E1 behind it is 3. The x position lets a test recognise the goal.
robot_protocol_msgs::Node node(const std::string& id, std::uint32_t sequence, double x, bool released) {
  robot_protocol_msgs::Node result;
  result.nodeId = id;
  result.sequenceId = sequence;
  result.released = released;
  result.nodePosition.x = x;
  return result;
}

robot_protocol_msgs::Edge edge(const std::string& id, std::uint32_t sequence, bool released) {
  robot_protocol_msgs::Edge result;
  result.edgeId = id;
  result.sequenceId = sequence;
  result.released = released;
  return result;
}

robot_protocol_msgs::Action action(const std::string& type) {
  robot_protocol_msgs::Action result;
  result.actionType = type;
  result.actionId = type + "-1";
  return result;
}

// N0 -> N1 (pick) -> N2 released, N3 horizon.
Order firstOrder() {
  Order order;
  order.orderId = "order-7";
  order.orderUpdateId = 0;
  order.nodes = {node("N0", 0, 0.0, true), node("N1", 2, 1.0, true), node("N2", 4, 2.0, true),
                 node("N3", 6, 3.0, false)};
  // The action ends a leg at N1, so the released part becomes two missions, N0 to N1 and N1 to N2.
  // N3 and E2 are not released and yield none until an update releases them.
  order.nodes[1].actions.push_back(action("pick"));
  order.edges = {edge("E0", 1, true), edge("E1", 3, true), edge("E2", 5, false)};
  return order;
}

// As a fleet controller sends it: from the stitching node N2 on, releasing N3 with a drop there.
Order stitchingUpdate() {
  Order order;
  order.orderId = "order-7";
  order.orderUpdateId = 1;
  // N2 keeps the sequence number 4 it had in the first order; the new part joins on there.
  order.nodes = {node("N2", 4, 2.0, true), node("N3", 6, 3.0, true)};
  order.nodes[1].actions.push_back(action("drop"));
  order.edges = {edge("E2", 5, true)};
  return order;
}

// A host that leaves every sequenceId at 0: N0 -> N1 (pick) -> N2 released, N3 and N4 horizon.
Order alikeSequenceIds(std::uint32_t update, std::size_t released) {
  Order order;
  order.orderId = "order-9";
  order.orderUpdateId = update;
  for (std::size_t i = 0; i < 5; ++i) {
    order.nodes.push_back(node("N" + std::to_string(i), 0, static_cast<double>(i), i < released));
    // Edge i-1 ends in node i and shares its flag: with 3 released, E0 and E1 are released and E2
    // and E3 are not.
    if (i > 0) order.edges.push_back(edge("E" + std::to_string(i - 1), 0, i < released));
  }
  order.nodes[1].actions.push_back(action("pick"));
  return order;
}

// Runs the real parts against a recording client, with the test reporting legs as done. The order
// of the members matters: processor_ and executor_ are built on manager_ and registry_, which must
// exist before them. client_ is declared last and so destroyed first, which is why TearDown stops
// the executor while the client is still alive.
class OrderFeedEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    robot::clearParameters();
    std::string error;
    // The source entry names a plug-in type and an instance. The type's block gives the library to
    // load, the instance's block its settings; the odom frame set there turns up in a mission's
    // goal below.
    ASSERT_TRUE(robot::loadParameterText(std::string(R"(
tavrel:
  mission_sources:
    - type: VDA5050SourceAdapter
      name: orders
orders:
  global_frame: odom
VDA5050SourceAdapter:
  library_path: )") + TAVREL_ORDERFEED_PATH + "\n",
                                         error))
        << error;
    robot::NodeHandle nh;
    ASSERT_TRUE(registry_.loadFromConfig(nh, "tavrel"));
    // Set before start, so that the executor has its client from the first dispatch on.
    executor_.setNavigationClient(&client_);
    processor_.start();
    executor_.start();
  }

  void TearDown() override {
    executor_.stop();
    processor_.stop();
    robot::clearParameters();
  }

  tavrel_test::LogCapture log_;
  tavrel::PluginRegistry registry_;
  tavrel::MissionManager manager_;
  tavrel::EventProcessor processor_{manager_, registry_};
  tavrel::MissionExecutor executor_{manager_};
  RecordingNavigationClient client_;
};

// Missions 1 and 2 come from the first order, 3 from the update. The waits keep the test in step
// with the executor: a leg is reported done once its dispatch has been seen.
TEST_F(OrderFeedEndToEndTest, OrderReplacesTheQueueAndItsUpdateIsAppendedBehindTheRunningLeg) {
  processor_.orderEvent(firstOrder());
  ASSERT_TRUE(client_.waitForDispatches(1));
  processor_.navDoneEvent(1);
  ASSERT_TRUE(client_.waitForDispatches(2));

  // Leg 2 is running; the update must queue behind it, not cancel it.
  processor_.orderEvent(stitchingUpdate());
  // Must come after the update. With mission 3 already queued, the end of leg 2 takes the manager
  // from RUNNING to QUEUED, as the log below expects; with an empty queue it would go to
  // COMPLETED.
  processor_.navDoneEvent(2);
  ASSERT_TRUE(client_.waitForDispatches(3));

  // The record holds three dispatches and nothing else, so no cancel reached the client when the
  // update arrived.
  EXPECT_EQ(client_.calls(),
            (std::vector<RecordingNavigationClient::Call>{RecordingNavigationClient::dispatched(1),
                                                          RecordingNavigationClient::dispatched(2),
                                                          RecordingNavigationClient::dispatched(3)}));
  const auto missions = client_.missions();
  // Neighbouring missions share a node: N1 ends the first and begins the second. The pick belongs
  // to the mission that arrives there.
  ASSERT_EQ(missions[0]->nodes.size(), 2u);
  EXPECT_EQ(missions[0]->nodes.back().nodeId, "N1");
  ASSERT_EQ(missions[0]->actions.size(), 1u);
  EXPECT_EQ(missions[0]->actions[0].action.actionType, "pick");
  EXPECT_EQ(missions[1]->nodes.front().nodeId, "N1");
  EXPECT_EQ(missions[1]->nodes.back().nodeId, "N2");
  EXPECT_TRUE(missions[1]->actions.empty());

  const auto& appended = *missions[2];
  ASSERT_EQ(appended.nodes.size(), 2u);
  EXPECT_EQ(appended.nodes.front().nodeId, "N2");
  EXPECT_EQ(appended.nodes.back().nodeId, "N3");
  ASSERT_EQ(appended.edges.size(), 1u);
  EXPECT_EQ(appended.edges[0].edgeId, "E2");
  ASSERT_EQ(appended.actions.size(), 1u);
  EXPECT_EQ(appended.actions[0].action.actionType, "drop");
  EXPECT_EQ(appended.goal.header.frame_id, "odom");
  EXPECT_EQ(appended.goal.pose.position.x, 3.0);

  // The batch of the order went in by submit; the update's by append, which changes no state while a
  // leg runs, so its mission 3 shows up only in the dequeue line.
  EXPECT_EQ(
      log_.texts(robot::LogLevel::INFO),
      (std::vector<std::string>{
          "PluginRegistry: loaded 'VDA5050SourceAdapter' (instance 'orders') for schema 'vda5050.order'",
          "MissionManager: IDLE -> QUEUED (submit, mission 2)",
          "MissionManager: QUEUED -> RUNNING (dequeue, mission 1)",
          "MissionManager: RUNNING -> QUEUED (nav_done, mission 1)",
          "MissionManager: QUEUED -> RUNNING (dequeue, mission 2)",
          "MissionManager: RUNNING -> QUEUED (nav_done, mission 2)",
          "MissionManager: QUEUED -> RUNNING (dequeue, mission 3)",
      }));
  EXPECT_TRUE(log_.texts(robot::LogLevel::WARNING).empty());
}

// The sequence numbers cannot tell the nodes apart here, so the place where the update joins has
// to be found without them. The pick at N1 is sent a second time too and must not run again.
TEST_F(OrderFeedEndToEndTest, WholeOrderResentWithAlikeSequenceIdsQueuesOnlyTheNewLeg) {
  processor_.orderEvent(alikeSequenceIds(0, 3));
  ASSERT_TRUE(client_.waitForDispatches(1));
  processor_.navDoneEvent(1);
  ASSERT_TRUE(client_.waitForDispatches(2));

  // The same order, now fully released: only N2 -> N4 is new.
  processor_.orderEvent(alikeSequenceIds(1, 5));
  processor_.navDoneEvent(2);
  ASSERT_TRUE(client_.waitForDispatches(3));
  processor_.navDoneEvent(3);
  // COMPLETED instead of QUEUED shows that nothing was left behind mission 3. Waiting for the line
  // settles this before the missions are counted.
  ASSERT_TRUE(
      log_.waitFor("MissionManager: RUNNING -> COMPLETED (nav_done, mission 3)", std::chrono::seconds(5)));

  const auto missions = client_.missions();
  ASSERT_EQ(missions.size(), 3u);
  const auto& appended = *missions[2];
  // N3 has no action and does not split the leg, so N2, N3 and N4 form one mission.
  ASSERT_EQ(appended.nodes.size(), 3u);
  EXPECT_EQ(appended.nodes.front().nodeId, "N2");
  EXPECT_EQ(appended.nodes.back().nodeId, "N4");
  EXPECT_TRUE(appended.actions.empty());
  EXPECT_TRUE(log_.texts(robot::LogLevel::WARNING).empty());
}

}  // namespace
