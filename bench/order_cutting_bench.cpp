// Order cutting: VDA5050SourceAdapter::convert of orders from 10 to 100 000 nodes, against the floor
// of copying the order's nodes and edges once (the least any cutting that hands out copies must do).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "bench_support.h"
#include "robot/node_handle.h"
#include "tavrel/types.h"
#include "vda5050_source_adapter.h"

namespace {

constexpr const char* kInstance = "bench_orders";

// An action every 4 nodes, a compound every 20, an edge action every 5 edges.
tavrel_bench::OrderShape shapeOf(std::size_t nodes) {
  tavrel_bench::OrderShape shape;
  shape.nodes = nodes;
  shape.action_every = 4;
  shape.compound_every = 20;
  shape.edge_action_every = 5;
  return shape;
}

long minorPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

struct MemoryCounts {
  long faults = minorPageFaults();
  long allocations = tavrel_bench::allocationCount();
};

// Heap blocks per iteration, and minor page faults: past some thousand nodes the memory that an
// iteration allocates and frees goes back to the kernel in between, and the faults show that cost.
void reportMemory(benchmark::State& state, const MemoryCounts& before) {
  if (state.iterations() == 0) return;
  const MemoryCounts after;
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["page_faults"] = static_cast<double>(after.faults - before.faults) / iterations;
  state.counters["allocations"] = static_cast<double>(after.allocations - before.allocations) / iterations;
}

bool configureAdapter(mission_plugins::VDA5050SourceAdapter& adapter) {
  robot::clearParameters();
  std::string error;
  if (!robot::loadParameterText(tavrel_bench::catalogueParameters(kInstance), error)) return false;
  robot::NodeHandle nh;
  return adapter.configure(kInstance, nh) && adapter.findCompound(tavrel_bench::kCompoundName) != nullptr;
}

void convertOrder(benchmark::State& state) {
  tavrel_bench::quietLog();
  mission_plugins::VDA5050SourceAdapter adapter;
  if (!configureAdapter(adapter)) return tavrel_bench::fail(state, "the adapter refused its configuration");

  // Two orders with different ids, taken in turn: each is a new order for the adapter, never an update.
  const auto nodes = static_cast<std::size_t>(state.range(0));
  const tavrel::MissionRequest requests[2] = {
      tavrel::MissionRequest::fromOrder(tavrel_bench::makeOrder("cut-a", shapeOf(nodes))),
      tavrel::MissionRequest::fromOrder(tavrel_bench::makeOrder("cut-b", shapeOf(nodes)))};

  std::size_t turn = 0;
  std::size_t legs = 0;
  const MemoryCounts before;
  for (auto _ : state) {
    tavrel::ConversionResult result = adapter.convert(requests[turn]);
    turn ^= 1;
    legs = result.missions.size();
    benchmark::DoNotOptimize(result.missions.data());
    if (legs == 0) return tavrel_bench::fail(state, "convert produced no leg");
  }
  reportMemory(state, before);
  state.counters["legs"] = static_cast<double>(legs);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void copyNodesAndEdges(benchmark::State& state) {
  const auto order = tavrel_bench::makeOrder("copy", shapeOf(static_cast<std::size_t>(state.range(0))));
  const MemoryCounts before;
  for (auto _ : state) {
    std::vector<robot_protocol_msgs::Node> nodes = order.nodes;
    std::vector<robot_protocol_msgs::Edge> edges = order.edges;
    benchmark::DoNotOptimize(nodes.data());
    benchmark::DoNotOptimize(edges.data());
    benchmark::ClobberMemory();
  }
  reportMemory(state, before);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void orderSizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t nodes : {10, 100, 1000, 10000, 100000}) benchmark->Arg(nodes);
  benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK(convertOrder)->Apply(orderSizes);
BENCHMARK(copyNodesAndEdges)->Apply(orderSizes);

}  // namespace

int main(int argc, char** argv) {
  // Figure and floor must meet the same allocator: left to glibc, the floor's large edge vector (34 MB
  // at 100 000 nodes) is mapped afresh and page-faulted in each iteration, while the many small blocks
  // of convert are reused from the heap. No block is mapped on its own and the heap is never trimmed.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return tavrel_bench::runBenchmarks(argc, argv);
}
