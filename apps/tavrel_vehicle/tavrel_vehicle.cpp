// The vehicle node: a robot that a fleet controller drives over MQTT. It builds one VehicleNode (the
// mission core, the driver plug-in named in its parameters, the vehicle agent and the MQTT link), runs
// until SIGINT, SIGTERM or the fleet controller's shutdown (3.0.0) and then shuts down in order. A
// parameter, driver or broker setting it cannot use ends it with status 1 and a line that says what to
// fix; a broker it cannot reach does not: the link keeps trying.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "robot/init.h"
#include "robot/log.h"
#include "robot/node_handle.h"
#include "tavrel/vda5050/vehicle_node.h"

namespace {

using namespace tavrel::vda5050;

// Sent to the node itself when the fleet controller asks it to shut down.
constexpr int kShutdownSignal = SIGUSR1;

// The platform loads a parameter file it cannot read with a logged line and goes on; the node must not
// run on half its parameters, so each file is tried first and the store emptied again.
bool parameterFilesReadable(int argc, char** argv) {
  const std::string option = "--params-file";
  bool readable = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    std::string path;
    if (argument == option && i + 1 < argc) {
      path = argv[++i];
    } else if (argument.rfind(option + "=", 0) == 0) {
      path = argument.substr(option.size() + 1);
    } else {
      continue;
    }
    std::string error;
    if (!robot::loadParameterFile(path, error)) {
      robot::log_error("tavrel_vehicle: parameter file %s: %s — fix it or leave it out", path.c_str(),
                       error.c_str());
      readable = false;
    }
  }
  robot::clearParameters();
  return readable;
}

// SIGINT and SIGTERM are blocked in every thread and taken by the main thread alone, which sleeps in
// sigwait until one comes: an idle node wakes no thread of its own.
sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, kShutdownSignal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int waitForStopSignal(const sigset_t& signals) {
  int signal_number = 0;
  while (sigwait(&signals, &signal_number) != 0) {
  }
  return signal_number;
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t stop_signals = blockStopSignals();
  if (!parameterFilesReadable(argc, argv)) return 1;
  robot::init(argc, argv, "tavrel_vehicle", false);
  robot::NodeHandle node("", {});
  MqttLoop loop;
  std::unique_ptr<VehicleNode> vehicle =
      VehicleNode::create(node, loop, "tavrel_vehicle", [] { kill(getpid(), kShutdownSignal); });
  if (!vehicle) return 1;

  if (!loop.start() || !vehicle->start()) {
    robot::log_error(
        "tavrel_vehicle: the vehicle agent or the MQTT loop did not start — see the lines above");
    return 1;
  }
  const MqttLinkOptions& link = vehicle->settings().link;
  robot::log_info("tavrel_vehicle: %s/%s connecting to %s; it keeps trying while the broker is unreachable",
                  link.manufacturer.c_str(), link.serial_number.c_str(), link.broker_url.c_str());

  const int signal_number = waitForStopSignal(stop_signals);
  robot::log_info("tavrel_vehicle: %s — shutting down", signal_number == SIGINT    ? "SIGINT"
                                                        : signal_number == SIGTERM ? "SIGTERM"
                                                                                   : "shutdown requested");
  vehicle->stop();
  loop.stop();
  robot::log_info("tavrel_vehicle: stopped");
  return 0;
}
