/*
 * Drives a FleetModel by hand, without a broker: a test passes a topic, a payload and a receive
 * time to receive(), then reads the result back as JSON. The small builders at the top make topics
 * and a complete 2.1 state, so that a test spells out only the fields it is about. The model
 * collects what arrives for a vehicle under the key "manufacturer/serialNumber", and the tests
 * check the merged summary, the derived status, the order graph, the limits and the change stream.
 * Order of calls matters, since a later message builds on what the earlier ones left in the same
 * model.
 */
#include "tavrel/fleetview/fleet_model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

using nlohmann::json;
using tavrel::fleetview::FleetModel;
using tavrel::fleetview::FleetModelLimits;
using tavrel::fleetview::parseTopic;
using tavrel::fleetview::VehicleTopic;

// 20000 whole days after the clock's epoch plus 12 hours, which is 2024-10-04 at 12:00 UTC. Being
// fixed, it lets a test compare the printed time as an exact string.
const FleetModel::WallClock::time_point kNoon =
    FleetModel::WallClock::time_point(std::chrono::hours(24 * 20000 + 12));

// topic("v2", "r1", "state") gives "uagv/v2/acme/r1/state". The first part must equal the name the
// tests pass to FleetModel, or the message is not taken as a vehicle's; the fixed manufacturer is
// why the keys below read "acme/...".
std::string topic(const std::string& major, const std::string& serial, const std::string& name) {
  return "uagv/" + major + "/acme/" + serial + "/" + name;
}

// A 2.1 state of acme/<serial>; `extra` replaces or adds top-level fields.
std::string state21(const std::string& serial, const json& extra = json::object()) {
  // The timestamp here is deliberately unlike kNoon, so a test can tell the time of receipt from
  // the time the message claims. With no order, no errors, no emergency stop and driving false,
  // the unchanged state reads as "idle".
  json state = {{"headerId", 7},
                {"timestamp", "2026-12-20T12:00:00.000Z"},
                {"version", "2.1.0"},
                {"manufacturer", "acme"},
                {"serialNumber", serial},
                {"orderId", ""},
                {"orderUpdateId", 0},
                {"lastNodeId", ""},
                {"lastNodeSequenceId", 0},
                {"nodeStates", json::array()},
                {"edgeStates", json::array()},
                {"driving", false},
                {"operatingMode", "AUTOMATIC"},
                {"agvPosition",
                 {{"x", 1.5}, {"y", -2.0}, {"theta", 0.5}, {"mapId", "hall"}, {"positionInitialized", true}}},
                {"batteryState", {{"batteryCharge", 80.0}, {"charging", false}}},
                {"safetyState", {{"eStop", "NONE"}, {"fieldViolation", false}}},
                {"errors", json::array()},
                {"actionStates", json::array()}};
  // A field is replaced whole, not merged: an extra batteryState holding only batteryCharge also
  // removes the default "charging".
  for (const auto& [key, value] : extra.items()) state[key] = value;
  return state.dump();
}

json vehicles(const FleetModel& model) { return json::parse(model.vehiclesJson()); }

// For tests with exactly one vehicle. A gtest ASSERT cannot be used in a function that returns a
// value, so a wrong count is only recorded here, and the empty object keeps all[0] from being read
// in an empty array.
json only(const FleetModel& model) {
  const json all = vehicles(model);
  EXPECT_EQ(all.size(), 1u);
  return all.empty() ? json::object() : all[0];
}

