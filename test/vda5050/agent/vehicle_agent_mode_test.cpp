// Operating modes through the vehicle agent (fixture: vehicle_agent_fixture.h): the mode the agent's setting
// names as the version does, the modes that take no order, what entering each does to a running order, and
// INTERVENED, which keeps the order and asks for no zone. The simulated vehicle's mode switch stands for an
// operator at its HMI. Every message the agent sends is validated against its version's schemas.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "support/zone_builders.h"
#include "tavrel/vda5050/agent_settings.h"
#include "tavrel/vda5050/vehicle_agent.h"
#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;
using tavrel_test::zoneBox;

std::string modeError(ProtocolVersion version) {
  return version == ProtocolVersion::V3_0_0 ? "MOBILE_ROBOT_NOT_AVAILABLE" : "orderError";
}

std::string instantActionError(ProtocolVersion version) {
  return version == ProtocolVersion::V3_0_0 ? "INVALID_INSTANT_ACTION" : "instantActionError";
}

// No state shows a mode that clears the order while the order still has nodes, edges or unended actions
// (VDA 5050 3.0.0 §6.6.7).
void expectNoModeShownBeforeTheOrderIsCleared(const std::vector<State>& states, const std::string& mode) {
  for (const State& s : states) {
    if (s.operatingMode != mode) continue;
    EXPECT_TRUE(s.nodeStates.empty() && s.edgeStates.empty()) << "state " << s.headerId;
    for (const ActionState& a : s.actionStates) {
      EXPECT_TRUE(a.actionStatus == "FINISHED" || a.actionStatus == "FAILED")
          << "state " << s.headerId << ": " << a.actionId << " " << a.actionStatus;
    }
  }
}

// Two nodes 1 m apart from where the vehicle stands.
Order orderFrom(const State& where, const std::string& id) {
  Order o = order(id, 0, 0, 1, 1, 1.0);
  for (auto& n : o.nodes) n.nodePosition.x += where.agvPosition->x;
  return o;
}

struct NameCase {
  std::string version;
  std::string name;
  bool accepted;
};

// The setting takes the version's own names: TEACH_IN, STARTUP and INTERVENED at 3.0.0, TEACHIN at 2.x.
TEST(OperatingModeSetting, TakesTheNamesOfTheVersionSpoken) {
  const NameCase cases[] = {
      {"3.0.0", "TEACH_IN", true},    {"3.0.0", "INTERVENED", true}, {"3.0.0", "STARTUP", true},
      {"3.0.0", "TEACHIN", false},    {"2.1.0", "TEACHIN", true},    {"2.1.0", "TEACH_IN", false},
      {"2.0.0", "INTERVENED", false},
  };
  for (const NameCase& c : cases) {
    robot::clearParameters();
    std::string error;
    ASSERT_TRUE(robot::loadParameterText("vda5050: {manufacturer: m, serial_number: s, version: " +
                                             c.version + ", operating_mode: " + c.name + "}\n",
                                         error));
    robot::NodeHandle nh;
    AgentSettings settings;
    EXPECT_EQ(loadAgentSettings(nh, settings, error), c.accepted) << c.version << " " << c.name;
    if (!c.accepted) {
      const std::string names =
          c.version == "3.0.0" ? "STARTUP, AUTOMATIC, SEMIAUTOMATIC, INTERVENED, MANUAL, SERVICE, TEACH_IN"
                               : "AUTOMATIC, SEMIAUTOMATIC, MANUAL, SERVICE, TEACHIN";
      EXPECT_EQ(error, "vda5050/operating_mode must be one of " + names + ", not \"" + c.name + "\"");
    }
  }
  robot::clearParameters();
}

struct RefusalCase {
  ProtocolVersion version;
  std::string mode;  // the setting, as the version names it
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << versionText(c.version) << " " << c.mode; }

class OrderRefusedInMode : public VehicleAgentTest, public ::testing::WithParamInterface<RefusalCase> {};

