// The mistakes a newcomer makes first, each named by the program that meets it: a fleet controller and a
// vehicle on different versions (demo_master, the fleet view), a vehicle pointed at a web server's port,
// a blocking instant action at 3.0.0. One mosquitto of the test's own on 127.0.0.1 for the table, a
// process of each program the case needs; every wait is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/child_tsan_suppressions.h"
#include "support/loopback_listener.h"
#include "support/mosquitto_broker.h"
#include "support/scripted_fleet_controller.h"
#include "support/temp_dir.h"
#include "support/vehicle_process.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/records.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrel::vda5050;
using tavrel_test::ChildProcess;
using tavrel_test::FakeWebServer;
using tavrel_test::MosquittoBroker;
using tavrel_test::ScriptedFleetController;
using tavrel_test::TempDir;
using tavrel_test::VehicleProcess;

constexpr auto kBound = 15s;

// What the cases share: the broker, a directory for parameter files and logs.
struct Rig {
  MosquittoBroker broker;
  TempDir dir;

  // A tavrel_vehicle named `serial`, online on the broker (or on `url`), its log in the directory.
  std::unique_ptr<VehicleProcess> vehicle(const std::string& serial, const std::string& version,
                                          const std::string& url = "") {
    const std::string yaml = "vda5050:\n  broker_url: " + (url.empty() ? broker.url() : url) +
                             "\n  version: " + version + "\n  serial_number: " + serial +
                             "\n  state_interval: 0.2\nvehicle:\n  time_scale: 20.0\n";
    return std::make_unique<VehicleProcess>(
        TAVREL_VEHICLE_PATH,
        std::vector<std::string>{TAVREL_SOURCE_DIR "/config/vehicle.yaml", dir.write(serial + ".yaml", yaml)},
        (dir.path() / (serial + ".log")).string());
  }
};

// demo_master started for `controller` against a vehicle online at `vehicle_version`: its output, once it
// has ended on its own well before its time-out.
std::string demoAgainst(Rig& rig, const std::string& serial, const std::string& vehicle_version,
                        const std::string& controller) {
  const auto vehicle = rig.vehicle(serial, vehicle_version);
  if (!vehicle->waitForLog("MqttLink: connected to", kBound)) return "(no vehicle) " + vehicle->log();
  ChildProcess master(DEMO_MASTER_PATH, {"--broker", rig.broker.url(), "--serial", serial, "--version",
                                         controller, "--timeout", "60"});
  const auto status = master.waitForExit(kBound);
  return master.standardOutput() + "(status " + (status ? std::to_string(*status) : "none after 15 s") + ")";
}

// The fleet view on the broker, a 2.1.0 vehicle and a fleet controller sending it a 3.0.0 order: the view's
// log, then what its API says of the vehicle.
std::string fleetViewOfTwoVersions(Rig& rig) {
  const std::string yaml = "fleetview:\n  broker_url: " + rig.broker.url() + "\n  listen: 127.0.0.1:0\n";
  VehicleProcess view(TAVREL_FLEETVIEW_PATH,
                      {TAVREL_SOURCE_DIR "/config/fleetview.yaml", rig.dir.write("view.yaml", yaml)},
                      (rig.dir.path() / "view.log").string());
  const auto vehicle = rig.vehicle("view-21", "2.1.0");
  ScriptedFleetController controller(rig.broker.url(), ProtocolVersion::V3_0_0, "view-21");
  if (!vehicle->waitForLog("MqttLink: connected to", kBound) ||
      !view.waitForLog("FleetView: connected", kBound))
    return "(not started) " + view.log();
  Order order;
  order.orderId = "wrong-version";
  Node& node = order.nodes.emplace_back();
  node.nodeId = "n0";
  node.released = true;
  controller.send(order);
  if (!view.waitForLog(" publishes VDA 5050 ", kBound)) return view.log();
  std::smatch port;
  std::string log = view.log();
  if (!std::regex_search(log, port, std::regex("tavrel_fleetview: http://127.0.0.1:([0-9]+)/"))) return log;
  ChildProcess api("/usr/bin/python3",
                   {"-c",
                    "import json,sys,urllib.request\n"
                    "print('versionProblem:', json.load(urllib.request.urlopen(sys.argv[1], "
                    "timeout=5))['versionProblem'])",
                    "http://127.0.0.1:" + port[1].str() + "/api/vehicles/tavrel/view-21"});
  api.waitForExit(kBound);
  return log + api.standardOutput() + api.standardError();
}

