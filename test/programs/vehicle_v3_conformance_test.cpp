// The vehicle node as a 3.0.0 fleet controller reads the standard, end to end: a tavrel_vehicle process on a
// mosquitto of the test's own (127.0.0.1), driven by a scripted fleet controller. Operating modes (orders
// refused where the mode takes none, INTERVENED taking them) and whose messages count (zoneSet and
// responses only from the vehicle's own controller, nothing but stopHibernation while it hibernates).
// Every message the node sends is checked against the 3.0.0 schemas. Every wait is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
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
#include "support/zone_builders.h"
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
using tavrel_test::zoneBox;

const Error* findError(const State& state, const std::string& type) {
  for (const auto& e : state.errors) {
    if (e.errorType == type) return &e;
  }
  return nullptr;
}

std::string reference(const Error& error, const std::string& key) {
  for (const auto& r : error.errorReferences) {
    if (r.referenceKey == key) return r.referenceValue;
  }
  return "absent";
}

const Error* refusalOnTopic(const State& state, const std::string& topic) {
  for (const auto& e : state.errors) {
    if (e.errorType == "VALIDATION_FAILURE" && reference(e, "topic") == topic) return &e;
  }
  return nullptr;
}

std::string statusOf(const State& state, const std::string& id) {
  for (const auto* list : {&state.actionStates, &state.instantActionStates}) {
    for (const auto& a : *list) {
      if (a.actionId == id) return a.actionStatus;
    }
  }
  return "absent";
}

std::optional<std::string> zoneSetStatus(const State& state, const std::string& id) {
  for (const auto& set : state.zoneSets) {
    if (set.zoneSetId == id) return set.zoneSetStatus;
  }
  return std::nullopt;
}

// One tavrel_vehicle at 3.0.0 (the installed configuration, fast, with a test's own parameters on top) and
// its scripted fleet controller. Once a test is done, every message the node sent is validated.
class VehicleV3ConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  }

  // `parameters`: YAML that overrides the node's, e.g. "vda5050:\n  operating_mode: MANUAL\n".
  void start(const std::string& parameters = "") {
    ASSERT_TRUE(broker_.start()) << broker_.error();
    const std::string base = "vda5050:\n  broker_url: " + broker_.url() +
                             "\n  version: 3.0.0\n  state_interval: 0.2\nvehicle:\n  time_scale: 20.0\n";
    vehicle_ = std::make_unique<VehicleProcess>(
        TAVREL_VEHICLE_PATH,
        std::vector<std::string>{TAVREL_SOURCE_DIR "/config/vehicle.yaml", dir_.write("v3.yaml", base),
                                 dir_.write("test.yaml", parameters)},
        (dir_.path() / "vehicle.log").string());
    ASSERT_TRUE(vehicle_->started());
    controller_ = std::make_unique<ScriptedFleetController>(broker_.url(), ProtocolVersion::V3_0_0);
    ASSERT_TRUE(controller_->connected());
    ASSERT_TRUE(controller_->nextConnection("ONLINE")) << vehicle_->log();
  }

  void TearDown() override {
    if (!vehicle_) return;
    EXPECT_EQ(vehicle_->stop(), 0) << vehicle_->log();
    expectEveryMessageValid();
  }

  std::optional<State> nextState(const std::function<bool(const State&)>& match) {
    return controller_->nextState(match);
  }

  // A state request answered: the node has handled what was sent before it.
  std::optional<State> look(const std::string& id) {
    controller_->sendInstantAction("stateRequest", id);
    return nextState([&id](const State& s) { return statusOf(s, id) == "FINISHED"; });
  }

  // Shares the zone set on the zoneSet topic and enables it, as a fleet controller does.
  void shareZones(const ZoneSet& zones) {
    controller_->sendZoneSet(zones);
    ASSERT_TRUE(nextState([&](const State& s) { return zoneSetStatus(s, zones.zoneSetId).has_value(); }));
    Action enable;
    enable.actionType = "enableZoneSet";
    enable.actionId = "enable-" + zones.zoneSetId;
    enable.actionParameters.push_back({"zoneSetId", zones.zoneSetId, false});
    controller_->sendInstantAction(enable);
    ASSERT_TRUE(nextState([&](const State& s) { return zoneSetStatus(s, zones.zoneSetId) == "ENABLED"; }));
  }

  static ZoneSet releaseZoneAt(double x0, double x1) {
    ZoneSet zones;
    zones.mapId = "map";
    zones.zoneSetId = "hall";
    Zone door = zoneBox("door", "RELEASE", x0, x1);
    door.releaseLossBehavior = "STOP";
    zones.zones = {door};
    return zones;
  }

  // The messages of the fleet controller's topics are not the node's.
  void expectEveryMessageValid() {
    tavrel_test::expectNodeMessagesValid(controller_->received(), dir_, "3.0.0");
  }

  MosquittoBroker broker_;
  TempDir dir_;
  std::unique_ptr<VehicleProcess> vehicle_;
  std::unique_ptr<ScriptedFleetController> controller_;
};

