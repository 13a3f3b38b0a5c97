/*
 * Builds the synthetic orders that the benchmarks send, the catalogue text that defines their
 * compound action, and the run wrapper that turns a benchmark's failure into the exit code. Nodes
 * and edges are derived from their index and the shape alone, so equal arguments give equal
 * orders. A failure reaches the exit code through one process-wide flag, which fail sets and
 * runBenchmarks reads after the last benchmark.
 */
#include "bench_support.h"

#include <atomic>
#include <cstdio>

#include "robot/log.h"

namespace tavrel_bench {
namespace {

// Never reset, so one failure decides the exit code even if later benchmarks pass.
std::atomic<bool> failed{false};

robot_protocol_msgs::Action makeAction(const std::string& type, const std::string& id,
                                       const std::string& blocking) {
  robot_protocol_msgs::Action action;
  action.actionType = type;
  action.actionId = id;
  action.blockingType = blocking;
  return action;
}

robot_protocol_msgs::Node makeNode(std::size_t index, const OrderShape& shape) {
  robot_protocol_msgs::Node node;
  const std::string number = std::to_string(index);
  node.nodeId = "n" + number;
  // Nodes take the even numbers and edges the odd ones between them: node 3 is 6, edge 3 is 7,
  // node 4 is 8.
  node.sequenceId = static_cast<std::uint32_t>(2 * index);
  node.released = true;
  node.nodePosition.x = 0.5 * static_cast<double>(index);
  node.nodePosition.y = 0.25 * static_cast<double>(index % 40);
  node.nodePosition.theta = 0.1;
  node.nodePosition.mapId = "floor_1";
  // Counting from 1 puts the first pick of action_every = 4 on index 3, not on the first node.
  // action_every must not be 0, since it divides unguarded.
  const std::size_t count = index + 1;
  if (count % shape.action_every == 0) {
    auto pick = makeAction("pick", "pick-" + number, "HARD");
    pick.actionParameters.push_back({"load", "pallet"});
    node.actions.push_back(std::move(pick));
  }
  // The zero test must come first, as it keeps the remainder from dividing by 0. A node that meets
  // both conditions carries the pick, then the dock.
  if (shape.compound_every > 0 && count % shape.compound_every == 0) {
    auto dock = makeAction(kCompoundName, "dock-" + number, "HARD");
    dock.actionParameters.push_back({"station", "st" + number});
    node.actions.push_back(std::move(dock));
  }
  return node;
}

robot_protocol_msgs::Edge makeEdge(std::size_t index, const OrderShape& shape) {
  robot_protocol_msgs::Edge edge;
  const std::string number = std::to_string(index);
  edge.edgeId = "e" + number;
  edge.sequenceId = static_cast<std::uint32_t>(2 * index + 1);
  edge.released = true;
  edge.startNodeId = "n" + number;
  edge.endNodeId = "n" + std::to_string(index + 1);
  edge.maxSpeed = 1.0;
  if ((index + 1) % shape.edge_action_every == 0) {
    edge.actions.push_back(makeAction("beep", "beep-" + number, "NONE"));
  }
  return edge;
}

}  // namespace

const char* const kCompoundName = "dock_and_charge";

// SkipWithError does not leave the calling function, so callers return right after this.
void fail(benchmark::State& state, const std::string& message) {
  failed = true;
  state.SkipWithError(message.c_str());
}

int runBenchmarks(int argc, char** argv) {
  // Initialize removes the flags it knows from argv; what remains is unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}

void quietLog() {
  robot::setLogSink([](robot::LogLevel level, const std::string& text) {
    if (level != robot::LogLevel::INFO)
      std::fprintf(stderr, "[%s] %s\n", robot::toString(level), text.c_str());
  });
}

robot_protocol_msgs::Order makeOrder(const std::string& order_id, const OrderShape& shape) {
  robot_protocol_msgs::Order order;
  order.orderId = order_id;
  order.nodes.reserve(shape.nodes);
  for (std::size_t i = 0; i < shape.nodes; ++i) order.nodes.push_back(makeNode(i, shape));
  // With no nodes, the unsigned nodes - 1 would wrap to a huge size; the loop's i + 1 avoids the
  // same subtraction.
  if (shape.nodes > 1) order.edges.reserve(shape.nodes - 1);
  for (std::size_t i = 0; i + 1 < shape.nodes; ++i) order.edges.push_back(makeEdge(i, shape));
  return order;
}

// The station key matches the parameter that makeNode gives each dock action.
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