TEST(FleetModelTest, AVehicleAppearsWithTheFieldsOfItsStateAndUpdates) {
  FleetModel model("uagv");
  // receive() returns the key of the vehicle the message belonged to; the same key is what
  // vehicleJson() and changesJson() take.
  EXPECT_EQ(model.receive(topic("v2", "r1", "state"), state21("r1"), kNoon),
            std::optional<std::string>("acme/r1"));
  json vehicle = only(model);
  EXPECT_EQ(vehicle["manufacturer"], "acme");
  EXPECT_EQ(vehicle["serialNumber"], "r1");
  EXPECT_EQ(vehicle["version"], "2.1.0");
  EXPECT_EQ(vehicle["position"], json({{"x", 1.5}, {"y", -2.0}, {"theta", 0.5}, {"mapId", "hall"}}));
  EXPECT_EQ(vehicle["batteryCharge"], 80.0);
  EXPECT_EQ(vehicle["operatingMode"], "AUTOMATIC");
  // The receive time passed in, not the 2026 timestamp inside the payload.
  EXPECT_EQ(vehicle["lastStateTime"], "2024-10-04T12:00:00.000Z");
  EXPECT_EQ(vehicle["status"], "idle");
  // No connection message has come yet, so the field is null, and that alone does not make the
  // vehicle offline.
  EXPECT_TRUE(vehicle["connectionState"].is_null());

  model.receive(topic("v2", "r1", "state"), state21("r1", {{"driving", true}, {"orderId", "o1"}}), kNoon);
  // This payload names no manufacturer or serial number, so the topic alone assigns it to r1. It
  // moves the position from (1.5, -2.0) to (4.0, 5.0) and must leave the status and order of the
  // last state as they were.
  model.receive(
      topic("v2", "r1", "visualization"),
      R"({"headerId":1,"agvPosition":{"x":4.0,"y":5.0,"theta":1.0,"mapId":"hall","positionInitialized":true}})",
      kNoon);
  vehicle = only(model);
  EXPECT_EQ(vehicle["status"], "driving");
  EXPECT_EQ(vehicle["orderId"], "o1");
  EXPECT_EQ(vehicle["position"]["x"], 4.0);
  EXPECT_EQ(vehicle["position"]["y"], 5.0);
}

TEST(FleetModelTest, ConnectionMessagesOfEitherVersionTurnTheVehicleOffline) {
  struct Case {
    const char* major;
    const char* connection_state;
    const char* status;
  };
  // The two protocol versions spell the broken connection differently, with and without an
  // underscore. Both must lead to "offline", while connectionState keeps the spelling that was
  // received.
  const Case cases[] = {{"v2", "ONLINE", "idle"},
                        {"v2", "OFFLINE", "offline"},
                        {"v2", "CONNECTIONBROKEN", "offline"},
                        {"v3", "CONNECTION_BROKEN", "offline"},
                        {"v3", "HIBERNATING", "offline"}};
  for (const Case& c : cases) {
    FleetModel model("uagv");
    // The state comes first so that there is an "idle" status to fall back on: ONLINE must leave
    // it visible, and the other connection states must override it.
    model.receive(topic(c.major, "r1", "state"), state21("r1"), kNoon);
    model.receive(topic(c.major, "r1", "connection"),
                  json({{"headerId", 1}, {"connectionState", c.connection_state}}).dump(), kNoon);
    const json vehicle = only(model);
    EXPECT_EQ(vehicle["connectionState"], c.connection_state);
    EXPECT_EQ(vehicle["status"], c.status) << c.connection_state;
  }
}

// Checks the precedence of the status: emergency stop, then errors, then paused, then driving,
// then idle. The error level is reported separately and does not depend on which status won.
TEST(FleetModelTest, StatusFollowsEmergencyStopErrorsPauseAndDriving) {
  struct Case {
    json extra;
    const char* status;
    json error_level;
  };
  const json warning = {
      {"errorType", "lowBattery"}, {"errorLevel", "WARNING"}, {"errorDescription", "at 9 %"}};
  const json fatal = {{"errorType", "driveFault"}, {"errorLevel", "FATAL"}};
  // Most rows set two competing facts to show which one wins; for example an emergency stop with a
  // FATAL error reads "emergency" but still reports level FATAL. With a warning listed before a
  // fatal error, the worse level is reported. A level that is neither known word is reported as
  // WARNING, so its raw text, here with a quote and an equals sign, never reaches the summary. A
  // field violation alone leaves the vehicle "idle".
  const Case cases[] = {
      {{{"safetyState", {{"eStop", "MANUAL"}, {"fieldViolation", false}}}, {"errors", {fatal}}},
       "emergency",
       "FATAL"},
      {{{"errors", {warning}}, {"driving", true}}, "error", "WARNING"},
      {{{"errors", {warning, fatal}}}, "error", "FATAL"},
      {{{"errors", {{{"errorType", "x"}, {"errorLevel", "class=\"selected"}}}}}, "error", "WARNING"},
      {{{"paused", true}, {"driving", true}}, "paused", nullptr},
      {{{"driving", true}}, "driving", nullptr},
      {{{"safetyState", {{"eStop", "NONE"}, {"fieldViolation", true}}}}, "idle", nullptr},
  };
  for (const Case& c : cases) {
    FleetModel model("uagv");
    model.receive(topic("v2", "r1", "state"), state21("r1", c.extra), kNoon);
    const json vehicle = only(model);
    EXPECT_EQ(vehicle["status"], c.status) << c.extra.dump();
    EXPECT_EQ(vehicle["errorLevel"], c.error_level) << c.extra.dump();
  }
}

