// The vehicle node end to end: one tavrel_vehicle process on a mosquitto of the test's own (127.0.0.1,
// stopped whatever happens), driven by a scripted fleet controller on libmosquitto and the codec. The
// simulated vehicle runs 20 times faster than real time; every wait is bounded and waits for a message, never
// for a guessed time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/child_tsan_suppressions.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_test_client.h"
#include "support/protocol_versions.h"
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
using tavrel_test::Route;
using tavrel_test::routeDone;
using tavrel_test::routeNodeId;
using tavrel_test::routeOrder;
using tavrel_test::routeSequence;
using tavrel_test::ScriptedFleetController;
using tavrel_test::TempDir;
using tavrel_test::VehicleProcess;
using tavrel_test::wholeRouteOrder;
using Received = ScriptedFleetController::Received;

constexpr auto kBound = ScriptedFleetController::kBound;
const std::string kPrefix = "uagv/v2/tavrel/sim-001/";

bool ofOrder(const State& state, const Route& route) { return state.orderId == route.order_id; }

const ActionState* findAction(const State& state, const std::string& action_id) {
  const auto it = std::find_if(state.actionStates.begin(), state.actionStates.end(),
                               [&](const ActionState& action) { return action.actionId == action_id; });
  return it == state.actionStates.end() ? nullptr : &*it;
}

template <class Record>
std::optional<std::uint32_t> headerIdOf(const DecodeResult<Record>& result) {
  if (!result.ok()) return std::nullopt;
  return result.record->headerId;
}

// Of a message the vehicle sent; none when it does not decode.
std::optional<std::uint32_t> headerId(const Received& message) {
  if (message.topic == "state") return headerIdOf(decodeState(message.payload));
  if (message.topic == "connection") return headerIdOf(decodeConnection(message.payload));
  if (message.topic == "factsheet") return headerIdOf(decodeFactsheet(message.payload));
  return headerIdOf(decodeVisualization(message.payload));
}

bool hasError(const State& state, const std::string& type) {
  return std::any_of(state.errors.begin(), state.errors.end(),
                     [&](const Error& error) { return error.errorType == type; });
}

// A broker, one vehicle node on config/vehicle.yaml with the test's overrides, and a fleet controller.
class VehicleNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
    ASSERT_TRUE(broker_.start()) << broker_.error();
  }

  void TearDown() override {
    if (vehicle_ && !exit_status_) stopVehicle(SIGTERM);
  }

  void startVehicle(ProtocolVersion version = ProtocolVersion::V2_1_0) {
    version_ = version;
    const std::string overrides =
        dir_.write("test.yaml", "vda5050:\n  broker_url: " + broker_.url() +
                                    "\n  version: " + std::string(versionText(version)) +
                                    "\n  state_interval: 0.2\nvehicle:\n  time_scale: 20.0\n");
    vehicle_ = std::make_unique<VehicleProcess>(
        TAVREL_VEHICLE_PATH, std::vector<std::string>{TAVREL_SOURCE_DIR "/config/vehicle.yaml", overrides},
        (dir_.path() / "vehicle.log").string());
    ASSERT_TRUE(vehicle_->started());
    controller_ = std::make_unique<ScriptedFleetController>(broker_.url(), version);
    ASSERT_TRUE(controller_->connected());
    ASSERT_TRUE(controller_->nextConnection("ONLINE")) << vehicleLog();
  }

  void stopVehicle(int signal_number) {
    vehicle_->signal(signal_number);
    exit_status_ = vehicle_->waitForExit(kBound);
  }

  std::string vehicleLog() const { return vehicle_->log(); }

  std::optional<State> waitForDone(const Route& route) {
    return controller_->nextState([&](const State& state) { return routeDone(state, route); });
  }

  MosquittoBroker broker_;
  TempDir dir_;
  ProtocolVersion version_ = ProtocolVersion::V2_1_0;
  std::unique_ptr<VehicleProcess> vehicle_;
  std::unique_ptr<ScriptedFleetController> controller_;
  std::optional<int> exit_status_;
};

class VehicleNodeVersionTest : public VehicleNodeTest,
                               public ::testing::WithParamInterface<ProtocolVersion> {};

