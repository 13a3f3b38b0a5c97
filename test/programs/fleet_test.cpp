// Ten tavrel_vehicle processes on one mosquitto of the test's own (127.0.0.1, stopped whatever happens):
// each comes ONLINE, completes a 20-node order given to all at once, and goes OFFLINE after SIGTERM with
// exit status 0. Every wait is bounded and waits for messages, never for a guessed time.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fleet_rig.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_library_tsan_suppressions.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tavrel_fleet::Fleet;
using tavrel_fleet::FleetController;

constexpr std::size_t kVehicles = 10;
constexpr auto kBound = 60s;  // for the whole fleet to reach each step

TEST(FleetTest, TenVehiclesComeOnlineCompleteTheirOrdersAndGoOffline) {
  if (!tavrel_test::MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  tavrel_test::MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  tavrel_test::TempDir dir;
  tavrel_fleet::FleetSettings settings;
  settings.program = TAVREL_VEHICLE_PATH;
  settings.base_config = TAVREL_SOURCE_DIR "/config/vehicle.yaml";
  settings.broker_url = broker.url();
  settings.directory = dir.path();
  settings.vehicles = kVehicles;
  settings.time_scale = 20.0;

  FleetController controller(broker.url(), kVehicles);
  ASSERT_TRUE(controller.connected());
  Fleet fleet(settings);
  std::string error;
  ASSERT_TRUE(fleet.start(error)) << error;
  ASSERT_EQ(controller.waitForConnections("ONLINE", kBound), kVehicles) << fleet.log(0);
  // A state after ONLINE: the vehicle's agent hears its order topic by then.
  ASSERT_EQ(controller.waitForStates(1, kBound), kVehicles);

  std::vector<std::string> order_ids;
  std::vector<std::string> payloads;
  for (std::size_t i = 0; i < kVehicles; ++i) {
    order_ids.push_back("fleet-" + tavrel_fleet::serialNumber(i));
    payloads.push_back(tavrel_fleet::fleetOrderPayload(i, order_ids.back(), 1));
  }
  controller.sendOrders(order_ids, payloads);
  EXPECT_EQ(controller.waitForOrdersDone(kBound), kVehicles) << fleet.log(0);

  EXPECT_EQ(fleet.stop(30s), kVehicles);
  EXPECT_EQ(controller.waitForConnections("OFFLINE", kBound), kVehicles);
}

}  // namespace
