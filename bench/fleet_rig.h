#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/mqtt_test_client.h"

// A fleet of simulated vehicles on one broker, for the fleet benchmark and the fleet test: N
// tavrel_vehicle processes with serial numbers sim-001 ... and start points on a grid, each with its
// parameter file and its log (standard output and error) in the fleet's directory; and a fleet
// controller on libmosquitto that follows every vehicle's connection and state topics and sends the orders.
namespace tavrel_fleet {

// The clock of the node's log stamps (CLOCK_REALTIME), so that times taken here compare with them.
using WallClock = std::chrono::system_clock;

constexpr std::size_t kOrderNodes = 20;

// sim-001 for index 0.
std::string serialNumber(std::size_t index);

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// Rows of ceil(sqrt(vehicles)) points, far enough apart that no two orders come near each other.
Point startPoint(std::size_t index, std::size_t vehicles);

// The order of vehicle `index`: kOrderNodes released nodes out along x from its start point and back.
std::string fleetOrderPayload(std::size_t index, std::size_t vehicles, const std::string& order_id,
                              std::uint32_t header_id);
std::string lastNodeId();

struct FleetSettings {
  std::string program;      // tavrel_vehicle
  std::string base_config;  // config/vehicle.yaml; each vehicle's own file is loaded after it
  std::string broker_url;
  std::filesystem::path directory;  // parameter files and logs
  std::size_t vehicles = 10;
  double state_interval = 1.0;
  double time_scale = 10.0;
};

// The vehicle processes. They are killed when this process dies (PR_SET_PDEATHSIG) and on destruction
// when stop() has not been called, so none outlives a failed run.
class Fleet {
 public:
  explicit Fleet(FleetSettings settings);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Writes the parameter files and starts every vehicle; false with the reason when one cannot start.
  bool start(std::string& error);
  // SIGTERM to all, then waits up to `bound` for them; stragglers get SIGKILL. How many exited with 0.
  std::size_t stop(std::chrono::milliseconds bound);

  const std::vector<pid_t>& pids() const { return pids_; }
  std::string log(std::size_t index) const;

 private:
  std::filesystem::path logPath(std::size_t index) const;
  std::string writeParameters(std::size_t index) const;
  void killAll();

  FleetSettings settings_;
  std::vector<pid_t> pids_;
  bool stopped_ = false;
};

// Follows uagv/v2/tavrel/+/connection and +/state. Each vehicle's order is checked done from its states
// (the order's id, no node or edge states left, its last node reached, not driving).
class FleetController {
 public:
  FleetController(const std::string& broker_url, std::size_t vehicles);

  bool connected() const { return connected_; }

  // Waits until every vehicle's last connection message says `state`; how many do.
  std::size_t waitForConnections(const std::string& state, std::chrono::milliseconds bound);
  // Waits until every vehicle has sent `count` states since the controller connected; how many have.
  std::size_t waitForStates(std::size_t count, std::chrono::milliseconds bound);

  // Publishes each vehicle's order (QoS 0, as the standard has it) one right after another; the time
  // just before each publish.
  std::vector<WallClock::time_point> sendOrders(const std::vector<std::string>& order_ids,
                                                const std::vector<std::string>& payloads);
  // Waits until every order sent is done; how many are.
  std::size_t waitForOrdersDone(std::chrono::milliseconds bound);

 private:
  struct Vehicle {
    std::string connection_state;
    std::size_t states = 0;
    std::string order_id;  // the order sent, empty before
    bool done = false;
  };

  void arrived(const tavrel_test::MqttTestMessage& message);
  template <class Predicate>
  std::size_t waitForAll(std::chrono::milliseconds bound, Predicate predicate);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Vehicle> vehicles_;  // by serial number, all known from the start
  tavrel_test::MqttTestClient client_;       // after what its thread writes to, so gone before it
  bool connected_ = false;
};

// What /proc tells of a process: CPU time (user + system, all threads), context switches of all its
// threads, resident and proportional set size.
struct ProcessFigures {
  double cpu_seconds = 0.0;
  std::int64_t switches = 0;
  double rss_kib = 0.0;
  double pss_kib = 0.0;
};

ProcessFigures processFigures(pid_t pid);

}  // namespace tavrel_fleet