// 50 nodes released five at a time: each node reached once and in order, both actions finished, every
// message of the vehicle's valid against the schema of the version in use, header ids counting up.
TEST_P(VehicleNodeVersionTest, DrivesAFiftyNodeOrderReleasedInStepsOfFive) {
  startVehicle(GetParam());
  const Route route{"fifty", 50, 1.0, 0.0, {{7, "pick"}, {23, "drop"}}};
  EXPECT_EQ(tavrel_test::driveRouteInSteps(*controller_, route, 5), tavrel_test::routeNodeIds(50));

  stopVehicle(SIGTERM);
  EXPECT_EQ(exit_status_, 0) << vehicleLog();
  ASSERT_TRUE(controller_->nextConnection("OFFLINE"));

  std::map<std::string, std::uint32_t> last_header_id;
  std::size_t index = 0;
  for (const Received& message : controller_->received()) {
    if (message.topic == "order" || message.topic == "instantActions") continue;
    dir_.write("messages/" + message.topic + "." + std::to_string(index++) + ".json", message.payload);
    const std::optional<std::uint32_t> id = headerId(message);
    ASSERT_TRUE(id) << message.topic << ": " << message.payload.substr(0, 200);
    if (last_header_id.count(message.topic) != 0) {
      EXPECT_GT(*id, last_header_id[message.topic]) << message.topic;
    }
    last_header_id[message.topic] = *id;
  }
  EXPECT_EQ(last_header_id.count("factsheet"), 1u);
  ChildProcess checker(
      "/usr/bin/python3",
      {TAVREL_SOURCE_DIR "/test/support/validate_messages.py", TAVREL_SOURCE_DIR "/test/vda5050/schemas",
       std::string(versionText(GetParam())), (dir_.path() / "messages").string()});
  EXPECT_EQ(checker.waitForExit(60s), 0) << checker.standardOutput() << checker.standardError();
  EXPECT_EQ(checker.standardOutput(), std::to_string(index) + " messages checked, 0 schema violations\n");
}

INSTANTIATE_TEST_SUITE_P(EveryVersion, VehicleNodeVersionTest,
                         ::testing::ValuesIn(tavrel_test::kEveryVersion), tavrel_test::versionTestName);

// 3.0.0: startHibernation makes the connection HIBERNATING and stopHibernation ONLINE again; shutdown ends
// the node with status 0 after OFFLINE, every message schema-valid.
TEST_F(VehicleNodeTest, V3HibernatesWakesAndShutsDownAtTheFleetControllersRequest) {
  startVehicle(ProtocolVersion::V3_0_0);
  controller_->sendInstantAction("startHibernation", "sleep");
  ASSERT_TRUE(controller_->nextConnection("HIBERNATING")) << vehicleLog();
  controller_->sendInstantAction("stopHibernation", "wake");
  ASSERT_TRUE(controller_->nextConnection("ONLINE")) << vehicleLog();
  ASSERT_TRUE(controller_->nextState([](const State& s) {
    return std::any_of(s.instantActionStates.begin(), s.instantActionStates.end(), [](const ActionState& a) {
      return a.actionId == "wake" && a.actionStatus == "FINISHED";
    });
  }));
  controller_->sendInstantAction("shutdown", "bye");
  ASSERT_TRUE(controller_->nextConnection("OFFLINE")) << vehicleLog();
  exit_status_ = vehicle_->waitForExit(kBound);
  EXPECT_EQ(exit_status_, 0) << vehicleLog();
  EXPECT_NE(vehicleLog().find("tavrel_vehicle: shutdown requested — shutting down"), std::string::npos);

  std::size_t index = 0;
  for (const Received& message : controller_->received()) {
    if (message.topic == "instantActions") continue;
    dir_.write("messages/" + message.topic + "." + std::to_string(index++) + ".json", message.payload);
  }
  ChildProcess checker("/usr/bin/python3", {TAVREL_SOURCE_DIR "/test/support/validate_messages.py",
                                            TAVREL_SOURCE_DIR "/test/vda5050/schemas", "3.0.0",
                                            (dir_.path() / "messages").string()});
  EXPECT_EQ(checker.waitForExit(60s), 0) << checker.standardOutput() << checker.standardError();
}

