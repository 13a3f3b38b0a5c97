// The vehicle agent's cost on top of the core.
//
// Order to first leg: from an order record handed to VehicleAgent::orderReceived to the driver's
// dispatch of its first leg, through the agent's checks and thread, the real EventProcessor, the
// registry-loaded VDA 5050 plug-in, MissionManager and MissionExecutor; the same 20-node order as the
// dispatch-latency benchmark, whose hand-off floor (twoHandOffs) is the floor here. Each iteration is one
// sample; p50 and p99 are reported as counters. Between samples the driver finishes the order at once
// and the core settles, outside the measured time.
//
// Idle: with no order, the agent's thread wakes up only for its state_interval timer, and the simulated
// vehicle's thread not at all. Counted by their own wake-up counters over the observation window.
// --idle_seconds=<s> sets the window (default 1); the smoke run uses a short one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "robot/log.h"
#include "robot/node_handle.h"
#include "simulated_vehicle.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/vda5050/vehicle_agent.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::vda5050::State;

constexpr std::chrono::seconds kDeadline{10};
double idle_seconds = 1.0;

// A driver that does each leg at once: stamps the dispatch, then reports the leg's last node, its
// actions finished and the leg done, all from the dispatching thread.
class InstantDriver : public tavrel::vda5050::VehicleDriver {
 public:
  bool configure(const std::string&, robot::NodeHandle&) override { return true; }
  std::vector<tavrel::vda5050::AgvAction> capabilities() const override {
    return {{"pick", "", {"NODE"}, {}, "", {}}, {"beep", "", {"EDGE"}, {}, "", {}}};
  }
  // It drives nowhere, so it needs no node positions.
  std::vector<tavrel::vda5050::OptionalParameter> optionalParameters() const override { return {}; }
  bool start(tavrel::vda5050::DriverReportSink& sink) override {
    sink_ = &sink;
    tavrel::vda5050::AgvPosition position;
    position.mapId = "floor_1";
    position.positionInitialized = true;
    sink.positionChanged(position);
    return true;
  }
  void stop() override {}
  bool pause() override { return true; }
  bool resume() override { return true; }
  bool startInstantAction(const tavrel::vda5050::Action&, std::string&) override { return true; }
  void cancelActive(std::uint64_t) override {}

  bool dispatch(const std::shared_ptr<const tavrel::Mission>& mission) override {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (++dispatches_ == 1) first_at_ = now;
    }
    cv_.notify_all();
    if (!mission->nodes.empty()) {
      const auto& last = mission->nodes.back();
      sink_->nodeReached(mission->id, last.nodeId, last.sequenceId);
    }
    for (const auto& action : mission->actions) {
      sink_->actionChanged({action.action.actionId, action.action.actionType, "", "FINISHED", ""});
    }
    sink_->legEnded(mission->id, tavrel::vda5050::LegOutcome::DONE, "");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++reported_;
    }
    cv_.notify_all();
    return true;
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    dispatches_ = 0;
    reported_ = 0;
  }
  // Every dispatched leg has been reported in full.
  bool waitForReports() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [this] { return reported_ == dispatches_; });
  }
  bool waitForFirstDispatch(Clock::time_point& at) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kDeadline, [this] { return dispatches_ > 0; })) return false;
    at = first_at_;
    return true;
  }

 private:
  tavrel::vda5050::DriverReportSink* sink_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t dispatches_ = 0;
  std::size_t reported_ = 0;
  Clock::time_point first_at_;
};

