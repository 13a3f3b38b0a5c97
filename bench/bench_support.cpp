/*
 * Builds the orders and parameter texts that the benchmark programs measure with, and wraps the
 * benchmark library's start and exit. makeOrder takes a plain route and lets shapeNode and
 * shapeEdge add positions, speeds and actions at fixed intervals. A program calls takeFlag for its
 * own flags first and runBenchmarks afterwards, which turns a failure recorded by fail() into the
 * exit status.
 */
#include "bench_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "robot/log.h"
#include "support/order_builders.h"

namespace tavrel_bench {
namespace {

std::atomic<bool> failed{false};

robot_protocol_msgs::Action makeAction(const std::string& type, const std::string& id,
                                       const std::string& blocking) {
  robot_protocol_msgs::Action action;
  action.actionType = type;
  action.actionId = id;
  action.blockingType = blocking;
  return action;
}

// Node `index` of the route, given its place on floor_1 and its actions.
void shapeNode(robot_protocol_msgs::Node& node, std::size_t index, const OrderShape& shape) {
  const std::string number = std::to_string(index);
  node.nodePosition.x = 0.5 * static_cast<double>(index);
  // The y coordinate climbs to 9.75 at index 39 and drops back to 0 at index 40, while x keeps
  // growing.
  node.nodePosition.y = 0.25 * static_cast<double>(index % 40);
  node.nodePosition.theta = 0.1;
  node.nodePosition.mapId = "floor_1";
  const std::size_t count = index + 1;
  // With action_every = 4 the nodes at index 3, 7, 11 and so on get a pick. The interval must not
  // be 0, as it is a divisor; only compound_every is tested for that. A node that meets both
  // intervals carries the pick before the dock.
  if (count % shape.action_every == 0) {
    auto pick = makeAction("pick", "pick-" + number, "HARD");
    pick.actionParameters.push_back({"load", "pallet"});
    node.actions.push_back(std::move(pick));
  }
  if (shape.compound_every > 0 && count % shape.compound_every == 0) {
    auto dock = makeAction(kCompoundName, "dock-" + number, "HARD");
    dock.actionParameters.push_back({"station", "st" + number});
    node.actions.push_back(std::move(dock));
  }
}

// The edge from node `index` to the next, given its speed and its action.
void shapeEdge(robot_protocol_msgs::Edge& edge, std::size_t index, const OrderShape& shape) {
  edge.maxSpeed = 1.0;
  // edge_action_every must not be 0 either; at 5, the edges at index 4, 9, 14 and so on beep.
  if ((index + 1) % shape.edge_action_every == 0) {
    edge.actions.push_back(makeAction("beep", "beep-" + std::to_string(index), "NONE"));
  }
}

}  // namespace

// The catalogue key and the orders' action type both come from this constant, so they cannot drift
// apart.
const char* const kCompoundName = "dock_and_charge";

// SkipWithError does not leave the calling function, so the caller has to return by itself.
void fail(benchmark::State& state, const std::string& message) {
  failed = true;
  state.SkipWithError(message.c_str());
}

int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Flags that takeFlag has not removed by now count as unknown and end the program with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}

void takeFlag(int& argc, char** argv, const std::string& name, std::string& value) {
  const std::string flag = "--" + name + "=";
  // Starts after the program name and keeps the other arguments in order. If a flag is repeated,
  // the last one wins.
  char** last = std::remove_if(argv + 1, argv + argc, [&](char* argument) {
    if (std::strncmp(argument, flag.c_str(), flag.size()) != 0) return false;
    value = argument + flag.size();
    return true;
  });
  argc = static_cast<int>(last - argv);
}

void takeFlag(int& argc, char** argv, const std::string& name, double& value) {
  std::string text;
  takeFlag(argc, argv, name, text);
  // An empty text, from a missing flag or from "--name=", leaves the default in place.
  if (!text.empty()) value = std::strtod(text.c_str(), nullptr);
}

void quietLog() {
  robot::setLogSink([](robot::LogLevel level, const std::string& text) {
    if (level != robot::LogLevel::INFO)
      std::fprintf(stderr, "[%s] %s\n", robot::toString(level), text.c_str());
  });
}

robot_protocol_msgs::Order makeOrder(const std::string& order_id, const OrderShape& shape) {
  // Index of the last node: 20 nodes give 19.
  const int last = static_cast<int>(shape.nodes) - 1;
  robot_protocol_msgs::Order order = tavrel_test::routeOrder(order_id, 0, 0, last, last);
  for (std::size_t i = 0; i < order.nodes.size(); ++i) shapeNode(order.nodes[i], i, shape);
  for (std::size_t i = 0; i < order.edges.size(); ++i) shapeEdge(order.edges[i], i, shape);
  return order;
}

// The path goes into a double-quoted YAML string unescaped, so it must hold no quotes or
// backslashes.
std::string orderSourceParameters(const std::string& library_path) {
  return "bench:\n"
         "  mission_sources:\n"
         "    - type: VDA5050SourceAdapter\n"
         "      name: bench_orders\n"
         "VDA5050SourceAdapter:\n"
         "  library_path: \"" +
         library_path + "\"\n";
}

// The indentation is part of the YAML structure. move_to_param names the "station" parameter that
// shapeNode puts on its dock actions.
std::string catalogueParameters(const std::string& instance) {
  return instance + ":\n" +
         "  global_frame: map\n"
         "  compound_actions:\n"
         "    " +
         kCompoundName +
         ":\n"
         "      steps:\n"
         "        - move_to_param: station\n"
         "        - move_to: charger_approach\n"
         "          profile: docking\n"
         "          marker: charger_marker\n"
         "        - action: startCharging\n";
}

}  // namespace tavrel_bench
