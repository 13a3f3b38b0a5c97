// The fleet host: N simulated vehicles in one process, for fleet-controller developers who need hundreds
// or thousands of vehicles on one machine. Each vehicle is a VehicleNode of its own (core, driver, agent,
// link), built as tavrel_vehicle builds its one, so on the wire it is a tavrel_vehicle; all links share
// one MqttLoop thread. Runs until SIGINT or SIGTERM, then every vehicle sends its OFFLINE and stops.
//
// usage: tavrel_fleet_host --vehicles N --params-file BASE.yaml [--params-file MORE.yaml ...]
//
// Parameters: the platform has one parameter store per process, so each vehicle reads its own namespace
// "fleet/<serial>": a copy of the merged parameter files with vda5050/serial_number set to sim-001,
// sim-002, ... and the driver's initial_pose x and y on the fleet script's grid (ten to a row, 20 m apart,
// rows 10 m apart). Everything else (broker, time scale, intervals) is the files' own, shared by all.
//
// Log lines: one log for all, each line tagged with the serial number of the vehicle whose thread wrote
// it ("fleet-host" for the loop's and the host's own). A vehicle's threads inherit the name the host's
// thread carries while it starts them, so `top -H` shows them by vehicle too.
//
// File handles: each link holds about three (its socket and libmosquitto's wake-up pair); the soft limit
// of open files is raised to the hard one at start, and a hard limit below what N needs is refused.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "robot/init.h"
#include "robot/log.h"
#include "robot/node_handle.h"
#include "robot/program.h"
#include "robot/settings_check.h"
#include "tavrel/vda5050/vehicle_node.h"

namespace {

using namespace tavrel::vda5050;

constexpr const char* kWho = "tavrel_fleet_host";
constexpr long kMaxVehicles = 9999;
constexpr rlim_t kFilesPerVehicle = 4;  // the link's three and a margin
constexpr rlim_t kFilesOfTheProcess = 64;

struct HostArguments {
  long vehicles = 0;
  std::vector<std::string> parameter_files;
};

robot::ProgramInfo programInfo() {
  robot::ProgramInfo program;
  program.name = kWho;
  program.synopsis = "--vehicles N --params-file FILE...";
  program.summary =
      "Many simulated vehicles in one process, each a tavrel_vehicle on the wire, on one MQTT loop.";
  program.flags = {{"--vehicles", "N", "how many, 1 to 9999: serial numbers sim-001, sim-002, ..."}};
  program.parameter_files = true;
  program.notes =
      "Each vehicle runs on the merged files with its own serial number and a start point on a grid, ten\n"
      "to a row, 20 m apart, rows 10 m apart. Every log line names the vehicle whose thread wrote it.\n"
      "Runs until SIGINT or SIGTERM.\n";
  return program;
}

// The status to end with at once, or nothing when the arguments are good.
std::optional<int> readArguments(int argc, char** argv, HostArguments& arguments) {
  const robot::ProgramInfo program = programInfo();
  const robot::CommandLine command_line = robot::readCommandLine(program, argc, argv);
  if (const auto status = robot::answerHelpOrRefusal(program, command_line)) return status;
  for (const auto& flag : command_line.flags) {  // --vehicles, the one flag; the last one counts
    const std::string& value = flag.second;
    char* end = nullptr;
    arguments.vehicles = std::strtol(value.c_str(), &end, 10);
    if (*end != '\0' || arguments.vehicles < 1 || arguments.vehicles > kMaxVehicles) {
      robot::log_error("%s: --vehicles must be a number from 1 to %ld, not '%s'", kWho, kMaxVehicles,
                       value.c_str());
      return 1;
    }
  }
  arguments.parameter_files = command_line.parameter_files;
  if (arguments.vehicles == 0 || arguments.parameter_files.empty()) {
    robot::log_error("%s: usage: %s %s", kWho, kWho, program.synopsis.c_str());
    return 1;
  }
  return std::nullopt;
}

std::string serialNumber(long index) {
  char text[32];
  std::snprintf(text, sizeof text, "sim-%03ld", index + 1);
  return text;
}

// The parameter files merged as the platform merges them, under "fleet/base"; every file is read whole
// first, so that no vehicle runs on half its parameters. The files as they are go to `files`, for the
// check of their keys.
std::optional<YAML::Node> loadBase(const std::vector<std::string>& paths,
                                   std::vector<robot::ParameterFile>& files) {
  for (const std::string& path : paths) {
    YAML::Node wrapped;
    try {
      files.push_back({path, YAML::LoadFile(path)});
      wrapped["fleet"]["base"] = files.back().document;
    } catch (const std::exception& error) {
      robot::log_error("%s: parameter file %s: %s — fix it or leave it out", kWho, path.c_str(),
                       error.what());
      return std::nullopt;
    }
    std::string error;
    if (!robot::loadParameterText(YAML::Dump(wrapped), error)) {
      robot::log_error("%s: parameter file %s: %s", kWho, path.c_str(), error.c_str());
      return std::nullopt;
    }
  }
  YAML::Node base;
  robot::NodeHandle("fleet").getParam("base", base, YAML::Node());
  if (!base.IsMap()) {
    robot::log_error("%s: the parameter files hold no map of parameters", kWho);
    return std::nullopt;
  }
  return base;
}

// "fleet/<serial>" for every vehicle: the base with its serial number and its start point on the grid.
// One document for all, merged once: the store's tree is rebuilt on every merge, so a merge per vehicle
// made the start of a thousand of them quadratic (28 s).
// A section that is no map (vda5050: 5) makes yaml-cpp throw when a key is set in it.
bool writeVehicleParameters(const YAML::Node& base, long count) {
  YAML::Node wrapped;
  try {
    std::string instance = "vehicle";
    if (base["vehicle"] && base["vehicle"]["name"] && base["vehicle"]["name"].IsScalar()) {
      instance = base["vehicle"]["name"].Scalar();
    }
    for (long index = 0; index < count; ++index) {
      YAML::Node vehicle = YAML::Clone(base);
      vehicle["vda5050"]["serial_number"] = serialNumber(index);
      YAML::Node pose = vehicle[instance]["initial_pose"];
      pose["x"] = static_cast<double>((index % 10) * 20);
      pose["y"] = static_cast<double>((index / 10) * 10);
      wrapped["fleet"][serialNumber(index)] = vehicle;
    }
  } catch (const YAML::Exception& failure) {
    robot::log_error("%s: parameters of the vehicles: %s", kWho, failure.what());
    return false;
  }
  std::string error;
  if (robot::loadParameterText(YAML::Dump(wrapped), error)) return true;
  robot::log_error("%s: parameters of the vehicles: %s", kWho, error.c_str());
  return false;
}

// The soft limit up to the hard one: a thousand links need some three thousand sockets.
bool raiseFileLimit(long vehicles) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t needed = kFilesOfTheProcess + kFilesPerVehicle * static_cast<rlim_t>(vehicles);
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed) return true;
  robot::log_error(
      "%s: %ld vehicles need about %llu open files, the hard limit is %llu — raise it "
      "(ulimit -Hn) or run fewer",
      kWho, vehicles, static_cast<unsigned long long>(needed),
      static_cast<unsigned long long>(limit.rlim_max));
  return false;
}