// --- operating modes (VDA 5050 3.0.0 §6.6.6, §6.1.4.9) ---

class OrderInAModeThatTakesNone : public VehicleV3ConformanceTest,
                                  public ::testing::WithParamInterface<std::string> {};

// The setting names the mode as 3.0.0 does (TEACH_IN); the order is not taken over and the vehicle stays.
TEST_P(OrderInAModeThatTakesNone, IsRefusedWithMobileRobotNotAvailable) {
  start("vda5050:\n  operating_mode: " + GetParam() + "\n");
  const Route route{"refused", 3, 2.0, 0.0, {}};
  controller_->send(tavrel_test::wholeRouteOrder(route));
  const auto refused =
      nextState([](const State& s) { return findError(s, "MOBILE_ROBOT_NOT_AVAILABLE") != nullptr; });
  ASSERT_TRUE(refused) << vehicle_->log();
  const Error& error = *findError(*refused, "MOBILE_ROBOT_NOT_AVAILABLE");
  EXPECT_EQ(error.errorLevel, "WARNING");
  EXPECT_EQ(reference(error, "orderId"), "refused");
  EXPECT_EQ(reference(error, "operatingMode"), GetParam());
  EXPECT_EQ(refused->operatingMode, GetParam());
  EXPECT_EQ(refused->orderId, "");
  EXPECT_TRUE(refused->nodeStates.empty());
  const auto later = look("later");
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->driving);
  ASSERT_TRUE(later->agvPosition);
  EXPECT_EQ(later->agvPosition->x, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, OrderInAModeThatTakesNone,
                         ::testing::Values("MANUAL", "SERVICE", "TEACH_IN"));

// VDA 5050 3.0.0 Table 11: INTERVENED takes orders, to be run once back in AUTOMATIC, and of the instant
// actions cancelOrder only. The simulated vehicle starts in it (its operating_mode), out of the fleet
// controller's hands: nobody drives it.
TEST_F(VehicleV3ConformanceTest, IntervenedTakesOrdersButOfTheInstantActionsCancelOrderOnly) {
  start("vehicle:\n  operating_mode: INTERVENED\n");
  const Route route{"kept", 3, 2.0, 0.0, {}};
  controller_->send(tavrel_test::wholeRouteOrder(route));
  const auto taken = nextState([](const State& s) { return s.orderId == "kept"; });
  ASSERT_TRUE(taken) << vehicle_->log();
  EXPECT_EQ(taken->operatingMode, "INTERVENED");
  EXPECT_EQ(taken->nodeStates.size(), 2u);
  EXPECT_EQ(findError(*taken, "MOBILE_ROBOT_NOT_AVAILABLE"), nullptr);

  controller_->sendInstantAction("startPause", "pause");
  const auto paused = nextState([](const State& s) { return statusOf(s, "pause") == "FAILED"; });
  ASSERT_TRUE(paused);
  const Error* refused = findError(*paused, "INVALID_INSTANT_ACTION");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(reference(*refused, "operatingMode"), "INTERVENED");
  EXPECT_FALSE(paused->paused.value_or(false));
  EXPECT_EQ(paused->lastNodeId, "n0") << "nobody drives it";

  controller_->sendInstantAction("cancelOrder", "cancel");
  const auto cancelled = nextState([](const State& s) { return statusOf(s, "cancel") == "FINISHED"; });
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->nodeStates.empty());
  EXPECT_EQ(cancelled->operatingMode, "INTERVENED");
}

// --- whose messages count ---

struct Misaddressed {
  const char* name;
  const char* manufacturer;
  const char* serial_number;
  const char* version;
};

void PrintTo(const Misaddressed& c, std::ostream* out) { *out << c.name; }

class MisaddressedMessage : public VehicleV3ConformanceTest,
                            public ::testing::WithParamInterface<Misaddressed> {
 protected:
  // The payload with the case's header: the encoder writes the version it speaks, so it is put in after.
  template <class Message>
  static std::string misaddressed(Message message, std::string (*encode)(const Message&)) {
    message.manufacturer = GetParam().manufacturer;
    message.serialNumber = GetParam().serial_number;
    std::string payload = encode(message);
    const std::string spoken = "\"version\":\"3.0.0\"";
    const auto at = payload.find(spoken);
    EXPECT_NE(at, std::string::npos) << payload;
    if (at != std::string::npos)
      payload.replace(at, spoken.size(), "\"version\":\"" + std::string(GetParam().version) + "\"");
    return payload;
  }
};

