// A fleet of N tavrel_vehicle processes (benchmark fleet), or of N vehicles in one tavrel_fleet_host
// process (fleet_host) (state_interval 1 s, no visualization, the simulated vehicle
// 10 times faster than real time) on one mosquitto on 127.0.0.1, started here and stopped whatever
// happens. The whole run — this process, its fleet controller, the broker and every vehicle — is
// pinned to the CPUs of --cpus (default 0,1) with sched_setaffinity, which the children inherit, as
// `taskset` would do.
//
// Measured, one benchmark per fleet size (vehicles:N):
// - idle: CPU time (utime + stime of all threads, from /proc) per vehicle over --idle_seconds (default
//   20) as % of one core, context switches per vehicle and second, resident (VmRSS) and proportional
//   (Pss) memory per vehicle, and the broker's CPU and memory;
// - the floor: one libmosquitto client (TCP_NODELAY, as the vehicles' link) publishes a message of the
// order's size to another through the same
//   broker, kHops times one after another (p50, p99), and N such messages at once (burst p50, p99);
// - every vehicle given a 20-node order at once, from a fleet at rest, 1 + kWarmRounds times: first_*
//   is the first order each process ever takes, its code and data still cold; the later rounds are
//   pooled. Order → first dispatch, p50 and p99 over all vehicles; every order completed (as the states
//   show it) within a bound; order → the core's submit of the first leg, to tell the road into the
//   core from the hand-off to the driver; the fleet's CPU time per order and vehicle.
// The dispatch is timed in the vehicle's own log: the manager's "QUEUED -> RUNNING (dequeue, ..." line,
// which the executor's thread writes just before it calls the driver's dispatch, carries a
// CLOCK_REALTIME stamp; the send times are taken on the same clock here, on the same machine.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "fleet_rig.h"
#include "support/log_stamp.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_test_client.h"
#include "support/temp_dir.h"

namespace {

using tavrel_fleet::WallClock;

constexpr std::size_t kHops = 200;
constexpr double kTimeScale = 10.0;
constexpr std::size_t kWarmRounds = 3;
constexpr std::chrono::milliseconds kSettle{500};
const char* const kDispatchLine = "MissionManager: QUEUED -> RUNNING (dequeue, mission ";
// The core's submit of the order's first leg, for the split of the latency.
const char* const kSubmitLine = " -> QUEUED (submit, mission ";

double idle_seconds = 20.0;
std::string cpus = "0,1";

// What the closing table shows of each run, by fleet size and whether the fleet ran in one host.
struct Summary {
  double dispatch_p99_us = 0.0;
  double burst_floor_p99_us = 0.0;
  double idle_cpu_percent = 0.0;  // per vehicle, of one core
  double rss_mib = 0.0;           // per vehicle
  double pss_mib = 0.0;
};
std::map<std::pair<std::size_t, bool>, Summary> summaries;

// Generous bounds that grow with the fleet: a run that takes this long is broken, not slow.
std::chrono::milliseconds fleetBound(std::size_t vehicles) {
  return std::chrono::milliseconds(30000 + 200 * static_cast<long>(vehicles));
}

double microseconds(WallClock::duration span) {
  return std::chrono::duration<double, std::micro>(span).count();
}

double percentile(std::vector<double> samples, double quantile) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(quantile * static_cast<double>(samples.size() - 1) + 0.5)];
}

// The floor's receiving side: stamps each message on its topic as it arrives.
class HopReceiver {
 public:
  HopReceiver(const std::string& url, const std::string& id, const std::string& topic)
      : client_(url, id, [this](const tavrel_test::MqttTestMessage&) { arrived(); }) {
    connected_ = client_.connected() && (topic.empty() || client_.subscribe(topic, 0));
  }

  bool connected() const { return connected_; }
  // A message the client refuses is never received, which the wait for it reports.
  void publish(const std::string& topic, const std::string& payload) { client_.send(topic, payload); }

  // The arrival times once `count` messages have come; fewer when they do not come in time.
  std::vector<WallClock::time_point> waitForArrivals(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, kBound, [&] { return arrivals_.size() >= count; });
    return arrivals_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.clear();
  }

 private:
  static constexpr std::chrono::seconds kBound{10};

  void arrived() {
    const WallClock::time_point now = WallClock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      arrivals_.push_back(now);
    }
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<WallClock::time_point> arrivals_;
  tavrel_test::MqttTestClient client_;  // after what its thread writes to, so gone before it
  bool connected_ = false;
};

// One hop after another, and then `burst` at once; the latencies of each, empty on a lost message.
struct FloorSamples {
  std::vector<double> single_us;
  std::vector<double> burst_us;
};

