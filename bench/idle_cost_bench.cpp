// Idle cost: with nothing to do, the processor's and the executor's workers must not wake up. Counted
// from outside the core: each worker's context switches from /proc/self/task/<tid>/status over the
// observation window (a blocked thread that never wakes makes none), and the calls of a navigation
// client that counts them. The worker tids are the tasks that appear when each worker starts.
//
// Cases: no client set; a client set; and a queued mission while no client is set, where the
// executor has work it cannot hand out and must still sleep rather than turn its loop.
//
// --idle_seconds=<s> sets the observation window (default 1); the smoke run uses a short one.

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/types.h"

namespace {

double idle_seconds = 1.0;

enum IdleCase : std::int64_t { NO_CLIENT = 0, CLIENT_SET = 1, QUEUED_WITHOUT_CLIENT = 2 };

class CountingClient : public tavrel::NavigationClient {
 public:
  bool dispatch(const std::shared_ptr<const tavrel::Mission>&) override {
    ++calls_;
    return true;
  }
  void cancelActive(std::uint64_t) override { ++calls_; }
  std::int64_t calls() const { return calls_; }

 private:
  std::atomic<std::int64_t> calls_{0};
};

std::set<long> taskIds() {
  std::set<long> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
  }
  closedir(dir);
  return ids;
}

// The one task that `start` adds, or 0 when it is not exactly one.
template <class Start>
long startedTask(Start start) {
  const std::set<long> before = taskIds();
  start();
  std::vector<long> added;
  for (const long id : taskIds()) {
    if (before.count(id) == 0) added.push_back(id);
  }
  return added.size() == 1 ? added.front() : 0;
}

// Voluntary plus involuntary context switches of a task so far, and whether it is asleep; -1 when
// the task cannot be read.
struct TaskSnapshot {
  std::int64_t switches = -1;
  bool sleeping = false;
};

TaskSnapshot snapshot(long tid) {
  TaskSnapshot taken;
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::int64_t total = 0;
  int found = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) {
      const auto at = line.find_first_not_of(" \t", std::strlen("State:"));
      taken.sleeping = at != std::string::npos && line[at] == 'S';
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches") {
      total += std::strtoll(line.c_str() + colon + 1, nullptr, 10);
      ++found;
    }
  }
  if (found == 2) taken.switches = total;
  return taken;
}

// Waits until both workers sleep and have stopped switching, so the window starts on a settled core.
bool settle(long processor_tid, long executor_tid) {
  constexpr auto kStep = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  TaskSnapshot last_processor = snapshot(processor_tid);
  TaskSnapshot last_executor = snapshot(executor_tid);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kStep);
    const TaskSnapshot processor = snapshot(processor_tid);
    const TaskSnapshot executor = snapshot(executor_tid);
    if (processor.sleeping && executor.sleeping && processor.switches == last_processor.switches &&
        executor.switches == last_executor.switches && processor.switches >= 0 && executor.switches >= 0) {
      return true;
    }
    last_processor = processor;
    last_executor = executor;
  }
  return false;
}

void idleWorkers(benchmark::State& state) {
  tavrel_bench::quietLog();
  // A sanitizer runtime starts its helper thread with the first thread of the process; let that be
  // this one, so that the only task a worker's start adds is the worker.
  std::thread([] {}).join();
  const auto idle_case = static_cast<IdleCase>(state.range(0));
  tavrel::PluginRegistry registry;
  tavrel::MissionManager manager;
  tavrel::EventProcessor processor(manager, registry);
  tavrel::MissionExecutor executor(manager);
  CountingClient client;
  if (idle_case == CLIENT_SET) executor.setNavigationClient(&client);
  if (idle_case == QUEUED_WITHOUT_CLIENT) manager.submit({std::make_shared<tavrel::Mission>()});

  const long processor_tid = startedTask([&] { processor.start(); });
  const long executor_tid = startedTask([&] { executor.start(); });
  if (processor_tid == 0 || executor_tid == 0)
    return tavrel_bench::fail(state, "could not find the worker tasks");
  if (!settle(processor_tid, executor_tid))
    return tavrel_bench::fail(state, "the workers never settled asleep");

  std::int64_t processor_wakeups = 0;
  std::int64_t executor_wakeups = 0;
  for (auto _ : state) {
    const TaskSnapshot processor_before = snapshot(processor_tid);
    const TaskSnapshot executor_before = snapshot(executor_tid);
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    processor_wakeups += snapshot(processor_tid).switches - processor_before.switches;
    executor_wakeups += snapshot(executor_tid).switches - executor_before.switches;
    state.SetIterationTime(idle_seconds);
  }
  const std::int64_t client_calls = client.calls();
  executor.stop();
  processor.stop();
  state.counters["processor_wakeups"] = static_cast<double>(processor_wakeups);
  state.counters["executor_wakeups"] = static_cast<double>(executor_wakeups);
  state.counters["client_calls"] = static_cast<double>(client_calls);
  state.counters["window_s"] = idle_seconds;
}

BENCHMARK(idleWorkers)
    ->ArgName("case")
    ->Arg(NO_CLIENT)
    ->Arg(CLIENT_SET)
    ->Arg(QUEUED_WITHOUT_CLIENT)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tavrel_bench::takeFlag(argc, argv, "idle_seconds", idle_seconds);
  return tavrel_bench::runBenchmarks(argc, argv);
}