// VDA 5050 3.0.0 §6.1.4.9: the order is not taken over; 2.x, which names no such error, refuses it with an
// orderError naming the mode. The vehicle does not move.
TEST_P(OrderRefusedInMode, WithAWarningNamingTheMode) {
  Options options;
  options.version = GetParam().version;
  options.operating_mode = GetParam().mode;
  start(options);
  send(order("refused", 0, 0, 1, 1, 5.0));
  State s;
  ASSERT_TRUE(next([&](const State& x) { return findError(x, modeError(version_)) != nullptr; }, &s));
  const Error& error = *findError(s, modeError(version_));
  EXPECT_EQ(error.errorLevel, "WARNING");
  EXPECT_EQ(reference(error, "orderId"), "refused");
  EXPECT_EQ(reference(error, "operatingMode"), GetParam().mode);
  EXPECT_EQ(error.errorDescription, "order 'refused' refused: the vehicle is in operating mode " +
                                        GetParam().mode + ", which takes no orders");
  EXPECT_EQ(s.operatingMode, GetParam().mode);
  EXPECT_EQ(s.orderId, "");
  EXPECT_TRUE(s.nodeStates.empty());
  settle();
  for (const State& x : publisher_.states()) EXPECT_FALSE(x.driving);
}

INSTANTIATE_TEST_SUITE_P(Modes, OrderRefusedInMode,
                         ::testing::Values(RefusalCase{ProtocolVersion::V3_0_0, "MANUAL"},
                                           RefusalCase{ProtocolVersion::V3_0_0, "SERVICE"},
                                           RefusalCase{ProtocolVersion::V3_0_0, "TEACH_IN"},
                                           RefusalCase{ProtocolVersion::V3_0_0, "STARTUP"},
                                           RefusalCase{ProtocolVersion::V2_1_0, "MANUAL"},
                                           RefusalCase{ProtocolVersion::V2_1_0, "TEACHIN"}));

struct EnteringCase {
  ProtocolVersion version;
  OperatingMode mode;
  std::string shown;  // as the version names it
  bool empties_last_node;
};

void PrintTo(const EnteringCase& c, std::ostream* out) { *out << versionText(c.version) << " " << c.shown; }

class EnteringAModeThatClearsTheOrder : public VehicleAgentTest,
                                        public ::testing::WithParamInterface<EnteringCase> {};

// VDA 5050 3.0.0 §6.6.7 and Table 11: the running order is cleared as by cancelOrder, and only then does
// the state show the mode; SERVICE and TEACH_IN empty lastNodeId. Orders and instant actions are refused
// until the vehicle is back in AUTOMATIC, which ends 3.0.0's MOBILE_ROBOT_NOT_AVAILABLE.
TEST_P(EnteringAModeThatClearsTheOrder, ClearsItFirstThenRefusesOrdersUntilBackInAutomatic) {
  Options options;
  options.version = GetParam().version;
  start(options);
  Order o = order("long", 0, 0, 2, 2, 20.0);
  o.nodes[2].actions.push_back(action("pick", "pick-late"));
  send(o);
  ASSERT_TRUE(next([](const State& x) { return x.driving && x.orderId == "long"; }));
  vehicle_.setOperatingMode(GetParam().mode);
  State s;
  ASSERT_TRUE(next([&](const State& x) { return x.operatingMode == GetParam().shown; }, &s));
  EXPECT_EQ(s.orderId, "long");
  EXPECT_EQ(statusOf(s, "pick-late"), "FAILED");
  EXPECT_EQ(findAction(s, "pick-late")->resultDescription,
            "the vehicle went into operating mode " + GetParam().shown);
  EXPECT_EQ(s.lastNodeId.empty(), GetParam().empties_last_node) << s.lastNodeId;
  expectNoModeShownBeforeTheOrderIsCleared(publisher_.states(), GetParam().shown);

  send(order("while-away", 0, 0, 1, 1, 1.0));
  sendInstant("startPause", "pause");
  sendInstant("stateRequest", "where");
  ASSERT_TRUE(next(
      [&](const State& x) {
        return findError(x, modeError(version_)) != nullptr && statusOf(x, "where") == "FINISHED";
      },
      &s));
  EXPECT_EQ(reference(*findError(s, modeError(version_)), "orderId"), "while-away");
  EXPECT_EQ(statusOf(s, "pause"), "FAILED");
  EXPECT_EQ(findAction(s, "pause")->resultDescription, "not taken in operating mode " + GetParam().shown);
  const Error* refused = findError(s, instantActionError(version_));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(reference(*refused, "actionId"), "pause");
  EXPECT_FALSE(s.paused.value_or(false));

  vehicle_.setOperatingMode(OperatingMode::AUTOMATIC);
  ASSERT_TRUE(next([](const State& x) { return x.operatingMode == "AUTOMATIC"; }, &s));
  if (version_ == ProtocolVersion::V3_0_0) {
    EXPECT_EQ(findError(s, modeError(version_)), nullptr) << "it lasts while the mode takes no orders";
  }
  send(orderFrom(s, "back"));
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "back" && x.lastNodeId == "N1" && !x.driving; }));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EnteringAModeThatClearsTheOrder,
    ::testing::Values(EnteringCase{ProtocolVersion::V3_0_0, OperatingMode::MANUAL, "MANUAL", false},
                      EnteringCase{ProtocolVersion::V3_0_0, OperatingMode::TEACH_IN, "TEACH_IN", true},
                      EnteringCase{ProtocolVersion::V2_1_0, OperatingMode::MANUAL, "MANUAL", false},
                      EnteringCase{ProtocolVersion::V2_1_0, OperatingMode::TEACH_IN, "TEACHIN", true},
                      // 2.x has no INTERVENED: the vehicle out of the fleet controller's hands is MANUAL.
                      EnteringCase{ProtocolVersion::V2_1_0, OperatingMode::INTERVENED, "MANUAL", false}));