TEST(FleetModelTest, TheSameFactsReadAlikeFromEachVersionsNames) {
  // Many fields of a full state are absent here, among them orderId, errors and
  // positionInitialized. The null decodeProblem expected below shows that a missing field is not
  // counted as a problem, unlike one of the wrong type.
  const std::string v20 = json({{"version", "2.0.0"},
                                {"manufacturer", "acme"},
                                {"serialNumber", "r1"},
                                {"agvPosition", {{"x", 3.0}, {"y", 4.0}, {"theta", 1.0}, {"mapId", "m"}}},
                                {"batteryState", {{"batteryCharge", 55}}},
                                {"safetyState", {{"eStop", "AUTOACK"}}},
                                {"actionStates",
                                 {{{"actionId", "a1"},
                                   {"actionType", "pick"},
                                   {"actionStatus", "FINISHED"},
                                   {"resultDescription", "done"}}}}})
                              .dump();
  // Holds the same facts as v20 under other names: mobileRobotPosition, stateOfCharge,
  // activeEmergencyStop and actionResult. The trajectory is of degree 1 with two control points,
  // which needs 2 + 1 + 1 = 4 knots, so it is the straight line from (3, 4) to (6, 4).
  const std::string v30 =
      json({{"version", "3.0.0"},
            {"manufacturer", "acme"},
            {"serialNumber", "r1"},
            {"mobileRobotPosition",
             {{"x", 3.0}, {"y", 4.0}, {"theta", 1.0}, {"mapId", "m"}, {"localized", true}}},
            {"powerSupply", {{"stateOfCharge", 55}, {"charging", false}}},
            {"safetyState", {{"activeEmergencyStop", "AUTOACK"}, {"fieldViolation", false}}},
            {"actionStates",
             {{{"actionId", "a1"},
               {"actionType", "pick"},
               {"actionStatus", "FINISHED"},
               {"actionResult", "done"}}}},
            {"instantActionStates",
             {{{"actionId", "i1"}, {"actionType", "startPause"}, {"actionStatus", "RUNNING"}}}},
            {"plannedPath",
             {{"trajectory",
               {{"degree", 1},
                {"knotVector", {0, 0, 1, 1}},
                {"controlPoints", {{{"x", 3.0}, {"y", 4.0}}, {{"x", 6.0}, {"y", 4.0}}}}}}}},
            {"intermediatePath",
             {{"polyline", {{{"x", 3.5}, {"y", 4.0}, {"eta", "2026-12-20T12:00:01.000Z"}}}}}}})
          .dump();
  // The payload member is a reference, so the strings must outlive the loop; v20 and v30 are
  // locals of the whole test. The topic carries only the major version, hence "v2" for a 2.0.0
  // message.
  const struct {
    const char* major;
    const std::string& payload;
  } cases[] = {{"v2", v20}, {"v3", v30}};
  for (const auto& c : cases) {
    FleetModel model("uagv");
    model.receive(topic(c.major, "r1", "state"), c.payload, kNoon);
    const json vehicle = only(model);
    EXPECT_EQ(vehicle["position"], json({{"x", 3.0}, {"y", 4.0}, {"theta", 1.0}, {"mapId", "m"}})) << c.major;
    EXPECT_EQ(vehicle["batteryCharge"], 55) << c.major;
    EXPECT_EQ(vehicle["status"], "emergency") << c.major;
    // An exact comparison: for v3 it also proves that the instant action i1 is not mixed into the
    // order's actions. The 2.0 resultDescription comes out as actionResult.
    EXPECT_EQ(vehicle["actionStates"], json({{{"actionId", "a1"},
                                              {"actionType", "pick"},
                                              {"actionStatus", "FINISHED"},
                                              {"actionResult", "done"}}}))
        << c.major;
    EXPECT_TRUE(vehicle["decodeProblem"].is_null()) << vehicle["decodeProblem"];
  }
  FleetModel model("uagv");
  model.receive(topic("v3", "r1", "state"), v30, kNoon);
  const json vehicle = only(model);
  EXPECT_EQ(vehicle["version"], "3.0.0");
  EXPECT_EQ(vehicle["instantActionStates"][0]["actionId"], "i1");
  // For a degree 1 curve the path is just its control points. In the intermediate path below, the
  // eta of the point is dropped and only x and y remain.
  EXPECT_EQ(vehicle["plannedPath"], json({{{"x", 3.0}, {"y", 4.0}}, {{"x", 6.0}, {"y", 4.0}}}));
  EXPECT_EQ(vehicle["intermediatePath"], json({{{"x", 3.5}, {"y", 4.0}}}));
}

