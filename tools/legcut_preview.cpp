// Console preview of how the VDA 5050 order source cuts an order into legs: builds a sample order (or
// reads one from the file named by its only argument), prints it, runs it through the adapter as the
// event processor would, and prints every leg.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "robot/program.h"
#include "tavrel/types.h"
#include "vda5050_source_adapter.h"

namespace {

// The id is taken signed and cast to unsigned, so a negative number would wrap to a very large
// one; callers pass small non-negative numbers. Every node is released and shares one map id, and
// its heading keeps the record's default.
robot_protocol_msgs::Node makeNode(std::int32_t sequenceId, const std::string& nodeId, double x, double y) {
  robot_protocol_msgs::Node node;
  node.sequenceId = static_cast<std::uint32_t>(sequenceId);
  node.nodeId = nodeId;
  node.released = true;
  node.nodePosition.x = x;
  node.nodePosition.y = y;
  node.nodePosition.mapId = "97b3bf93-10c5-4c79-2cc9-08deee20817a";
  return node;
}

// The two node ids are plain text that nothing here compares with the nodes, so they must be
// spelled exactly as in the makeNode calls.
robot_protocol_msgs::Edge makeEdge(std::int32_t sequenceId, const std::string& edgeId,
                                   const std::string& startNodeId, const std::string& endNodeId) {
  robot_protocol_msgs::Edge edge;
  edge.sequenceId = static_cast<std::uint32_t>(sequenceId);
  edge.edgeId = edgeId;
  edge.startNodeId = startNodeId;
  edge.endNodeId = endNodeId;
  edge.released = true;
  return edge;
}

robot_protocol_msgs::Action makeAction(const std::string& actionId, const std::string& actionType) {
  robot_protocol_msgs::Action action;
  action.actionId = actionId;
  action.actionType = actionType;
  action.blockingType = "HARD";
  return action;
}

// Nodes take the even sequence ids 0, 2, 4, 6 and edges the odd ids 1, 3, 5, so sorting both by id
// gives the route: node_A, edge_AB, node_B and so on to node_D. A node or edge added here must
// keep that interleaving.
robot_protocol_msgs::Order sampleOrder() {
  robot_protocol_msgs::Order order;
  order.orderId = "demo-dua-tren-order-that";
  order.orderUpdateId = 0;
  order.nodes.push_back(makeNode(0, "node_A", 10.01, 10.0));
  order.nodes.push_back(makeNode(2, "node_B", 10.26, 10.192));
  order.nodes.push_back(makeNode(4, "node_C", 14.979, 7.599));
  order.nodes.push_back(makeNode(6, "node_D", 12.986, 2.851));
  // The index is the position in the list, not the sequence id: nodes[1] is node_B, whose id is 2.
  // This has to follow the push_back calls above, and it puts the sample's one action in mid-route
  // rather than at an end.
  order.nodes[1].actions.push_back(makeAction("act-tai-node-2", "PickUp"));
  order.edges.push_back(makeEdge(1, "edge_AB", "node_A", "node_B"));
  order.edges.push_back(makeEdge(3, "edge_BC", "node_B", "node_C"));
  order.edges.push_back(makeEdge(5, "edge_CD", "node_C", "node_D"));
  return order;
}

// Order files use the standard's field names, in YAML or JSON; a field left out keeps its default.
template <class T>
void readField(const YAML::Node& map, const char* key, T& field) {
  // Looking up a key in a const node adds nothing to the document; an absent key gives an
  // undefined node, which tests false. A key that is present but does not convert to T makes
  // as<T>() throw, and loadOrderFile turns that into its error text.
  if (const YAML::Node value = map[key]) field = value.as<T>();
}

// Serves nodes and edges alike, as both keep their actions under the same key. Without that key
// the loop runs zero times and the result is empty.
std::vector<robot_protocol_msgs::Action> readActions(const YAML::Node& owner) {
  std::vector<robot_protocol_msgs::Action> actions;
  for (const YAML::Node& entry : owner["actions"]) {
    robot_protocol_msgs::Action action;
    readField(entry, "actionType", action.actionType);
    readField(entry, "actionId", action.actionId);
    readField(entry, "actionDescription", action.actionDescription);
    readField(entry, "blockingType", action.blockingType);
    for (const YAML::Node& parameter : entry["actionParameters"]) {
      // The parameter is appended first and then filled in place, so an entry lacking its key or
      // value still counts as a parameter, with defaults in it.
      action.actionParameters.emplace_back();
      readField(parameter, "key", action.actionParameters.back().key);
      readField(parameter, "value", action.actionParameters.back().value);
    }
    actions.push_back(std::move(action));
  }
  return actions;
}

// Takes nodes and edges in file order, without sorting them or checking their ids. A missing list
// just stays empty, so a document with neither still returns an order, and judging it falls to the
// adapter's validate in main.
robot_protocol_msgs::Order readOrder(const YAML::Node& document) {
  robot_protocol_msgs::Order order;
  readField(document, "orderId", order.orderId);
  readField(document, "orderUpdateId", order.orderUpdateId);
  for (const YAML::Node& entry : document["nodes"]) {
    robot_protocol_msgs::Node node;
    readField(entry, "nodeId", node.nodeId);
    readField(entry, "sequenceId", node.sequenceId);
    readField(entry, "released", node.released);
    // A node without a position keeps the record's default coordinates, and printOrder shows those
    // as if they had been given.
    if (const YAML::Node position = entry["nodePosition"]) {
      readField(position, "x", node.nodePosition.x);
      readField(position, "y", node.nodePosition.y);
      readField(position, "theta", node.nodePosition.theta);
      readField(position, "mapId", node.nodePosition.mapId);
    }
    node.actions = readActions(entry);
    order.nodes.push_back(std::move(node));
  }
  for (const YAML::Node& entry : document["edges"]) {
    robot_protocol_msgs::Edge edge;
    readField(entry, "edgeId", edge.edgeId);
    readField(entry, "sequenceId", edge.sequenceId);
    readField(entry, "released", edge.released);
    readField(entry, "startNodeId", edge.startNodeId);
    readField(entry, "endNodeId", edge.endNodeId);
    edge.actions = readActions(entry);
    order.edges.push_back(std::move(edge));
  }
  return order;
}

// False with the reason when the file cannot be read or holds no order of that shape. The file is read
// here rather than by yaml-cpp, which leaks its buffer when a read fails (a directory, for one).
bool loadOrderFile(const std::string& path, robot_protocol_msgs::Order& order, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "khong mo duoc file";
    return false;
  }
  try {
    // The iterators run over the raw stream buffer, so whitespace and line breaks are kept, which
    // YAML's indentation depends on.
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The assignment happens only once parsing and reading have both succeeded; if either throws,
    // the caller's order is left as it was.
    order = readOrder(YAML::Load(text));
    return true;
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
}

void printOrder(const robot_protocol_msgs::Order& order) {
  std::printf("ORDER GUI XUONG  (orderId=%s, orderUpdateId=%d)\n", order.orderId.c_str(),
              static_cast<int>(order.orderUpdateId));
  for (const auto& node : order.nodes) {
    // front() on an empty list is undefined, hence the test first. Only the first action's type is
    // named, while the count in the line covers all of them: node_B ends in "actions=1  <--
    // PickUp".
    const std::string suffix = node.actions.empty() ? "" : "  <-- " + node.actions.front().actionType;
    std::printf("   node seq=%-2d %-10s pos=(%7.3f, %7.3f)  actions=%zu%s\n",
                static_cast<int>(node.sequenceId), node.nodeId.c_str(), node.nodePosition.x,
                node.nodePosition.y, node.actions.size(), suffix.c_str());
  }
  for (const auto& edge : order.edges) {
    std::printf("   edge seq=%-2d %-10s %s -> %s  actions=%zu\n", static_cast<int>(edge.sequenceId),
                edge.edgeId.c_str(), edge.startNodeId.c_str(), edge.endNodeId.c_str(), edge.actions.size());
  }
}

// Each pointer is dereferenced without a null test, so the list must hold no null entries. Legs
// are numbered from 1 in list order.
void printMissions(const std::vector<std::shared_ptr<tavrel::Mission>>& missions) {
  std::printf("\nKET QUA: adapter cat thanh %zu chang\n", missions.size());
  std::printf("%s\n", std::string(78, '-').c_str());
  int k = 1;
  for (const auto& leg : missions) {
    std::printf("  Chang #%d\n", k++);
    // Only two names are printed: whatever is not VDA5050_ORDER appears as SIMPLE_GOAL, so a
    // further mission type would need its own case here.
    std::printf("      type      : %s\n",
                leg->type == tavrel::VDA5050_ORDER ? "VDA5050_ORDER" : "SIMPLE_GOAL");
    std::printf("      has_goal  : %s\n", leg->has_goal ? "true" : "false");
    // Start and goal are printed only for a leg that has a goal; one without is shown as a leg of
    // actions alone.
    if (leg->has_goal) {
      std::printf("      di chuyen : (%7.3f, %7.3f) -> (%7.3f, %7.3f)\n", leg->start.pose.position.x,
                  leg->start.pose.position.y, leg->goal.pose.position.x, leg->goal.pose.position.y);
    } else {
      std::printf("      di chuyen : (khong - chang chi-co-action)\n");
    }
    std::printf("      nodes     : %zu, edges: %zu\n", leg->nodes.size(), leg->edges.size());
    if (leg->actions.empty()) std::printf("      actions   : (khong co)\n");
    for (const auto& action : leg->actions) {
      // The sequence number and the node-or-edge label come from the leg's own entry, while type
      // and id come from the order action nested inside it.
      std::printf("      actions   : seq=%d  %-12s  id=%s  (%s)\n", static_cast<int>(action.sequence),
                  action.action.actionType.c_str(), action.action.actionId.c_str(),
                  action.place == tavrel::NODE_ACTION ? "NODE_ACTION" : "EDGE_ACTION");
    }
    std::printf("\n");
  }
}

// The synopsis names one optional file, but the limit of one is enforced in main, which counts the
// operands.
robot::ProgramInfo programInfo() {
  robot::ProgramInfo program;
  program.name = "legcut_preview";
  program.synopsis = "[FILE]";
  program.summary = "Shows how the VDA 5050 order source cuts an order into legs.";
  program.operands = true;
  program.notes =
      "  FILE: an order in YAML or JSON with the standard's field names; without it, a built-in sample\n";
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  const robot::ProgramStart start = robot::startProgram(programInfo(), argc, argv);
  // A set status means the run is already decided, so it is returned before the operands are
  // looked at.
  if (start.exit_status) return *start.exit_status;
  const std::vector<std::string>& files = start.command_line.operands;
  if (files.size() > 1) {
    std::printf("Cach dung: %s [file order]\n", argv[0]);
    return 1;
  }
  // The sample is the starting value: with no file argument the && below stops before
  // loadOrderFile and the sample is what gets cut. A file that fails to load ends the run with 1
  // instead of falling back to the sample.
  robot_protocol_msgs::Order order = sampleOrder();
  std::string error;
  if (!files.empty() && !loadOrderFile(files.front(), order, error)) {
    std::printf("Khong doc duoc file order '%s': %s\n", files.front().c_str(), error.c_str());
    return 1;
  }

  // Printed before validation, so an order the adapter refuses is still shown above the reason.
  printOrder(order);

  mission_plugins::VDA5050SourceAdapter adapter;
  const tavrel::MissionRequest request = tavrel::MissionRequest::fromOrder(order);
  std::string reason;
  // Only a request that passes validate reaches convert; a refusal prints the adapter's reason and
  // exits with 1.
  if (!adapter.validate(request, reason)) {
    std::printf("\nAdapter TU CHOI order: %s\n", reason.c_str());
    return 1;
  }
  // The converted result is a temporary that lives until this statement ends, long enough for
  // printMissions to read its list by reference.
  printMissions(adapter.convert(request).missions);
  return 0;
}
