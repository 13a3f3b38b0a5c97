#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "robot_protocol_msgs/order.h"

// Orders along a route, numbered as a fleet controller numbers them, for the tests and the
// benchmarks: node i has sequenceId 2i, the edge from node i to node i + 1 sequenceId 2i + 1. The
// vehicle side's order records are these same messages.
namespace tavrel_test {

// What a route calls its parts: node i "<node><i>", the edge from node i to node i + 1 "<edge><i>".
struct RouteNames {
  std::string node = "n";
  std::string edge = "e";
};

// Nodes first..last of a route and the edges between them; the nodes up to `released` and the edges
// between them are the base, the rest the horizon. An update starts on its stitching node `first`. No
// node is placed yet (see placeAlongLine).
inline robot_protocol_msgs::Order routeOrder(const std::string& order_id, std::uint32_t update_id, int first,
                                             int last, int released, const RouteNames& names = {}) {
  robot_protocol_msgs::Order order;
  order.orderId = order_id;
  order.orderUpdateId = update_id;
  for (int i = first; i <= last; ++i) {
    robot_protocol_msgs::Node& node = order.nodes.emplace_back();
    node.nodeId = names.node + std::to_string(i);
    node.sequenceId = static_cast<std::uint32_t>(2 * i);
    node.released = i <= released;
    if (i == last) break;
    robot_protocol_msgs::Edge& edge = order.edges.emplace_back();
    edge.edgeId = names.edge + std::to_string(i);
    edge.sequenceId = static_cast<std::uint32_t>(2 * i + 1);
    edge.released = i + 1 <= released;
    edge.startNodeId = node.nodeId;
    edge.endNodeId = names.node + std::to_string(i + 1);
  }
  return order;
}

// Places node i at (x0 + i * spacing, y) on map "map": a straight line.
inline void placeAlongLine(robot_protocol_msgs::Order& order, double spacing, double x0 = 0.0,
                           double y = 0.0) {
  for (robot_protocol_msgs::Node& node : order.nodes) {
    node.hasNodePosition = true;
    node.nodePosition.x = x0 + static_cast<double>(node.sequenceId / 2) * spacing;
    node.nodePosition.y = y;
    node.nodePosition.mapId = "map";
  }
}

// Places the nodes out along x from (x0, y), `spacing` apart, and from the middle on back the same way, so
// that the route ends where it starts; on map "map".
inline void placeOutAndBack(robot_protocol_msgs::Order& order, double spacing, double x0 = 0.0,
                            double y = 0.0) {
  const std::size_t count = order.nodes.size();
  for (std::size_t i = 0; i < count; ++i) {
    robot_protocol_msgs::Node& node = order.nodes[i];
    node.hasNodePosition = true;
    node.nodePosition.x = x0 + spacing * static_cast<double>(std::min(i, count - 1 - i));
    node.nodePosition.y = y;
    node.nodePosition.mapId = "map";
  }
}

// A straight route along y = 0 from x0, node i at x0 + i * spacing, with actions on some nodes.
struct Route {
  std::string order_id;
  int nodes = 0;
  double spacing = 1.0;
  double x0 = 0.0;
  std::map<int, std::string> actions;  // node index → actionType, actionId "<type>-n<index>"
};

inline std::string routeNodeId(int index) { return "n" + std::to_string(index); }
inline std::uint32_t routeSequence(int index) { return static_cast<std::uint32_t>(2 * index); }

inline std::vector<std::string> routeNodeIds(int count) {
  std::vector<std::string> nodes;
  for (int i = 0; i < count; ++i) nodes.push_back(routeNodeId(i));
  return nodes;
}

// Nodes first..last of the route, released up to base_end, stitched on node `first` for an update; every
// node within 0.5 m, every action HARD with a loadId.
inline robot_protocol_msgs::Order routeOrder(const Route& route, std::uint32_t update_id, int first,
                                             int base_end) {
  robot_protocol_msgs::Order order = routeOrder(route.order_id, update_id, first, route.nodes - 1, base_end);
  placeAlongLine(order, route.spacing, route.x0);
  for (robot_protocol_msgs::Node& node : order.nodes) {
    node.nodePosition.allowedDeviationXY = 0.5f;
    node.nodePosition.hasAllowedDeviationXY = true;
    const int index = static_cast<int>(node.sequenceId / 2);
    const auto it = route.actions.find(index);
    if (it == route.actions.end()) continue;
    robot_protocol_msgs::Action& action = node.actions.emplace_back();
    action.actionType = it->second;
    action.actionId = it->second + "-" + routeNodeId(index);
    action.blockingType = "HARD";
    robot_protocol_msgs::ActionParameter& load = action.actionParameters.emplace_back();
    load.key = "loadId";
    load.value = "box-1";
  }
  return order;
}

inline robot_protocol_msgs::Order wholeRouteOrder(const Route& route) {
  return routeOrder(route, 0, 0, route.nodes - 1);
}

}  // namespace tavrel_test
