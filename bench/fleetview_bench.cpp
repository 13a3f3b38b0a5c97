// The fleet view under a fleet's traffic: N simulated vehicles (one bench client publishing for all of
// them) send visualization at 2 Hz and a state at 1 Hz, evenly spread, through one mosquitto on 127.0.0.1
// to a tavrel_fleetview process (stream_period 0.1 s), whose live stream this program reads as a page
// would. Measured over --seconds (default 20) after a warm-up of 2 s:
// - the view's CPU time (utime + stime from /proc) as % of one core;
// - publish → appearance in the stream of each state (its orderUpdateId counts up per vehicle), p50 and
//   p99, against the floor: the bare hop of the same states through the same broker to a plain
//   subscriber of this program.
// Goal: under 10 % of a core, stream p99 under 2 × hop p99 + the stream period. A run in which the
// stream missed more than 1 % of the states fails.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "support/free_port.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"
#include "support/vehicle_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Traffic already flows during this time, but no delay is recorded, and the CPU baseline is read
// only when it ends.
constexpr auto kWarmUp = 2s;
// Goes both into the view's parameter file and into the reported counter, so the two cannot drift
// apart.
constexpr double kStreamPeriodSeconds = 0.1;
double measure_seconds = 20.0;

// Takes its samples by value, so sorting leaves the caller's vector alone. The 0.5 rounds to the
// nearest rank: with 200 samples, p99 is 0.99 * 199 + 0.5 = 197.51, so index 197. No samples give
// 0.
double percentile(std::vector<double> samples, double quantile) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(quantile * static_cast<double>(samples.size() - 1) + 0.5)];
}

// Vehicle 7 becomes "b0007". vehicleOf and readStream turn it back into an index by skipping the
// one-letter prefix and parsing decimal digits, so a change of format must be made in all three
// places.
std::string serial(std::size_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "b%04zu", index);
  return text;
}

// A state as the vehicle node sends one while it drives a 6-node stretch of an order.
std::string statePayload(std::size_t vehicle, std::uint64_t update) {
  nlohmann::json nodes = nlohmann::json::array();
  nlohmann::json edges = nlohmann::json::array();
  for (int i = 0; i < 6; ++i) {
    // Nodes take the even sequence ids 0 to 10 and the edges between them the odd ones 1 to 9.
    // Nodes 0 to 3 are released, 4 and 5 are not, and each edge shares the release of the node it
    // leads to.
    nodes.push_back({{"nodeId", "n" + std::to_string(i)},
                     {"sequenceId", 2 * i},
                     {"released", i < 4},
                     {"nodePosition", {{"x", 2.0 * i}, {"y", 0.0}, {"mapId", "map"}}}});
    if (i > 0)
      edges.push_back({{"edgeId", "e" + std::to_string(i)}, {"sequenceId", 2 * i - 1}, {"released", i < 4}});
  }
  return nlohmann::json(
             {{"headerId", update},
              {"timestamp", "2026-12-20T12:00:00.000Z"},
              {"version", "2.1.0"},
              {"manufacturer", "bench"},
              {"serialNumber", serial(vehicle)},
              {"orderId", "o1"},
              {"orderUpdateId", update},
              {"lastNodeId", "n0"},
              {"lastNodeSequenceId", 0},
              {"nodeStates", nodes},
              {"edgeStates", edges},
              {"driving", true},
              {"paused", false},
              {"operatingMode", "AUTOMATIC"},
              {"agvPosition",
               {{"x", 1.0}, {"y", 0.0}, {"theta", 0.0}, {"mapId", "map"}, {"positionInitialized", true}}},
              {"batteryState", {{"batteryCharge", 80.0}, {"charging", false}}},
              {"safetyState", {{"eStop", "NONE"}, {"fieldViolation", false}}},
              {"errors", nlohmann::json::array()},
              {"actionStates",
               {{{"actionId", "pick-n4"}, {"actionType", "pick"}, {"actionStatus", "WAITING"}}}}})
      .dump();
}

// Carries no orderUpdateId, so it loads the view without ever becoming a delay sample.
std::string visualizationPayload(std::size_t vehicle, double x) {
  return nlohmann::json(
             {{"headerId", 1},
              {"timestamp", "2026-12-20T12:00:00.000Z"},
              {"version", "2.1.0"},
              {"manufacturer", "bench"},
              {"serialNumber", serial(vehicle)},
              {"agvPosition",
               {{"x", x}, {"y", 0.0}, {"theta", 0.0}, {"mapId", "map"}, {"positionInitialized", true}}}})
      .dump();
}

