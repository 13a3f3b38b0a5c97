// Dispatch latency: from orderEvent on a host thread to the first NavigationClient::dispatch, through
// the real EventProcessor, the registry-loaded VDA 5050 plug-in, MissionManager and MissionExecutor.
// The floor is the same road without any work on it: two mutex/condition-variable hand-offs between
// three threads. Each iteration is one sample; p50 and p99 are reported as counters.
//
// Two latencies that a large order must not stretch, each measured with a small order (20 nodes) and a
// large one (100000 nodes): an emergency's cancellation reaching the client while the rest of the
// order waits in the queue, and a host's entry point called while the processor frees the order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "robot/node_handle.h"
#include "tavrel/event.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/types.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a sample that takes this long means the road is broken, not slow.
constexpr std::chrono::seconds kDeadline{10};

// Notes when dispatch and cancelActive are called; the host thread waits for the counts.
class StampingClient : public tavrel::NavigationClient {
 public:
  bool dispatch(const std::shared_ptr<const tavrel::Mission>&) override {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dispatched_at_ = now;
      ++dispatches_;
    }
    cv_.notify_all();
    return true;
  }

  void cancelActive(std::uint64_t) override {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_at_ = now;
      ++cancels_;
    }
    cv_.notify_all();
  }

  // The time of the count-th dispatch, or false when it does not come in time.
  bool waitForDispatch(std::size_t count, Clock::time_point& at) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kDeadline, [&] { return dispatches_ >= count; })) return false;
    at = dispatched_at_;
    return true;
  }

  bool waitForCancel(std::size_t count) {
    Clock::time_point at;
    return waitForCancel(count, at);
  }

  // The time of the count-th cancellation, or false when it does not come in time.
  bool waitForCancel(std::size_t count, Clock::time_point& at) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kDeadline, [&] { return cancels_ >= count; })) return false;
    at = cancelled_at_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point dispatched_at_;
  Clock::time_point cancelled_at_;
  std::size_t dispatches_ = 0;
  std::size_t cancels_ = 0;
};