// Counts the states and lets the host wait for one that matches.
class WaitingPublisher : public tavrel::vda5050::AgentPublisher {
 public:
  bool publishState(const State& state) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = state;
      ++states_;
    }
    cv_.notify_all();
    return true;
  }
  bool publishVisualization(const tavrel::vda5050::Visualization&) override { return true; }
  bool publishFactsheet(const tavrel::vda5050::Factsheet&) override { return true; }

  bool waitFor(const std::function<bool(const State&)>& match,
               std::chrono::duration<double> timeout = kDeadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return states_ > 0 && match(last_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  State last_;
  std::uint64_t states_ = 0;
};

bool loadParameters(tavrel::PluginRegistry& registry) {
  robot::clearParameters();
  const std::string parameters = tavrel_bench::orderSourceParameters(TAVREL_ORDERFEED_PATH) +
                                 "sim: {time_scale: 1.0}\n" +
                                 tavrel_bench::catalogueParameters("bench_orders");
  std::string error;
  if (!robot::loadParameterText(parameters, error)) return false;
  robot::NodeHandle nh;
  return registry.loadFromConfig(nh, "bench");
}

tavrel::vda5050::AgentSettings agentSettings(double state_interval) {
  tavrel::vda5050::AgentSettings settings;
  settings.manufacturer = "bench";
  settings.serial_number = "agv-1";
  settings.state_interval = state_interval;
  return settings;
}

// Returns once the core has processed everything queued to it before.
bool drainCore(tavrel::EventProcessor& processor) {
  std::mutex mutex;
  std::condition_variable cv;
  bool told = false;
  tavrel::MissionRequest barrier;
  barrier.schema = "barrier";
  barrier.on_outcome = [&](const tavrel::RequestOutcome&) {
    std::lock_guard<std::mutex> lock(mutex);
    told = true;
    cv.notify_all();
  };
  processor.submitRequest(barrier);
  std::unique_lock<std::mutex> lock(mutex);
  return cv.wait_for(lock, kDeadline, [&] { return told; });
}

void reportPercentiles(benchmark::State& state, std::vector<double>& samples_us) {
  if (samples_us.empty()) return;
  std::sort(samples_us.begin(), samples_us.end());
  const auto at = [&](double quantile) {
    return samples_us[static_cast<std::size_t>(quantile * static_cast<double>(samples_us.size() - 1) + 0.5)];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["samples"] = static_cast<double>(samples_us.size());
}

void orderToFirstLeg(benchmark::State& state) {
  // The barrier's "no source declares schema" errors are the bench's own: drop every line.
  robot::setLogSink([](robot::LogLevel, const std::string&) {});
  tavrel::PluginRegistry registry;
  if (!loadParameters(registry)) return tavrel_bench::fail(state, "the VDA 5050 plug-in did not load");
  {
    tavrel::MissionManager manager;
    tavrel::EventProcessor processor(manager, registry);
    tavrel::MissionExecutor executor(manager);
    InstantDriver driver;
    WaitingPublisher publisher;
    executor.setNavigationClient(&driver);
    processor.start();
    executor.start();
    tavrel::vda5050::VehicleAgent agent(agentSettings(3600.0), processor, manager, driver, publisher);
    if (!agent.start()) return tavrel_bench::fail(state, "the agent did not start");

    tavrel_bench::OrderShape shape;
    tavrel::vda5050::Order order = tavrel_bench::makeOrder("", shape);
    order.version = "2.1.0";
    order.manufacturer = "bench";
    order.serialNumber = "agv-1";
    order.nodes.front().hasNodePosition = true;  // where the vehicle stands
    const std::string last = order.nodes.back().nodeId;
    std::vector<double> samples_us;
    std::size_t sample = 0;
    for (auto _ : state) {
      const std::string id = "latency-" + std::to_string(sample++);
      tavrel::vda5050::Order copy = order;
      copy.orderId = id;
      driver.reset();
      const Clock::time_point sent = Clock::now();
      agent.orderReceived(std::move(copy));
      Clock::time_point dispatched;
      if (!driver.waitForFirstDispatch(dispatched)) return tavrel_bench::fail(state, "no leg was dispatched");
      const double latency_us = std::chrono::duration<double, std::micro>(dispatched - sent).count();
      state.SetIterationTime(latency_us * 1e-6);
      samples_us.push_back(latency_us);
      // The order done in the agent, then its last report in the core, before the next sample.
      const bool done = publisher.waitFor(
          [&](const State& s) { return s.orderId == id && s.lastNodeId == last && s.errors.empty(); });
      // A state request behind the last leg's reports: once it is answered, they reached the core.
      const bool reported = done && driver.waitForReports();
      tavrel::vda5050::InstantActions probe;
      probe.version = "2.1.0";
      probe.manufacturer = "bench";
      probe.serialNumber = "agv-1";
      probe.actions.push_back({"stateRequest", "probe-" + id, "", "NONE", {}});
      agent.instantActionsReceived(probe);
      const bool probed = publisher.waitFor([&](const State& s) {
        return std::any_of(s.actionStates.begin(), s.actionStates.end(),
                           [&](const auto& a) { return a.actionId == "probe-" + id; });
      });
      if (!reported || !probed || !drainCore(processor) ||
          manager.state() != tavrel::MissionState::COMPLETED) {
        return tavrel_bench::fail(state, "the order did not complete");
      }
    }
    agent.stop();
    executor.stop();
    processor.stop();
    reportPercentiles(state, samples_us);
  }
}

BENCHMARK(orderToFirstLeg)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The agent's own checks of the same order on one thread: what its hop adds besides the hand-off.
void orderChecksOnOneThread(benchmark::State& state) {
  tavrel::vda5050::Order order = tavrel_bench::makeOrder("checks", tavrel_bench::OrderShape{});
  order.version = "2.1.0";
  order.manufacturer = "bench";
  order.serialNumber = "agv-1";
  order.nodes.front().hasNodePosition = true;
  tavrel::vda5050::VehicleOrderState vehicle;
  vehicle.position = tavrel::vda5050::AgvPosition{};
  vehicle.position->positionInitialized = true;
  vehicle.position->mapId = "floor_1";
  const std::vector<tavrel::vda5050::AgvAction> capabilities = InstantDriver().capabilities();
  const tavrel::vda5050::VehicleIdentity identity{"bench", "agv-1"};
  for (auto _ : state) {
    std::vector<tavrel::vda5050::Error> errors = tavrel::vda5050::checkOrder(order, identity);
    const auto verdict = tavrel::vda5050::judgeOrder(order, vehicle, errors);
    errors = tavrel::vda5050::checkOrderActions(order, capabilities, {});
    if (verdict != tavrel::vda5050::OrderVerdict::NEW_ORDER || !errors.empty()) {
      return tavrel_bench::fail(state, "the order was refused");
    }
    benchmark::DoNotOptimize(errors);
  }
}

BENCHMARK(orderChecksOnOneThread)->Unit(benchmark::kMicrosecond);

void idleAgentAndDriver(benchmark::State& state) {
  tavrel_bench::quietLog();
  constexpr double kStateInterval = 0.25;
  tavrel::PluginRegistry registry;
  if (!loadParameters(registry)) return tavrel_bench::fail(state, "the parameters did not load");
  tavrel::MissionManager manager;
  tavrel::EventProcessor processor(manager, registry);
  tavrel::drivers::SimulatedVehicle vehicle;
  robot::NodeHandle nh;
  if (!vehicle.configure("sim", nh))
    return tavrel_bench::fail(state, "the simulated vehicle did not configure");
  WaitingPublisher publisher;
  processor.start();
  tavrel::vda5050::VehicleAgent agent(agentSettings(kStateInterval), processor, manager, vehicle, publisher);
  if (!agent.start()) return tavrel_bench::fail(state, "the agent did not start");
  // The window runs from one timed state to the timed-th after it, so that it starts and ends right
  // after a timer's wake-up; the start's reports are past by the first.
  const auto timed = static_cast<std::uint32_t>(std::max(1.0, idle_seconds / kStateInterval + 0.5));
  std::uint32_t header = 0;
  if (!publisher.waitFor([&](const State& s) { return s.headerId >= 2 && (header = s.headerId); })) {
    return tavrel_bench::fail(state, "no timed state came");
  }
  std::int64_t beyond_timer = 0;
  std::int64_t driver_wakeups = 0;
  for (auto _ : state) {
    const std::uint64_t agent_before = agent.wakeUps();
    const std::uint64_t vehicle_before = vehicle.wakeUps();
    const auto window = std::chrono::duration<double>(timed * kStateInterval) + kDeadline;
    if (!publisher.waitFor([&](const State& s) { return s.headerId == header + timed; }, window)) {
      return tavrel_bench::fail(state, "the timed states stopped");
    }
    // Each timed state took one wake-up; any other wake-up is one too many.
    beyond_timer += static_cast<std::int64_t>(agent.wakeUps() - agent_before) - timed;
    driver_wakeups += static_cast<std::int64_t>(vehicle.wakeUps() - vehicle_before);
    state.SetIterationTime(timed * kStateInterval);
  }
  agent.stop();
  processor.stop();
  state.counters["agent_wakeups_beyond_timer"] = static_cast<double>(beyond_timer);
  state.counters["driver_wakeups"] = static_cast<double>(driver_wakeups);
  state.counters["window_s"] = timed * kStateInterval;
}

BENCHMARK(idleAgentAndDriver)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tavrel_bench::takeFlag(argc, argv, "idle_seconds", idle_seconds);
  return tavrel_bench::runBenchmarks(argc, argv);
}
