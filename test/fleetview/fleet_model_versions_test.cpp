// The fleet view names a vehicle and a fleet controller on topics of different major versions, which never
// hear each other: in the vehicle's summary (versionProblem, shown on the page) and once in the log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "tavrel/fleetview/fleet_model.h"

namespace {

using nlohmann::json;
using tavrel::fleetview::FleetModel;

const FleetModel::WallClock::time_point kNoon =
    FleetModel::WallClock::time_point(std::chrono::hours(24 * 20000 + 12));

// One message of acme/r1: the topic's level, its name, and the version its header states.
struct Sent {
  const char* level;
  const char* topic;
  const char* version;
};

std::string payload(const Sent& sent) {
  json message = {{"headerId", 1},
                  {"timestamp", "2026-12-20T12:00:00.000Z"},
                  {"version", sent.version},
                  {"manufacturer", "acme"},
                  {"serialNumber", "r1"}};
  const std::string topic = sent.topic;
  if (topic == "state") {
    message.update({{"orderId", ""}, {"lastNodeId", ""}, {"driving", false}, {"errors", json::array()}});
  } else if (topic == "order") {
    message.update(
        {{"orderId", "o1"}, {"orderUpdateId", 0}, {"nodes", json::array()}, {"edges", json::array()}});
  } else if (topic == "zoneSet") {
    message["zoneSet"] = {{"zoneSetId", "z"}, {"mapId", "m"}, {"zones", json::array()}};
  } else if (topic == "connection") {
    message["connectionState"] = "OFFLINE";
  }
  return message.dump();
}

const std::string kTwoOneOrderedInThree =
    "the vehicle acme/r1 publishes VDA 5050 2.1.0 on uagv/v2/…; a fleet controller sends it 3.0.0 on "
    "uagv/v3/…";

TEST(FleetModelVersions, AVehicleAndItsControllerOnDifferentMajorVersionsAreNamed) {
  const struct {
    const char* what;
    std::vector<Sent> sent;
    std::string problem;              // shown at the end; empty: none
    std::vector<std::string> logged;  // once each, when it first shows
  } cases[] = {
      {"a 2.1.0 vehicle, a 3.0.0 controller",
       {{"v2", "state", "2.1.0"},
        {"v3", "order", "3.0.0"},
        {"v2", "state", "2.1.0"},
        {"v3", "order", "3.0.0"}},
       kTwoOneOrderedInThree,
       {kTwoOneOrderedInThree}},
      {"the order first",
       {{"v3", "order", "3.0.0"}, {"v2", "visualization", "2.1.0"}},
       kTwoOneOrderedInThree,
       {kTwoOneOrderedInThree}},
      {"a 3.0.0 vehicle, a 2.0.0 controller",
       {{"v3", "state", "3.0.0"}, {"v2", "order", "2.0.0"}},
       "the vehicle acme/r1 publishes VDA 5050 3.0.0 on uagv/v3/…; a fleet controller sends it 2.0.0 on "
       "uagv/v2/…",
       {"the vehicle acme/r1 publishes VDA 5050 3.0.0 on uagv/v3/…; a fleet controller sends it 2.0.0 on "
        "uagv/v2/…"}},
      {"a 3.0.0 zone set to a 2.1.0 vehicle",
       {{"v2", "state", "2.1.0"}, {"v3", "zoneSet", "3.0.0"}},
       kTwoOneOrderedInThree,
       {kTwoOneOrderedInThree}},
      {"both on v2, minor versions apart", {{"v2", "state", "2.1.0"}, {"v2", "order", "2.0.0"}}, "", {}},
      // A retained connection of the vehicle's start at another version says nothing of where it is now.
      {"a retained connection of an earlier start",
       {{"v3", "connection", "3.0.0"}, {"v2", "state", "2.1.0"}, {"v2", "order", "2.1.0"}},
       "",
       {}},
      {"the controller moved to the vehicle's version",
       {{"v2", "state", "2.1.0"}, {"v3", "order", "3.0.0"}, {"v2", "order", "2.1.0"}},
       "",
       {kTwoOneOrderedInThree}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tavrel_test::LogCapture log;
    FleetModel model("uagv");
    for (const Sent& sent : c.sent) {
      model.receive(std::string("uagv/") + sent.level + "/acme/r1/" + sent.topic, payload(sent), kNoon);
    }
    const json vehicle = json::parse(*model.vehicleJson("acme/r1"));
    EXPECT_EQ(vehicle["versionProblem"], c.problem.empty() ? json(nullptr) : json(c.problem));
    EXPECT_TRUE(vehicle["decodeProblem"].is_null()) << vehicle["decodeProblem"];
    std::vector<std::string> logged;
    for (const std::string& line : c.logged) logged.push_back("FleetView: " + line);
    EXPECT_EQ(log.texts(robot::LogLevel::WARNING), logged);
  }
}

}  // namespace
