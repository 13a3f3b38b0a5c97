// demo_master run again and again against one vehicle, at every version: each run starts its order where
// the vehicle stands and uses ids of its own, so the third run goes as the first. The vehicle is a
// tavrel_vehicle process away from the map's origin, as fleet_sim.sh starts one, and demo_master is
// called as the script's "drive one by hand" line says. A mosquitto of the test's own on 127.0.0.1; the
// simulated vehicle runs 20 times faster than real time; every wait is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/child_tsan_suppressions.h"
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
using tavrel_test::MosquittoBroker;
using tavrel_test::ScriptedFleetController;
using tavrel_test::TempDir;
using tavrel_test::VehicleProcess;

constexpr auto kRunBound = 35s;  // one whole demo run, so that three fit in the test's time
constexpr int kRuns = 3;

// What one run printed of its order: its id and where it started.
struct DemoRun {
  std::string order_id;
  std::string start;  // "(20.00, 10.00)"
};

std::optional<DemoRun> readRun(const std::string& out) {
  std::smatch done;
  std::smatch start;
  if (!std::regex_search(out, done,
                         std::regex("\ndone: order (demo-[0-9]+) completed — 12 of 12 nodes, 3 "
                                    "actions finished\n")) ||
      !std::regex_search(out, start,
                         std::regex("\nvehicle sim-002 stands at (\\([-0-9.]+, [-0-9.]+\\)) on map map: "
                                    "the order starts there\n"))) {
    return std::nullopt;
  }
  return DemoRun{done[1], start[1]};
}

class DemoMasterRunsAgain : public ::testing::TestWithParam<ProtocolVersion> {};

TEST_P(DemoMasterRunsAgain, ThreeTimesInARowAgainstOneVehicle) {
  if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  const ProtocolVersion version = GetParam();
  const std::string version_text(versionText(version));
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  TempDir dir;
  // The second vehicle of fleet_sim.sh: sim-002 at 20,0.
  const std::string yaml = "vda5050:\n  broker_url: " + broker.url() + "\n  version: " + version_text +
                           "\n  serial_number: sim-002\n  state_interval: 0.2\nvehicle:\n  time_scale: 20.0\n"
                           "  initial_pose: {x: 20.0, y: 0.0, theta: 0.0, map_id: map}\n";
  VehicleProcess vehicle(TAVREL_VEHICLE_PATH,
                         {TAVREL_SOURCE_DIR "/config/vehicle.yaml", dir.write("v.yaml", yaml)},
                         (dir.path() / "vehicle.log").string());
  ASSERT_TRUE(vehicle.started());
  ScriptedFleetController watcher(broker.url(), version, "sim-002");
  ASSERT_TRUE(watcher.connected());
  ASSERT_TRUE(watcher.nextConnection("ONLINE")) << vehicle.log();

  std::vector<DemoRun> runs;
  for (int i = 1; i <= kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    ChildProcess master(DEMO_MASTER_PATH, {"--broker", broker.url(), "--version", version_text, "--serial",
                                           "sim-002", "--origin", "20,0"});
    ASSERT_EQ(master.waitForExit(kRunBound), 0) << master.standardOutput() << vehicle.log();
    const std::optional<DemoRun> run = readRun(master.standardOutput());
    ASSERT_TRUE(run) << master.standardOutput();
    runs.push_back(*run);
  }
  // Out on one row and back on the other, so each run starts where the one before ended.
  EXPECT_EQ(runs[0].start, "(20.00, 0.00)");
  EXPECT_EQ(runs[1].start, "(20.00, 2.00)");
  EXPECT_EQ(runs[2].start, "(20.00, 0.00)");
  EXPECT_NE(runs[0].order_id, runs[1].order_id);
  EXPECT_NE(runs[1].order_id, runs[2].order_id);
  if (version == ProtocolVersion::V3_0_0) {
    // The earlier runs' zone sets are deleted: only the last run's is kept.
    const std::string last_zone_set = "demo-zones-" + runs[2].order_id.substr(5);
    EXPECT_TRUE(watcher.nextState([&](const State& state) {
      return state.zoneSets.size() == 1 && state.zoneSets[0].zoneSetId == last_zone_set;
    })) << vehicle.log();
  }
  EXPECT_EQ(vehicle.stop(), 0) << vehicle.log();
}

INSTANTIATE_TEST_SUITE_P(EveryVersion, DemoMasterRunsAgain,
                         ::testing::Values(ProtocolVersion::V2_0_0, ProtocolVersion::V2_1_0,
                                           ProtocolVersion::V3_0_0),
                         [](const auto& info) {
                           std::string name(versionText(info.param));
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return "V" + name;
                         });

}  // namespace
