// The vehicle node: a robot that a fleet controller drives over MQTT. It builds one VehicleNode (the
// mission core, the driver plug-in named in its parameters, the vehicle agent and the MQTT link), runs
// until SIGINT, SIGTERM or the fleet controller's shutdown (3.0.0) and then shuts down in order. A
// parameter, driver or broker setting it cannot use ends it with status 1 and a line that says what to
// fix, and so does a key of its parameter files that nothing reads; a broker it cannot reach does not:
// the link keeps trying.

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "robot/program.h"
#include "robot/settings_check.h"
#include "tavrel/vda5050/vehicle_node.h"

namespace {

using namespace tavrel::vda5050;

// Sent to the node itself when the fleet controller asks it to shut down.
constexpr int kShutdownSignal = SIGUSR1;

robot::ProgramInfo programInfo() {
  robot::ProgramInfo program;
  program.name = "tavrel_vehicle";
  program.synopsis = "--params-file FILE...";
  program.summary = "The vehicle node: a robot that a fleet controller drives over VDA 5050 (MQTT).";
  program.parameter_files = true;
  program.notes =
      "Runs until SIGINT, SIGTERM or its fleet controller's shutdown (3.0.0). Start from the shipped\n"
      "config/vehicle.yaml (share/tavrel/config when installed) and put what differs, the broker or the\n"
      "serial number, in a further file.\n";
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  const robot::StopSignals stop_signals({kShutdownSignal});
  if (const auto status = robot::startProgram(programInfo(), argc, argv).exit_status) return *status;
  robot::NodeHandle node("", {});
  MqttLoop loop;
  std::unique_ptr<VehicleNode> vehicle =
      VehicleNode::create(node, loop, "tavrel_vehicle", [] { kill(getpid(), kShutdownSignal); });
  if (!vehicle || !robot::checkParameterFiles("tavrel_vehicle")) return 1;

  if (!loop.start() || !vehicle->start()) {
    robot::log_error(
        "tavrel_vehicle: the vehicle agent or the MQTT loop did not start — see the lines above");
    return 1;
  }
  const MqttLinkOptions& link = vehicle->settings().link;
  robot::log_info("tavrel_vehicle: %s/%s connecting to %s; it keeps trying while the broker is unreachable",
                  link.manufacturer.c_str(), link.serial_number.c_str(), link.broker_url.c_str());

  const int signal_number = stop_signals.wait();
  robot::log_info("tavrel_vehicle: %s — shutting down", signal_number == SIGINT    ? "SIGINT"
                                                        : signal_number == SIGTERM ? "SIGTERM"
                                                                                   : "shutdown requested");
  vehicle->stop();
  loop.stop();
  robot::log_info("tavrel_vehicle: stopped");
  return 0;
}
