#pragma once

// The VDA5050SourceAdapter tests' shared part (vda5050_source_adapter_*_test.cpp): orders built node by
// node, a mission described in one line, the adapter configured from YAML text, and the fixture that
// clears the parameter store and captures the log.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "support/log_capture.h"
#include "vda5050_source_adapter.h"

namespace mission_plugins::vda5050_adapter_test {

using robot::LogLevel;
using tavrel::ConversionResult;
using tavrel::Mission;
using tavrel::MissionRequest;
using MissionList = std::vector<std::shared_ptr<Mission>>;
using Strings = std::vector<std::string>;

// --- order building and leg description ---

// A node "N<seq>" at (seq, 1); x follows the sequence id so that poses name their node.
inline robot_protocol_msgs::Node makeNode(std::uint32_t seq, bool released = true) {
  robot_protocol_msgs::Node node;
  node.nodeId = "N" + std::to_string(seq);
  node.sequenceId = seq;
  node.released = released;
  node.nodePosition.x = seq;
  node.nodePosition.y = 1.0;
  return node;
}

inline robot_protocol_msgs::Edge makeEdge(std::uint32_t seq, bool released = true) {
  robot_protocol_msgs::Edge edge;
  edge.edgeId = "E" + std::to_string(seq);
  edge.sequenceId = seq;
  edge.released = released;
  return edge;
}

inline robot_protocol_msgs::Action makeAction(
    const std::string& type, const std::string& id = "",
    const std::vector<std::pair<std::string, std::string>>& params = {}) {
  robot_protocol_msgs::Action action;
  action.actionType = type;
  action.actionId = id.empty() ? "id-" + type : id;
  for (const auto& [key, value] : params) action.actionParameters.push_back({key, value});
  return action;
}

// A path of nodes with sequence ids first, first + 2, ... and the edges between them (odd sequence ids);
// the first `released_nodes` nodes and `released_edges` edges are released.
inline robot_protocol_msgs::Order makeOrder(const std::string& id, std::uint32_t update, std::uint32_t first,
                                            std::size_t nodes, std::size_t released_nodes,
                                            std::size_t released_edges) {
  robot_protocol_msgs::Order order;
  order.orderId = id;
  order.orderUpdateId = update;
  for (std::size_t i = 0; i < nodes; ++i) {
    order.nodes.push_back(makeNode(first + 2 * static_cast<std::uint32_t>(i), i < released_nodes));
    if (i + 1 < nodes)
      order.edges.push_back(makeEdge(first + 2 * static_cast<std::uint32_t>(i) + 1, i < released_edges));
  }
  return order;
}

inline std::string point(const robot_geometry_msgs::PoseStamped& pose) {
  char text[64];
  std::snprintf(text, sizeof text, "(%g,%g)", pose.pose.position.x, pose.pose.position.y);
  return text;
}

// One line per mission: nodes, edges, move, profile/target/marker/distance, actions as type@sequence
// with N or E for the place.
inline std::string describe(const Mission& mission) {
  std::string text = "nodes=";
  for (const auto& node : mission.nodes) text += (text.back() == '=' ? "" : ",") + node.nodeId;
  text += " edges=";
  for (const auto& edge : mission.edges) text += (text.back() == '=' ? "" : ",") + edge.edgeId;
  text += mission.has_goal ? " move=" + point(mission.start) + "->" + point(mission.goal) : " stay";
  if (!mission.profile.empty()) text += " profile=" + mission.profile;
  if (!mission.target.empty()) text += " target=" + mission.target;
  if (!mission.marker.empty()) text += " marker=" + mission.marker;
  if (!std::isnan(mission.distance)) text += " distance=" + std::to_string(mission.distance);
  text += " actions=";
  for (const auto& action : mission.actions) {
    text += (text.back() == '=' ? "" : ",") + action.action.actionType + "@" +
            std::to_string(action.sequence) + (action.place == tavrel::NODE_ACTION ? "N" : "E");
  }
  return text;
}

inline Strings describe(const MissionList& missions) {
  Strings lines;
  for (const auto& mission : missions) lines.push_back(describe(*mission));
  return lines;
}

inline ConversionResult convert(VDA5050SourceAdapter& adapter, const robot_protocol_msgs::Order& order) {
  return adapter.convert(MissionRequest::fromOrder(order));
}

// The reason validate gives, or "" when it accepts.
inline std::string refusal(const VDA5050SourceAdapter& adapter, const robot_protocol_msgs::Order& order) {
  std::string reason;
  return adapter.validate(MissionRequest::fromOrder(order), reason) ? "" : reason;
}

// --- parameters ---

// Replaces the parameter store with `yaml` and configures the adapter under `name`.
inline bool configureWith(VDA5050SourceAdapter& adapter, const std::string& yaml,
                          const std::string& name = "orders") {
  robot::clearParameters();
  std::string error;
  EXPECT_TRUE(robot::loadParameterText(yaml, error)) << error;
  robot::NodeHandle nh;
  return adapter.configure(name, nh);
}

// A catalogue for the expansion tests: two compounds, one with every kind of navigation step.
inline const char* const kCatalogue = R"(
orders:
  global_frame: odom
  compound_actions:
    C1:
      steps:
        - action: lift
        - move_to: shelf
    C2:
      steps:
        - action: drop
    dock:
      steps:
        - move_to_param: station
        - move_to: approach
          profile: docking
          marker: m7
        - move: -0.8
          profile: go_straight
        - action: charge
)";

class VDA5050Test : public ::testing::Test {
 protected:
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  tavrel_test::LogCapture log_;
};

}  // namespace mission_plugins::vda5050_adapter_test
