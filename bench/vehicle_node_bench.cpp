// Latencies of the vehicle node through a real mosquitto on 127.0.0.1 (started here, stopped whatever
// happens), with the node wired in this process as tavrel_vehicle wires it — registry, manager,
// processor, executor, agent and MQTT link — around a driver that stamps its calls, and a fleet
// controller on libmosquitto:
// - vehicleOrderToDispatch: the controller publishes a 20-node order → the driver's dispatch of its first
// leg;
// - vehicleNodeReachedToState: the driver reports a node reached → the controller receives the state that
//   shows it as lastNodeId.
// The floor, bareMqttHop, is one libmosquitto client (TCP_NODELAY, as the link) publishing a message of
// the order's size to another through the same broker. All times are steady_clock in this one process; each
// iteration is one sample, p50 and p99 are counters.
//
// idleVehicle runs the real tavrel_vehicle on config/vehicle.yaml (state_interval 1 s, no
// visualization) and counts its CPU time and context switches over all its threads from /proc for
// --idle_seconds (default 10), reported per minute and per second.

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "robot/node_handle.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_test_client.h"
#include "support/order_builders.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/mqtt_link.h"
#include "tavrel/vda5050/vehicle_agent.h"

namespace {

using namespace tavrel::vda5050;
using Clock = std::chrono::steady_clock;

// Generous: a sample that takes this long means the road is broken, not slow.
constexpr std::chrono::seconds kDeadline{10};
constexpr int kNodes = 20;
const std::string kPrefix = "uagv/v2/tavrel/bench-001/";

double idle_seconds = 10.0;

double microseconds(Clock::duration span) { return std::chrono::duration<double, std::micro>(span).count(); }

void reportPercentiles(benchmark::State& state, std::vector<double>& samples_us,
                       const std::string& prefix = "") {
  if (samples_us.empty()) return;
  std::sort(samples_us.begin(), samples_us.end());
  const auto at = [&](double quantile) {
    const auto index = static_cast<std::size_t>(quantile * static_cast<double>(samples_us.size() - 1) + 0.5);
    return samples_us[index];
  };
  state.counters[prefix + "p50_us"] = at(0.50);
  state.counters[prefix + "p99_us"] = at(0.99);
  if (prefix.empty()) state.counters["samples"] = static_cast<double>(samples_us.size());
}

// Out and back along x, so that every order starts and ends at (0, 0), where the vehicle stands.
Order benchOrder(const std::string& order_id) {
  Order order = tavrel_test::routeOrder(order_id, 0, 0, kNodes - 1, kNodes - 1);
  tavrel_test::placeOutAndBack(order, 1.0);
  order.manufacturer = "tavrel";
  order.serialNumber = "bench-001";
  return order;
}

// A robot that only notes when its legs are dispatched; the benchmark reports its progress for it.
class StampingDriver : public VehicleDriver {
 public:
  bool configure(const std::string&, robot::NodeHandle&) override { return true; }
  std::vector<AgvAction> capabilities() const override { return {}; }
  bool start(DriverReportSink& sink) override {
    sink_ = &sink;
    AgvPosition position;
    position.mapId = "map";
    position.positionInitialized = true;
    sink.positionChanged(position);
    BatteryState battery;
    battery.batteryCharge = 100.0;
    sink.batteryChanged(battery);
    sink.loadsChanged({});
    return true;
  }
  void stop() override {}
  bool pause() override { return true; }
  bool resume() override { return true; }
  bool startInstantAction(const Action&, std::string& reason) override {
    reason = "not offered";
    return false;
  }

  bool dispatch(const std::shared_ptr<const tavrel::Mission>& mission) override {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dispatched_at_ = now;
      mission_ = mission->id;
      ++dispatches_;
    }
    cv_.notify_all();
    return true;
  }
  void cancelActive(std::uint64_t) override {}

  // The time of the count-th dispatch and its mission, or false when it does not come in time.
  bool waitForDispatch(std::size_t count, Clock::time_point& at, std::uint64_t& mission) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kDeadline, [&] { return dispatches_ >= count; })) return false;
    at = dispatched_at_;
    mission = mission_;
    return true;
  }

  DriverReportSink& sink() { return *sink_; }

 private:
  DriverReportSink* sink_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point dispatched_at_;
  std::uint64_t mission_ = 0;
  std::size_t dispatches_ = 0;
};

// The node's own bridge between link and agent, as in tavrel_vehicle; it notes when the last order came
// off the link, which splits a latency into the broker's hop and the node's own part.
class AgentLinkBridge : public MqttLinkReceiver, public AgentPublisher {
 public:
  Clock::time_point orderReceivedAt() const {
    return Clock::time_point(Clock::duration(order_received_at_.load()));
  }

