// Fifty simulated vehicles in one tavrel_fleet_host process on a mosquitto of the test's own (127.0.0.1,
// stopped whatever happens): all come ONLINE and drive their orders at once while one of them is sent
// garbage and an order it must refuse; that one reports both, the others complete their orders with no
// error in any state; SIGTERM sends every vehicle's OFFLINE and the host exits with status 0. Every wait
// is bounded and waits for messages, never for a guessed time.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "fleet_rig.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_library_tsan_suppressions.h"
#include "support/temp_dir.h"
#include "tavrel/vda5050/codec.h"

namespace {

using namespace std::chrono_literals;
using tavrel_fleet::Fleet;
using tavrel_fleet::FleetController;

constexpr std::size_t kVehicles = 50;
constexpr std::size_t kFaulty = 24;  // sim-025, in the middle of the grid
constexpr auto kBound = 60s;         // for the whole fleet to reach each step

// The vehicle's own order moved 100 m away: its first node is not where the vehicle stands.
std::string unreachableOrder(std::size_t index) {
  using namespace tavrel::vda5050;
  DecodeResult<Order> order = decodeOrder(tavrel_fleet::fleetOrderPayload(index, "far-away", 7));
  EXPECT_TRUE(order.ok());
  if (!order.ok()) return "";
  for (Node& node : order.record->nodes) node.nodePosition.x += 100.0;
  return encodeOrder(*order.record, ProtocolVersion::V2_1_0);
}

TEST(FleetHostTest, FiftyVehiclesDriveTheirOrdersWhileOneIsSentGarbageAndAllGoOfflineOnSigterm) {
  if (!tavrel_test::MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  tavrel_test::MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  tavrel_test::TempDir dir;
  tavrel_fleet::FleetSettings settings;
  settings.program = TAVREL_FLEET_HOST_PATH;
  settings.one_process = true;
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
    payloads.push_back(i == kFaulty ? "" : tavrel_fleet::fleetOrderPayload(i, order_ids.back(), 1));
  }
  controller.followErrors(kFaulty);
  controller.send(kFaulty, "order", "{\"headerId\": 1, \"nodes\": [");
  controller.send(kFaulty, "instantActions", std::string("\xff\xfe not json", 11));
  controller.sendOrders(order_ids, payloads);
  controller.send(kFaulty, "order", unreachableOrder(kFaulty));

  EXPECT_EQ(controller.waitForOrdersDone(kBound), kVehicles - 1) << fleet.log(0);
  EXPECT_TRUE(controller.waitForError(kFaulty, "validationError", kBound));
  EXPECT_TRUE(controller.waitForError(kFaulty, "noRouteError", kBound));
  for (std::size_t i = 0; i < kVehicles; ++i) {
    if (i == kFaulty) continue;
    EXPECT_EQ(controller.errorsSeen(i), std::set<std::string>()) << tavrel_fleet::serialNumber(i);
  }

  EXPECT_EQ(fleet.stop(30s), kVehicles) << fleet.log(0);
  EXPECT_EQ(controller.waitForConnections("OFFLINE", kBound), kVehicles);
}

// A parameter section that is no map, where the host sets each vehicle's keys, is refused with a line and
// status 1 before any vehicle starts; no exception leaves main.
TEST(FleetHostTest, ASectionThatIsNoMapIsRefused) {
  for (const char* parameters : {"vda5050: 5\n", "vehicle: 5\n"}) {
    SCOPED_TRACE(parameters);
    tavrel_test::TempDir dir;
    tavrel_test::ChildProcess host(TAVREL_FLEET_HOST_PATH,
                                   {"--vehicles", "2", "--params-file", dir.write("fleet.yaml", parameters)});
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.waitForExit(30s), 1) << host.standardError();
    EXPECT_NE(
        host.standardError().find("tavrel_fleet_host: parameters of the vehicles: yaml-cpp: error at line 1"),
        std::string::npos)
        << host.standardError();
  }
}

}  // namespace