// When each vehicle's state number k went out, and the delays measured against it.
class Ledger {
 public:
  explicit Ledger(std::size_t vehicles) : sent_(vehicles), streamed_up_to_(vehicles, 0) {}

  // Must run before the state is published: a receiver on another thread may otherwise look up a
  // send time that is not there yet. The update number is the index, so the vector grows to update
  // + 1.
  void sent(std::size_t vehicle, std::uint64_t update) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sent_[vehicle].size() <= update) sent_[vehicle].resize(update + 1);
    sent_[vehicle][update] = Clock::now();
  }
  void hop(std::size_t vehicle, std::uint64_t update) { record(vehicle, update, hop_us_); }
  // A summary is streamed for every change; only a new state number is a sample.
  void streamed(std::size_t vehicle, std::uint64_t update, Clock::time_point arrived) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Repeats of a number are dropped here. The mark also moves while measuring is off, so a
    // warm-up state that is streamed again inside the window is not taken for a late arrival. If
    // the stream jumps from 5 to 7, state 6 gives no sample and counts as missed.
    if (vehicle >= streamed_up_to_.size() || update <= streamed_up_to_[vehicle]) return;
    streamed_up_to_[vehicle] = update;
    recordLocked(vehicle, update, stream_us_, arrived);
  }
  // Gates samples by when they arrive, not by when their state was sent.
  void measure(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    measuring_ = on;
  }
  std::vector<double> hops() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hop_us_;
  }
  std::vector<double> streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_us_;
  }

 private:
  void record(std::size_t vehicle, std::uint64_t update, std::vector<double>& into) {
    // The clock is read before the lock is taken, so waiting for the mutex does not lengthen the
    // measured delay.
    const Clock::time_point arrived = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    recordLocked(vehicle, update, into, arrived);
  }
  // The caller must hold mutex_, which is not recursive; streamed and record both take it first.
  void recordLocked(std::size_t vehicle, std::uint64_t update, std::vector<double>& into,
                    Clock::time_point arrived) {
    // Also drops the SIZE_MAX that vehicleOf returns for a foreign topic.
    if (!measuring_ || vehicle >= sent_.size() || update >= sent_[vehicle].size()) return;
    into.push_back(std::chrono::duration<double, std::micro>(arrived - sent_[vehicle][update]).count());
  }

  // Guards every member below: the publishing loop, the hop client's network thread and the stream
  // reader all use the ledger at once.
  std::mutex mutex_;
  // Indexed by vehicle, then by update number; numbering starts at 1, so entry 0 is never a send
  // time.
  std::vector<std::vector<Clock::time_point>> sent_;
  std::vector<std::uint64_t> streamed_up_to_;
  std::vector<double> hop_us_;
  std::vector<double> stream_us_;
  bool measuring_ = false;
};

// A libmosquitto client on its own thread; the floor's receiver when given a message handler.
class BenchClient {
 public:
  using Handler = std::function<void(const mosquitto_message&)>;
  BenchClient(int port, Handler handler = nullptr) : handler_(std::move(handler)) {
    mosquitto_lib_init();
    // A null id makes the library choose one, which it allows only with a clean session (true).
    // Passing this lets the static callback find its object.
    client_ = mosquitto_new(nullptr, true, this);
    // Without this, Nagle's algorithm could hold back small packets and inflate both the hop and
    // the stream delays.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    // Installed before the network thread starts. The publisher has an empty handler, which is
    // never called because that client subscribes to nothing.
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* message) {
      if (message != nullptr) static_cast<BenchClient*>(self)->handler_(*message);
    });
    ok_ = mosquitto_connect(client_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
          mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
  }
  ~BenchClient() {
    // The order matters: loop_stop without force waits for the network thread, which ends only
    // after a disconnect, and the client may be destroyed only once that thread is gone.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  bool ok() const { return ok_; }
  bool subscribe(const char* pattern) {
    return mosquitto_subscribe(client_, nullptr, pattern, 0) == MOSQ_ERR_SUCCESS;
  }
  bool publish(const std::string& topic, const std::string& payload) {
    // QoS 0 and not retained: a lost state is not sent again and shows up as missing from the
    // count.
    return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 0, false) == MOSQ_ERR_SUCCESS;
  }

 private:
  Handler handler_;
  mosquitto* client_ = nullptr;
  bool ok_ = false;
};

