/*
 * Starts one child process per vehicle, plays the fleet controller to them over MQTT, and reads
 * their resource use from /proc. What ties it together is the vehicle's index: it fixes the serial
 * number, and with that the parameter file, the log file, the MQTT topics and the start position.
 * Incoming messages update a table of vehicles under a mutex and wake the waiting calls, which
 * count how many vehicles meet a condition. Orders are registered in that table before they are
 * published, so waiting for completion belongs after sending. A fleet that was not stopped is
 * killed by its destructor.
 */
#include "fleet_rig.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/records.h"

namespace tavrel_fleet {
namespace {

using namespace tavrel::vda5050;

constexpr double kGridSpacing = 30.0;  // metres; an order reaches at most kOrderNodes / 2 m out
constexpr double kNodeSpacing = 1.0;
const std::string kTopicRoot = "uagv/v2/tavrel/";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The serial number in uagv/v2/tavrel/<serial>/<topic>, empty for any other topic.
std::string serialOfTopic(const std::string& topic) {
  // rfind from position 0 can match only at the start, so this is a prefix test that does not
  // search the whole topic.
  if (topic.rfind(kTopicRoot, 0) != 0) return "";
  const std::size_t end = topic.find('/', kTopicRoot.size());
  return end == std::string::npos ? "" : topic.substr(kTopicRoot.size(), end - kTopicRoot.size());
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string serialNumber(std::size_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "sim-%03zu", index + 1);
  return text;
}

// Lays the fleet out row by row on a grid about as wide as it is deep. Ten vehicles give
// ceil(3.16) = 4 columns, so index 5 is in column 1, row 1, at (30, 30).
Point startPoint(std::size_t index, std::size_t vehicles) {
  const auto columns = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(vehicles))));
  return {kGridSpacing * static_cast<double>(index % columns),
          kGridSpacing * static_cast<double>(index / columns)};
}

std::string lastNodeId() { return "n" + std::to_string(kOrderNodes - 1); }

// Builds a route out along x and back, ending where it began, so the next round's order starts
// where this one leaves the vehicle. With 20 nodes, nodes 0 and 19 lie on the start point and
// nodes 9 and 10 are both 9 m out.
std::string fleetOrderPayload(std::size_t index, std::size_t vehicles, const std::string& order_id,
                              std::uint32_t header_id) {
  const Point start = startPoint(index, vehicles);
  Order order;
  order.headerId = header_id;
  order.orderId = order_id;
  order.manufacturer = "tavrel";
  order.serialNumber = serialNumber(index);
  for (std::size_t i = 0; i < kOrderNodes; ++i) {
    Node& node = order.nodes.emplace_back();
    node.nodeId = "n" + std::to_string(i);
    // Nodes take the even sequence ids and edges the odd ones between them: edge e3 gets 5,
    // between n2 with 4 and n3 with 6.
    node.sequenceId = static_cast<std::uint32_t>(2 * i);
    node.released = true;
    node.hasNodePosition = true;
    node.nodePosition.x = start.x + kNodeSpacing * static_cast<double>(std::min(i, kOrderNodes - 1 - i));
    node.nodePosition.y = start.y;
    node.nodePosition.mapId = "map";
    if (i == 0) continue;
    Edge& edge = order.edges.emplace_back();
    edge.edgeId = "e" + std::to_string(i);
    edge.sequenceId = static_cast<std::uint32_t>(2 * i - 1);
    edge.released = true;
    edge.startNodeId = "n" + std::to_string(i - 1);
    edge.endNodeId = node.nodeId;
  }
  return encodeOrder(order, ProtocolVersion::V2_1_0);
}

Fleet::Fleet(FleetSettings settings) : settings_(std::move(settings)) {}

// Covers the paths that leave without calling stop, such as a start that failed halfway; the
// children started by then are in pids_.
Fleet::~Fleet() {
  if (!stopped_) killAll();
}

std::filesystem::path Fleet::logPath(std::size_t index) const {
  return settings_.directory / (serialNumber(index) + ".log");
}

std::string Fleet::log(std::size_t index) const { return readFile(logPath(index)); }

std::string Fleet::writeParameters(std::size_t index) const {
  const Point start = startPoint(index, settings_.vehicles);
  std::ostringstream text;
  text << "vda5050:\n  broker_url: " << settings_.broker_url << "\n  serial_number: " << serialNumber(index)
       << "\n  state_interval: " << settings_.state_interval << "\n  visualization_interval: 0.0\n"
       << "vehicle:\n  time_scale: " << settings_.time_scale << "\n  initial_pose: {x: " << start.x
       << ", y: " << start.y << ", theta: 0.0, map_id: map}\n";
  const std::filesystem::path path = settings_.directory / (serialNumber(index) + ".yaml");
  std::ofstream(path) << text.str();
  return path.string();
}