TEST(FleetModelTest, GarbageIsRecordedAsTheVehiclesDecodeProblemAndNothingElseChanges) {
  struct Case {
    const char* name;
    std::string payload;
    std::string problem;
  };
  // Each payload reaches a different check. The 5000 spaces plus "{}" are valid JSON, so only the
  // size, 5002 against 4096, refuses them. The 1500 opening and 1500 closing brackets make 3000
  // bytes, under that limit, so the nesting depth is what refuses them. The state of r2 is well
  // formed but came on the topic of r1, and must neither change r1 nor create r2.
  const Case cases[] = {
      {"state", "{\"orderId\": ",
       "state: not JSON: The JSON document has an improper structure: missing or superfluous commas, "
       "braces, missing keys, etc."},
      {"state", "[1, 2]", "state: not a JSON object"},
      {"state", std::string(5000, ' ') + "{}",
       "state: a message of 5002 bytes is larger than the limit of 4096 bytes"},
      {"state", state21("r2"), "state: serialNumber \"r2\" is not that of its topic"},
      {"visualization", R"({"agvPosition": [1, 2]})", "visualization: agvPosition is not an object"},
      {"connection", R"({"connectionState": 5})", "connection: connectionState is not a string"},
      {"state", std::string(1500, '[') + std::string(1500, ']'),
       "state: not JSON: The JSON document was too deep (too many nested objects and arrays)"},
  };
  FleetModelLimits limits;
  limits.max_message_bytes = 4096;
  for (const Case& c : cases) {
    tavrel_test::LogCapture log;
    FleetModel model("uagv", limits);
    // A good state first, so there is something the garbage could damage; the snapshot after it
    // has a null decodeProblem.
    model.receive(topic("v2", "r1", "state"), state21("r1"), kNoon);
    const json before = only(model);
    // The key is returned for garbage too, because the vehicle's decodeProblem is now part of what
    // is shown.
    EXPECT_EQ(model.receive(topic("v2", "r1", c.name), c.payload, kNoon),
              std::optional<std::string>("acme/r1"));
    model.receive(topic("v2", "r1", c.name), c.payload, kNoon);
    json after = only(model);
    EXPECT_EQ(after["decodeProblem"], c.problem);
    // Cleared so that the comparison covers the rest of the summary, which must equal the
    // snapshot.
    after["decodeProblem"] = nullptr;
    EXPECT_EQ(after, before) << c.problem;
    // Logged when it first shows, not for every repeat.
    EXPECT_EQ(log.texts(robot::LogLevel::WARNING),
              std::vector<std::string>{std::string("FleetView: acme/r1 ") + c.problem});
  }
}