std::size_t vehicleOf(const char* topic) {
  // The pattern is 8 characters long, so parsing starts at the digits: "uagv/v2/bench/b0007/state"
  // gives 7, stopping at the slash.
  const char* at = std::strstr(topic, "/bench/b");
  return at == nullptr ? SIZE_MAX : std::strtoul(at + 8, nullptr, 10);
}

std::uint64_t updateOf(const char* payload, std::size_t length) {
  const std::string text(payload, length);
  // Relies on dump() writing no space after the colon; the key with its quotes and colon is 16
  // characters. A text search is enough and keeps the floor low, since this work falls before the
  // hop's arrival time is taken.
  const auto at = text.find("\"orderUpdateId\":");
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 16, nullptr, 10);
}

double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name in parentheses may itself contain spaces or a parenthesis, so splitting
  // starts after the last one. The first field read is then number 3; 14 and 15 are user and
  // system time in clock ticks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0.0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::strtod(field.c_str(), nullptr);
    if (index == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads the view's event stream and hands each streamed state number to the ledger, with the time its
// event's last bytes came (its decoding here is not the view's delay).
void readStream(int port, Ledger& ledger, const std::atomic<bool>& running, std::atomic<bool>& connected) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5, 0);
  std::string buffer;
  client.Get("/api/stream", [&](const char* data, std::size_t length) {
    connected = true;
    const Clock::time_point arrived = Clock::now();
    buffer.append(data, length);
    // A chunk may hold several events or only part of one. Complete events end with a blank line
    // and are cut off the front; the rest waits in the buffer for the next chunk.
    for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
      const std::string event = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      const auto data_at = event.find("data: ");
      if (data_at == std::string::npos) continue;
      // With exceptions off, malformed JSON yields a discarded value, which the array check below
      // rejects.
      const auto vehicles = nlohmann::json::parse(event.substr(data_at + 6), nullptr, false);
      if (!vehicles.is_array()) continue;
      for (const auto& vehicle : vehicles) {
        const std::string name = vehicle.value("serialNumber", "");
        const auto update = vehicle.value("orderUpdateId", nlohmann::json());
        if (name.size() > 1 && update.is_number()) {
          ledger.streamed(std::strtoul(name.c_str() + 1, nullptr, 10), update.get<std::uint64_t>(), arrived);
        }
      }
    }
    // Returning false ends the request, but this is reached only when data arrives; on a quiet
    // stream it takes the view's stop or the read timeout to end it.
    return running.load();
  });
}