bool Fleet::start(std::string& error) {
  for (std::size_t i = 0; i < settings_.vehicles; ++i) {
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    const std::vector<std::string> arguments{settings_.program, "--params-file", settings_.base_config,
                                             "--params-file", writeParameters(i)};
    std::vector<char*> argv;
    // The pointers refer to the strings in `arguments`, which must stay alive and unchanged until
    // the child has called execv. The cast is needed because execv takes pointers to non-const
    // char.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string log_path = logPath(i).string();
    const pid_t pid = fork();
    if (pid == 0) {
      // Has the kernel kill the vehicle if its parent dies without cleaning up. The setting
      // survives execv, but it follows the thread that forked, so that thread has to outlive the
      // fleet.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // The parent has already counted this child as started, so a failure here or in execv does
      // not make start return false. It shows later as a vehicle that never reports, and as an
      // exit status that stop does not count as clean.
      if (log_fd < 0) _exit(126);
      dup2(log_fd, STDOUT_FILENO);
      dup2(log_fd, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid < 0) {
      error = "could not start " + serialNumber(i) + ": fork failed";
      return false;
    }
    pids_.push_back(pid);
  }
  return true;
}

// Asks all vehicles to end at once, so that they share one bound, and returns how many exited with
// status 0 within it. Those still running at the deadline are killed and reaped but not counted.
std::size_t Fleet::stop(std::chrono::milliseconds bound) {
  // Set first because the pids stay in pids_ after they are reaped: the destructor must not signal
  // numbers the system may have given to other processes.
  stopped_ = true;
  for (const pid_t pid : pids_) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<pid_t> running = pids_;
  std::size_t clean = 0;
  while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [&](pid_t pid) {
                                   int status = 0;
                                   // With WNOHANG a running child yields 0 and stays in the list.
                                   // remove_if applies the predicate once to each element, so each
                                   // exit is reaped and counted once.
                                   if (waitpid(pid, &status, WNOHANG) != pid) return false;
                                   if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++clean;
                                   return true;
                                 }),
                  running.end());
    // With no descriptors to watch, poll is just a 10 ms sleep between rounds.
    if (!running.empty()) poll(nullptr, 0, 10);
  }
  for (const pid_t pid : running) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return clean;
}

// Signals the whole fleet before waiting for the first child, so the vehicles die side by side;
// the waits leave no zombies.
void Fleet::killAll() {
  for (const pid_t pid : pids_) kill(pid, SIGKILL);
  for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

FleetController::FleetController(const std::string& broker_url, std::size_t vehicles)
    : client_(broker_url, "fleet-controller", [this](const tavrel_test::MqttTestMessage& m) { arrived(m); }) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexing creates the entry. This has to come before the subscriptions, because arrived drops
    // messages from serial numbers not in the table, and waitForAll takes the table's size as the
    // fleet's.
    for (std::size_t i = 0; i < vehicles; ++i) vehicles_[serialNumber(i)];
  }
  connected_ = client_.connected() && client_.subscribe(kTopicRoot + "+/connection", 1) &&
               client_.subscribe(kTopicRoot + "+/state", 0);
}

// Returns the number of vehicles that satisfy the predicate, at once if all do already. After a
// timeout it is the partial count, so callers compare it with the fleet size. The predicate runs
// with mutex_ held and must not lock it again.
template <class Predicate>
std::size_t FleetController::waitForAll(std::chrono::milliseconds bound, Predicate predicate) {
  const auto count = [&] {
    return static_cast<std::size_t>(std::count_if(
        vehicles_.begin(), vehicles_.end(), [&](const auto& entry) { return predicate(entry.second); }));
  };
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, bound, [&] { return count() == vehicles_.size(); });
  return count();
}

std::size_t FleetController::waitForConnections(const std::string& state, std::chrono::milliseconds bound) {
  return waitForAll(bound, [&](const Vehicle& vehicle) { return vehicle.connection_state == state; });
}

// The count runs from the controller's start and is never reset, so a second call with the same
// number does not wait for new states.
std::size_t FleetController::waitForStates(std::size_t count, std::chrono::milliseconds bound) {
  return waitForAll(bound, [&](const Vehicle& vehicle) { return vehicle.states >= count; });
}