// Unlike garbage, a state that is a proper object is taken even when some fields are unusable. Two
// fields are wrong here, but decodeProblem names just one, driving; both read as null, and the
// position is kept.
TEST(FleetModelTest, FieldsOfTheWrongTypeAreLeftOutAndTheRestIsShown) {
  FleetModel model("uagv");
  model.receive(topic("v2", "r1", "state"),
                state21("r1", {{"driving", "yes"}, {"batteryState", {{"batteryCharge", "full"}}}}), kNoon);
  const json vehicle = only(model);
  EXPECT_EQ(vehicle["decodeProblem"], "state: driving is not a boolean");
  EXPECT_TRUE(vehicle["driving"].is_null());
  EXPECT_TRUE(vehicle["batteryCharge"].is_null());
  EXPECT_EQ(vehicle["position"]["mapId"], "hall");
}

TEST(FleetModelTest, TheOrderGraphMarksTraversedPartsAndTakesUpdates) {
  // Sequence numbers run through nodes and edges together: nodes take the even ones, edges the odd
  // ones between them, so n0, e1, n1, e2, n2 are 0 to 4.
  auto node = [](const char* id, int sequence, bool released, double x, json actions = json::array()) {
    return json({{"nodeId", id},
                 {"sequenceId", sequence},
                 {"released", released},
                 {"nodePosition", {{"x", x}, {"y", 0.0}, {"mapId", "hall"}}},
                 {"actions", actions}});
  };
  auto edge = [](const char* id, int sequence, bool released) {
    return json(
        {{"edgeId", id}, {"sequenceId", sequence}, {"released", released}, {"actions", json::array()}});
  };
  const json pick = {{{"actionType", "pick"}, {"actionId", "p1"}, {"blockingType", "HARD"}}};
  const json order = {
      {"manufacturer", "acme"},
      {"serialNumber", "r1"},
      {"orderId", "o1"},
      {"orderUpdateId", 0},
      {"nodes", {node("n0", 0, true, 0), node("n1", 2, true, 2, pick), node("n2", 4, false, 4)}},
      {"edges", {edge("e1", 1, true), edge("e2", 3, false)}}};
  FleetModel model("uagv");
  model.receive(topic("v2", "r1", "state"), state21("r1"), kNoon);
  model.receive(topic("v2", "r1", "order"), order.dump(), kNoon);
  // Not taken up yet: the vehicle's state still names no order.
  EXPECT_TRUE(only(model)["order"]["nodes"].empty());

  // Builds the part of a state that lists what the vehicle still has to pass. Nodes are taken by
  // value, so erasing their actions, which node states here do not carry, leaves the order itself
  // untouched.
  auto remaining = [](json nodes, json edges) {
    for (auto& element : nodes) element.erase("actions");
    return json({{"orderId", "o1"}, {"nodeStates", nodes}, {"edgeStates", edges}});
  };
  model.receive(topic("v2", "r1", "state"),
                state21("r1", remaining({node("n1", 2, true, 2), node("n2", 4, false, 4)},
                                        {edge("e1", 1, true), edge("e2", 3, false)})),
                kNoon);
  // Traversed means that the order has the part but the state no longer lists it. The state lists
  // n1, n2, e1 and e2, so only n0 is traversed: the vehicle has left n0 and is still on e1.
  json graph = only(model)["order"];
  ASSERT_EQ(graph["nodes"].size(), 3u);
  EXPECT_EQ(graph["nodes"][0]["traversed"], true);
  EXPECT_EQ(graph["nodes"][1]["traversed"], false);
  // The graph keeps just the type of an action, not its id or blocking type.
  EXPECT_EQ(graph["nodes"][1]["actions"], json({"pick"}));
  EXPECT_EQ(graph["nodes"][2]["released"], false);
  EXPECT_EQ(graph["edges"][0]["traversed"], false);

  // The update releases n2 and adds n3 from the stitching node n1 on.
  const json update = {
      {"manufacturer", "acme"},
      {"serialNumber", "r1"},
      {"orderId", "o1"},
      {"orderUpdateId", 1},
      {"nodes", {node("n1", 2, true, 2, pick), node("n2", 4, true, 4), node("n3", 6, true, 6)}},
      {"edges", {edge("e2", 3, true), edge("e3", 5, true)}}};
  model.receive(topic("v2", "r1", "order"), update.dump(), kNoon);
  model.receive(
      topic("v2", "r1", "state"),
      state21("r1", remaining({node("n2", 4, true, 4), node("n3", 6, true, 6)}, {edge("e3", 5, true)})),
      kNoon);
  graph = only(model)["order"];
  // The update starts at n1 and does not repeat n0, which must survive: n0 plus n1, n2 and n3
  // makes four nodes, and e1 plus e2 and e3 makes three edges. The state now lists n2, n3 and e3,
  // so n1 and e2 count as traversed.
  ASSERT_EQ(graph["nodes"].size(), 4u);
  EXPECT_EQ(graph["nodes"][1]["traversed"], true);
  EXPECT_EQ(graph["nodes"][2]["released"], true);
  EXPECT_EQ(graph["nodes"][3]["nodeId"], "n3");
  ASSERT_EQ(graph["edges"].size(), 3u);
  EXPECT_EQ(graph["edges"][1]["traversed"], true);

  // Another order replaces the graph.
  model.receive(topic("v2", "r1", "state"), state21("r1", {{"orderId", "o2"}}), kNoon);
  // No order message for o2 has arrived, so the graph is empty rather than still showing o1.
  EXPECT_TRUE(only(model)["order"]["nodes"].empty());
}

