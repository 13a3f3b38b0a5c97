// The vehicle node's zones end to end at VDA 5050 3.0.0: a tavrel_vehicle process on a mosquitto of the
// test's own (127.0.0.1), a scripted fleet controller that shares a zone set on the zoneSet topic, enables
// it, and grants a RELEASE zone on `responses` while the vehicle waits at its boundary; and the demo at
// 3.0.0. Every message of the vehicle is checked against the 3.0.0 schemas. Every wait is bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/child_tsan_suppressions.h"
#include "support/mosquitto_broker.h"
#include "support/node_messages_check.h"
#include "support/scripted_fleet_controller.h"
#include "support/temp_dir.h"
#include "support/vehicle_process.h"
#include "support/zone_builders.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/records.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrel::vda5050;
using tavrel_test::ChildProcess;
using tavrel_test::MosquittoBroker;
using tavrel_test::Route;
using tavrel_test::ScriptedFleetController;
using tavrel_test::TempDir;
using tavrel_test::VehicleProcess;
using tavrel_test::zoneBox;

std::optional<std::string> zoneSetStatus(const State& state, const std::string& id) {
  for (const auto& set : state.zoneSets) {
    if (set.zoneSetId == id) return set.zoneSetStatus;
  }
  return std::nullopt;
}

TEST(VehicleZones, WaitsAtAReleaseZoneUntilTheFleetControllerGrantsItThenDrivesOn) {
  if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  TempDir dir;
  const std::string yaml = "vda5050:\n  broker_url: " + broker.url() +
                           "\n  version: 3.0.0\n  state_interval: 0.2\nvehicle:\n  time_scale: 20.0\n";
  VehicleProcess vehicle(TAVREL_VEHICLE_PATH,
                         {TAVREL_SOURCE_DIR "/config/vehicle.yaml", dir.write("v3.yaml", yaml)},
                         (dir.path() / "vehicle.log").string());
  ASSERT_TRUE(vehicle.started());
  ScriptedFleetController controller(broker.url(), ProtocolVersion::V3_0_0);
  ASSERT_TRUE(controller.connected());
  ASSERT_TRUE(controller.nextConnection("ONLINE"));

  ZoneSet zones;
  zones.mapId = "map";
  zones.zoneSetId = "hall";
  Zone door = zoneBox("door", "RELEASE", 6.0, 8.0);
  door.releaseLossBehavior = "STOP";
  Zone slow = zoneBox("slow", "SPEED_LIMIT", 2.0, 4.0);
  slow.maximumSpeed = 0.5;
  zones.zones = {door, slow};
  controller.sendZoneSet(zones);
  ASSERT_TRUE(controller.nextState([](const State& s) { return zoneSetStatus(s, "hall") == "DISABLED"; }));
  Action enable;
  enable.actionType = "enableZoneSet";
  enable.actionId = "enable";
  enable.actionParameters.push_back({"zoneSetId", "hall", false});
  controller.sendInstantAction(enable);
  ASSERT_TRUE(controller.nextState([](const State& s) { return zoneSetStatus(s, "hall") == "ENABLED"; }));

  const Route route{"through-the-door", 2, 12.0, 0.0, {}};
  controller.send(tavrel_test::wholeRouteOrder(route));
  const auto waiting = controller.nextState([](const State& s) {
    return s.zoneRequests.size() == 1 && s.zoneRequests[0].requestStatus == "REQUESTED" && !s.driving &&
           s.agvPosition && s.agvPosition->x > 4.0;
  });
  ASSERT_TRUE(waiting) << vehicle.log();
  EXPECT_EQ(waiting->zoneRequests[0].zoneId, "door");
  EXPECT_LT(waiting->agvPosition->x, 6.0) << "it waits outside the zone";
  controller.sendResponses({{waiting->zoneRequests[0].requestId, "GRANTED", ""}});
  const auto done = controller.nextState([&](const State& s) { return tavrel_test::routeDone(s, route); });
  ASSERT_TRUE(done) << vehicle.log();
  EXPECT_TRUE(done->zoneRequests.empty()) << "withdrawn once the vehicle has left the zone";
  EXPECT_EQ(vehicle.stop(), 0) << vehicle.log();

  tavrel_test::expectNodeMessagesValid(controller.received(), dir, "3.0.0");
}

// `make run VERSION=3.0.0`'s script against this build: demo_master shares its zone set, grants the RELEASE
// zone after a wait, and the demo order ends with status 0.
TEST(VehicleZones, TheDemoAt300SharesItsZonesAndGrantsTheReleaseZone) {
  if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  TempDir dir;
  const std::string fast = dir.write("fast.yaml", "vehicle:\n  time_scale: 20.0\n");
  ChildProcess script("/usr/bin/env",
                      {"VDA5050_VERSION=3.0.0", "WORK_DIR=" + (dir.path() / "demo").string(), "/bin/bash",
                       TAVREL_SOURCE_DIR "/scripts/run_demo.sh", "--no-build", TAVREL_BUILD_DIR, fast});
  EXPECT_EQ(script.waitForExit(100s), 0) << script.standardOutput() << script.standardError();
  const std::string& out = script.standardOutput();
  for (const char* line :
       {"\ngranted zone gate (request ", "completed — 12 of 12 nodes, 3 actions finished\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  }
  // The zone set's id is the run's own.
  EXPECT_TRUE(std::regex_search(out, std::regex("\nzone set demo-zones-[0-9]+ enabled\n"))) << out;
  EXPECT_LT(out.find("granting in 1.5 s"), out.find("granted zone gate")) << out;
}

}  // namespace