std::size_t FleetController::waitForOrdersDone(std::chrono::milliseconds bound) {
  return waitForAll(bound, [](const Vehicle& vehicle) { return vehicle.done; });
}

std::vector<WallClock::time_point> FleetController::sendOrders(const std::vector<std::string>& order_ids,
                                                               const std::vector<std::string>& payloads) {
  {
    // Every id is in place before the first publish, so a quick vehicle's state cannot arrive
    // unrecognized. Clearing `done` keeps waitForOrdersDone from returning on the previous round's
    // result. The lock is released before sending, which lets arrived run meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < order_ids.size(); ++i) {
      Vehicle& vehicle = vehicles_[serialNumber(i)];
      vehicle.order_id = order_ids[i];
      vehicle.done = false;
    }
  }
  std::vector<WallClock::time_point> sent;
  sent.reserve(payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // Each order gets its own stamp, taken before the send, so the latency includes the client's
    // publishing but not the sends to earlier vehicles.
    sent.push_back(WallClock::now());
    // A refused one is never done, which the wait reports.
    client_.send(kTopicRoot + serialNumber(i) + "/order", payloads[i]);
  }
  return sent;
}

void FleetController::arrived(const tavrel_test::MqttTestMessage& message) {
  const std::string& topic = message.topic;
  const std::string serial = serialOfTopic(topic);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = vehicles_.find(serial);
    // Topics outside the expected root end here too: their serial is empty, and no vehicle is
    // registered under that.
    if (found == vehicles_.end()) return;
    Vehicle& vehicle = found->second;
    if (endsWith(topic, "/connection")) {
      const DecodeResult<Connection> connection = decodeConnection(message.payload);
      if (connection.ok()) vehicle.connection_state = connection.record->connectionState;
    } else {
      ++vehicle.states;
      // Decoded only while an order is awaited, so that an idle fleet costs the controller little.
      if (!vehicle.order_id.empty() && !vehicle.done) {
        const DecodeResult<State> state = decodeState(message.payload);
        // The last node has the same id in every round, so it is the order id that tells this
        // round's completion from the end of the one before. Once true, `done` holds until the
        // next sendOrders.
        vehicle.done = state.ok() && state.record->orderId == vehicle.order_id &&
                       state.record->nodeStates.empty() && state.record->edgeStates.empty() &&
                       state.record->lastNodeId == lastNodeId() && !state.record->driving;
      }
    }
  }
  cv_.notify_all();
}

// Figures that cannot be read stay 0, for example when the process is gone. CPU time and switches
// are running totals, so usage over a period is the difference of two calls; the memory figures
// are momentary.
ProcessFigures processFigures(pid_t pid) {
  ProcessFigures figures;
  const std::string root = "/proc/" + std::to_string(pid);
  const std::string stat = readFile(root + "/stat");
  // The command name may itself contain spaces and parentheses, so only the last ')' marks where
  // the plain fields begin.
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return figures;
  // After the command's closing parenthesis: state is the 1st field, utime and stime the 12th and 13th.
  std::istringstream fields(stat.substr(paren + 2));
  std::string skipped;
  for (int i = 0; i < 11 && fields >> skipped; ++i) {
  }
  long utime = 0;
  long stime = 0;
  fields >> utime >> stime;
  // The kernel counts in clock ticks: at 100 ticks per second, utime 180 and stime 70 give 2.5 s.
  figures.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));

  std::istringstream status(readFile(root + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) figures.rss_kib = std::atof(line.c_str() + 6);
  }
  std::istringstream rollup(readFile(root + "/smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    // The colon in the prefix keeps out the partial lines such as Pss_Anon, which would otherwise
    // overwrite the total.
    if (line.rfind("Pss:", 0) == 0) figures.pss_kib = std::atof(line.c_str() + 4);
  }
  // The switch counts in a status file are those of a single thread, so the process total is
  // summed over its tasks. Threads that have already ended are not in it, whereas the CPU time
  // above includes them.
  const std::string tasks = root + "/task";
  DIR* directory = opendir(tasks.c_str());
  if (directory == nullptr) return figures;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    std::istringstream task(readFile(tasks + "/" + entry->d_name + "/status"));
    for (std::string line; std::getline(task, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        // The two labels differ in length, so the number is located by the colon; atoll skips the
        // blanks after it.
        figures.switches += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  closedir(directory);
  return figures;
}

}  // namespace tavrel_fleet
