// Whose messages the vehicle agent takes at VDA 5050 3.0.0 (fixture: vehicle_agent_fixture.h): zoneSet and
// responses only from its own fleet controller, as orders and instant actions, and nothing but
// stopHibernation while it hibernates. A stray grant matters: request ids are counters of each vehicle's
// own, so another vehicle's "request-1" is this one's too. Every message the agent sends is validated
// against the 3.0.0 schemas.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/zone_builders.h"
#include "tavrel/vda5050/vehicle_agent.h"
#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;
using tavrel_test::zoneBox;

const Error* findErrorOnTopic(const State& state, const std::string& topic) {
  for (const auto& e : state.errors) {
    if (e.errorType == "VALIDATION_FAILURE" && reference(e, "topic") == topic) return &e;
  }
  return nullptr;
}

bool listsZoneSet(const State& state, const std::string& id) {
  for (const auto& set : state.zoneSets) {
    if (set.zoneSetId == id) return true;
  }
  return false;
}

class AddresseeTest : public VehicleAgentTest {
 protected:
  // Addressed to this vehicle at 3.0.0, as its fleet controller sends them.
  static ZoneSetMessage zoneSetMessage(const std::string& id, std::vector<Zone> zones) {
    ZoneSetMessage message;
    message.headerId = 7;
    message.version = "3.0.0";
    message.manufacturer = "tavrel";
    message.serialNumber = "sim-1";
    message.zoneSet.mapId = "map";
    message.zoneSet.zoneSetId = id;
    message.zoneSet.zones = std::move(zones);
    return message;
  }
  static Responses grant(const std::string& request_id) {
    Responses message;
    message.headerId = 9;
    message.version = "3.0.0";
    message.manufacturer = "tavrel";
    message.serialNumber = "sim-1";
    message.responses = {{request_id, "GRANTED", ""}};
    return message;
  }

  void enableReleaseZone() {
    Zone door = zoneBox("door", "RELEASE", 4.0, 6.0);
    door.releaseLossBehavior = "STOP";
    shareAndEnable({door});
  }

  tavrel_test::LogCapture log_;
};

struct Misaddressed {
  const char* name;
  const char* manufacturer;
  const char* serial_number;
  const char* version;
  const char* fault;  // how the refusal names it
};

void PrintTo(const Misaddressed& c, std::ostream* out) { *out << c.name; }

class MisaddressedTest : public AddresseeTest, public ::testing::WithParamInterface<Misaddressed> {
 protected:
  template <class Message>
  static Message misaddress(Message message) {
    message.manufacturer = GetParam().manufacturer;
    message.serialNumber = GetParam().serial_number;
    message.version = GetParam().version;
    return message;
  }
};

// A zone set another vehicle's (or another major version's) is not kept, a grant of that kind does not
// let the vehicle in: each is refused with a validation failure naming the topic, and logged.
TEST_P(MisaddressedTest, ZoneSetAndResponsesAreRefusedWithAValidationFailure) {
  start(v3());
  agent_->zoneSetReceived(misaddress(zoneSetMessage("stray", {zoneBox("wall", "BLOCKED", 1.0, 2.0)})));
  State s;
  ASSERT_TRUE(next([](const State& x) { return findErrorOnTopic(x, "zoneSet") != nullptr; }, &s));
  EXPECT_EQ(findErrorOnTopic(s, "zoneSet")->errorDescription, GetParam().fault);
  EXPECT_EQ(findErrorOnTopic(s, "zoneSet")->errorLevel, "WARNING");
  EXPECT_EQ(reference(*findErrorOnTopic(s, "zoneSet"), "headerId"), "7");
  EXPECT_FALSE(listsZoneSet(s, "stray"));
  EXPECT_TRUE(log_.contains(
      std::string("VehicleAgent: reports VALIDATION_FAILURE (WARNING) for zoneSet message (headerId 7) — ") +
      GetParam().fault));

  enableReleaseZone();
  send(order("pass", 0, 0, 1, 1, 10.0));
  ASSERT_TRUE(next(waitsAtTheDoor, &s));
  const std::string request = s.zoneRequests[0].requestId;
  agent_->responsesReceived(misaddress(grant(request)));
  ASSERT_TRUE(next([](const State& x) { return findErrorOnTopic(x, "responses") != nullptr; }, &s));
  EXPECT_EQ(findErrorOnTopic(s, "responses")->errorDescription, GetParam().fault);
  EXPECT_EQ(reference(*findErrorOnTopic(s, "responses"), "headerId"), "9");
  EXPECT_TRUE(log_.contains(
      std::string(
          "VehicleAgent: reports VALIDATION_FAILURE (WARNING) for responses message (headerId 9) — ") +
      GetParam().fault));
  look("after-stray-grant");
  look("still-waiting");
  for (const State& x : publisher_.states()) {
    for (const auto& r : x.zoneRequests) EXPECT_EQ(r.requestStatus, "REQUESTED") << "state " << x.headerId;
    if (x.agvPosition) {
      EXPECT_LT(x.agvPosition->x, 4.0) << "state " << x.headerId;
    }
  }

  agent_->responsesReceived(grant(request));
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && !x.driving; }));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MisaddressedTest,
    ::testing::Values(Misaddressed{"OtherManufacturer", "someone-else", "sim-1", "3.0.0",
                                   "manufacturer: 'someone-else' is not this vehicle's 'tavrel'"},
                      Misaddressed{"OtherSerialNumber", "tavrel", "sim-2", "3.0.0",
                                   "serialNumber: 'sim-2' is not this vehicle's 'sim-1'"},
                      Misaddressed{"OtherMajorVersion", "tavrel", "sim-1", "2.1.0",
                                   "version: '2.1.0' is not of major version 3"}),
    [](const ::testing::TestParamInfo<Misaddressed>& info) { return std::string(info.param.name); });

// VDA 5050 3.0.0 §6.2.3.1: while hibernating the vehicle responds to no command but stopHibernation. A zone
// set, an answer and a malformed message leave nothing behind: once awake the state shows neither the zone
// set nor a refusal.
TEST_F(AddresseeTest, HibernatingTheVehicleTakesNoZoneSetResponsesOrRefusalAndAnswersNone) {
  start(v3());
  sendInstant("startHibernation", "sleep");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "sleep") == "FINISHED"; }));
  ASSERT_TRUE(publisher_.connectionCount(1));

  agent_->zoneSetReceived(zoneSetMessage("asleep", {zoneBox("wall", "BLOCKED", 1.0, 2.0)}));
  agent_->responsesReceived(grant("request-1"));
  DecodeError malformed;
  malformed.path = "nodes";
  malformed.reason = "expected an array";
  agent_->messageRefused(malformed, "order");
  sendInstant("stopHibernation", "wake");
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "wake") == "FINISHED"; }, &s));
  EXPECT_FALSE(listsZoneSet(s, "asleep"));
  EXPECT_TRUE(s.errors.empty());
  for (const char* line : {"VehicleAgent: hibernating — the zoneSet message (headerId 7) is not answered",
                           "VehicleAgent: hibernating — the responses message (headerId 9) is not answered",
                           "VehicleAgent: hibernating — a refused order message is not answered"}) {
    EXPECT_TRUE(log_.contains(line)) << line;
  }
}

}  // namespace
}  // namespace tavrel::vda5050