  explicit AgentLinkBridge(const DecodeLimits& limits) : limits_(limits) {}
  void attach(VehicleAgent& agent, MqttLink& link) {
    agent_ = &agent;
    link_ = &link;
  }
  void received(IncomingTopic topic, std::string payload) override {
    if (topic == IncomingTopic::ORDER) {
      order_received_at_ = Clock::now().time_since_epoch().count();
      DecodeResult<Order> order = decodeOrder(payload, limits_);
      if (!order.ok()) return agent_->messageRefused(order.error, "order");
      return agent_->orderReceived(std::move(*order.record));
    }
    DecodeResult<InstantActions> actions = decodeInstantActions(payload, limits_);
    if (!actions.ok()) return agent_->messageRefused(actions.error, "instantActions");
    agent_->instantActionsReceived(std::move(*actions.record));
  }
  void refused(IncomingTopic, std::size_t) override {}
  void refusedRetained(IncomingTopic) override {}
  void connected() override { agent_->connectionRestored(); }
  bool publishState(const State& state) override {
    return link_->publish(OutgoingTopic::STATE, encodeState(state, ProtocolVersion::V2_1_0));
  }
  bool publishVisualization(const Visualization&) override { return true; }
  bool publishFactsheet(const Factsheet& factsheet) override {
    return link_->publish(OutgoingTopic::FACTSHEET, encodeFactsheet(factsheet, ProtocolVersion::V2_1_0));
  }

 private:
  const DecodeLimits limits_;
  VehicleAgent* agent_ = nullptr;
  MqttLink* link_ = nullptr;
  std::atomic<Clock::rep> order_received_at_{0};
};

// A client that stamps each message on one topic as it arrives; states are decoded later.
class StampingPeer {
 public:
  struct Arrival {
    Clock::time_point at;
    std::string payload;
  };

  StampingPeer(const std::string& url, const std::string& id, const std::string& topic)
      : client_(url, id, [this](const tavrel_test::MqttTestMessage& message) { arrived(message); }) {
    connected_ = client_.connected() && (topic.empty() || client_.subscribe(topic, 0));
  }

  bool connected() const { return connected_; }
  // Hands the message to the client without waiting, as a fleet controller sends QoS 0.
  void publish(const std::string& topic, const std::string& payload) { client_.send(topic, payload); }

  // The first arrival past `from` that `match` accepts; its index in `found`.
  template <class Match>
  std::optional<Arrival> waitFor(std::size_t from, std::size_t& found, Match match) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Arrival> result;
    cv_.wait_for(lock, kDeadline, [&] {
      for (std::size_t i = from; i < arrivals_.size(); ++i) {
        if (match(arrivals_[i].payload)) {
          result = arrivals_[i];
          found = i;
          return true;
        }
      }
      return false;
    });
    return result;
  }

  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_.size();
  }

 private:
  void arrived(const tavrel_test::MqttTestMessage& message) {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      arrivals_.push_back({now, message.payload});
    }
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Arrival> arrivals_;
  tavrel_test::MqttTestClient client_;  // after what its thread writes to, so gone before it
  bool connected_ = false;
};

std::string parameters(const std::string& broker_url) {
  return "vda5050:\n  broker_url: " + broker_url +
         "\n  manufacturer: tavrel\n  serial_number: bench-001\n  state_interval: 1.0\n" +
         tavrel_bench::orderSourceParameters(TAVREL_ORDERFEED_PATH);
}

// The node, wired as tavrel_vehicle does, on a broker of its own, with the fleet controller on state.
struct VehicleRig {
  tavrel_test::MosquittoBroker broker;
  tavrel::PluginRegistry registry;
  tavrel::MissionManager manager;
  tavrel::EventProcessor processor{manager, registry};
  tavrel::MissionExecutor executor{manager};
  StampingDriver driver;
  std::optional<AgentLinkBridge> bridge;
  std::optional<VehicleAgent> agent;
  MqttLoop loop;
  std::optional<MqttLink> link;
  std::optional<StampingPeer> controller;
  std::string error;

  bool start() {
    if (!broker.start()) return fail(broker.error());
    robot::clearParameters();
    if (!robot::loadParameterText(parameters(broker.url()), error)) return false;
    robot::NodeHandle node;
    if (!registry.loadFromConfig(node, "bench")) return fail("the VDA 5050 plug-in did not load");
    AgentSettings settings;
    if (!loadAgentSettings(node, settings, error)) return false;
    MqttLinkOptionsReading options = readMqttLinkOptions(node);
    if (!options.ok()) return fail(options.refusal);
    bridge.emplace(settings.limits);
    agent.emplace(settings, processor, manager, driver, *bridge);
    link.emplace(*options.options, *bridge, loop);
    bridge->attach(*agent, *link);
    executor.setNavigationClient(&driver);
    processor.start();
    executor.start();
    if (!agent->start() || !loop.start()) return fail("the agent or the MQTT loop did not start");
    controller.emplace(broker.url(), "bench-controller", kPrefix + "state");
    link->start();
    if (!controller->connected()) return fail("the fleet controller could not connect");
    std::size_t index = 0;
    // The first state after the link is up: from here on the node hears the controller.
    if (!controller->waitFor(0, index, [](const std::string&) { return true; })) return fail("no state came");
    return true;
  }