// A vehicle at 3.0.0 sent an instant action that blocks: the error its state reports.
std::string blockingInstantAction(Rig& rig) {
  const auto vehicle = rig.vehicle("ia-30", "3.0.0");
  ScriptedFleetController controller(rig.broker.url(), ProtocolVersion::V3_0_0, "ia-30");
  if (!controller.nextConnection("ONLINE")) return "(no vehicle) " + vehicle->log();
  InstantActions message;
  message.headerId = 1;
  message.manufacturer = "tavrel";
  message.serialNumber = "ia-30";
  Action& pause = message.actions.emplace_back();
  pause.actionType = "startPause";
  pause.actionId = "pause-1";
  pause.blockingType = "HARD";
  controller.publish(controller.prefix() + "instantActions",
                     encodeInstantActions(message, ProtocolVersion::V3_0_0));
  const auto state = controller.nextState([](const State& s) { return !s.errors.empty(); });
  if (!state) return "(no error) " + vehicle->log();
  std::string out;
  for (const Error& error : state->errors) out += error.errorType + ": " + error.errorDescription + "\n";
  return out;
}

// A vehicle pointed at a web server's port instead of the broker's: its log.
std::string vehicleOnAWebServer(Rig& rig, const FakeWebServer& web) {
  const auto vehicle = rig.vehicle("web-21", "2.1.0", web.url());
  vehicle->waitForLog("; retrying in", kBound);
  return vehicle->log();
}

TEST(MistakesNamed, EachProgramNamesTheMistakeItMeets) {
  if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  Rig rig;
  ASSERT_TRUE(rig.broker.start()) << rig.broker.error();
  FakeWebServer web;
  ASSERT_FALSE(web.url().empty());
  const struct {
    const char* mistake;
    std::function<std::string()> run;
    std::vector<std::string> lines;  // each in what the program printed
  } cases[] = {
      {"a 3.0.0 controller, a 2.1.0 vehicle",
       [&] { return demoAgainst(rig, "v-21", "2.1.0", "3.0.0"); },
       {"\nfailed: the vehicle tavrel/v-21 publishes VDA 5050 2.1.0 on uagv/v2/…; this controller was "
        "started "
        "for 3.0.0\n(status 1)"}},
      {"a 2.0.0 controller, a 3.0.0 vehicle",
       [&] { return demoAgainst(rig, "v-30", "3.0.0", "2.0.0"); },
       {"\nfailed: the vehicle tavrel/v-30 publishes VDA 5050 3.0.0 on uagv/v3/…; this controller was "
        "started "
        "for 2.0.0\n(status 1)"}},
      {"the fleet view sees both",
       [&] { return fleetViewOfTwoVersions(rig); },
       {"FleetView: the vehicle tavrel/view-21 publishes VDA 5050 2.1.0 on uagv/v2/…; a fleet controller "
        "sends "
        "it 3.0.0 on uagv/v3/…\n",
        "versionProblem: the vehicle tavrel/view-21 publishes VDA 5050 2.1.0 on uagv/v2/…; a fleet "
        "controller "
        "sends it 3.0.0 on uagv/v3/…\n"}},
      {"a web server's port",
       [&] { return vehicleOnAWebServer(rig, web); },
       {"MqttLink: cannot connect to " + web.url() +
        " — connected, but the answer is not MQTT — is this the broker's MQTT port?; retrying in 0.5 s\n"}},
      {"a blocking instant action at 3.0.0",
       [&] { return blockingInstantAction(rig); },
       {"VALIDATION_FAILURE: actions[0].blockingType: instant actions must have blockingType NONE at VDA "
        "5050 "
        "3.0.0, not HARD\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mistake);
    const std::string out = c.run();
    for (const std::string& line : c.lines)
      EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;
  }
}

}  // namespace