// startPause halts the vehicle between two nodes, and it stands there until stopPause.
TEST_F(VehicleNodeTest, PausesMidEdgeAndGoesOnAfterStopPause) {
  startVehicle();
  const Route route{"pause", 3, 10.0, 0.0, {}};
  controller_->send(wholeRouteOrder(route));
  ASSERT_TRUE(controller_->nextState([](const State& s) { return s.driving && s.lastNodeId == "n0"; }));
  controller_->sendInstantAction("startPause", "pause-1");
  const std::optional<State> paused =
      controller_->nextState([](const State& s) { return s.paused.value_or(false) && !s.driving; });
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->lastNodeId, "n0");
  ASSERT_TRUE(paused->agvPosition);
  // Between n0 (x = 0) and n1 (x = 10): it had left the one and not reached the other.
  EXPECT_GT(paused->agvPosition->x, 0.0);
  EXPECT_LT(paused->agvPosition->x, 10.0);
  ASSERT_NE(findAction(*paused, "pause-1"), nullptr);
  EXPECT_EQ(findAction(*paused, "pause-1")->actionStatus, "FINISHED");

  // Two states later the vehicle still stands where it paused.
  for (int i = 0; i < 2; ++i) {
    const std::optional<State> later = controller_->nextState([](const State&) { return true; });
    ASSERT_TRUE(later && later->agvPosition);
    EXPECT_TRUE(later->paused.value_or(false));
    EXPECT_FALSE(later->driving);
    EXPECT_EQ(later->agvPosition->x, paused->agvPosition->x);
    EXPECT_EQ(later->lastNodeId, "n0");
  }
  controller_->sendInstantAction("stopPause", "resume-1");
  const std::optional<State> done = waitForDone(route);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->paused.value_or(false));
  ASSERT_NE(findAction(*done, "resume-1"), nullptr);
  EXPECT_EQ(findAction(*done, "resume-1")->actionStatus, "FINISHED");
}

// cancelOrder mid-order: the vehicle stops, drops what is left, keeps the order's ids, and takes a new
// order that starts where it stands.
TEST_F(VehicleNodeTest, CancelsAnOrderMidWayAndTakesANewOne) {
  startVehicle();
  const Route route{"cancelled", 6, 10.0, 0.0, {{5, "drop"}}};
  controller_->send(wholeRouteOrder(route));
  ASSERT_TRUE(controller_->nextState([](const State& s) { return s.driving && s.lastNodeId == "n1"; }));
  controller_->sendInstantAction("cancelOrder", "cancel-1");
  const std::optional<State> cancelled = controller_->nextState([](const State& s) {
    const ActionState* cancel = findAction(s, "cancel-1");
    return cancel != nullptr && cancel->actionStatus == "FINISHED";
  });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->orderId, "cancelled");
  EXPECT_EQ(cancelled->orderUpdateId, 0u);
  EXPECT_TRUE(cancelled->nodeStates.empty());
  EXPECT_TRUE(cancelled->edgeStates.empty());
  EXPECT_FALSE(cancelled->driving);
  EXPECT_EQ(cancelled->lastNodeId, "n1");
  ASSERT_NE(findAction(*cancelled, "drop-n5"), nullptr);
  EXPECT_EQ(findAction(*cancelled, "drop-n5")->actionStatus, "FAILED");
  ASSERT_TRUE(cancelled->agvPosition);

  // The new order's first node is where the vehicle stands (VDA 5050 §6.6.3.1).
  const Route next{"after-cancel", 3, 2.0, cancelled->agvPosition->x, {{2, "pick"}}};
  controller_->send(wholeRouteOrder(next));
  EXPECT_TRUE(waitForDone(next));
}

// A message on another vehicle's order topic never reaches this one.
TEST_F(VehicleNodeTest, NeverSeesAnOrderForAnotherSerialNumber) {
  startVehicle();
  Order other = wholeRouteOrder({"not-mine", 2, 1.0, 0.0, {}});
  other.serialNumber = "sim-002";
  controller_->publish("uagv/v2/tavrel/sim-002/order", encodeOrder(other, ProtocolVersion::V2_1_0));
  const Route mine{"mine", 2, 1.0, 0.0, {}};
  controller_->send(wholeRouteOrder(mine));
  ASSERT_TRUE(waitForDone(mine));
  for (const Received& message : controller_->received()) {
    EXPECT_EQ(message.payload.find("not-mine"), std::string::npos) << message.topic;
  }
}