  void stop() {
    if (link) link->stop();
    loop.stop();
    if (agent) agent->stop();
    executor.stop();
    processor.stop();
  }

  bool fail(const std::string& reason) {
    error = reason;
    return false;
  }
};

bool isStateOf(const std::string& payload, const std::string& order_id, const std::string& last_node,
               bool done) {
  const DecodeResult<State> state = decodeState(payload);
  return state.ok() && state.record->orderId == order_id && state.record->lastNodeId == last_node &&
         (!done || state.record->nodeStates.empty());
}

// Reports the rest of the leg driven and waits for the state that shows the order done.
bool finishOrder(VehicleRig& rig, std::uint64_t mission, const std::string& order_id, int from_node) {
  const std::size_t from = rig.controller->count();
  for (int i = from_node; i < kNodes; ++i) {
    rig.driver.sink().nodeReached(mission, "n" + std::to_string(i), static_cast<std::uint32_t>(2 * i));
  }
  rig.driver.sink().legEnded(mission, LegOutcome::DONE, "");
  std::size_t index = 0;
  const std::string last = "n" + std::to_string(kNodes - 1);
  return rig.controller
      ->waitFor(from, index,
                [&](const std::string& payload) { return isStateOf(payload, order_id, last, true); })
      .has_value();
}

void vehicleOrderToDispatch(benchmark::State& state) {
  tavrel_bench::quietLog();
  VehicleRig rig;
  if (!rig.start()) return tavrel_bench::fail(state, rig.error);
  std::size_t sample = 0;
  std::vector<double> samples_us;
  std::vector<double> hops_us;  // publish → off the link, the broker's part
  Order order = benchOrder("");
  for (auto _ : state) {
    order.orderId = "dispatch-" + std::to_string(sample);
    order.headerId = static_cast<std::uint32_t>(++sample);
    const std::string payload = encodeOrder(order, ProtocolVersion::V2_1_0);
    const Clock::time_point sent = Clock::now();
    rig.controller->publish(kPrefix + "order", payload);
    Clock::time_point dispatched;
    std::uint64_t mission = 0;
    if (!rig.driver.waitForDispatch(sample, dispatched, mission)) {
      return tavrel_bench::fail(state, "the order was never dispatched");
    }
    const double latency_us = microseconds(dispatched - sent);
    state.SetIterationTime(latency_us * 1e-6);
    samples_us.push_back(latency_us);
    hops_us.push_back(microseconds(rig.bridge->orderReceivedAt() - sent));
    if (!finishOrder(rig, mission, order.orderId, 1))
      return tavrel_bench::fail(state, "the order never ended");
  }
  rig.stop();
  reportPercentiles(state, samples_us);
  reportPercentiles(state, hops_us, "hop_");
}

void vehicleNodeReachedToState(benchmark::State& state) {
  tavrel_bench::quietLog();
  VehicleRig rig;
  if (!rig.start()) return tavrel_bench::fail(state, rig.error);
  std::vector<double> samples_us;
  std::size_t orders = 0;
  std::string order_id;
  std::uint64_t mission = 0;
  int node = kNodes;  // the next node to report; past the end: a new order is needed
  for (auto _ : state) {
    if (node == kNodes) {
      if (orders > 0 && !finishOrder(rig, mission, order_id, kNodes)) {
        return tavrel_bench::fail(state, "the order never ended");
      }
      Order order = benchOrder("reach-" + std::to_string(orders));
      order.headerId = static_cast<std::uint32_t>(++orders);
      order_id = order.orderId;
      rig.controller->publish(kPrefix + "order", encodeOrder(order, ProtocolVersion::V2_1_0));
      Clock::time_point dispatched;
      if (!rig.driver.waitForDispatch(orders, dispatched, mission)) {
        return tavrel_bench::fail(state, "the order was never dispatched");
      }
      node = 1;
    }
    const std::string node_id = "n" + std::to_string(node);
    const std::size_t from = rig.controller->count();
    const Clock::time_point reached = Clock::now();
    rig.driver.sink().nodeReached(mission, node_id, static_cast<std::uint32_t>(2 * node));
    std::size_t index = 0;
    const auto shown = rig.controller->waitFor(from, index, [&](const std::string& payload) {
      return isStateOf(payload, order_id, node_id, false);
    });
    if (!shown) return tavrel_bench::fail(state, "no state showed " + node_id);
    const double latency_us = microseconds(shown->at - reached);
    state.SetIterationTime(latency_us * 1e-6);
    samples_us.push_back(latency_us);
    ++node;
  }
  rig.stop();
  reportPercentiles(state, samples_us);
}

