// Zones through the vehicle agent at VDA 5050 3.0.0 (fixture: vehicle_agent_fixture.h): zone sets taken
// from the zoneSet topic and enabled by instant actions, the simulated vehicle obeying them as the agent
// hands them over, and what the state reports of them. Every message the agent sends is validated against
// the 3.0.0 schemas.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/zone_builders.h"
#include "tavrel/vda5050/vehicle_agent.h"
#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;
using tavrel_test::zoneBox;

// Drives the agent with zone sets, instant actions, orders and responses handed straight to it,
// and judges it by the states it publishes. A test calls start first, since each later step waits
// with next for a state that fits a predicate. Most tests then lay one zone across the way from N0
// at x = 0 to N1, enable it and send an order along that way. Where a later message depends on an
// earlier one, the test first waits until a state shows the earlier one's effect.
Action zoneAction(const std::string& type) {
  Action a;
  a.actionType = type;
  a.blockingType = "NONE";
  return a;
}

// The result points into `state`, so it holds only until that state changes: the tests look the
// set up again after each next that refills `s`. An id that is not listed gives nullptr, which the
// predicates use to wait for a set to appear.
const StateZoneSet* findZoneSet(const State& state, const std::string& id) {
  for (const auto& set : state.zoneSets) {
    if (set.zoneSetId == id) return &set;
  }
  return nullptr;
}

class VehicleAgentZonesTest : public VehicleAgentTest {
 protected:
  // Sends the zone set "zones-a" of map "map" and enables it, as a fleet controller does.
  void enable(std::vector<Zone> zones) {
    // The agent gets this struct directly, not through speak as the instant actions do, so
    // version, manufacturer and serial number are filled in here.
    ZoneSetMessage message;
    message.version = "3.0.0";
    message.manufacturer = "tavrel";
    message.serialNumber = "sim-1";
    message.zoneSet.mapId = "map";
    message.zoneSet.zoneSetId = "zones-a";
    message.zoneSet.zones = std::move(zones);
    agent_->zoneSetReceived(message);
    // The set must be listed before it is enabled, because enableZoneSet fails for an id the agent
    // does not hold. ASSERT_TRUE returns from the function it stands in, so this helper has to
    // stay void.
    ASSERT_TRUE(next([](const State& x) { return findZoneSet(x, "zones-a") != nullptr; }));
    // Counting up before use makes the first id "enable-1" and the next "enable-2", so a test that
    // enables twice never repeats an action id.
    sendZoneAction("enableZoneSet", "enable-" + std::to_string(++enables_), "zones-a");
    // Looks at the set's own status instead of the action's, so an order sent after this helper
    // meets an enabled zone.
    ASSERT_TRUE(next([](const State& x) {
      const auto* set = findZoneSet(x, "zones-a");
      return set != nullptr && set->zoneSetStatus == "ENABLED";
    }));
  }

  // An empty `zone_set` leaves the zoneSetId parameter out altogether, as for clearZoneActions.
  // The caller waits for the outcome itself.
  void sendZoneAction(const std::string& type, const std::string& id, const std::string& zone_set) {
    InstantActions message = instant(type, id);
    if (!zone_set.empty()) message.actions[0].actionParameters.push_back({"zoneSetId", zone_set, false});
    agent_->instantActionsReceived(speak(message));
  }

  // Places the vehicle at (x, 0) without driving it there, which is how a test gets it inside a
  // zone that an order may not cross. The numbers travel as text: 4.5 becomes "4.500000".
  void initializePosition(const std::string& id, double x) {
    InstantActions message = instant("initializePosition", id);
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"x", std::to_string(x)}, {"y", "0"}, {"theta", "0"}, {"mapId", "map"}, {"lastNodeId", "N0"}}) {
      message.actions[0].actionParameters.push_back({key, value, false});
    }
    agent_->instantActionsReceived(speak(message));
  }

  // googletest builds a new fixture object for each test, so the count starts at 0 every time.
  int enables_ = 0;
};