// An order left retained on the broker reaches the vehicle at every connection: it is reported as a
// validationError naming the topic and never driven.
TEST_F(VehicleNodeTest, ARetainedOrderIsReportedAndNotCarriedOut) {
  Route left{"left-retained", 3, 1.0, 0.0, {}};
  Order order = wholeRouteOrder(left);
  order.headerId = 1;
  order.manufacturer = "tavrel";
  order.serialNumber = "sim-001";
  {
    tavrel_test::MqttTestClient earlier(broker_.url(), "earlier-fleet-controller");
    ASSERT_TRUE(earlier.publish(kPrefix + "order", encodeOrder(order, ProtocolVersion::V2_1_0), 0, true));
  }
  startVehicle();
  const std::optional<State> reported =
      controller_->nextState([](const State& s) { return hasError(s, "validationError"); });
  ASSERT_TRUE(reported) << vehicleLog();
  const auto error = std::find_if(reported->errors.begin(), reported->errors.end(),
                                  [](const Error& e) { return e.errorType == "validationError"; });
  EXPECT_EQ(error->errorDescription,
            "a retained message on order is not carried out: commands must not be left on the broker (clear "
            "the retained message)");
  ASSERT_FALSE(error->errorReferences.empty());
  EXPECT_EQ(error->errorReferences[0].referenceValue, "order");
  EXPECT_EQ(reported->orderId, "");
  const Route live{"live", 2, 1.0, 0.0, {}};
  controller_->send(wholeRouteOrder(live));
  EXPECT_TRUE(waitForDone(live)) << vehicleLog();
}

struct RefusedMessage {
  const char* name;
  const char* topic;
  std::string payload;
  std::string description;  // of the validationError
};

// A malformed and a too-large message each give a validationError in the next state, and the running
// order goes on to its end.
TEST_F(VehicleNodeTest, RefusedMessagesAreReportedWhileTheOrderGoesOn) {
  const std::string malformed = "{\"headerId\": 7, \"orderId\": ";
  const std::string too_large = "{\"headerId\": 8, \"actions\": [], \"pad\": \"" +
                                std::string(2 * DecodeLimits{}.maxMessageBytes, 'x') + "\"}";
  const RefusedMessage cases[] = {
      {"malformed JSON", "order", malformed, decodeOrder(malformed).error.text()},
      {"too large", "instantActions", too_large,
       "a message of " + std::to_string(too_large.size()) + " bytes is larger than the limit of " +
           std::to_string(DecodeLimits{}.maxMessageBytes) + " bytes"},
  };
  startVehicle();
  for (const RefusedMessage& refused : cases) {
    SCOPED_TRACE(refused.name);
    // Each route starts where the one before ended.
    const Route route{
        std::string("refused-") + refused.topic, 8, 4.0, 28.0 * (&refused - cases), {{7, "drop"}}};
    controller_->send(wholeRouteOrder(route));
    ASSERT_TRUE(
        controller_->nextState([&](const State& s) { return ofOrder(s, route) && s.lastNodeId == "n1"; }));
    controller_->publish(kPrefix + refused.topic, refused.payload);
    const std::optional<State> reported =
        controller_->nextState([](const State& s) { return hasError(s, "validationError"); });
    ASSERT_TRUE(reported);
    const auto error = std::find_if(reported->errors.begin(), reported->errors.end(),
                                    [](const Error& e) { return e.errorType == "validationError"; });
    EXPECT_EQ(error->errorLevel, "WARNING");
    EXPECT_EQ(error->errorDescription, refused.description);
    ASSERT_FALSE(error->errorReferences.empty());
    EXPECT_EQ(error->errorReferences[0].referenceKey, "topic");
    EXPECT_EQ(error->errorReferences[0].referenceValue, refused.topic);
    EXPECT_EQ(reported->orderId, route.order_id);
    EXPECT_NE(reported->lastNodeId, "n7");
    EXPECT_TRUE(waitForDone(route));
  }
}

