// Event throughput: NAV_DONE/append cycles per second through the EventProcessor and MissionManager.
// The host appends one mission per cycle; the navigation client reports each dispatched mission done
// at once, from the executor's thread, so every cycle is one append request and one NAV_DONE event
// through the processor, and one dispatch by the executor. At most kWindow cycles are in flight.
// The floor runs the same three threads with bare hand-offs and a minimal queue in place of the core.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench_support.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/types.h"

namespace {

constexpr std::int64_t kWindow = 64;
constexpr const char* kAppendSchema = "bench.append";

// Cycles dispatched so far; the host waits on it to keep the window and at the end of a run.
class CycleCounter {
 public:
  void add() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    cv_.notify_one();
  }

  // False when the count is not reached in a time that only a broken road takes.
  bool waitFor(std::int64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::int64_t count_ = 0;
};

// CPU time of the whole process (every thread) so far, in microseconds.
double processCpuMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& time) {
    return 1e6 * static_cast<double>(time.tv_sec) + time.tv_usec;
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// The host's side of the window: sends cycle after cycle, never more than kWindow ahead. Besides the
// rate, reports the CPU time that all threads together spend per cycle, which wake-up latency on a
// shared machine does not distort.
template <class Send>
void runCycles(benchmark::State& state, CycleCounter& dispatched, Send send) {
  std::int64_t sent = 0;
  const double cpu_start = processCpuMicroseconds();
  for (auto _ : state) {
    if (sent >= kWindow && !dispatched.waitFor(sent - kWindow + 1)) break;
    send();
    ++sent;
  }
  if (!dispatched.waitFor(sent)) return tavrel_bench::fail(state, "a cycle never completed");
  state.SetItemsProcessed(sent);
  if (sent > 0)
    state.counters["cpu_us_per_cycle"] = (processCpuMicroseconds() - cpu_start) / static_cast<double>(sent);
}

// Turns every request into one new mission appended behind the queue; no parsing, so the cycle
// measures the core's road only.
class AppendAdapter : public tavrel::MissionSourceAdapter {
 public:
  bool configure(const std::string&, robot::NodeHandle&) override { return true; }
  std::string schema() const override { return kAppendSchema; }
  bool validate(const tavrel::MissionRequest&, std::string&) const override { return true; }
  tavrel::ConversionResult convert(const tavrel::MissionRequest&) override {
    auto mission = std::make_shared<tavrel::Mission>();
    mission->profile = "position";
    return {{mission}, tavrel::APPEND};
  }
};

class EchoClient : public tavrel::NavigationClient {
 public:
  EchoClient(tavrel::EventProcessor& processor, CycleCounter& dispatched)
      : processor_(processor), dispatched_(dispatched) {}

  bool dispatch(const std::shared_ptr<const tavrel::Mission>& mission) override {
    processor_.navDoneEvent(mission->id);
    dispatched_.add();
    return true;
  }
  void cancelActive(std::uint64_t) override {}

 private:
  tavrel::EventProcessor& processor_;
  CycleCounter& dispatched_;
};

void appendAndDoneCycles(benchmark::State& state) {
  tavrel_bench::quietLog();
  tavrel::PluginRegistry registry;
  if (!registry.registerAdapter(std::make_shared<AppendAdapter>())) {
    return tavrel_bench::fail(state, "the append adapter was refused");
  }
  tavrel::MissionManager manager;
  tavrel::EventProcessor processor(manager, registry);
  tavrel::MissionExecutor executor(manager);
  CycleCounter dispatched;
  EchoClient client(processor, dispatched);
  executor.setNavigationClient(&client);
  processor.start();
  executor.start();

  tavrel::MissionRequest request;
  request.schema = kAppendSchema;
  runCycles(state, dispatched, [&] { processor.submitRequest(request); });

  executor.stop();
  processor.stop();
}

// The core in its barest form: a bus thread that appends to or finishes on a locked queue, and a
// dispatch thread that waits for a queued entry while nothing runs and reports it done at once.
class BareCore {
 public:
  explicit BareCore(CycleCounter& dispatched)
      : dispatched_(dispatched),
        bus_thread_([this] { drainBus(); }),
        dispatch_thread_([this] { dispatch(); }) {}

  ~BareCore() {
    bus_.close();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
    bus_thread_.join();
    dispatch_thread_.join();
  }

  void append() { bus_.push(kAppend); }

 private:
  static constexpr std::uint64_t kAppend = 0;

  void drainBus() {
    for (std::uint64_t event = 0; bus_.pop(event);) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (event == kAppend) {
          queue_.push_back(next_id_++);
        } else if (event == running_) {
          running_ = 0;
        }
      }
      cv_.notify_all();
    }
  }

  void dispatch() {
    for (;;) {
      std::uint64_t id = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopped_ || (running_ == 0 && !queue_.empty()); });
        if (stopped_) return;
        id = queue_.front();
        queue_.pop_front();
        running_ = id;
      }
      bus_.push(id);
      dispatched_.add();
    }
  }

  CycleCounter& dispatched_;
  tavrel_bench::HandOff<std::uint64_t> bus_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::uint64_t> queue_;
  std::uint64_t running_ = 0;
  std::uint64_t next_id_ = 1;
  bool stopped_ = false;
  std::thread bus_thread_;
  std::thread dispatch_thread_;
};

void bareCycles(benchmark::State& state) {
  CycleCounter dispatched;
  BareCore core(dispatched);
  runCycles(state, dispatched, [&] { core.append(); });
}

BENCHMARK(appendAndDoneCycles)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(bareCycles)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tavrel_bench::runBenchmarks(argc, argv); }