// Sends the set by hand instead of through enable, so that the DISABLED status before enabling can
// be seen and the same message can be sent a second time.
TEST_F(VehicleAgentZonesTest, ZoneSetsAreKeptDisabledEnabledByInstantActionAndTheFactsheetListsTheTypes) {
  start(v3());
  ZoneSetMessage message;
  message.version = "3.0.0";
  message.manufacturer = "tavrel";
  message.serialNumber = "sim-1";
  message.zoneSet.mapId = "map";
  message.zoneSet.zoneSetId = "zones-a";
  message.zoneSet.zones = {zoneBox("wall", "BLOCKED", 4.0, 5.0)};
  agent_->zoneSetReceived(message);
  State s;
  ASSERT_TRUE(next([](const State& x) { return findZoneSet(x, "zones-a") != nullptr; }, &s));
  EXPECT_EQ(findZoneSet(s, "zones-a")->zoneSetStatus, "DISABLED") << "a new zone set waits to be enabled";

  // "zones-b" was never sent, so this shows the failing case while "zones-a" is still waiting to
  // be enabled.
  sendZoneAction("enableZoneSet", "no-such", "zones-b");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "no-such") == "FAILED"; }, &s));
  EXPECT_FALSE(findAction(s, "no-such")->resultDescription.empty()) << "the keeper's reason";
  sendZoneAction("enableZoneSet", "on", "zones-a");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "on") == "FINISHED"; }, &s));
  EXPECT_EQ(findZoneSet(s, "zones-a")->zoneSetStatus, "ENABLED");

  // The same zoneSetId again, now that the set is held: the error has to name the set it collides
  // with.
  agent_->zoneSetReceived(message);
  ASSERT_TRUE(next([](const State& x) { return findError(x, "DUPLICATE_ZONE_SET") != nullptr; }, &s));
  EXPECT_EQ(reference(*findError(s, "DUPLICATE_ZONE_SET"), "zoneSetId"), "zones-a");

  sendInstant("factsheetRequest", "fs");
  // Waits for the factsheet to be published; calling back() on an empty list would be undefined
  // behavior.
  ASSERT_TRUE(publisher_.factsheetCount(1));
  const Factsheet factsheet = publisher_.factsheets().back();
  // Compared with the vehicle's own list, so a new zone type needs no change here. The next check
  // is needed because two empty lists would be equal too.
  EXPECT_EQ(factsheet.typeSpecification.supportedZones, vehicle_.supportedZones());
  EXPECT_FALSE(vehicle_.supportedZones().empty());
  for (const char* type : {"downloadZoneSet", "enableZoneSet", "deleteZoneSet", "clearZoneActions"}) {
    const auto& actions = factsheet.protocolFeatures.agvActions;
    // The scopes are compared as a whole list, so an action that named a second scope besides
    // INSTANT would not match.
    EXPECT_TRUE(std::any_of(actions.begin(), actions.end(), [type](const AgvAction& a) {
      return a.actionType == type && a.actionScopes == std::vector<std::string>{"INSTANT"};
    })) << type;
  }
}

// downloadZoneSet reads a file:// link under the configured directory; a vehicle without one refuses.
TEST_F(VehicleAgentZonesTest, DownloadZoneSetTakesAFileUnderTheDownloadDirectory) {
  tavrel_test::TempDir dir;
  ZoneSetMessage message;
  message.timestamp = "2026-12-20T12:00:00.000Z";
  message.version = "3.0.0";
  message.manufacturer = "tavrel";
  message.serialNumber = "sim-1";
  message.zoneSet.mapId = "map";
  message.zoneSet.zoneSetId = "fetched";
  message.zoneSet.zones = {zoneBox("wall", "BLOCKED", 4.0, 5.0)};
  // Here the set has to exist as JSON text, so it goes through encodeZoneSet into a file whose
  // path is then used in the link.
  const std::string file = dir.write("fetched.json", encodeZoneSet(message));
  Options options;
  options.version = ProtocolVersion::V3_0_0;
  options.zone_download_directory = dir.path().string();
  start(options);
  InstantActions download = instant("downloadZoneSet", "down");
  download.actions[0].actionParameters = {{"zoneSetId", "fetched", false},
                                          {"zoneSetDownloadLink", "file://" + file, false}};
  agent_->instantActionsReceived(speak(download));
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "down") != "WAITING"; }, &s));
  EXPECT_EQ(statusOf(s, "down"), "FINISHED") << findAction(s, "down")->resultDescription;
  ASSERT_NE(findZoneSet(s, "fetched"), nullptr);
  // Downloading does not enable: the set starts out like one from the topic and still needs
  // enableZoneSet.
  EXPECT_EQ(findZoneSet(s, "fetched")->zoneSetStatus, "DISABLED");
}