// Loads the VDA 5050 plug-in from its built library, as a host does from its parameters.
bool loadOrderPlugin(tavrel::PluginRegistry& registry) {
  robot::clearParameters();
  const std::string parameters = tavrel_bench::orderSourceParameters(TAVREL_ORDERFEED_PATH) +
                                 tavrel_bench::catalogueParameters("bench_orders");
  std::string error;
  if (!robot::loadParameterText(parameters, error)) return false;
  robot::NodeHandle nh;
  return registry.loadFromConfig(nh, "bench") && registry.find(tavrel::schema::kVda5050Order) != nullptr;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& samples_us) {
  if (samples_us.empty()) return;
  std::sort(samples_us.begin(), samples_us.end());
  const auto at = [&](double quantile) {
    const auto index = static_cast<std::size_t>(quantile * static_cast<double>(samples_us.size() - 1) + 0.5);
    return samples_us[index];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["samples"] = static_cast<double>(samples_us.size());
}

double microseconds(Clock::duration span) { return std::chrono::duration<double, std::micro>(span).count(); }

// The order both measurements send: 20 nodes with actions; each sample gives it a new orderId.
robot_protocol_msgs::Order latencyOrder() {
  tavrel_bench::OrderShape shape;
  shape.nodes = 20;
  return tavrel_bench::makeOrder("", shape);
}

void orderToDispatch(benchmark::State& state) {
  tavrel_bench::quietLog();
  tavrel::PluginRegistry registry;
  if (!loadOrderPlugin(registry)) return tavrel_bench::fail(state, "the VDA 5050 plug-in did not load");

  tavrel::MissionManager manager;
  tavrel::EventProcessor processor(manager, registry);
  tavrel::MissionExecutor executor(manager);
  StampingClient client;
  executor.setNavigationClient(&client);
  processor.start();
  executor.start();

  auto order = latencyOrder();
  std::vector<double> samples_us;
  std::size_t sample = 0;
  for (auto _ : state) {
    order.orderId = "latency-" + std::to_string(sample);
    ++sample;
    const Clock::time_point sent = Clock::now();
    processor.orderEvent(order);
    Clock::time_point dispatched;
    if (!client.waitForDispatch(sample, dispatched)) {
      return tavrel_bench::fail(state, "the order was never dispatched");
    }
    const double latency_us = microseconds(dispatched - sent);
    state.SetIterationTime(latency_us * 1e-6);
    samples_us.push_back(latency_us);
    // Back to a manager with nothing running, so that the next order is dispatched without a cancel.
    processor.cancelEvent();
    if (!client.waitForCancel(sample))
      return tavrel_bench::fail(state, "the cancel never reached the client");
  }
  executor.stop();
  processor.stop();
  reportPercentiles(state, samples_us);
}

// The work on the same road without the threads: what orderEvent, the processor's worker and the
// executor's worker do for one order, run back to back on one thread. Latency minus this is what the
// hand-offs and wake-ups cost.
void roadWorkOnOneThread(benchmark::State& state) {
  tavrel_bench::quietLog();
  tavrel::PluginRegistry registry;
  if (!loadOrderPlugin(registry)) return tavrel_bench::fail(state, "the VDA 5050 plug-in did not load");
  tavrel::MissionSourceAdapter& adapter = *registry.find(tavrel::schema::kVda5050Order);
  tavrel::MissionManager manager;

  auto order = latencyOrder();
  std::vector<double> samples_us;
  std::size_t sample = 0;
  for (auto _ : state) {
    order.orderId = "work-" + std::to_string(sample++);
    const Clock::time_point start = Clock::now();
    tavrel::Event event;
    event.request = tavrel::MissionRequest::fromOrder(order);
    std::string reason;
    if (!adapter.validate(event.request, reason)) return tavrel_bench::fail(state, "the order was refused");
    const tavrel::ConversionResult result = adapter.convert(event.request);
    manager.submit(result.missions);
    manager.takePendingCancel();
    const std::shared_ptr<const tavrel::Mission> mission = manager.nextMission();
    const double work_us = microseconds(Clock::now() - start);
    if (!mission) return tavrel_bench::fail(state, "nothing was dispatched");
    state.SetIterationTime(work_us * 1e-6);
    samples_us.push_back(work_us);
    manager.cancel();
    manager.takePendingCancel();
  }
  reportPercentiles(state, samples_us);
}

// Host -> relay -> receiver, each hand-off one HandOff; the receiver stamps and answers the host.
void twoHandOffs(benchmark::State& state) {
  tavrel_bench::HandOff<int> first;
  tavrel_bench::HandOff<int> second;
  tavrel_bench::HandOff<Clock::time_point> answer;
  std::thread relay([&] {
    for (int token = 0; first.pop(token);) second.push(token);
  });
  std::thread receiver([&] {
    for (int token = 0; second.pop(token);) answer.push(Clock::now());
  });

  std::vector<double> samples_us;
  for (auto _ : state) {
    const Clock::time_point sent = Clock::now();
    first.push(1);
    Clock::time_point received;
    answer.pop(received);
    const double latency_us = microseconds(received - sent);
    state.SetIterationTime(latency_us * 1e-6);
    samples_us.push_back(latency_us);
  }
  first.close();
  second.close();
  relay.join();
  receiver.join();
  reportPercentiles(state, samples_us);
}

// Emergency latency: from MissionManager::emergency on a host thread to NavigationClient::cancelActive
// on the executor's worker, while the order's first leg runs and the rest of it waits in the queue.
// Each sample queues fresh copies of the order's legs, so that the emergency drops the last owners.
void emergencyToCancel(benchmark::State& state) {
  tavrel_bench::quietLog();
  tavrel::PluginRegistry registry;
  if (!loadOrderPlugin(registry)) return tavrel_bench::fail(state, "the VDA 5050 plug-in did not load");
  tavrel_bench::OrderShape shape;
  shape.nodes = static_cast<std::size_t>(state.range(0));
  const tavrel::ConversionResult legs =
      registry.find(tavrel::schema::kVda5050Order)
          ->convert(tavrel::MissionRequest::fromOrder(tavrel_bench::makeOrder("emergency", shape)));
  if (legs.missions.size() < 2) return tavrel_bench::fail(state, "the order was not cut into legs");

  tavrel::MissionManager manager;
  tavrel::MissionExecutor executor(manager);
  StampingClient client;
  executor.setNavigationClient(&client);
  executor.start();
  std::vector<double> samples_us;
  std::size_t sample = 0;
  for (auto _ : state) {
    ++sample;
    std::vector<std::shared_ptr<tavrel::Mission>> batch;
    batch.reserve(legs.missions.size());
    for (const auto& leg : legs.missions) batch.push_back(std::make_shared<tavrel::Mission>(*leg));
    manager.submit(batch);
    batch.clear();
    Clock::time_point dispatched;
    if (!client.waitForDispatch(sample, dispatched))
      return tavrel_bench::fail(state, "nothing was dispatched");

    const Clock::time_point raised = Clock::now();
    manager.emergency();
    Clock::time_point cancelled;
    if (!client.waitForCancel(sample, cancelled)) return tavrel_bench::fail(state, "no cancellation came");
    const double latency_us = microseconds(cancelled - raised);
    state.SetIterationTime(latency_us * 1e-6);
    samples_us.push_back(latency_us);
    manager.clearEmergency();
  }
  executor.stop();
  reportPercentiles(state, samples_us);
}

// Accepts every request as one goal mission and counts the conversions.
class AcceptingAdapter : public tavrel::MissionSourceAdapter {
 public:
  static constexpr const char* kSchema = "bench.accept";

  bool configure(const std::string&, robot::NodeHandle&) override { return true; }
  std::string schema() const override { return kSchema; }
  bool validate(const tavrel::MissionRequest&, std::string&) const override { return true; }
  tavrel::ConversionResult convert(const tavrel::MissionRequest&) override {
    tavrel::ConversionResult result;
    result.missions.push_back(std::make_shared<tavrel::Mission>());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++converts_;
    }
    cv_.notify_all();
    return result;
  }

  bool waitForConverts(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return converts_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t converts_ = 0;
};

// A host's entry point while the processor's worker frees an order it has handled: the time of one
// pauseEvent call, made once the freeing has begun (the order's deleter raises a flag, then frees).
void entryPointWhileAnOrderIsFreed(benchmark::State& state) {
  tavrel_bench::quietLog();
  tavrel::PluginRegistry registry;
  auto adapter = std::make_shared<AcceptingAdapter>();
  registry.registerAdapter(adapter);
  tavrel::MissionManager manager;
  tavrel::EventProcessor processor(manager, registry);
  processor.start();

  tavrel_bench::OrderShape shape;
  shape.nodes = static_cast<std::size_t>(state.range(0));
  const robot_protocol_msgs::Order order = tavrel_bench::makeOrder("freed", shape);
  std::vector<double> samples_us;
  std::size_t sample = 0;
  for (auto _ : state) {
    ++sample;
    auto freeing = std::make_shared<std::atomic<bool>>(false);
    tavrel::MissionRequest request;
    request.schema = AcceptingAdapter::kSchema;
    request.order.reset(new robot_protocol_msgs::Order(order), [freeing](robot_protocol_msgs::Order* freed) {
      freeing->store(true);
      delete freed;
    });
    processor.submitRequest(request);
    request = tavrel::MissionRequest();  // the queued event is now the order's only owner
    if (!adapter->waitForConverts(sample)) return tavrel_bench::fail(state, "the request was not handled");
    processor.resumeEvent();  // the worker takes it and frees the order
    const Clock::time_point give_up = Clock::now() + kDeadline;
    while (!freeing->load()) {
      if (Clock::now() > give_up) return tavrel_bench::fail(state, "the order was never freed");
      std::this_thread::yield();
    }

    const Clock::time_point called = Clock::now();
    processor.pauseEvent();
    const double latency_us = microseconds(Clock::now() - called);
    state.SetIterationTime(latency_us * 1e-6);
    samples_us.push_back(latency_us);
  }
  processor.stop();
  reportPercentiles(state, samples_us);
}

BENCHMARK(orderToDispatch)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(roadWorkOnOneThread)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(twoHandOffs)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Ten samples each: setting up a large order takes far longer than the latency measured.
BENCHMARK(emergencyToCancel)
    ->Arg(20)
    ->Arg(100000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(entryPointWhileAnOrderIsFreed)
    ->Arg(20)
    ->Arg(100000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return tavrel_bench::runBenchmarks(argc, argv); }