// On the vehicle's own topics, a header naming another vehicle or version: the zone set is not kept, the
// grant does not let the vehicle into the RELEASE zone; the grant of its own controller does.
TEST_P(MisaddressedMessage, IsRefusedAndAStrayGrantDoesNotLetTheVehicleIn) {
  start();
  ZoneSetMessage stray;
  stray.headerId = 1;
  stray.timestamp = "2026-12-20T12:00:00.000Z";
  stray.zoneSet.mapId = "map";
  stray.zoneSet.zoneSetId = "stray";
  stray.zoneSet.zones = {zoneBox("wall", "BLOCKED", 1.0, 2.0)};
  ASSERT_TRUE(controller_->publish(controller_->prefix() + "zoneSet", misaddressed(stray, &encodeZoneSet)));
  const auto kept = nextState([](const State& s) { return refusalOnTopic(s, "zoneSet") != nullptr; });
  ASSERT_TRUE(kept) << vehicle_->log();
  EXPECT_FALSE(zoneSetStatus(*kept, "stray").has_value());

  shareZones(releaseZoneAt(6.0, 8.0));
  const Route route{"through-the-door", 2, 12.0, 0.0, {}};
  controller_->send(tavrel_test::wholeRouteOrder(route));
  const auto waiting = nextState([](const State& s) {
    return s.zoneRequests.size() == 1 && s.zoneRequests[0].requestStatus == "REQUESTED" && !s.driving &&
           s.agvPosition && s.agvPosition->x > 4.0;
  });
  ASSERT_TRUE(waiting) << vehicle_->log();
  Responses grant;
  grant.headerId = 1;
  grant.timestamp = "2026-12-20T12:00:00.000Z";
  grant.responses = {{waiting->zoneRequests[0].requestId, "GRANTED", ""}};
  ASSERT_TRUE(
      controller_->publish(controller_->prefix() + "responses", misaddressed(grant, &encodeResponses)));
  const auto refused = nextState([](const State& s) { return refusalOnTopic(s, "responses") != nullptr; });
  ASSERT_TRUE(refused) << vehicle_->log();
  for (const char* id : {"after-stray-grant", "still-waiting"}) {
    const auto still = look(id);
    ASSERT_TRUE(still);
    ASSERT_EQ(still->zoneRequests.size(), 1u);
    EXPECT_EQ(still->zoneRequests[0].requestStatus, "REQUESTED");
    EXPECT_LT(still->agvPosition->x, 6.0) << "it waits outside the zone";
  }

  controller_->sendResponses({{waiting->zoneRequests[0].requestId, "GRANTED", ""}});
  ASSERT_TRUE(nextState([&](const State& s) { return tavrel_test::routeDone(s, route); })) << vehicle_->log();
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MisaddressedMessage,
    ::testing::Values(Misaddressed{"OtherManufacturer", "someone-else", "sim-001", "3.0.0"},
                      Misaddressed{"OtherSerialNumber", "tavrel", "sim-002", "3.0.0"},
                      Misaddressed{"OtherMajorVersion", "tavrel", "sim-001", "2.1.0"}),
    [](const ::testing::TestParamInfo<Misaddressed>& info) { return std::string(info.param.name); });

// VDA 5050 3.0.0 §6.2.3.1: while hibernating only stopHibernation is taken; a zone set sent meanwhile is
// not kept.
TEST_F(VehicleV3ConformanceTest, HibernatingTheVehicleKeepsNoZoneSet) {
  start();
  controller_->sendInstantAction("startHibernation", "sleep");
  ASSERT_TRUE(controller_->nextConnection("HIBERNATING")) << vehicle_->log();
  controller_->sendZoneSet(releaseZoneAt(6.0, 8.0));
  controller_->sendInstantAction("stopHibernation", "wake");
  ASSERT_TRUE(controller_->nextConnection("ONLINE")) << vehicle_->log();
  const auto awake = look("awake");
  ASSERT_TRUE(awake);
  EXPECT_FALSE(zoneSetStatus(*awake, "hall").has_value());
  EXPECT_TRUE(awake->errors.empty());
  EXPECT_TRUE(vehicle_->waitForLog(
      "VehicleAgent: hibernating — the zoneSet message (headerId 1) is not answered", 1s));
}

}  // namespace
