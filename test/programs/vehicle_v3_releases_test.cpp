// Releases of a tavrel_vehicle process at VDA 5050 3.0.0 as a fleet controller meets them over a mosquitto
// of the test's own (127.0.0.1): a release lost inside a RELEASE zone shows as REVOKED or EXPIRED under
// every releaseLossBehavior (Figure 16), EVACUATE leaves the zone although the order's base ends inside,
// clearing the order removes every request (§6.6.7), and an unanswered corridor request lets the vehicle
// drive on its trajectory at once (§6.6.10). Every message of the vehicle is checked against the 3.0.0
// schemas. Every wait is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_tsan_suppressions.h"
#include "support/mosquitto_broker.h"
#include "support/node_messages_check.h"
#include "support/scripted_fleet_controller.h"
#include "support/temp_dir.h"
#include "support/vehicle_process.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/records.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrel::vda5050;
using tavrel_test::MosquittoBroker;
using tavrel_test::Route;
using tavrel_test::ScriptedFleetController;
using tavrel_test::TempDir;
using tavrel_test::VehicleProcess;

std::string requestStatus(const State& state) {
  return state.zoneRequests.size() == 1 ? state.zoneRequests[0].requestStatus : "(none)";
}

const Error* findError(const State& state, const std::string& type) {
  for (const auto& error : state.errors) {
    if (error.errorType == type) return &error;
  }
  return nullptr;
}

std::string actionStatus(const State& state, const std::string& id) {
  for (const auto* list : {&state.actionStates, &state.instantActionStates}) {
    for (const auto& action : *list) {
      if (action.actionId == id) return action.actionStatus;
    }
  }
  return "absent";
}

// A tavrel_vehicle at 3.0.0 on a broker of its own, with its fleet controller; every message the vehicle
// sent is checked against the schemas as the test ends.
class VehicleV3Releases : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
    ASSERT_TRUE(broker_.start()) << broker_.error();
    const std::string yaml = "vda5050:\n  broker_url: " + broker_.url() +
                             "\n  version: 3.0.0\n  state_interval: 0.2\nvehicle:\n  time_scale: 20.0\n";
    vehicle_.emplace(
        TAVREL_VEHICLE_PATH,
        std::vector<std::string>{TAVREL_SOURCE_DIR "/config/vehicle.yaml", dir_.write("v3.yaml", yaml)},
        (dir_.path() / "vehicle.log").string());
    ASSERT_TRUE(vehicle_->started());
    controller_.emplace(broker_.url(), ProtocolVersion::V3_0_0);
    ASSERT_TRUE(controller_->connected());
    ASSERT_TRUE(controller_->nextConnection("ONLINE"));
  }

  void TearDown() override {
    if (!vehicle_) return;
    EXPECT_EQ(vehicle_->stop(), 0) << vehicle_->log();
    tavrel_test::expectNodeMessagesValid(controller_->received(), dir_, "3.0.0");
  }

  // A RELEASE zone "door" over x 4..12, y -2..2, in the zone set "hall", shared and enabled.
  void shareDoor(const std::string& behavior) {
    Zone door;
    door.zoneId = "door";
    door.zoneType = "RELEASE";
    door.releaseLossBehavior = behavior;
    door.vertices = {{4.0, -2.0}, {12.0, -2.0}, {12.0, 2.0}, {4.0, 2.0}};
    ZoneSet zones;
    zones.mapId = "map";
    zones.zoneSetId = "hall";
    zones.zones = {door};
    controller_->sendZoneSet(zones);
    Action enable;
    enable.actionType = "enableZoneSet";
    enable.actionId = "enable";
    enable.actionParameters.push_back({"zoneSetId", "hall", false});
    controller_->sendInstantAction(enable);
    ASSERT_TRUE(
        controller_->nextState([](const State& s) { return actionStatus(s, "enable") == "FINISHED"; }));
  }

  MosquittoBroker broker_;
  TempDir dir_;
  std::optional<VehicleProcess> vehicle_;
  std::optional<ScriptedFleetController> controller_;
};

// The order's base ends at n1 (x = 10) inside the zone, its horizon n2 beyond. The vehicle waits at the
// boundary (its center at 3.5, its 1 m outline touching x = 4), is granted, and stands at n1; then the
// release is lost, and the order cleared by cancelOrder.
struct LossCase {
  const char* behavior;
  bool revoke;  // else the lease expires
  const char* status;
  bool leaves;
};

