// Releases through the vehicle agent at VDA 5050 3.0.0 as its Figures 16 and 22 draw them (fixture:
// vehicle_agent_fixture.h): a release lost inside a RELEASE zone shows as REVOKED or EXPIRED under every
// releaseLossBehavior, EVACUATE leaves the zone although the order's base ends inside, clearing the order
// removes every request (§6.6.7), and a corridor request does not keep the vehicle standing while it is
// unanswered (§6.6.10). Every message the agent sends is validated against the 3.0.0 schemas.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/vehicle_agent.h"
#include "vehicle_agent_fixture.h"

namespace tavrel::vda5050 {
namespace {

using namespace agent_test;

// A zone over x in [x0, x1], y in [-2, 2]: across the orders' line y = 0.
Zone box(const std::string& id, const std::string& type, double x0, double x1) {
  Zone zone;
  zone.zoneId = id;
  zone.zoneType = type;
  zone.vertices = {{x0, -2.0}, {x1, -2.0}, {x1, 2.0}, {x0, 2.0}};
  return zone;
}

std::string requestStatus(const State& state) {
  return state.zoneRequests.size() == 1 ? state.zoneRequests[0].requestStatus : "(none)";
}

class VehicleAgentReleasesTest : public VehicleAgentTest {
 protected:
  void answer(const std::string& request_id, const std::string& grant, const std::string& lease = "") {
    Responses responses;
    responses.version = "3.0.0";
    responses.manufacturer = "tavrel";
    responses.serialNumber = "sim-1";
    responses.responses = {{request_id, grant, lease}};
    agent_->responsesReceived(responses);
  }
};

// The order's base ends at N1 (x = 10) inside the RELEASE zone "door" over x 4..12, its horizon beyond; the
// vehicle waits at the boundary (its front at x = 4, the center at 3.5) until granted, drives in and stands
// at N1. Then the release is revoked or its lease expires.
struct LossCase {
  const char* behavior;
  bool revoke;  // else the lease expires
  const char* status;
  const char* level;
  bool leaves;                  // EVACUATE: back out to where it entered
  const char* clearing_action;  // that clears the order afterwards
};

void PrintTo(const LossCase& c, std::ostream* out) {
  *out << c.behavior << (c.revoke ? ", revoked" : ", expired");
}

class ReleaseLossTest : public VehicleAgentReleasesTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(ReleaseLossTest, TheStatusShowsTheLossTheBehaviourActsAndClearingTheOrderRemovesTheRequest) {
  const LossCase& c = GetParam();
  start(v3());
  Zone door = box("door", "RELEASE", 4.0, 12.0);
  door.releaseLossBehavior = c.behavior;
  shareAndEnable({door});
  send(order("inside", 0, 0, 2, 1, 10.0));
  State s;
  ASSERT_TRUE(next([](const State& x) { return requestStatus(x) == "REQUESTED" && !x.driving; }, &s));
  const std::string id = s.zoneRequests[0].requestId;
  answer(id, "GRANTED",
         c.revoke ? "" : formatTimestamp(std::chrono::system_clock::now() + std::chrono::seconds(1)));
  ASSERT_TRUE(next(
      [](const State& x) { return x.lastNodeId == "N1" && !x.driving && requestStatus(x) == "GRANTED"; }));
  if (c.revoke) answer(id, "REVOKED");

  ASSERT_TRUE(next(
      [&c](const State& x) {
        return requestStatus(x) == c.status && findError(x, "RELEASE_LOST") != nullptr;
      },
      &s))
      << "the request shows the loss while the vehicle is inside";
  EXPECT_EQ(findError(s, "RELEASE_LOST")->errorLevel, c.level);
  EXPECT_EQ(reference(*findError(s, "RELEASE_LOST"), "zoneId"), "door");
  if (c.leaves) {
    ASSERT_TRUE(next([](const State& x) { return x.zoneRequests.empty() && !x.driving; }, &s));
    ASSERT_TRUE(s.agvPosition.has_value());
    EXPECT_NEAR(s.agvPosition->x, 3.5, 1e-6) << "out where its outline entered";
    EXPECT_EQ(findError(s, "RELEASE_LOST"), nullptr);
    EXPECT_EQ(s.lastNodeId, "N1");
  } else {
    sendInstant("stateRequest", "probe");
    ASSERT_TRUE(next([](const State& x) { return statusOf(x, "probe") == "FINISHED"; }, &s));
    EXPECT_EQ(requestStatus(s), c.status) << "kept while the vehicle is inside";
    EXPECT_NEAR(s.agvPosition->x, 10.0, 1e-6);
  }

  sendInstant(c.clearing_action, "clear");
  ASSERT_TRUE(next([](const State& x) { return statusOf(x, "clear") == "FINISHED"; }, &s));
  EXPECT_TRUE(s.zoneRequests.empty()) << "clearing the order removes every request";
  EXPECT_EQ(findError(s, "RELEASE_LOST"), nullptr);
  EXPECT_TRUE(s.nodeStates.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Behaviors, ReleaseLossTest,
    ::testing::Values(LossCase{"STOP", true, "REVOKED", "CRITICAL", false, "cancelOrder"},
                      LossCase{"STOP", false, "EXPIRED", "CRITICAL", false, "startHibernation"},
                      LossCase{"CONTINUE", true, "REVOKED", "WARNING", false, "startHibernation"},
                      LossCase{"CONTINUE", false, "EXPIRED", "WARNING", false, "cancelOrder"},
                      LossCase{"EVACUATE", true, "REVOKED", "WARNING", true, "cancelOrder"},
                      LossCase{"EVACUATE", false, "EXPIRED", "WARNING", true, "cancelOrder"}),
    [](const auto& info) {
      return std::string(info.param.behavior) + (info.param.revoke ? "_revoked" : "_expired");
    });

// The vehicle may not leave the edge's trajectory before the grant, but it may drive along it (VDA 5050
// 3.0.0 §6.6.10): a request never answered keeps it standing nowhere, and goes at the edge's end node.
TEST_F(VehicleAgentReleasesTest, AnUnansweredCorridorRequestLetsTheVehicleDriveItsTrajectoryAtOnce) {
  start(v3());
  Order o = order("aside", 0, 0, 2, 2, 10.0);
  for (auto& e : o.edges) {
    e.hasCorridor = true;
    e.corridor.leftWidth = 1.0;
    e.corridor.rightWidth = 1.0;
    e.corridor.releaseRequired = true;
    e.corridor.hasReleaseRequired = true;
  }
  const auto sent = std::chrono::steady_clock::now();
  send(o);
  ASSERT_TRUE(next([](const State& x) {
    return x.driving && x.edgeRequests.size() == 1 && x.edgeRequests[0].requestStatus == "REQUESTED";
  })) << "it drives while the request is unanswered";
  State s;
  ASSERT_TRUE(next([](const State& x) { return x.lastNodeId == "N2" && idle(x); }, &s));
  EXPECT_TRUE(s.edgeRequests.empty()) << "withdrawn at the end node";
  // 20 m take 0.4 s at the fixture's time scale; the answer timeout (10 s) is nothing it waits for.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tavrel::vda5050