// The broker goes away mid-order and comes back on the same port: the vehicle drove on meanwhile,
// reconnects, says ONLINE, shows a state whose lastNodeId is where it stands, and takes the next update.
TEST_F(VehicleNodeTest, DrivesOnThroughABrokerRestartAndTakesTheNextUpdate) {
  startVehicle();
  const Route route{"outage", 30, 1.0, 0.0, {}};
  controller_->send(routeOrder(route, 0, 0, 24));
  const std::optional<State> before =
      controller_->nextState([](const State& s) { return s.lastNodeSequenceId >= routeSequence(2); });
  ASSERT_TRUE(before);
  controller_.reset();
  broker_.stop();
  ASSERT_TRUE(broker_.start()) << broker_.error();

  controller_ = std::make_unique<ScriptedFleetController>(broker_.url(), version_);
  ASSERT_TRUE(controller_->connected());
  ASSERT_TRUE(controller_->nextConnection("ONLINE"));
  const std::optional<State> after =
      controller_->nextState([](const State& s) { return s.agvPosition.has_value(); });
  ASSERT_TRUE(after);
  EXPECT_EQ(after->orderId, "outage");
  EXPECT_GT(after->lastNodeSequenceId, before->lastNodeSequenceId);
  // The last node lies behind the vehicle and the next one ahead of it.
  const double last_x = after->lastNodeSequenceId / 2 * route.spacing;
  EXPECT_EQ(after->lastNodeId, routeNodeId(static_cast<int>(after->lastNodeSequenceId / 2)));
  // Poses are reported every 0.2 simulated metres of driving, so the last one may lie a little behind.
  EXPECT_GE(after->agvPosition->x, last_x - 0.25);
  EXPECT_LT(after->agvPosition->x, last_x + route.spacing + 0.01);

  controller_->send(routeOrder(route, 1, 24, 29));
  EXPECT_TRUE(controller_->nextState([](const State& s) { return s.orderUpdateId == 1; }));
  EXPECT_TRUE(waitForDone(route));
}

struct Ending {
  const char* name;
  int signal_number;
  const char* connection_state;
  std::optional<int> exit_status;
  ProtocolVersion version = ProtocolVersion::V2_1_0;
};

// Killed, the vehicle leaves CONNECTIONBROKEN behind (its last will; CONNECTION_BROKEN at 3.0.0); stopped, it
// says OFFLINE itself and ends with status 0.
TEST_F(VehicleNodeTest, ConnectionTopicTellsHowTheVehicleEnded) {
  const Ending endings[] = {
      {"SIGKILL", SIGKILL, "CONNECTIONBROKEN", 128 + SIGKILL},
      {"SIGKILL at 3.0.0", SIGKILL, "CONNECTION_BROKEN", 128 + SIGKILL, ProtocolVersion::V3_0_0},
      {"SIGTERM", SIGTERM, "OFFLINE", 0},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    exit_status_.reset();
    startVehicle(ending.version);
    stopVehicle(ending.signal_number);
    EXPECT_EQ(exit_status_, ending.exit_status);
    EXPECT_TRUE(controller_->nextConnection(ending.connection_state));
  }
  EXPECT_NE(vehicleLog().find("tavrel_vehicle: SIGTERM — shutting down"), std::string::npos) << vehicleLog();
  EXPECT_NE(vehicleLog().find("tavrel_vehicle: stopped"), std::string::npos) << vehicleLog();
}

struct BadSetting {
  const char* name;
  std::string yaml;
  std::string line;  // what the node logs before it ends with status 1
};