TEST(FleetModelTest, FootprintComesFromTheEnvelopeOrTheSizeAndZonesFromZoneSets) {
  FleetModel model("uagv");
  model.receive(
      topic("v3", "r1", "factsheet"),
      R"({"mobileRobotGeometry":{"envelopes2d":[{"envelope2dId":"a","vertices":[{"x":1,"y":0},{"x":0,"y":1},{"x":-1,"y":0}]}]}})",
      kNoon);
  // JSON numbers compare by value, so the integers here match whether the model keeps integers or
  // doubles.
  EXPECT_EQ(only(model)["footprint"],
            json({{{"x", 1}, {"y", 0}}, {{"x", 0}, {"y", 1}}, {{"x", -1}, {"y", 0}}}));
  model.receive(topic("v2", "r1", "factsheet"), R"({"physicalParameters":{"length":2.0,"width":1.0}})",
                kNoon);
  // A later factsheet replaces the footprint, even from the other major version, since the key
  // holds no version. Length 2.0 and width 1.0 become a rectangle around the origin with x at plus
  // or minus 1.0 and y at plus or minus 0.5, listed counterclockwise.
  EXPECT_EQ(only(model)["footprint"], json({{{"x", 1.0}, {"y", 0.5}},
                                            {{"x", -1.0}, {"y", 0.5}},
                                            {{"x", -1.0}, {"y", -0.5}},
                                            {{"x", 1.0}, {"y", -0.5}}}));

  model.receive(topic("v3", "r1", "zoneSet"),
                R"({"zoneSet":{"zoneSetId":"z","mapId":"hall","zones":[{"zoneId":"b","zoneType":"BLOCKED",
                    "vertices":[{"x":0,"y":0},{"x":1,"y":0},{"x":1,"y":1}]}]}})",
                kNoon);
  const json zone_sets = only(model)["zoneSets"];
  ASSERT_EQ(zone_sets.size(), 1u);
  EXPECT_EQ(zone_sets[0]["mapId"], "hall");
  EXPECT_EQ(zone_sets[0]["zones"][0]["zoneType"], "BLOCKED");
  EXPECT_EQ(zone_sets[0]["zones"][0]["vertices"].size(), 3u);
}