// The options name no directory, and the exact reason is compared, so a failure for another cause,
// such as a file that is not there, does not pass.
TEST_F(VehicleAgentZonesTest, DownloadZoneSetFailsWithoutADownloadDirectory) {
  start(v3());
  InstantActions download = instant("downloadZoneSet", "down");
  download.actions[0].actionParameters = {{"zoneSetId", "fetched", false},
                                          {"zoneSetDownloadLink", "file:///tmp/fetched.json", false}};
  agent_->instantActionsReceived(speak(download));
  State s;
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "down") == "FAILED"; }, &s));
  EXPECT_EQ(findAction(s, "down")->resultDescription,
            "the vehicle has no directory to download zone sets from");
  EXPECT_TRUE(s.zoneSets.empty());
}

// The standard's NODE_UNREACHABLE names the node behind the zone; the vehicle does not move.
TEST_F(VehicleAgentZonesTest, AnOrderThroughABlockedZoneIsRefusedWithNodeUnreachable) {
  start(v3());
  // The wall covers x from 4 to 5, between N0 at 0 and N1 at 10, and is enabled before the order
  // goes out, so the order is checked against it.
  enable({zoneBox("wall", "BLOCKED", 4.0, 5.0)});
  send(order("through", 0, 0, 1, 1, 10.0));
  State s;
  ASSERT_TRUE(next([](const State& x) { return findError(x, "NODE_UNREACHABLE") != nullptr; }, &s));
  // Refers into `s.errors`, so `s` must not be refilled while `error` is in use.
  const Error& error = *findError(s, "NODE_UNREACHABLE");
  EXPECT_EQ(reference(error, "nodeId"), "N1");
  EXPECT_EQ(reference(error, "zoneId"), "wall");
  ASSERT_TRUE(s.agvPosition.has_value());
  // Exact equality is meant: even a short start towards the wall would change x.
  EXPECT_EQ(s.agvPosition->x, 0.0);
  EXPECT_FALSE(s.driving);
}

// The driver is told the map has no zones any more, by a set without zones.
TEST_F(VehicleAgentZonesTest, ADeletedZoneSetNoLongerHoldsTheVehicle) {
  // Wall and order are the same as in the refused case, so the deletion is the only thing that can
  // make the outcome differ.
  start(v3());
  enable({zoneBox("wall", "BLOCKED", 4.0, 5.0)});
  sendZoneAction("deleteZoneSet", "delete", "zones-a");
  // Both conditions must hold in one state before the order is sent; otherwise the order could
  // still be judged against the wall.
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "delete") == "FINISHED" && x.zoneSets.empty(); }));
  send(order("through", 0, 0, 1, 1, 10.0));
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && !x.driving; }, &s));
  EXPECT_EQ(findError(s, "NODE_UNREACHABLE"), nullptr);
}

TEST_F(VehicleAgentZonesTest, PushedIntoABlockedZoneTheVehicleReportsTheViolationUntilPutOutside) {
  start(v3());
  enable({zoneBox("wall", "BLOCKED", 4.0, 5.0)});
  // 4.5 lies in the middle of the wall's 4 to 5; the later 8.0 is 3 m beyond its far side.
  initializePosition("in", 4.5);
  State s;
  ASSERT_TRUE(next([](const State& x) { return findError(x, "BLOCKED_ZONE_VIOLATION") != nullptr; }, &s));
  EXPECT_EQ(findError(s, "BLOCKED_ZONE_VIOLATION")->errorLevel, "CRITICAL");
  EXPECT_EQ(reference(*findError(s, "BLOCKED_ZONE_VIOLATION"), "zoneId"), "wall");
  initializePosition("out", 8.0);
  // One state must show both the finished action and no violation, so a state from before the move
  // cannot pass.
  ASSERT_TRUE(next([](const State& x) {
    return statusOf(x, "out") == "FINISHED" && findError(x, "BLOCKED_ZONE_VIOLATION") == nullptr;
  }));
}

