// The VDA 5050 codec: decoding orders of 20, 200 and 2 000 nodes in each of 2.0.0, 2.1.0 and 3.0.0, into
// one record reused as a vehicle does and into a fresh record each time, against the floor of simdjson's bare
// DOM parse of the same bytes (what any decoder built on it must do before it reads a field), and encoding a
// state mid-order (50 node states, 50 edge states, 20 action states). Every figure carries the message size
// and the heap blocks per message.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "allocation_counter.h"
#include "bench_support.h"
#include "tavrel/vda5050/codec.h"

namespace {

using namespace tavrel::vda5050;

constexpr ProtocolVersion kVersions[] = {ProtocolVersion::V2_0_0, ProtocolVersion::V2_1_0,
                                         ProtocolVersion::V3_0_0};

// The shapes of order_cutting_bench without compounds, every node placed on the map, every action with
// parameters of each JSON type: what a fleet controller's order looks like on the wire. 3.0.0 states the
// deviation as an ellipse.
Order makeOrder(std::size_t nodes, ProtocolVersion version) {
  tavrel_bench::OrderShape shape;
  shape.nodes = nodes;
  Order order = tavrel_bench::makeOrder("bench-order", shape);
  order.headerId = 1;
  order.timestamp = "2026-12-20T04:05:06.789Z";
  order.manufacturer = "acme";
  order.serialNumber = "agv-7";
  for (auto& node : order.nodes) {
    node.hasNodePosition = true;
    node.nodePosition.hasTheta = true;
    if (version == ProtocolVersion::V3_0_0) {
      node.nodePosition.hasAllowedDeviationEllipse = true;
      node.nodePosition.allowedDeviationEllipse = {0.05, 0.05, 0.0};
    } else {
      node.nodePosition.hasAllowedDeviationXY = true;
      node.nodePosition.allowedDeviationXY = 0.05;
    }
    for (auto& action : node.actions) {
      action.actionParameters.push_back({"weight", "8.5", true});
      action.actionParameters.push_back({"lift", "true", true});
      action.actionParameters.push_back({"station", R"({"id":"st-4","side":"left"})", true});
    }
  }
  for (auto& edge : order.edges) edge.hasMaxSpeed = true;
  return order;
}

std::size_t nodeCount(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

// The order of the benchmark's size in the benchmark's version, as encoded.
std::string encodedOrder(const benchmark::State& state, ProtocolVersion version) {
  return encodeOrder(makeOrder(nodeCount(state), version), version);
}

void reportMessage(benchmark::State& state, std::size_t bytes, long allocations_before) {
  if (state.iterations() == 0) return;
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["allocations"] =
      static_cast<double>(tavrel_bench::allocationCount() - allocations_before) / iterations;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void decodeOrders(benchmark::State& state, ProtocolVersion version) {
  const std::string json = encodedOrder(state, version);
  const auto check = decodeOrder(json);
  if (!check.ok() || check.record->nodes.size() != nodeCount(state)) {
    tavrel_bench::fail(state, "the order does not decode: " + check.error.text());
    return;
  }
  const long allocations = tavrel_bench::allocationCount();
  for (auto _ : state) {
    auto result = decodeOrder(json);
    benchmark::DoNotOptimize(result);
  }
  reportMessage(state, json.size(), allocations);
}

// As a vehicle decodes: one record for its order topic, its strings and lists reused message after message.
void decodeOrdersInto(benchmark::State& state, ProtocolVersion version) {
  const std::string json = encodedOrder(state, version);
  Order order;
  if (const auto error = decodeOrderInto(json, {}, order); error || order.nodes.size() != nodeCount(state)) {
    tavrel_bench::fail(state, "the order does not decode: " + (error ? error->text() : "nodes lost"));
    return;
  }
  const long allocations = tavrel_bench::allocationCount();
  for (auto _ : state) {
    auto error = decodeOrderInto(json, {}, order);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(order);
  }
  reportMessage(state, json.size(), allocations);
}

// The floor: one parser kept across messages, as a decoder may keep it, parsing the same bytes.
void simdjsonParse(benchmark::State& state, ProtocolVersion version) {
  const std::string json = encodedOrder(state, version);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json).get(root) != simdjson::SUCCESS) {
    tavrel_bench::fail(state, "simdjson does not parse the order");
    return;
  }
  const long allocations = tavrel_bench::allocationCount();
  for (auto _ : state) {
    auto parsed = parser.parse(json);
    benchmark::DoNotOptimize(parsed);
  }
  reportMessage(state, json.size(), allocations);
}

// A vehicle mid-order: what it publishes on every event of a long order.
State makeState() {
  State message;
  message.headerId = 77;
  message.timestamp = "2026-12-20T04:05:06.789Z";
  message.manufacturer = "acme";
  message.serialNumber = "agv-7";
  message.orderId = "bench-order";
  message.orderUpdateId = 4;
  message.lastNodeId = "n49";
  message.lastNodeSequenceId = 98;
  message.driving = true;
  message.operatingMode = "AUTOMATIC";
  for (std::uint32_t i = 0; i < 50; ++i) {
    const std::string number = std::to_string(50 + i);
    message.nodeStates.push_back({"n" + number, 2 * (50 + i), "", i < 30,
                                  NodeStatePosition{0.5 * i, 0.25 * (i % 40), 0.1, "floor_1"}});
    message.edgeStates.push_back({"e" + number, 2 * (50 + i) - 1, "", i < 30, std::nullopt});
  }
  for (int i = 0; i < 20; ++i) {
    const std::string number = std::to_string(i);
    message.actionStates.push_back({"pick-" + number, "pick", "", i < 10 ? "FINISHED" : "WAITING", ""});
  }
  message.agvPosition = AgvPosition{24.5, 2.25, 0.1, "floor_1", "", true, 0.9, std::nullopt};
  message.velocity = Velocity{1.0, 0.0, 0.0};
  message.batteryState.batteryCharge = 81.5;
  message.safetyState.eStop = "NONE";
  return message;
}

void encodeStates(benchmark::State& state) {
  const State message = makeState();
  const std::string json = encodeState(message, ProtocolVersion::V2_1_0);
  if (!decodeState(json).ok()) {
    tavrel_bench::fail(state, "the encoded state does not decode");
    return;
  }
  const long allocations = tavrel_bench::allocationCount();
  for (auto _ : state) {
    auto encoded = encodeState(message, ProtocolVersion::V2_1_0);
    benchmark::DoNotOptimize(encoded);
  }
  reportMessage(state, json.size(), allocations);
}

BENCHMARK(encodeStates)->Name("encodeState")->Unit(benchmark::kMicrosecond);

// decodeOrderInto/<version>/<nodes> (and decodeOrder, a fresh record per message) beside their floor
// simdjsonParse/<version>/<nodes>.
void registerDecoding() {
  for (const ProtocolVersion version : kVersions) {
    const std::string suffix = "/" + std::string(versionText(version));
    for (const auto& [name, run] :
         {std::make_pair("decodeOrder", decodeOrders), std::make_pair("decodeOrderInto", decodeOrdersInto),
          std::make_pair("simdjsonParse", simdjsonParse)}) {
      benchmark::RegisterBenchmark((name + suffix).c_str(), run, version)
          ->Arg(20)
          ->Arg(200)
          ->Arg(2000)
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerDecoding();
  return tavrel_bench::runBenchmarks(argc, argv);
}