class IntervenedTest : public VehicleAgentTest {
 protected:
  void enableReleaseZone() {
    Zone door = zoneBox("door", "RELEASE", 4.0, 6.0);
    door.releaseLossBehavior = "STOP";
    shareAndEnable({door});
  }
};

// VDA 5050 3.0.0 Table 11: INTERVENED keeps the order, removes the zone requests and asks for none; back
// in AUTOMATIC the vehicle asks anew and goes on with the order once granted.
TEST_F(IntervenedTest, KeepsTheOrderWithoutZoneRequestsAndGoesOnOnceBackInAutomatic) {
  start(v3());
  enableReleaseZone();
  send(order("pass", 0, 0, 1, 1, 10.0));
  State s;
  ASSERT_TRUE(next(waitsAtTheDoor, &s));
  const std::string first_request = s.zoneRequests[0].requestId;

  vehicle_.setOperatingMode(OperatingMode::INTERVENED);
  ASSERT_TRUE(next([](const State& x) { return x.operatingMode == "INTERVENED"; }, &s));
  EXPECT_EQ(s.orderId, "pass");
  EXPECT_EQ(s.nodeStates.size(), 1u);
  EXPECT_TRUE(s.zoneRequests.empty());
  look("intervened");
  vehicle_.setOperatingMode(OperatingMode::AUTOMATIC);
  ASSERT_TRUE(next(waitsAtTheDoor, &s));
  EXPECT_EQ(s.operatingMode, "AUTOMATIC");
  EXPECT_NE(s.zoneRequests[0].requestId, first_request) << "asked anew";
  for (const State& x : publisher_.states()) {
    if (x.operatingMode == "INTERVENED") {
      EXPECT_TRUE(x.zoneRequests.empty()) << "state " << x.headerId;
    }
  }

  Responses responses;
  responses.version = "3.0.0";
  responses.manufacturer = "tavrel";
  responses.serialNumber = "sim-1";
  responses.responses = {{s.zoneRequests[0].requestId, "GRANTED", ""}};
  agent_->responsesReceived(responses);
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && !x.driving; }));
}

// INTERVENED takes cancelOrder and nothing else that moves the vehicle; an order is taken, to be run once
// the vehicle is back in AUTOMATIC.
TEST_F(IntervenedTest, TakesCancelOrderAndOrdersButNoOtherInstantAction) {
  start(v3());
  send(order("first", 0, 0, 1, 1, 30.0));
  ASSERT_TRUE(next([](const State& x) { return x.driving; }));
  vehicle_.setOperatingMode(OperatingMode::INTERVENED);
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.operatingMode == "INTERVENED" && !x.driving; }));
  sendInstant("startPause", "pause");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "pause") == "FAILED"; }, &s));
  const Error* refused = findError(s, "INVALID_INSTANT_ACTION");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(reference(*refused, "operatingMode"), "INTERVENED");
  sendInstant("cancelOrder", "cancel");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "cancel") == "FINISHED"; }, &s));
  EXPECT_TRUE(s.nodeStates.empty());
  send(orderFrom(s, "second"));
  ASSERT_TRUE(next([](const State& x) { return x.orderId == "second"; }, &s));
  EXPECT_EQ(findError(s, "MOBILE_ROBOT_NOT_AVAILABLE"), nullptr);
  look("accepted");
  for (const State& x : publisher_.states()) {
    if (x.orderId == "second") {
      EXPECT_EQ(x.lastNodeId, "N0") << "not driven while INTERVENED";
    }
  }
  vehicle_.setOperatingMode(OperatingMode::AUTOMATIC);
  ASSERT_TRUE(
      next([](const State& x) { return x.orderId == "second" && x.lastNodeId == "N1" && !x.driving; }));
}

}  // namespace
}  // namespace tavrel::vda5050