// The limit holds while the outline is in the zone: the center between 3 and 17 is well inside.
TEST_F(VehicleAgentZonesTest, ASpeedLimitZoneCapsTheReportedVelocity) {
  start(v3());
  Zone slow = zoneBox("slow", "SPEED_LIMIT", 2.0, 18.0);
  slow.maximumSpeed = 0.5;
  enable({slow});
  send(order("slowly", 0, 0, 1, 1, 20.0));
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && !x.driving; }));
  // Goes through the published states after the drive, because the limit must hold in each one and
  // not just in one that next finds. The optional fields are tested before they are read, the 1e-9
  // allows for rounding, and `inside` keeps the loop from passing without having checked anything.
  int inside = 0;
  for (const State& x : publisher_.states()) {
    if (!x.driving || !x.agvPosition || !x.velocity || x.agvPosition->x < 3.0 || x.agvPosition->x > 17.0)
      continue;
    ++inside;
    EXPECT_LE(x.velocity->vx, 0.5 + 1e-9) << "at x = " << x.agvPosition->x;
  }
  EXPECT_GT(inside, 0) << "no state while the vehicle drove inside the zone";
}

// The vehicle's own beep runs in zones, as its factsheet says (actionScopes ZONE); the standard gives
// startCharging no zone scope, so the vehicle does not run it there.
TEST_F(VehicleAgentZonesTest, AnActionZonesActionsAreReportedInZoneActionStatesUntilCleared) {
  Options options = v3();
  options.more_action_durations = ", beep: 0.5";
  start(options);
  Zone bell = zoneBox("bell", "ACTION", 4.0, 6.0);
  // Two entry actions and one exit action make the three states awaited below.
  bell.entryActions = {zoneAction("beep"), zoneAction("startCharging")};
  bell.exitActions = {zoneAction("beep")};
  enable({bell});
  send(order("ring", 0, 0, 1, 1, 10.0));
  State s;
  // The size is part of the condition because all_of is true for an empty list, and because both
  // entry actions may have ended before the exit beep is listed.
  const auto ended = [](const State& x) {
    return x.zoneActionStates && x.zoneActionStates->size() == 3 &&
           std::all_of(x.zoneActionStates->begin(), x.zoneActionStates->end(), [](const ActionState& a) {
             return a.actionStatus == "FINISHED" || a.actionStatus == "FAILED";
           });
  };
  ASSERT_TRUE(next([&](const State& x) { return x.lastNodeId == "N1" && ended(x); }, &s));
  std::vector<std::string> ran;
  for (const auto& a : *s.zoneActionStates) ran.push_back(a.actionType + " " + a.actionStatus);
  // This is the order of the state's list, not of entryActions: the refused startCharging stands
  // ahead of the beep that was given before it.
  EXPECT_EQ(ran, (std::vector<std::string>{"startCharging FAILED", "beep FINISHED", "beep FINISHED"}));
  EXPECT_TRUE(s.actionStates.empty()) << "zone actions are none of the order's";
  sendZoneAction("clearZoneActions", "clear", "");
  // The list must be present and empty; a state that leaves zoneActionStates out does not count as
  // cleared.
  ASSERT_TRUE(next([](const State& x) {
    return statusOf(x, "clear") == "FINISHED" && x.zoneActionStates && x.zoneActionStates->empty();
  }));
}