// The floor: one hop of a message of the order's size from one client of the same library to another.
void bareMqttHop(benchmark::State& state) {
  tavrel_test::MosquittoBroker broker;
  if (!broker.start()) return tavrel_bench::fail(state, broker.error());
  StampingPeer receiver(broker.url(), "bench-receiver", "bench/hop");
  StampingPeer sender(broker.url(), "bench-sender", "");
  if (!receiver.connected() || !sender.connected())
    return tavrel_bench::fail(state, "a client could not connect");
  const std::string payload = encodeOrder(benchOrder("hop"), ProtocolVersion::V2_1_0);
  std::vector<double> samples_us;
  for (auto _ : state) {
    const std::size_t from = receiver.count();
    const Clock::time_point sent = Clock::now();
    sender.publish("bench/hop", payload);
    std::size_t index = 0;
    const auto arrived = receiver.waitFor(from, index, [](const std::string&) { return true; });
    if (!arrived) return tavrel_bench::fail(state, "the message never arrived");
    const double latency_us = microseconds(arrived->at - sent);
    state.SetIterationTime(latency_us * 1e-6);
    samples_us.push_back(latency_us);
  }
  state.counters["bytes"] = static_cast<double>(payload.size());
  reportPercentiles(state, samples_us);
}

// CPU time and context switches of all threads of a process, summed over /proc/<pid>/task/*: the CPU
// time from schedstat, in nanoseconds (stat's clock ticks are too coarse for an idle process).
struct ProcessUsage {
  double cpu_seconds = 0.0;
  std::int64_t switches = 0;
};

ProcessUsage usageOf(pid_t pid) {
  ProcessUsage usage;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* directory = opendir(tasks.c_str());
  if (directory == nullptr) return usage;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    std::ifstream schedstat(task + "/schedstat");
    double on_cpu_ns = 0.0;
    if (schedstat >> on_cpu_ns) usage.cpu_seconds += on_cpu_ns * 1e-9;
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        usage.switches += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  closedir(directory);
  return usage;
}

// The pid of this process's child running `program` (the helper knows its pid but does not tell it); 0
// when there is none.
pid_t childRunning(const std::string& program) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  pid_t found = 0;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
    for (pid_t child = 0; found == 0 && children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == program.substr(0, 15)) found = child;
    }
  }
  closedir(tasks);
  return found;
}

void idleVehicle(benchmark::State& state) {
  tavrel_test::MosquittoBroker broker;
  tavrel_test::TempDir dir;
  if (!broker.start()) return tavrel_bench::fail(state, broker.error());
  const std::string overrides =
      dir.write("idle.yaml", "vda5050:\n  broker_url: " + broker.url() +
                                 "\n  state_interval: 1.0\n  visualization_interval: 0.0\n");
  tavrel_test::ChildProcess vehicle(
      TAVREL_VEHICLE_PATH,
      {"--params-file", TAVREL_SOURCE_DIR "/config/vehicle.yaml", "--params-file", overrides});
  if (!vehicle.waitForStderr("MqttLink: connected to", kDeadline)) {
    return tavrel_bench::fail(state, "the vehicle never connected: " + vehicle.standardError());
  }
  const pid_t pid = childRunning("tavrel_vehicle");
  if (pid == 0) return tavrel_bench::fail(state, "no tavrel_vehicle child found");
  ProcessUsage used;
  for (auto _ : state) {
    const ProcessUsage before = usageOf(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    const ProcessUsage after = usageOf(pid);
    used.cpu_seconds += after.cpu_seconds - before.cpu_seconds;
    used.switches += after.switches - before.switches;
    state.SetIterationTime(idle_seconds);
  }
  vehicle.signal(SIGTERM);
  if (vehicle.waitForExit(kDeadline) != 0)
    return tavrel_bench::fail(state, "the vehicle did not stop cleanly");
  state.counters["cpu_ms_per_minute"] = used.cpu_seconds * 1e3 * 60.0 / idle_seconds;
  state.counters["wakeups_per_second"] = static_cast<double>(used.switches) / idle_seconds;
  state.counters["window_s"] = idle_seconds;
}

BENCHMARK(vehicleOrderToDispatch)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(vehicleNodeReachedToState)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bareMqttHop)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(idleVehicle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tavrel_bench::takeFlag(argc, argv, "idle_seconds", idle_seconds);
  return tavrel_bench::runBenchmarks(argc, argv);
}