void fleetView(benchmark::State& state) {
  const auto vehicles = static_cast<std::size_t>(state.range(0));
  if (!tavrel_test::MosquittoBroker::available()) return tavrel_bench::fail(state, "no mosquitto");
  tavrel_test::MosquittoBroker broker({true, {"set_tcp_nodelay true", "max_connections -1"}});
  if (!broker.start()) return tavrel_bench::fail(state, broker.error());
  tavrel_test::TempDir dir;
  const int view_port = tavrel_test::freeLoopbackPort();
  const std::string params =
      dir.write("view.yaml", "fleetview:\n  broker_url: " + broker.url() +
                                 "\n  listen: 127.0.0.1:" + std::to_string(view_port) +
                                 "\n  stream_period: " + std::to_string(kStreamPeriodSeconds) + "\n");
  tavrel_test::VehicleProcess view(TAVREL_FLEETVIEW_PATH, {params}, (dir.path() / "view.log").string());
  if (!view.waitForLog("FleetView: connected to", 10s))
    return tavrel_bench::fail(state, "the view did not connect: " + view.log());

  // Declared before the clients and the thread that hold references to it, so it outlives them.
  Ledger ledger(vehicles);
  BenchClient hop(broker.port(), [&](const mosquitto_message& message) {
    ledger.hop(vehicleOf(message.topic), updateOf(static_cast<const char*>(message.payload),
                                                  static_cast<std::size_t>(message.payloadlen)));
  });
  BenchClient publisher(broker.port());
  if (!hop.ok() || !publisher.ok() || !hop.subscribe("uagv/v2/bench/+/state")) {
    return tavrel_bench::fail(state, "bench clients did not connect");
  }
  std::atomic<bool> running{true};
  std::atomic<bool> connected{false};
  // From here to the join there must be no early return: destroying a joinable thread terminates
  // the program.
  std::thread stream([&] { readStream(view_port, ledger, running, connected); });

  // Three slots per vehicle and second, evenly spread: its state, then its two visualizations.
  const auto slot =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / (3.0 * vehicles)));
  const auto total =
      kWarmUp + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(measure_seconds));
  std::vector<std::uint64_t> updates(vehicles, 0);
  std::uint64_t published_states = 0;
  double cpu_start = 0.0;
  const auto start = Clock::now();
  bool measuring = false;
  for (std::uint64_t k = 0;; ++k) {
    // Counted from the start, not from the previous slot, so oversleeping does not add up; late
    // slots are sent at once until the schedule is met.
    const auto due = start + slot * static_cast<long>(k);
    if (due - start >= total) break;
    std::this_thread::sleep_until(due);
    if (!measuring && due - start >= kWarmUp) {
      measuring = true;
      ledger.measure(true);
      cpu_start = cpuSeconds(view.pid());
    }
    const std::size_t vehicle = k % vehicles;
    // With 30 vehicles, k = 0 to 29 sends states, 30 to 89 visualizations, and k = 90 is vehicle
    // 0's next state.
    const std::size_t kind = (k / vehicles) % 3;
    const std::string prefix = "uagv/v2/bench/" + serial(vehicle);
    if (kind == 0) {
      // Numbers start at 1, because the ledger's mark of 0 stands for nothing streamed yet.
      const std::uint64_t update = ++updates[vehicle];
      ledger.sent(vehicle, update);
      publisher.publish(prefix + "/state", statePayload(vehicle, update));
      if (measuring) ++published_states;
    } else {
      publisher.publish(prefix + "/visualization",
                        visualizationPayload(vehicle, 0.01 * static_cast<double>(k % 1000)));
    }
  }
  // Read before the grace period so that it covers only the window, and before the stop, while the
  // process still has its /proc entry.
  const double cpu = cpuSeconds(view.pid()) - cpu_start;
  std::this_thread::sleep_for(500ms);  // the last batch on its way
  ledger.measure(false);
  // Cleared before the view stops, so the reader gives up at its next data or when the connection
  // closes, and the join can return.
  running = false;
  view.stop();
  stream.join();
  // The work is already done; the single iteration only reports the window's length as its time.
  for (auto _ : state) state.SetIterationTime(measure_seconds);

  const std::vector<double> hops = ledger.hops();
  const std::vector<double> streams = ledger.streams();
  state.counters["vehicles"] = static_cast<double>(vehicles);
  state.counters["window_s"] = measure_seconds;
  state.counters["stream_period_ms"] = 1e3 * kStreamPeriodSeconds;
  state.counters["server_cpu_percent"] = 100.0 * cpu / measure_seconds;
  state.counters["hop_p50_us"] = percentile(hops, 0.50);
  state.counters["hop_p99_us"] = percentile(hops, 0.99);
  state.counters["stream_p50_us"] = percentile(streams, 0.50);
  state.counters["stream_p99_us"] = percentile(streams, 0.99);
  state.counters["states_published"] = static_cast<double>(published_states);
  state.counters["states_streamed"] = static_cast<double>(streams.size());
  // At 30 vehicles and 20 s about 600 states are published, so a run with 590 samples fails.
  if (!connected || static_cast<double>(streams.size()) < 0.99 * static_cast<double>(published_states)) {
    tavrel_bench::fail(state, "the stream carried " + std::to_string(streams.size()) + " of " +
                                  std::to_string(published_states) + " states");
  }
}
// One iteration, since a single pass already lasts the warm-up plus the whole window.
BENCHMARK(fleetView)
    ->Name("fleetview/vehicles")
    ->Arg(30)
    ->Arg(300)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the benchmarks run, as fleetView reads measure_seconds to plan its
  // schedule.
  tavrel_bench::takeFlag(argc, argv, "seconds", measure_seconds);
  tavrel_bench::quietLog();
  return tavrel_bench::runBenchmarks(argc, argv);
}