void PrintTo(const LossCase& c, std::ostream* out) {
  *out << c.behavior << (c.revoke ? ", revoked" : ", expired");
}

class ReleaseLoss : public VehicleV3Releases, public ::testing::WithParamInterface<LossCase> {};

TEST_P(ReleaseLoss, TheRequestShowsTheLossEvacuateLeavesAndCancelOrderRemovesTheRequest) {
  const LossCase& c = GetParam();
  shareDoor(c.behavior);
  const Route route{"into-the-door", 3, 10.0, 0.0, {}};
  controller_->send(tavrel_test::routeOrder(route, 0, 0, 1));
  const auto waiting = controller_->nextState([](const State& s) {
    return requestStatus(s) == "REQUESTED" && !s.driving && s.agvPosition && s.agvPosition->x > 3.0;
  });
  ASSERT_TRUE(waiting) << vehicle_->log();
  const std::string id = waiting->zoneRequests[0].requestId;
  controller_->sendResponses(
      {{id, "GRANTED", c.revoke ? "" : formatTimestamp(std::chrono::system_clock::now() + 1500ms)}});
  ASSERT_TRUE(controller_->nextState([](const State& s) {
    return s.lastNodeId == "n1" && !s.driving && requestStatus(s) == "GRANTED";
  })) << vehicle_->log();
  if (c.revoke) controller_->sendResponses({{id, "REVOKED", ""}});

  const auto lost = controller_->nextState([&c](const State& s) { return requestStatus(s) == c.status; });
  ASSERT_TRUE(lost) << vehicle_->log();
  ASSERT_NE(findError(*lost, "RELEASE_LOST"), nullptr);
  if (c.leaves) {
    const auto out =
        controller_->nextState([](const State& s) { return s.zoneRequests.empty() && !s.driving; });
    ASSERT_TRUE(out) << vehicle_->log();
    ASSERT_TRUE(out->agvPosition.has_value());
    EXPECT_NEAR(out->agvPosition->x, 3.5, 1e-6) << "out where its outline entered";
  }

  controller_->sendInstantAction("cancelOrder", "cancel");
  const auto cleared =
      controller_->nextState([](const State& s) { return actionStatus(s, "cancel") == "FINISHED"; });
  ASSERT_TRUE(cleared) << vehicle_->log();
  EXPECT_TRUE(cleared->zoneRequests.empty()) << "clearing the order removes every request";
  EXPECT_EQ(findError(*cleared, "RELEASE_LOST"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Behaviors, ReleaseLoss,
                         ::testing::Values(LossCase{"EVACUATE", false, "EXPIRED", true},
                                           LossCase{"CONTINUE", true, "REVOKED", false},
                                           LossCase{"STOP", false, "EXPIRED", false}),
                         [](const auto& info) {
                           return std::string(info.param.behavior) +
                                  (info.param.revoke ? "_revoked" : "_expired");
                         });

// A corridor that needs a release, never answered: the vehicle drives its edges on their trajectory at
// once, each request withdrawn at the edge's end node.
TEST_F(VehicleV3Releases, AnUnansweredCorridorRequestLetsTheVehicleDriveOnItsTrajectory) {
  const Route route{"aside", 3, 5.0, 0.0, {}};
  Order order = tavrel_test::wholeRouteOrder(route);
  for (auto& edge : order.edges) {
    edge.hasCorridor = true;
    edge.corridor.leftWidth = 1.0;
    edge.corridor.rightWidth = 1.0;
    edge.corridor.releaseRequired = true;
    edge.corridor.hasReleaseRequired = true;
  }
  controller_->send(order);
  ASSERT_TRUE(controller_->nextState([](const State& s) {
    return s.driving && s.edgeRequests.size() == 1 && s.edgeRequests[0].requestStatus == "REQUESTED";
  })) << vehicle_->log();
  const auto done = controller_->nextState([&](const State& s) { return tavrel_test::routeDone(s, route); });
  ASSERT_TRUE(done) << vehicle_->log();
  EXPECT_TRUE(done->edgeRequests.empty());
}

}  // namespace