std::optional<FloorSamples> measureFloor(const std::string& url, const std::string& payload,
                                         std::size_t burst) {
  HopReceiver receiver(url, "floor-receiver", "floor/hop");
  HopReceiver sender(url, "floor-sender", "");
  if (!receiver.connected() || !sender.connected()) return std::nullopt;
  FloorSamples samples;
  for (std::size_t i = 0; i < kHops; ++i) {
    receiver.clear();
    const WallClock::time_point sent = WallClock::now();
    sender.publish("floor/hop", payload);
    const std::vector<WallClock::time_point> arrived = receiver.waitForArrivals(1);
    if (arrived.empty()) return std::nullopt;
    samples.single_us.push_back(microseconds(arrived.front() - sent));
  }
  receiver.clear();
  std::vector<WallClock::time_point> sent;
  for (std::size_t i = 0; i < burst; ++i) {
    sent.push_back(WallClock::now());
    sender.publish("floor/hop", payload);
  }
  // One publisher, one subscriber, QoS 0 on one connection each: the messages arrive in order.
  const std::vector<WallClock::time_point> arrived = receiver.waitForArrivals(burst);
  if (arrived.size() < burst) return std::nullopt;
  for (std::size_t i = 0; i < burst; ++i) samples.burst_us.push_back(microseconds(arrived[i] - sent[i]));
  return samples;
}

// The stamp of the first line in `log` that contains `text` and is stamped at or after `after`.
std::optional<WallClock::time_point> firstLine(const std::string& log, const char* text,
                                               WallClock::time_point after) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) == std::string::npos) continue;
    const std::size_t open = line.find("] [");
    if (open == std::string::npos) continue;
    const std::optional<WallClock::time_point> at = tavrel_test::logStampTime(line.c_str() + open + 3);
    if (at && *at >= after) return at;
  }
  return std::nullopt;
}

struct FleetUsage {
  double cpu_seconds = 0.0;
  std::int64_t switches = 0;
  double rss_kib = 0.0;
  double pss_kib = 0.0;
};

FleetUsage fleetUsage(const std::vector<pid_t>& pids) {
  FleetUsage usage;
  for (const pid_t pid : pids) {
    const tavrel_fleet::ProcessFigures figures = tavrel_fleet::processFigures(pid);
    usage.cpu_seconds += figures.cpu_seconds;
    usage.switches += figures.switches;
    usage.rss_kib += figures.rss_kib;
    usage.pss_kib += figures.pss_kib;
  }
  return usage;
}

// The pid of this process's child running `program`, 0 when there is none: the broker fixture does not
// tell its pid.
pid_t childRunning(const std::string& program) {
  std::istringstream children([] {
    std::ostringstream all;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream file(task.path() / "children");
      all << file.rdbuf() << ' ';
    }
    return all.str();
  }());
  for (pid_t child = 0; children >> child;) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == program) return child;
  }
  return 0;
}

// One order to every vehicle at once, and what it cost: the latencies from each vehicle's log, the
// fleet's CPU time from the first send until the last order is done, and that time.
struct OrderRound {
  std::size_t completed = 0;
  std::vector<double> dispatch_us;
  std::vector<double> submit_us;
  double cpu_seconds = 0.0;
  double seconds = 0.0;
};

OrderRound giveOrders(tavrel_fleet::FleetController& controller, const tavrel_fleet::Fleet& fleet,
                      std::size_t vehicles, std::uint32_t round_number) {
  std::vector<std::string> order_ids;
  std::vector<std::string> payloads;
  for (std::size_t i = 0; i < vehicles; ++i) {
    order_ids.push_back("fleet-" + tavrel_fleet::serialNumber(i) + "-" + std::to_string(round_number));
    payloads.push_back(tavrel_fleet::fleetOrderPayload(i, order_ids.back(), round_number));
  }
  // Each round starts from a fleet at rest: what the last round's end set going (its last states and
  // reports) is over by then.
  std::this_thread::sleep_for(kSettle);
  OrderRound round;
  const FleetUsage before = fleetUsage(fleet.pids());
  const std::vector<WallClock::time_point> sent = controller.sendOrders(order_ids, payloads);
  round.completed = controller.waitForOrdersDone(fleetBound(vehicles));
  round.seconds = std::chrono::duration<double>(WallClock::now() - sent.front()).count();
  round.cpu_seconds = fleetUsage(fleet.pids()).cpu_seconds - before.cpu_seconds;
  const std::vector<std::string> logs = fleet.logs();
  for (std::size_t i = 0; i < vehicles; ++i) {
    const std::string& log = logs[i];
    const std::optional<WallClock::time_point> dispatched = firstLine(log, kDispatchLine, sent[i]);
    const std::optional<WallClock::time_point> submitted = firstLine(log, kSubmitLine, sent[i]);
    if (dispatched) round.dispatch_us.push_back(microseconds(*dispatched - sent[i]));
    if (submitted) round.submit_us.push_back(microseconds(*submitted - sent[i]));
  }
  return round;
}