TEST(FleetModelTest, TopicsOfOtherInterfacesOrShapesAreNotVehicles) {
  // The refused topics each break one rule: another interface name, a message name that is not
  // followed, a part too few or too many, a major version without "v" or empty, and an interface
  // name that merely begins with "uagv".
  const struct {
    const char* topic;
    bool vehicle;
  } cases[] = {{"uagv/v2/acme/r1/state", true},   {"uagv/v3/acme/r1/zoneSet", true},
               {"other/v2/acme/r1/state", false}, {"uagv/v2/acme/r1/instantActions", false},
               {"uagv/v2/acme/state", false},     {"uagv/v2/acme/r1/state/extra", false},
               {"uagv/x2/acme/r1/state", false},  {"uagv//acme/r1/state", false},
               {"uagvx/v2/acme/r1/state", false}};
  for (const auto& c : cases) EXPECT_EQ(parseTopic("uagv", c.topic).has_value(), c.vehicle) << c.topic;
  FleetModel model("uagv");
  EXPECT_FALSE(model.receive("uagv/v2/acme/r1/instantActions", "{}", kNoon));
  // A refused topic must not leave an empty vehicle behind.
  EXPECT_EQ(model.size(), 0u);
}

TEST(FleetModelTest, NoMoreVehiclesThanTheLimitAreKept) {
  // Four vehicles report and two fit. Both c and d are dropped, yet the warning is expected once,
  // so a large fleet cannot flood the log. An empty connection object is enough to make a vehicle
  // known.
  tavrel_test::LogCapture log;
  FleetModelLimits limits;
  limits.max_vehicles = 2;
  FleetModel model("uagv", limits);
  for (const char* serial : {"a", "b", "c", "d"})
    model.receive(topic("v2", serial, "connection"), "{}", kNoon);
  EXPECT_EQ(model.size(), 2u);
  EXPECT_EQ(log.texts(robot::LogLevel::WARNING),
            std::vector<std::string>{
                "FleetView: 2 vehicles shown already; messages of further vehicles are dropped"});
}

TEST(FleetModelTest, TheDetailsCarryTheLastStatesOwnText) {
  FleetModel model("uagv");
  // An unknown key gives an empty result, which is why the result is dereferenced below only after
  // a message of r1 has come.
  EXPECT_FALSE(model.vehicleJson("acme/r1"));
  const std::string state = state21("r1");
  model.receive(topic("v2", "r1", "state"), state, kNoon);
  const json details = json::parse(*model.vehicleJson("acme/r1"));
  // lastState is a JSON string holding the payload exactly as received, not the parsed and
  // rewritten object.
  EXPECT_EQ(details["lastState"], state);
}

TEST(FleetModelTest, TheStreamGetsAWholeSummaryOnlyWhenMoreThanThePoseChanged) {
  FleetModel model("uagv");
  const std::string visualization = R"({"agvPosition":{"x":9.0,"y":1.0,"theta":0.0,"mapId":"hall"}})";
  model.receive(topic("v2", "r1", "state"), state21("r1"), kNoon);
  // Reading the changes also settles them: after this call the state no longer counts as new, and
  // without it the next one would return a whole summary again. The unknown key acme/gone is left
  // out, not reported as an error.
  json changes = json::parse(model.changesJson({"acme/r1", "acme/gone"}));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["status"], "idle");

  model.receive(topic("v2", "r1", "visualization"), visualization, kNoon);
  changes = json::parse(model.changesJson({"acme/r1"}));
  // Only the pose changed, so the entry has just the two names that identify the vehicle, the
  // position and the two paths. The exact comparison fails if any other summary field is sent
  // along.
  EXPECT_EQ(changes, json::parse(R"([{"manufacturer":"acme","serialNumber":"r1","plannedPath":null,
      "intermediatePath":null,"position":{"x":9.0,"y":1.0,"theta":0.0,"mapId":"hall"}}])"));

  model.receive(topic("v2", "r1", "visualization"), visualization, kNoon);
  // A pose change and a connection change fall between two reads. The larger one decides, so one
  // whole summary carries both the new status and the position.
  model.receive(topic("v2", "r1", "connection"), R"({"connectionState":"OFFLINE"})", kNoon);
  changes = json::parse(model.changesJson({"acme/r1"}));
  EXPECT_EQ(changes[0]["status"], "offline");
  EXPECT_EQ(changes[0]["position"]["x"], 9.0);
}

}  // namespace