// A setting the node cannot use ends it at once with status 1 and a line that says what to fix; an
// unreachable broker does not: it keeps trying and says so.
TEST(VehicleNodeSettings, RefusesUnusableSettingsAndToleratesAnUnreachableBroker) {
  const BadSetting cases[] = {
      {"no serial number", "vda5050:\n  serial_number: \"\"\n",
       "tavrel_vehicle: vda5050/serial_number is required"},
      {"unknown version", "vda5050:\n  version: 1.1.0\n",
       "tavrel_vehicle: vda5050/version must be 2.0.0, 2.1.0 or 3.0.0, not \"1.1.0\""},
      {"bad broker URL", "vda5050:\n  broker_url: http://127.0.0.1:1\n",
       "tavrel_vehicle: vda5050/broker_url must be tcp://host:port or ssl://host:port, not "
       "\"http://127.0.0.1:1\""},
      {"no driver library", "SimulatedVehicle:\n  library_path: /nonexistent/libnothing.so\n",
       "tavrel_vehicle: no vehicle driver — check vehicle/type, its parameters and <type>/library_path in "
       "the "
       "parameter files"},
      {"broken YAML", "vda5050: [\n", "— fix it or leave it out"},
      {"keep-alive not a number", "vda5050:\n  keep_alive: abc\n",
       "tavrel_vehicle: vda5050/keep_alive must be a whole number of seconds from 5 to 65535"},
      {"broker port out of range", "vda5050:\n  broker_url: tcp://127.0.0.1:99999\n",
       "tavrel_vehicle: vda5050/broker_url must end in a port from 1 to 65535 (tcp://host:port or "
       "ssl://host:port), not \"tcp://127.0.0.1:99999\""},
      {"NUL byte in the manufacturer", "vda5050:\n  manufacturer: \"a\\0b\"\n",
       "tavrel_vehicle: vda5050/manufacturer must not hold a NUL byte"},
      {"wildcard in the manufacturer", "vda5050:\n  manufacturer: \"a+b\"\n",
       "tavrel_vehicle: vda5050/manufacturer must not hold / + # $"},
      {"slash in the serial number", "vda5050:\n  serial_number: \"a/b\"\n",
       "tavrel_vehicle: vda5050/serial_number may hold only A-Z a-z 0-9 _ . : -"},
  };
  TempDir dir;
  for (const BadSetting& bad : cases) {
    SCOPED_TRACE(bad.name);
    ChildProcess vehicle(TAVREL_VEHICLE_PATH, {"--params-file", TAVREL_SOURCE_DIR "/config/vehicle.yaml",
                                               "--params-file", dir.write("bad.yaml", bad.yaml)});
    EXPECT_EQ(vehicle.waitForExit(kBound), 1);
    EXPECT_NE(vehicle.standardError().find(bad.line), std::string::npos) << vehicle.standardError();
  }

  // Port 1 on the loopback: nothing listens there.
  ChildProcess vehicle(TAVREL_VEHICLE_PATH,
                       {"--params-file", TAVREL_SOURCE_DIR "/config/vehicle.yaml", "--params-file",
                        dir.write("unreachable.yaml", "vda5050:\n  broker_url: tcp://127.0.0.1:1\n")});
  EXPECT_TRUE(vehicle.waitForStderr(
      "tavrel_vehicle: tavrel/sim-001 connecting to tcp://127.0.0.1:1; it keeps trying while the broker is "
      "unreachable",
      kBound))
      << vehicle.standardError();
  EXPECT_TRUE(vehicle.waitForStderr("; retrying in 0.5 s", kBound)) << vehicle.standardError();
  vehicle.signal(SIGTERM);
  EXPECT_EQ(vehicle.waitForExit(kBound), 0) << vehicle.standardError();
}

// demo_master ends with status 1 and says why when there is no vehicle or no broker.
TEST(DemoMaster, EndsWithStatusOneWithoutAVehicleOrABroker) {
  if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  const struct {
    std::string url;
    std::string last_line;
  } cases[] = {
      {broker.url(),
       "failed: timed out after 0.5 s waiting for the vehicle's ONLINE on "
       "uagv/v2/tavrel/sim-001/connection\n"},
      {"tcp://127.0.0.1:1", "failed: could not connect to tcp://127.0.0.1:1: Connection refused\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ChildProcess master(DEMO_MASTER_PATH, {"--broker", c.url, "--timeout", "0.5"});
    EXPECT_EQ(master.waitForExit(kBound), 1);
    const std::string& out = master.standardOutput();
    EXPECT_EQ(out.substr(out.rfind("failed: ")), c.last_line) << out;
  }
}

// `make run`'s script against this build, as built (ctest's dependencies built what it runs): the demo order
// ends with status 0 and its done line, after the fleet view's URL.
TEST(DemoScript, RunsTheDemoOrderToItsEnd) {
  if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  TempDir dir;
  const std::string fast = dir.write("fast.yaml", "vehicle:\n  time_scale: 20.0\n");
  // A work directory of its own: the zone demo's test runs the same script at the same time.
  ChildProcess script("/usr/bin/env",
                      {"WORK_DIR=" + (dir.path() / "demo").string(), "/bin/bash",
                       TAVREL_SOURCE_DIR "/scripts/run_demo.sh", "--no-build", TAVREL_BUILD_DIR, fast});
  EXPECT_EQ(script.waitForExit(100s), 0) << script.standardOutput() << script.standardError();
  EXPECT_NE(script.standardOutput().find("completed — 12 of 12 nodes, 3 actions finished\n"),
            std::string::npos)
      << script.standardOutput();
  EXPECT_NE(script.standardOutput().find("\ndone: order demo-"), std::string::npos);
  // The fleet view's URL comes first, so that the order can be watched from its start.
  EXPECT_EQ(script.standardOutput().rfind("run_demo: watch the order at http://127.0.0.1:", 0), 0u)
      << script.standardOutput();
}

}  // namespace
