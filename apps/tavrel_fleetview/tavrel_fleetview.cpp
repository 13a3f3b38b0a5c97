// The fleet view: watches a broker and serves a live web page of every vehicle on it (maps, orders,
// poses, errors), for VDA 5050 2.0.0, 2.1.0 and 3.0.0. It only reads the broker. Runs until SIGINT or
// SIGTERM; a setting it cannot use, or a key of its parameter files it does not read, ends it with
// status 1 and a line that says what to fix, a broker it cannot reach does not: it keeps trying. Its first
// line on standard output is the page's URL.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "robot/program.h"
#include "robot/settings_check.h"
#include "tavrel/fleetview/fleet_model.h"
#include "tavrel/fleetview/fleetview_settings.h"
#include "tavrel/fleetview/http_server.h"
#include "tavrel/fleetview/mqtt_watcher.h"
#include "tavrel/fleetview/stream_coalescer.h"

namespace {

using namespace tavrel::fleetview;

// Installed as <prefix>/bin/tavrel_fleetview with the page in <prefix>/share/tavrel/web/fleetview; the
// build tree has the same layout.
std::string pageBesideProgram() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string program = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
  const auto slash = program.rfind('/');
  return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) +
         "/../share/tavrel/web/fleetview";
}

robot::ProgramInfo programInfo() {
  robot::ProgramInfo program;
  program.name = "tavrel_fleetview";
  program.synopsis = "--params-file FILE...";
  program.summary = "The fleet view: a live web page of every vehicle on a broker, which it only reads.";
  program.parameter_files = true;
  program.notes =
      "Its first line on standard output is the page's URL. Runs until SIGINT or SIGTERM. Start from the\n"
      "shipped config/fleetview.yaml (share/tavrel/config when installed) and put what differs, the\n"
      "broker, in a further file.\n";
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const robot::StopSignals stop_signals;
  if (const auto status = robot::startProgram(programInfo(), argc, argv).exit_status) return *status;
  FleetViewSettingsReading reading = readFleetViewSettings(robot::NodeHandle("", {}));
  if (!reading.ok()) {
    robot::log_error("tavrel_fleetview: %s", reading.refusal.c_str());
    return 1;
  }
  if (!robot::checkParameterFiles("tavrel_fleetview")) return 1;
  FleetViewSettings& settings = *reading.settings;
  if (settings.web_root.empty()) settings.web_root = pageBesideProgram();

  FleetModelLimits limits;
  limits.max_message_bytes = settings.max_message_bytes;
  FleetModel model(settings.watcher.interface_name, limits);
  StreamCoalescer coalescer(settings.stream_period,
                            [&model](const auto& keys) { return model.changesJson(keys); });
  HttpServer server({settings.listen_host, settings.listen_port, settings.web_root}, model, coalescer);
  MqttWatcher watcher(settings.watcher, [&](std::string_view topic, std::string_view payload) {
    if (auto key = model.receive(topic, payload, FleetModel::WallClock::now())) coalescer.markChanged(*key);
  });
  coalescer.start();
  if (!server.start()) return 1;
  std::printf("tavrel_fleetview: http://%s:%d/\n", settings.listen_host.c_str(), server.port());
  if (!watcher.start()) {
    server.stop();
    return 1;
  }

  const int signal_number = stop_signals.wait();
  robot::log_info("tavrel_fleetview: %s — shutting down", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  watcher.stop();
  server.stop();
  coalescer.stop();
  return 0;
}