void runFleet(benchmark::State& state, bool one_process) {
  const auto vehicles = static_cast<std::size_t>(state.range(0));
  tavrel_test::MosquittoBroker broker;
  if (!broker.start()) return tavrel_bench::fail(state, broker.error());
  const pid_t broker_pid = childRunning("mosquitto");
  tavrel_test::TempDir dir;
  tavrel_fleet::FleetSettings settings;
  settings.program = one_process ? TAVREL_FLEET_HOST_PATH : TAVREL_VEHICLE_PATH;
  settings.one_process = one_process;
  settings.base_config = TAVREL_SOURCE_DIR "/config/vehicle.yaml";
  settings.broker_url = broker.url();
  settings.directory = dir.path();
  settings.vehicles = vehicles;
  settings.time_scale = kTimeScale;
  tavrel_fleet::FleetController controller(broker.url(), vehicles);
  if (!controller.connected()) return tavrel_bench::fail(state, "the fleet controller could not connect");
  tavrel_fleet::Fleet fleet(settings);
  std::string error;
  if (!fleet.start(error)) return tavrel_bench::fail(state, error);
  const auto bound = fleetBound(vehicles);
  if (controller.waitForConnections("ONLINE", bound) != vehicles) {
    return tavrel_bench::fail(state, "not every vehicle came ONLINE: " + fleet.log(0));
  }
  // Three states each: the start-up is over and every vehicle is in its one-second rhythm.
  if (controller.waitForStates(3, bound) != vehicles) return tavrel_bench::fail(state, "states are missing");

  FleetUsage idle;
  tavrel_fleet::ProcessFigures broker_idle;
  for (auto _ : state) {
    const FleetUsage before = fleetUsage(fleet.pids());
    const tavrel_fleet::ProcessFigures broker_before = tavrel_fleet::processFigures(broker_pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    idle = fleetUsage(fleet.pids());
    broker_idle = tavrel_fleet::processFigures(broker_pid);
    idle.cpu_seconds -= before.cpu_seconds;
    idle.switches -= before.switches;
    broker_idle.cpu_seconds -= broker_before.cpu_seconds;
    state.SetIterationTime(idle_seconds);
  }

  const std::optional<FloorSamples> floor =
      measureFloor(broker.url(), tavrel_fleet::fleetOrderPayload(0, "floor", 1), vehicles);
  if (!floor) return tavrel_bench::fail(state, "a floor message was lost");
  std::vector<OrderRound> rounds;
  for (std::uint32_t number = 1; number <= 1 + kWarmRounds; ++number) {
    rounds.push_back(giveOrders(controller, fleet, vehicles, number));
    const OrderRound& round = rounds.back();
    if (round.completed != vehicles) {
      return tavrel_bench::fail(state,
                                std::to_string(vehicles - round.completed) + " orders never completed");
    }
    if (round.dispatch_us.size() != vehicles || round.submit_us.size() != vehicles) {
      return tavrel_bench::fail(state, "a vehicle's log shows no submit or no dispatch");
    }
  }
  if (fleet.stop(std::chrono::seconds(30)) != vehicles) {
    return tavrel_bench::fail(state, "a vehicle did not stop cleanly");
  }
  const OrderRound& cold = rounds.front();
  OrderRound warm;
  for (auto round = rounds.begin() + 1; round != rounds.end(); ++round) {
    warm.completed += round->completed;
    warm.dispatch_us.insert(warm.dispatch_us.end(), round->dispatch_us.begin(), round->dispatch_us.end());
    warm.submit_us.insert(warm.submit_us.end(), round->submit_us.begin(), round->submit_us.end());
    warm.cpu_seconds += round->cpu_seconds / kWarmRounds;
    warm.seconds += round->seconds / kWarmRounds;
  }

  cpu_set_t mask;
  CPU_ZERO(&mask);
  sched_getaffinity(0, sizeof mask, &mask);
  const double n = static_cast<double>(vehicles);
  state.counters["cpus"] = CPU_COUNT(&mask);
  state.counters["window_s"] = idle_seconds;
  state.counters["idle_cpu_percent_per_vehicle"] = 100.0 * idle.cpu_seconds / idle_seconds / n;
  state.counters["idle_wakeups_per_vehicle_s"] = static_cast<double>(idle.switches) / idle_seconds / n;
  state.counters["rss_mib_per_vehicle"] = idle.rss_kib / 1024.0 / n;
  state.counters["pss_mib_per_vehicle"] = idle.pss_kib / 1024.0 / n;
  state.counters["broker_idle_cpu_percent"] = 100.0 * broker_idle.cpu_seconds / idle_seconds;
  state.counters["broker_rss_mib"] = broker_idle.rss_kib / 1024.0;
  state.counters["floor_p50_us"] = percentile(floor->single_us, 0.50);
  state.counters["floor_p99_us"] = percentile(floor->single_us, 0.99);
  state.counters["burst_floor_p50_us"] = percentile(floor->burst_us, 0.50);
  state.counters["burst_floor_p99_us"] = percentile(floor->burst_us, 0.99);
  for (const auto& [name, round] :
       {std::pair<std::string, const OrderRound*>{"first_", &cold}, {"", &warm}}) {
    state.counters[name + "dispatch_p50_us"] = percentile(round->dispatch_us, 0.50);
    state.counters[name + "dispatch_p99_us"] = percentile(round->dispatch_us, 0.99);
    state.counters[name + "submit_p50_us"] = percentile(round->submit_us, 0.50);
    state.counters[name + "submit_p99_us"] = percentile(round->submit_us, 0.99);
    state.counters[name + "order_cpu_ms_per_vehicle"] = 1e3 * round->cpu_seconds / n;
    state.counters[name + "order_s"] = round->seconds;
  }
  summaries[{vehicles, one_process}] = {percentile(warm.dispatch_us, 0.99), percentile(floor->burst_us, 0.99),
                                        state.counters["idle_cpu_percent_per_vehicle"],
                                        state.counters["rss_mib_per_vehicle"],
                                        state.counters["pss_mib_per_vehicle"]};
  state.counters["orders_completed"] = static_cast<double>(cold.completed + warm.completed);
  state.counters["orders_given"] = static_cast<double>(vehicles * (1 + kWarmRounds));
}

void fleet(benchmark::State& state) { runFleet(state, false); }
void fleet_host(benchmark::State& state) { runFleet(state, true); }

BENCHMARK(fleet)
    ->ArgName("vehicles")
    ->Arg(3)
    ->Arg(10)
    ->Arg(100)
    ->Arg(300)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fleet_host)
    ->ArgName("vehicles")
    ->Arg(3)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Pins this process, and so every child it starts later, to the listed CPUs.