constexpr const char* kHostThreadName = "fleet-host";

// Linux gives a new thread the name of the thread that creates it.
void nameThisThread(const std::string& name) { pthread_setname_np(pthread_self(), name.c_str()); }

// Every OFFLINE first, while all vehicles still stand where they are; then the vehicles themselves.
void stopAll(std::vector<std::unique_ptr<VehicleNode>>& vehicles, MqttLoop& loop) {
  for (auto& vehicle : vehicles) vehicle->stopLink();
  for (auto& vehicle : vehicles) vehicle->stop();
  loop.stop();
}

// The files' keys are checked against what the first vehicle read: every vehicle reads the same, and a
// mistyped key ends the host before it builds the others.
std::vector<std::unique_ptr<VehicleNode>> buildVehicles(const YAML::Node& base, long count, MqttLoop& loop,
                                                        const std::vector<robot::ParameterFile>& files) {
  std::vector<std::unique_ptr<VehicleNode>> vehicles;
  if (!writeVehicleParameters(base, count)) return {};
  for (long index = 0; index < count; ++index) {
    const std::string name_space = "fleet/" + serialNumber(index);
    robot::NodeHandle node(name_space);
    nameThisThread(serialNumber(index));  // its lines say which vehicle they are about
    std::unique_ptr<VehicleNode> vehicle = VehicleNode::create(node, loop, kWho);
    if (!vehicle || (index == 0 && !robot::checkParameterFiles(kWho, files, name_space))) return {};
    vehicles.push_back(std::move(vehicle));
  }
  nameThisThread(kHostThreadName);
  return vehicles;
}

}  // namespace

int main(int argc, char** argv) {
  const robot::StopSignals stop_signals;
  HostArguments arguments;
  if (const auto status = readArguments(argc, argv, arguments)) return *status;
  if (!raiseFileLimit(arguments.vehicles)) return 1;
  int platform_argc = 1;  // the parameter files are the host's to read, not the platform's
  robot::init(platform_argc, argv, kWho, false);
  nameThisThread(kHostThreadName);
  robot::setLogThreadNames(true);
  std::vector<robot::ParameterFile> files;
  const std::optional<YAML::Node> base = loadBase(arguments.parameter_files, files);
  if (!base) return 1;

  MqttLoop loop;
  std::vector<std::unique_ptr<VehicleNode>> vehicles = buildVehicles(*base, arguments.vehicles, loop, files);
  if (vehicles.empty()) return 1;
  if (!loop.start()) return 1;
  for (auto& vehicle : vehicles) {
    nameThisThread(vehicle->settings().link.serial_number);
    const bool started = vehicle->start();
    nameThisThread(kHostThreadName);
    if (started) continue;
    stopAll(vehicles, loop);
    return 1;
  }
  const MqttLinkOptions& link = vehicles.front()->settings().link;
  robot::log_info(
      "%s: %ld vehicles %s..%s connecting to %s; they keep trying while the broker is unreachable", kWho,
      arguments.vehicles, link.serial_number.c_str(), vehicles.back()->settings().link.serial_number.c_str(),
      link.broker_url.c_str());

  const int signal_number = stop_signals.wait();
  robot::log_info("%s: %s — shutting down", kWho, signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  stopAll(vehicles, loop);
  robot::log_info("%s: stopped", kWho);
  return 0;
}
