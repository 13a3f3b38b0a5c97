// The vehicle node and its fleet controller on two different brokers joined by a mosquitto bridge
// (uagv/# both ways), as a plant does when one broker is not enough: the order and its stitched
// updates go out across the bridge, the states come back across it. Both brokers on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/mosquitto_broker.h"
#include "support/mqtt_library_tsan_suppressions.h"
#include "support/scripted_fleet_controller.h"
#include "support/temp_dir.h"
#include "support/vehicle_process.h"

namespace {

using namespace tavrel::vda5050;
using tavrel_test::MosquittoBroker;
using tavrel_test::Route;
using tavrel_test::ScriptedFleetController;
using tavrel_test::TempDir;
using tavrel_test::VehicleProcess;

// The bridge lives in the fleet controller's broker and dials the vehicle's.
tavrel_test::MosquittoConfig bridgeTo(int port) {
  return {true,
          {"connection vehicles", "address 127.0.0.1:" + std::to_string(port), "topic uagv/# both 1",
           "cleansession true", "bridge_protocol_version mqttv311", "restart_timeout 1"}};
}

TEST(VehicleBridgeTest, DrivesAnOrderAndItsUpdatesToTheEndAcrossTheBridge) {
  if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  MosquittoBroker vehicle_broker;
  ASSERT_TRUE(vehicle_broker.start()) << vehicle_broker.error();
  MosquittoBroker fleet_broker(bridgeTo(vehicle_broker.port()));
  ASSERT_TRUE(fleet_broker.start()) << fleet_broker.error();

  TempDir dir;
  VehicleProcess vehicle(
      TAVREL_VEHICLE_PATH,
      {TAVREL_SOURCE_DIR "/config/vehicle.yaml",
       dir.write("bridge.yaml", "vda5050:\n  broker_url: " + vehicle_broker.url() +
                                    "\n  state_interval: 0.2\nvehicle:\n  time_scale: 20.0\n")},
      (dir.path() / "vehicle.log").string());
  ASSERT_TRUE(vehicle.started());
  ScriptedFleetController controller(fleet_broker.url(), ProtocolVersion::V2_1_0);
  ASSERT_TRUE(controller.connected());
  // The retained ONLINE comes over once the bridge is up; from then on the orders go over too.
  ASSERT_TRUE(controller.nextConnection("ONLINE")) << vehicle.log() << fleet_broker.log();

  const Route route{"bridged", 12, 1.0, 0.0, {{5, "pick"}, {11, "drop"}}};
  EXPECT_EQ(tavrel_test::driveRouteInSteps(controller, route, 3), tavrel_test::routeNodeIds(12))
      << vehicle.log();
  const auto last = controller.nextState([](const State&) { return true; });
  ASSERT_TRUE(last);
  EXPECT_EQ(last->orderUpdateId, 3u);  // three nodes at a time: the first order and three updates
  EXPECT_TRUE(last->errors.empty());

  EXPECT_EQ(vehicle.stop(), 0) << vehicle.log();
  EXPECT_TRUE(controller.nextConnection("OFFLINE"));
}

}  // namespace
