/*
 * Runs a fleet of simulated vehicles as child processes, drives it over MQTT and measures it
 * through /proc. Fleet writes parameter files, forks either one process per vehicle or a single
 * host for them all, and reaps them in stop() or its destructor. FleetController keeps one record
 * per vehicle, which the MQTT callback updates under a mutex and the wait functions check through
 * a condition variable. The vehicle index ties the parts together: serial number, topic, start
 * point, parameter file and order all derive from it. The usual sequence is start, wait for
 * connections, sendOrders, waitForOrdersDone, then stop.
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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/order_builders.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/records.h"

namespace tavrel_fleet {
namespace {

using namespace tavrel::vda5050;

// Twenty nodes one metre apart span at most 19 m, just under the 20 m between columns. A larger
// kOrderNodes or kNodeSpacing needs wider columns too.
constexpr std::size_t kGridColumns = 10;
constexpr double kColumnSpacing = 20.0;  // metres
constexpr double kRowSpacing = 10.0;
constexpr double kNodeSpacing = 1.0;
const std::string kTopicRoot = "uagv/v2/tavrel/";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The serial number in uagv/v2/tavrel/<serial>/<topic>, empty for any other topic.
std::string serialOfTopic(const std::string& topic) {
  // With a start position of 0, rfind compares only the beginning of the topic instead of
  // searching all of it.
  if (topic.rfind(kTopicRoot, 0) != 0) return "";
  const std::size_t end = topic.find('/', kTopicRoot.size());
  // For uagv/v2/tavrel/sim-001/state the root has 15 characters and the next slash is at 22, so
  // the 7 characters from 15 are the serial number.
  return end == std::string::npos ? "" : topic.substr(kTopicRoot.size(), end - kTopicRoot.size());
}

bool endsWith(const std::string& text, const std::string& tail) {
  // The size test must come first: the sizes are unsigned, so the subtraction would wrap for a
  // text shorter than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string serialNumber(std::size_t index) {
  char text[32];
  // The width of 3 is a minimum: index 999 gives sim-1000, not a cut-off number.
  std::snprintf(text, sizeof text, "sim-%03zu", index + 1);
  return text;
}

Point startPoint(std::size_t index) {
  // Index 23 is column 3 of row 2, so x is 60 and y is 20. The row relies on integer division
  // before the cast.
  return {kColumnSpacing * static_cast<double>(index % kGridColumns),
          kRowSpacing * static_cast<double>(index / kGridColumns)};
}

std::string lastNodeId() { return tavrel_test::routeNodeId(static_cast<int>(kOrderNodes) - 1); }

// Start point and serial number come from the same index as in writeParameters, so the route is
// laid out from the vehicle's initial pose.
std::string fleetOrderPayload(std::size_t index, const std::string& order_id, std::uint32_t header_id) {
  const Point start = startPoint(index);
  const int last = static_cast<int>(kOrderNodes) - 1;
  Order order = tavrel_test::routeOrder(order_id, 0, 0, last, last);
  tavrel_test::placeOutAndBack(order, kNodeSpacing, start.x, start.y);
  order.headerId = header_id;
  order.manufacturer = "tavrel";
  order.serialNumber = serialNumber(index);
  return encodeOrder(order, ProtocolVersion::V2_1_0);
}

Fleet::Fleet(FleetSettings settings) : settings_(std::move(settings)) {}

Fleet::~Fleet() {
  // After stop() the pids are already reaped and the kernel may have given them to other
  // processes, so they must not be signalled again.
  if (!stopped_) killAll();
}

std::filesystem::path Fleet::logPath(std::size_t index) const {
  if (settings_.one_process) return settings_.directory / "fleet_host.log";
  return settings_.directory / (serialNumber(index) + ".log");
}

std::string Fleet::log(std::size_t index) const { return readFile(logPath(index)); }

// Gives one log per vehicle in either mode. With a single host the shared log is split by the
// serial number in each line, and lines without a known vehicle's tag are dropped.
std::vector<std::string> Fleet::logs() const {
  std::vector<std::string> logs(settings_.vehicles);
  if (!settings_.one_process) {
    for (std::size_t i = 0; i < logs.size(); ++i) logs[i] = log(i);
    return logs;
  }
  std::map<std::string, std::size_t> index_of;
  // The key includes the bracket and the colon, so that sim-100 cannot match a line of sim-1000.
  for (std::size_t i = 0; i < logs.size(); ++i) index_of["] " + serialNumber(i) + ":"] = i;
  std::istringstream lines(log(0));
  for (std::string line; std::getline(lines, line);) {
    // "[LEVEL] [stamp] sim-001: text": the tag follows the stamp's closing bracket.
    const std::size_t stamp = line.find("] [");
    if (stamp == std::string::npos) continue;
    const std::size_t tag_start = line.find(']', stamp + 3);
    // A missing bracket is passed on as npos, so the one test below covers both searches.
    const std::size_t tag_end = tag_start == std::string::npos ? tag_start : line.find(':', tag_start);
    if (tag_end == std::string::npos) continue;
    // In "[INFO] [12.5] sim-001: ready" stamp is 5, tag_start 12 and tag_end 21, which cuts out
    // the 10 characters "] sim-001:".
    const auto found = index_of.find(line.substr(tag_start, tag_end + 1 - tag_start));
    if (found != index_of.end()) logs[found->second] += line + "\n";
  }
  return logs;
}

std::string Fleet::writeParameters(std::size_t index) const {
  const Point start = startPoint(index);
  std::ostringstream text;
  text << "vda5050:\n  broker_url: " << settings_.broker_url << "\n  serial_number: " << serialNumber(index)
       << "\n  state_interval: " << settings_.state_interval << "\n  visualization_interval: 0.0\n"
       << "vehicle:\n  time_scale: " << settings_.time_scale << "\n  initial_pose: {x: " << start.x
       << ", y: " << start.y << ", theta: 0.0, map_id: map}\n";
  const std::filesystem::path path = settings_.directory / (serialNumber(index) + ".yaml");
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // written before a child is started with its path. The directory has to exist, as ofstream does
  // not create it.
  std::ofstream(path) << text.str();
  return path.string();
}

// What every vehicle of the host shares; the host sets each one's serial number and start point.
std::string Fleet::writeHostParameters() const {
  std::ostringstream text;
  text << "vda5050:\n  broker_url: " << settings_.broker_url
       << "\n  state_interval: " << settings_.state_interval
       << "\n  visualization_interval: 0.0\nvehicle:\n  time_scale: " << settings_.time_scale << "\n";
  const std::filesystem::path path = settings_.directory / "fleet.yaml";
  std::ofstream(path) << text.str();
  return path.string();
}

// True means only that the fork succeeded. A child that cannot open its log or run the program
// exits with 126 or 127, which shows up later as an exit that stop() does not count.
bool Fleet::startProcess(const std::vector<std::string>& arguments, const std::string& log_path) {
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<char*> argv;
  // The pointers borrow from `arguments`, which must stay unchanged until the fork; the child then
  // works on its own copy of the memory.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Set before execv, which keeps it. The kernel ties it to the thread that forked, so that
    // thread has to live as long as the fleet should.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit rather than exit, which would run the parent's exit handlers and flush its copied
    // stdio buffers from the child.
    if (log_fd < 0) _exit(126);
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return false;
  pids_.push_back(pid);
  return true;
}

// On failure the processes already started stay in pids_, where stop() or the destructor still
// finds them.
bool Fleet::start(std::string& error) {
  if (settings_.one_process) {
    const std::vector<std::string> arguments{
        settings_.program,    "--vehicles",          std::to_string(settings_.vehicles),
        "--params-file",      settings_.base_config, "--params-file",
        writeHostParameters()};
    if (startProcess(arguments, logPath(0).string())) return true;
    error = "could not start the fleet host: fork failed";
    return false;
  }
  for (std::size_t i = 0; i < settings_.vehicles; ++i) {
    const std::vector<std::string> arguments{settings_.program, "--params-file", settings_.base_config,
                                             "--params-file", writeParameters(i)};
    if (startProcess(arguments, logPath(i).string())) continue;
    error = "could not start " + serialNumber(i) + ": fork failed";
    return false;
  }
  return true;
}

std::size_t Fleet::stop(std::chrono::milliseconds bound) {
  stopped_ = true;
  // All are signalled before any is waited for, so they shut down in parallel and share one
  // deadline.
  for (const pid_t pid : pids_) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<pid_t> running = pids_;
  std::size_t clean = 0;
  while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [&](pid_t pid) {
                                   int status = 0;
                                   // WNOHANG makes waitpid return 0 for a child still running,
                                   // which keeps it in the list. remove_if tests each pid once per
                                   // pass, so a reaped one is not waited for again.
                                   if (waitpid(pid, &status, WNOHANG) != pid) return false;
                                   if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                                     // A host that exits with 0 stands for all its vehicles, so
                                     // the result compares with the fleet size in both modes.
                                     clean += settings_.one_process ? settings_.vehicles : 1;
                                   }
                                   return true;
                                 }),
                  running.end());
    // With no descriptors, poll is simply a 10 ms sleep between passes.
    if (!running.empty()) poll(nullptr, 0, 10);
  }
  for (const pid_t pid : running) {
    kill(pid, SIGKILL);
    // This wait may block, since SIGKILL cannot be ignored, and it leaves no zombie. Killed
    // processes are not in the count.
    waitpid(pid, nullptr, 0);
  }
  return clean;
}

void Fleet::killAll() {
  for (const pid_t pid : pids_) kill(pid, SIGKILL);
  for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

FleetController::FleetController(const std::string& broker_url, std::size_t vehicles)
    : client_(broker_url, "fleet-controller", [this](const tavrel_test::MqttTestMessage& m) { arrived(m); }) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexing creates an empty record. All exist before the subscriptions, because arrived()
    // ignores unknown serial numbers and waitForAll takes the map's size as its target.
    for (std::size_t i = 0; i < vehicles; ++i) vehicles_[serialNumber(i)];
  }
  connected_ = client_.connected() && client_.subscribe(kTopicRoot + "+/connection", 1) &&
               client_.subscribe(kTopicRoot + "+/state", 0);
}

// The predicate runs with the mutex held and must not lock it. On timeout the result is the number
// of vehicles that satisfy it by then, so callers compare it with the fleet size.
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

std::size_t FleetController::waitForStates(std::size_t count, std::chrono::milliseconds bound) {
  return waitForAll(bound, [&](const Vehicle& vehicle) { return vehicle.states >= count; });
}

// The target is the number of vehicles with an order, not the fleet size: with 10 vehicles and 8
// orders it waits for 8. With no orders it returns 0 at once.
std::size_t FleetController::waitForOrdersDone(std::chrono::milliseconds bound) {
  const auto count = [this](bool done_only) {
    return static_cast<std::size_t>(std::count_if(vehicles_.begin(), vehicles_.end(), [&](const auto& entry) {
      return !entry.second.order_id.empty() && (entry.second.done || !done_only);
    }));
  };
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, bound, [&] { return count(true) == count(false); });
  return count(true);
}

// Does not record an order id, so waitForOrdersDone does not follow an order sent this way.
void FleetController::send(std::size_t index, const std::string& topic, const std::string& payload) {
  client_.send(kTopicRoot + serialNumber(index) + "/" + topic, payload);
}

// Errors are collected only while an order is pending or after followErrors, so one of these must
// come first. They accumulate, so an error seen earlier ends the wait immediately.
bool FleetController::waitForError(std::size_t index, const std::string& error_type,
                                   std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The reference stays valid while the wait releases the mutex, since map entries do not move and
  // none is erased.
  const Vehicle& vehicle = vehicles_[serialNumber(index)];
  return cv_.wait_for(lock, bound, [&] { return vehicle.errors_seen.count(error_type) > 0; });
}

void FleetController::followErrors(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  vehicles_[serialNumber(index)].follow_errors = true;
}

std::set<std::string> FleetController::errorsSeen(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return vehicles_[serialNumber(index)].errors_seen;
}

std::vector<WallClock::time_point> FleetController::sendOrders(const std::vector<std::string>& order_ids,
                                                               const std::vector<std::string>& payloads) {
  {
    // The ids are recorded before anything is published, so a quick reply is not missed. The lock
    // ends before sending, so arrived() can run meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < order_ids.size(); ++i) {
      Vehicle& vehicle = vehicles_[serialNumber(i)];
      // The two vectors run in parallel by vehicle index. An empty payload means no order and
      // takes the vehicle out of waitForOrdersDone.
      vehicle.order_id = payloads[i].empty() ? std::string() : order_ids[i];
      vehicle.done = false;
    }
  }
  std::vector<WallClock::time_point> sent;
  sent.reserve(payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // Taken for skipped vehicles as well, so that sent[i] still belongs to vehicle i.
    sent.push_back(WallClock::now());
    if (payloads[i].empty()) continue;
    // A refused one is never done, which the wait reports.
    client_.send(kTopicRoot + serialNumber(i) + "/order", payloads[i]);
  }
  return sent;
}

// The caller holds mutex_.
void FleetController::followStateLocked(Vehicle& vehicle, const tavrel_test::MqttTestMessage& message) {
  const DecodeResult<State> state = decodeState(message.payload);
  if (!state.ok()) {
    // Stored among the error types, so waitForError can wait for this text too.
    vehicle.errors_seen.insert("undecodable state");
    return;
  }
  for (const Error& error : state.record->errors) vehicle.errors_seen.insert(error.errorType);
  // Once set, done stays set until the next sendOrders. The order id has to match because every
  // fleet order ends at the same node id, so a state left from an earlier order could otherwise
  // pass.
  vehicle.done = vehicle.done || (!vehicle.order_id.empty() && state.record->orderId == vehicle.order_id &&
                                  state.record->nodeStates.empty() && state.record->edgeStates.empty() &&
                                  state.record->lastNodeId == lastNodeId() && !state.record->driving);
}

void FleetController::arrived(const tavrel_test::MqttTestMessage& message) {
  const std::string& topic = message.topic;
  const std::string serial = serialOfTopic(topic);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // find rather than indexing: a new entry for a stray serial number would raise the number
    // waitForAll waits for.
    const auto found = vehicles_.find(serial);
    if (found == vehicles_.end()) return;
    Vehicle& vehicle = found->second;
    if (endsWith(topic, "/connection")) {
      const DecodeResult<Connection> connection = decodeConnection(message.payload);
      // An undecodable message leaves the last known connection state in place.
      if (connection.ok()) vehicle.connection_state = connection.record->connectionState;
    } else {
      // Anything that is not a connection message counts as a state, which holds because only
      // these two topics are subscribed to.
      ++vehicle.states;
      // Decoded only while an order is awaited or the vehicle's errors are followed, so that an idle
      // fleet costs the controller little: it shares the fleet's CPUs.
      if ((!vehicle.order_id.empty() && !vehicle.done) || vehicle.follow_errors)
        followStateLocked(vehicle, message);
    }
  }
  // Notified after the lock is released, so that woken waiters do not run straight into a held
  // mutex.
  cv_.notify_all();
}

// Figures that cannot be read stay 0, as when the process has already ended.
ProcessFigures processFigures(pid_t pid) {
  ProcessFigures figures;
  const std::string root = "/proc/" + std::to_string(pid);
  const std::string stat = readFile(root + "/stat");
  // The command name may itself contain spaces and parentheses, so the last one is the reliable
  // end.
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
  // The times are in clock ticks: 150 + 50 ticks at 100 per second are 2.0 seconds.
  figures.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));

  std::istringstream status(readFile(root + "/status"));
  for (std::string line; std::getline(status, line);) {
    // atof skips the blanks after the label and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) figures.rss_kib = std::atof(line.c_str() + 6);
  }
  std::istringstream rollup(readFile(root + "/smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    // The colon keeps out longer labels such as Pss_Anon.
    if (line.rfind("Pss:", 0) == 0) figures.pss_kib = std::atof(line.c_str() + 4);
  }
  const std::string tasks = root + "/task";
  DIR* directory = opendir(tasks.c_str());
  if (directory == nullptr) return figures;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    // Switches are summed by thread because the process's own status file counts only its main
    // thread. A thread that ends meanwhile reads as empty and adds nothing.
    std::istringstream task(readFile(tasks + "/" + entry->d_name + "/status"));
    for (std::string line; std::getline(task, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        figures.switches += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  closedir(directory);
  return figures;
}

}  // namespace tavrel_fleet