bool pinToCpus(const std::string& list) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) CPU_SET(std::atoi(item.c_str()), &mask);
  return CPU_COUNT(&mask) > 0 && sched_setaffinity(0, sizeof mask, &mask) == 0;
}

// The host beside the fleet of processes (the previous design), both measured in this run, with the goals.
void printSummary() {
  if (summaries.empty()) return;
  std::printf("\n%-8s %-10s %22s %14s %16s %20s\n", "vehicles", "fleet", "dispatch p99 / burst",
              "(goal <= 8x)", "idle CPU %/veh", "RSS / Pss MiB/veh");
  for (const auto& [key, figures] : summaries) {
    const double ratio =
        figures.burst_floor_p99_us > 0 ? figures.dispatch_p99_us / figures.burst_floor_p99_us : 0;
    std::printf("%-8zu %-10s %9.1f / %7.1f ms %13.1fx %16.4f %11.2f / %6.2f\n", key.first,
                key.second ? "one host" : "processes", figures.dispatch_p99_us / 1e3,
                figures.burst_floor_p99_us / 1e3, ratio, figures.idle_cpu_percent, figures.rss_mib,
                figures.pss_mib);
  }
  std::printf("goals in one host: idle CPU <= 0.02 %% of a core and RSS <= 2 MiB per vehicle\n");
}

// A thousand vehicles need some three thousand sockets in the broker and in the host, which inherit
// the limit from here.
void raiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  raiseFileLimit();
  tavrel_bench::takeFlag(argc, argv, "idle_seconds", idle_seconds);
  tavrel_bench::takeFlag(argc, argv, "cpus", cpus);
  if (!pinToCpus(cpus)) {
    std::fprintf(stderr,
                 "fleet_bench: cannot pin to CPUs '%s' — give --cpus=<list> of CPUs this machine has\n",
                 cpus.c_str());
    return 1;
  }
  const int status = tavrel_bench::runBenchmarks(argc, argv);
  printSummary();
  return status;
}