// The vehicle waits at the boundary with its request REQUESTED, drives in once it is GRANTED on
// `responses`, and withdraws the request after it has left.
TEST_F(VehicleAgentZonesTest, AReleaseZoneIsEnteredOnceTheRequestIsGrantedOverResponses) {
  start(v3());
  Zone door = zoneBox("door", "RELEASE", 4.0, 6.0);
  door.releaseLossBehavior = "STOP";
  enable({door});
  send(order("pass", 0, 0, 1, 1, 10.0));
  State s;
  // x > 0 rules out the states before the vehicle set off, in which it is not driving either; what
  // remains is the stop on the way to the zone.
  ASSERT_TRUE(next(
      [](const State& x) {
        return x.zoneRequests.size() == 1 && x.zoneRequests[0].requestStatus == "REQUESTED" && !x.driving &&
               x.agvPosition && x.agvPosition->x > 0.0;
      },
      &s));
  // A copy, since `s` is refilled further down, while the request's id is needed for the response.
  const ZoneRequest request = s.zoneRequests[0];
  EXPECT_EQ(request.requestType, "ACCESS");
  EXPECT_EQ(request.zoneId, "door");
  EXPECT_EQ(request.zoneSetId, "zones-a");
  EXPECT_LT(s.agvPosition->x, 4.0) << "it waits outside";
  EXPECT_EQ(s.lastNodeId, "N0");

  Responses responses;
  responses.version = "3.0.0";
  responses.manufacturer = "tavrel";
  responses.serialNumber = "sim-1";
  // The answer is tied to the request by the requestId the vehicle reported, so it can only be
  // built after that state has been seen.
  responses.responses = {{request.requestId, "GRANTED", ""}};
  agent_->responsesReceived(responses);
  // The granted request is seen only while it is still listed, so this wait comes before the one
  // for N1. The zone ends at 6 and N1 is at 10, which leaves room for the withdrawal before
  // arrival.
  ASSERT_TRUE(next([](const State& x) {
    return x.zoneRequests.size() == 1 && x.zoneRequests[0].requestStatus == "GRANTED";
  }));
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && !x.driving; }, &s));
  EXPECT_TRUE(s.zoneRequests.empty()) << "withdrawn once the vehicle has left the zone";
  EXPECT_EQ(findError(s, "NODE_UNREACHABLE"), nullptr);
}

// An edge whose corridor needs a release: the state lists the edgeRequest as the vehicle sets off onto the
// edge, which it drives on its trajectory while the request is unanswered (VDA 5050 3.0.0 §6.6.10), the
// grant on `responses` lets it use the corridor, and the request is gone once the edge's end node is reached.
TEST_F(VehicleAgentZonesTest, ACorridorThatNeedsAReleaseIsRequestedAndUsedOnceGranted) {
  start(v3());
  Order o = order("aside", 0, 0, 1, 1, 20.0);
  // The corridor and its releaseRequired each have a separate flag that says they are present, so
  // both flags are set along with the values.
  o.edges[0].hasCorridor = true;
  o.edges[0].corridor.leftWidth = 1.0;
  o.edges[0].corridor.rightWidth = 1.0;
  o.edges[0].corridor.releaseRequired = true;
  o.edges[0].corridor.hasReleaseRequired = true;
  send(o);
  State s;
  // Request and driving are required in the same state: unlike at a release zone, the vehicle does
  // not stand still for the answer.
  ASSERT_TRUE(next([](const State& x) { return x.edgeRequests.size() == 1 && x.driving; }, &s))
      << "it drives on its trajectory while the request is unanswered";
  const EdgeRequest request = s.edgeRequests[0];
  EXPECT_EQ(request.requestType, "CORRIDOR");
  EXPECT_EQ(request.edgeId, o.edges[0].edgeId);
  EXPECT_EQ(request.sequenceId, o.edges[0].sequenceId);
  EXPECT_EQ(request.requestStatus, "REQUESTED");
  // A corridor request belongs in edgeRequests alone and must not show up among the zone requests
  // as well.
  EXPECT_TRUE(s.zoneRequests.empty());

  Responses responses;
  responses.version = "3.0.0";
  responses.manufacturer = "tavrel";
  responses.serialNumber = "sim-1";
  responses.responses = {{request.requestId, "GRANTED", ""}};
  agent_->responsesReceived(responses);
  // The request goes away at N1, so the grant has to be seen during the drive; the 20 m edge gives
  // the response time to arrive.
  ASSERT_TRUE(next([](const State& x) {
    return x.edgeRequests.size() == 1 && x.edgeRequests[0].requestStatus == "GRANTED";
  }));
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N1" && !x.driving; }, &s));
  EXPECT_TRUE(s.edgeRequests.empty()) << "withdrawn at the edge's end node";
  EXPECT_TRUE(s.errors.empty());
}

}  // namespace
}  // namespace tavrel::vda5050
