/*
 * Drives the simulated vehicle through its public calls and checks what it reports. The vehicle
 * calls RecordingSink on its own thread; the sink turns each report into a line of text with an
 * arrival time, and tests wait for a line and then compare filtered lists in order. The base
 * fixture loads the 'sim' parameters, configures and starts the vehicle, and waits for the last
 * start report before a test clears the sink. Times are checked as lower bounds, in simulated
 * seconds divided by kScale. Derived fixtures add zones, releases and corridors, answered from the
 * test or from a hook at an exact position.
 */
#include "simulated_vehicle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "support/log_capture.h"
#include "support/order_builders.h"
#include "support/zone_builders.h"
#include "vda5050_source_adapter.h"

namespace tavrel::drivers {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using tavrel_test::LogCapture;

// The limit of one wait in real time. At 20 times real time it covers 200 simulated seconds, so a
// leg or action of the lengths used here ends well within it.
constexpr auto kWait = std::chrono::seconds(10);
constexpr double kPi = 3.14159265358979323846;

// Takes three numbers because positions and velocities both have three. Reports are compared as
// text, so values are rounded here: pi/2 becomes 1.571. snprintf cuts a longer result at 95
// characters instead of overrunning the buffer.
std::string format(const char* pattern, double a, double b, double c) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

// Records every report as one line of text, in order, with the time it arrived.
class RecordingSink : public vda5050::DriverReportSink {
 public:
  // The text is what most checks compare. The raw position and charge are kept beside it for
  // checks finer than the three printed decimals, and the arrival time is filled in by add, so
  // callers leave it empty.
  struct Report {
    std::string text;
    Clock::time_point at;
    vda5050::AgvPosition position;  // of a "position" report
    double charge = 0.0;            // of a "battery" report
  };

  // "node 7 n1 2" reads as mission 7, node n1, sequenceId 2. With the mission in front, equal node
  // names of two legs stay apart.
  void nodeReached(std::uint64_t mission_id, const std::string& node_id, std::uint32_t sequence_id) override {
    add("node " + std::to_string(mission_id) + " " + node_id + " " + std::to_string(sequence_id));
  }
  void actionChanged(const vda5050::ActionState& state) override {
    add("action " + state.actionId + " " + state.actionStatus +
        (state.resultDescription.empty() ? "" : " (" + state.resultDescription + ")"));
  }
  void legEnded(std::uint64_t mission_id, vda5050::LegOutcome outcome, const std::string& reason) override {
    // The array is indexed by the value of the outcome, so its order has to follow the order of
    // LegOutcome.
    const char* names[] = {"DONE", "FAILED", "CANCELLED"};
    add("leg " + std::to_string(mission_id) + " " + names[static_cast<int>(outcome)] +
        (reason.empty() ? "" : " (" + reason + ")"));
  }
  void positionChanged(const vda5050::AgvPosition& position) override {
    Report report{
        format("position %.3f %.3f %.3f", position.x, position.y, position.theta), {}, position, 0.0};
    add(std::move(report));
  }
  void velocityChanged(const vda5050::Velocity& velocity) override {
    add(format("velocity %.3f %.3f %.3f", velocity.vx, velocity.vy, velocity.omega));
  }
  void drivingChanged(bool driving) override { add(driving ? "driving true" : "driving false"); }
  // The suffix makes a change of the charging state visible even when the charge is the same:
  // "battery 46.000" and "battery 46.000 charging" are two different reports.
  void batteryChanged(const vda5050::BatteryState& battery) override {
    char text[48];
    std::snprintf(text, sizeof text, "battery %.3f%s", battery.batteryCharge,
                  battery.charging ? " charging" : "");
    add(Report{text, {}, {}, battery.batteryCharge});
  }
  // Each report carries the whole list, so "loads" alone means that nothing is carried. A load
  // without a type keeps its slash, as in "loads L7/".
  void loadsChanged(const std::vector<vda5050::Load>& loads) override {
    std::string text = "loads";
    for (const auto& load : loads) text += " " + load.loadId + "/" + load.loadType;
    add(text);
  }
  void safetyChanged(const vda5050::SafetyState& safety) override { add("safety " + safety.eStop); }
  // Each report carries the whole list of errors. A bare "errors" therefore says that the earlier
  // ones are gone, which is how tests check that an error was withdrawn.
  void errorsChanged(const std::vector<vda5050::Error>& errors) override {
    std::string text = "errors";
    for (const auto& error : errors) {
      text += " " + error.errorType + " " + error.errorLevel + " '" + error.errorDescription + "'";
      for (const auto& reference : error.errorReferences)
        text += " " + reference.referenceKey + "=" + reference.referenceValue;
    }
    add(text);
  }

  void zoneActionChanged(const vda5050::ActionState& state) override {
    // The text begins with "zone", so the prefix "action" picks up order and instant actions
    // without these.
    add("zone action " + state.actionId + " " + state.actionType + " " + state.actionStatus +
        (state.resultDescription.empty() ? "" : " (" + state.resultDescription + ")"));
  }
  // Both lists go into one line, zone requests first. A bare "requests" means none is open any
  // more, and tests read it as the withdrawal; an open one looks like "requests request-1 ACCESS
  // zones-a/door REQUESTED".
  void requestsChanged(const std::vector<vda5050::ZoneRequest>& zone_requests,
                       const std::vector<vda5050::EdgeRequest>& edge_requests) override {
    std::string text = "requests";
    for (const auto& request : zone_requests) {
      text += " " + request.requestId + " " + request.requestType + " " + request.zoneSetId + "/" +
              request.zoneId + " " + request.requestStatus;
    }
    for (const auto& request : edge_requests) {
      text += " " + request.requestId + " " + request.requestType + " " + request.edgeId + "/" +
              std::to_string(request.sequenceId) + " " + request.requestStatus;
    }
    add(text);
  }

  std::vector<Report> reports() const {
    // Hands out a copy made under the lock, so a test can walk through it while the vehicle goes
    // on reporting.
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  // The texts of the reports that start with one of the prefixes, in order.
  Lines texts(const std::vector<std::string>& prefixes) const {
    Lines out;
    for (const auto& report : reports()) {
      for (const auto& prefix : prefixes) {
        if (report.text.rfind(prefix, 0) == 0) {
          out.push_back(report.text);
          // Stops at the first prefix that fits, so a report that matches two of them is listed
          // once.
          break;
        }
      }
    }
    return out;
  }

  // Waits until a report equal to `text` arrived; its arrival time, or nothing when the wait ran out.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = kWait) const {
    // Reports that arrived before the call count too. To wait for a text that may occur twice, a
    // test has to clear the sink first or wait for something that comes only the second time.
    return waitUntil([&](const Report& report) { return report.text == text; }, timeout);
  }

  // The predicate runs with the mutex held, so it must not call back into the sink: the mutex is
  // not recursive and the call would block for good.
  bool waitUntil(const std::function<bool(const Report&)>& match,
                 std::chrono::milliseconds timeout = kWait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Each wake-up searches the whole list again, so a match is found no matter how many reports
    // arrived in between, and also when it was there before the wait began.
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& report : reports_) {
        if (match(report)) return true;
      }
      return false;
    });
  }

  // The first matching report counts. A text that never arrived gives the largest time point,
  // which passes a lower bound, so tests wait for the text before they ask for its time.
  Clock::time_point timeOf(const std::string& text) const {
    for (const auto& report : reports()) {
      if (report.text == text) return report.at;
    }
    return Clock::time_point::max();
  }

  // Drops the recorded reports but keeps the hook, so a test can clear between steps without
  // setting it again.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }

  // Called with the text of each report once it is recorded, on the vehicle's thread.
  void setHook(std::function<void(const std::string&)> hook) {
    // The lock covers the exchange only. A call of the old hook that add has already copied can
    // still be running, or about to run, when this returns.
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  void add(std::string text) { add(Report{std::move(text), {}, {}, 0.0}); }
  void add(Report report) {
    // Stamped before the lock is taken, so waiting behind a reader does not make the report look
    // later than it was.
    report.at = Clock::now();
    // Copied first because the report is moved into the list below, and the hook still needs its
    // text.
    const std::string text = report.text;
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(std::move(report));
      // The hook is copied out and called after the lock is released. Hooks in this file call
      // setHook from inside themselves; with the mutex held that would block, and without the copy
      // the function would be destroyed while it runs.
      hook = hook_;
    }
    cv_.notify_all();
    // Runs inside the vehicle's report call, so the vehicle does not go on until the hook returns.
    // An answer given here therefore arrives while the vehicle is exactly at the reported
    // position.
    if (hook) hook(text);
  }

  // Mutable so that the const readers can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Report> reports_;
  std::function<void(const std::string&)> hook_;
};

// The default blocking type NONE lets a leg end while the action still runs; tests that need the
// action to finish within its leg pass "HARD".
vda5050::Action action(const std::string& id, const std::string& type,
                       std::vector<vda5050::ActionParameter> parameters = {},
                       const std::string& blocking = "NONE") {
  vda5050::Action out;
  out.actionId = id;
  out.actionType = type;
  out.blockingType = blocking;
  out.actionParameters = std::move(parameters);
  return out;
}

struct Point {
  double x;
  double y;
};

// A leg through the points, nodes "n0", "n1"... with even sequenceIds and edges with the given
// maxSpeeds (0: none) in between.
std::shared_ptr<tavrel::Mission> leg(std::uint64_t id, const std::vector<Point>& points,
                                     const std::vector<double>& max_speeds = {}) {
  auto mission = std::make_shared<tavrel::Mission>();
  mission->id = id;
  mission->type = tavrel::VDA5050_ORDER;
  // The index of the last node, so at least one point is needed. Three points give 2: nodes n0,
  // n1, n2 with sequenceIds 0, 2, 4 and edges e0 and e1 with 1 and 3 between them.
  const int last = static_cast<int>(points.size()) - 1;
  robot_protocol_msgs::Order route = tavrel_test::routeOrder("", 0, 0, last, last);
  mission->nodes = std::move(route.nodes);
  mission->edges = std::move(route.edges);
  for (std::size_t i = 0; i < points.size(); ++i) {
    mission->nodes[i].hasNodePosition = true;
    mission->nodes[i].nodePosition.x = points[i].x;
    mission->nodes[i].nodePosition.y = points[i].y;
  }
  for (std::size_t i = 0; i < mission->edges.size(); ++i) {
    vda5050::Edge& edge = mission->edges[i];
    // Speeds that are left out count as 0, which leaves the edge without a limit. With {0.0, 0.5}
    // the first edge is driven at the vehicle's own speed and the second at 0.5 m/s.
    edge.maxSpeed = i < max_speeds.size() ? max_speeds[i] : 0.0;
    edge.hasMaxSpeed = edge.maxSpeed > 0.0;
  }
  // A leg of one point has nowhere to drive, so it gets no goal and consists of its actions alone.
  mission->has_goal = points.size() > 1;
  return mission;
}

// An action-only leg at one node.
std::shared_ptr<tavrel::Mission> actionsAt(std::uint64_t id, std::vector<vda5050::Action> actions) {
  auto mission = leg(id, {{0.0, 0.0}});
  // The 0 is the sequenceId of the single node, which ties the action to that node. Edge actions
  // elsewhere use 1, the first edge, in the same place.
  for (auto& a : actions) mission->actions.push_back({0, tavrel::NODE_ACTION, std::move(a)});
  return mission;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

class SimulatedVehicleTest : public ::testing::Test {
 protected:
  // Simulated seconds per real second, so one simulated second takes 50 ms. Expected durations are
  // divided by it before they are compared with the clock.
  static constexpr double kScale = 20.0;

  void SetUp() override { robot::clearParameters(); }
  void TearDown() override {
    // Runs after a failed assertion as well, so the vehicle no longer reports when the next test
    // clears the shared parameters and builds its own fixture.
    vehicle_.stop();
    robot::clearParameters();
  }

  // Configures the vehicle from "sim: {...}" with the given extra settings and action durations, and
  // starts it.
  void startVehicle(const std::string& settings = "",
                    const std::string& durations = "pick: 1.0, drop: 2.0, beep: 0.5") {
    std::string error;
    // The rotation speed is pi/2 rad/s, so a quarter turn takes one simulated second. Extra
    // settings are appended inside the same 'sim' map and have to be written as "key: value" pairs
    // without the outer braces.
    ASSERT_TRUE(robot::loadParameterText(
        "sim: {time_scale: " + std::to_string(kScale) +
            ", speed: 1.0, rotation_speed: 1.5707963267948966, report_interval: 0.5, "
            "action_durations: {" +
            durations + "}" + (settings.empty() ? "" : ", " + settings) + "}\n",
        error))
        << error;
    robot::NodeHandle node;
    ASSERT_TRUE(vehicle_.configure("sim", node));
    ASSERT_TRUE(vehicle_.start(sink_));
    // The loads are the last of the reports at start, so once they are there a following clear()
    // cannot be overtaken by a late start report.
    ASSERT_TRUE(sink_.waitUntil([](const auto& r) { return r.text.rfind("loads", 0) == 0; }));
  }

  // The last position report.
  vda5050::AgvPosition lastPosition() const {
    // Walks through all reports and keeps the latest position. After a clear() without a new
    // report it returns a default position, so tests wait for a report first.
    vda5050::AgvPosition last;
    for (const auto& report : sink_.reports()) {
      if (report.text.rfind("position", 0) == 0) last = report.position;
    }
    return last;
  }

  // Declared before the vehicle and so destroyed after it: the vehicle holds on to this sink from
  // start() and must not outlive it.
  RecordingSink sink_;
  SimulatedVehicle vehicle_;
};

TEST_F(SimulatedVehicleTest, StartReportsTheInitialPoseBatteryAndLoads) {
  startVehicle("initial_pose: {x: 1.5, y: -2.0, theta: 0.5, map_id: hall}, battery: {charge: 64.0}");
  // The start reports come once each and in this order, with the loads at the end; startVehicle
  // depends on that.
  EXPECT_EQ(sink_.texts({""}), (Lines{"position 1.500 -2.000 0.500", "velocity 0.000 0.000 0.000",
                                      "driving false", "battery 64.000", "loads"}));
  EXPECT_EQ(lastPosition().mapId, "hall");
  EXPECT_TRUE(lastPosition().positionInitialized);
}

TEST_F(SimulatedVehicleTest, DrivesALegNodeByNodeTurningInPlaceAtTheCappedSpeed) {
  startVehicle();
  sink_.clear();
  // 2 m at 1 m/s, a quarter turn at pi/2 rad/s, 3 m at the edge's 0.5 m/s: 2 + 1 + 6 simulated seconds.
  const auto begin = Clock::now();
  // The first edge has no limit and takes the configured 1 m/s, the second is capped at 0.5 m/s.
  // The bend at (2, 0) has to be turned in place before the second edge begins.
  ASSERT_TRUE(vehicle_.dispatch(leg(7, {{0.0, 0.0}, {2.0, 0.0}, {2.0, 3.0}}, {0.0, 0.5})));
  ASSERT_TRUE(sink_.waitFor("leg 7 DONE"));
  // The first node is reported before the turn begins: the turn belongs to the edge that follows.
  // The leg ends last, after the vehicle has reported that it stands.
  EXPECT_EQ(sink_.texts({"node", "leg", "driving", "velocity"}),
            (Lines{"driving true", "velocity 1.000 0.000 0.000", "node 7 n1 2", "velocity 0.000 0.000 1.571",
                   "velocity 0.500 0.000 0.000", "node 7 n2 4", "driving false", "velocity 0.000 0.000 0.000",
                   "leg 7 DONE"}));
  // Only lower bounds are checked, because a busy machine can make a report late but not early.
  // Two simulated seconds are 100 ms here, and the nine of the whole leg 450 ms.
  EXPECT_GE(seconds(sink_.timeOf("node 7 n1 2") - begin), 2.0 / kScale);
  EXPECT_GE(seconds(sink_.timeOf("leg 7 DONE") - begin), 9.0 / kScale);

  // Each node is reported where it lies, right after the position there.
  const Lines positions_and_nodes = sink_.texts({"position", "node"});
  for (const char* node : {"node 7 n1 2", "node 7 n2 4"}) {
    const auto at = std::find(positions_and_nodes.begin(), positions_and_nodes.end(), node);
    ASSERT_NE(at, positions_and_nodes.begin());
    // Looks at the entry right before the node. At n1 the heading is still 0, since the turn comes
    // after it; at n2 it is 1.571, the direction of the second edge.
    EXPECT_EQ(*(at - 1), node == std::string("node 7 n1 2") ? "position 2.000 0.000 0.000"
                                                            : "position 2.000 3.000 1.571");
  }
  // While driving, the positions lie on the path and move forward along it.
  double progress = 0.0;
  int on_the_way = 0;
  for (const auto& report : sink_.reports()) {
    if (report.text.rfind("position", 0) != 0) continue;
    const auto& p = report.position;
    const bool first_edge = std::abs(p.y) < 1e-9 && p.x >= -1e-9 && p.x <= 2.0 + 1e-9;
    const bool second_edge = std::abs(p.x - 2.0) < 1e-9 && p.y >= -1e-9 && p.y <= 3.0 + 1e-9;
    EXPECT_TRUE(first_edge || second_edge) << report.text;
    // Turns a position into the distance along the path: on the first edge it is x, on the second
    // 2 plus y. At the corner (2, 0) both ways give 2, so the value does not jump there, and the
    // end (2, 3) gives 5.
    const double along = first_edge && p.y < 1e-9 ? p.x : 2.0 + p.y;
    EXPECT_GE(along, progress - 1e-9) << report.text;
    progress = along;
    ++on_the_way;
  }
  // Two seconds on the first edge and six on the second leave room for about sixteen reports, so
  // eight is a loose floor that a slow machine still reaches.
  EXPECT_GE(on_the_way, 8);  // one every 0.5 simulated seconds of driving
}

TEST_F(SimulatedVehicleTest, RunsHardNodeActionsOneAfterTheOtherForTheirDurationsWithTheirEffects) {
  startVehicle();
  sink_.clear();
  const auto begin = Clock::now();
  // The three run one after the other because each is HARD: 1.0 s for the pick, 0.5 s for the beep
  // and 2.0 s for the drop. That gives the sums 1.0, 1.5 and 3.5 checked below.
  ASSERT_TRUE(vehicle_.dispatch(
      actionsAt(3, {action("a1", "pick", {{"loadId", "L1"}, {"loadType", "EPAL"}}, "HARD"),
                    action("a2", "beep", {}, "HARD"), action("a3", "drop", {{"loadId", "L1"}}, "HARD")})));
  ASSERT_TRUE(sink_.waitFor("leg 3 DONE"));
  // The loads change before the action is reported FINISHED, so whoever reads the end of an action
  // already has its effect. The drop finds its load by the id L1. No driving report appears
  // although the filter asks for them.
  EXPECT_EQ(sink_.texts({"action", "loads", "leg", "node", "driving"}),
            (Lines{"action a1 RUNNING", "loads L1/EPAL", "action a1 FINISHED", "action a2 RUNNING",
                   "action a2 FINISHED", "action a3 RUNNING", "loads", "action a3 FINISHED", "leg 3 DONE"}));
  EXPECT_GE(seconds(sink_.timeOf("action a1 FINISHED") - begin), 1.0 / kScale);
  EXPECT_GE(seconds(sink_.timeOf("action a2 FINISHED") - begin), 1.5 / kScale);
  EXPECT_GE(seconds(sink_.timeOf("leg 3 DONE") - begin), 3.5 / kScale);
}

TEST_F(SimulatedVehicleTest, AnEdgeActionRunsWhileDrivingAndEndsWhenTheEdgeIsLeft) {
  startVehicle();
  sink_.clear();
  auto mission = leg(4, {{0.0, 0.0}, {4.0, 0.0}}, {0.5});                                   // 8 s on the edge
  mission->actions.push_back({1, tavrel::EDGE_ACTION, action("short", "pick")});            // 1 s
  mission->actions.push_back({1, tavrel::EDGE_ACTION, action("long", "finePositioning")});  // 2 s built in
  ASSERT_TRUE(vehicle_.dispatch(mission));
  ASSERT_TRUE(sink_.waitFor("leg 4 DONE"));
  // Both actions start before the vehicle moves off and overlap, since neither blocks. They end
  // after 1 s and 2 s of the 8 s on the edge, so the node comes after both.
  EXPECT_EQ(sink_.texts({"action", "node", "leg", "driving"}),
            (Lines{"action short RUNNING", "action long RUNNING", "driving true", "action short FINISHED",
                   "action long FINISHED", "node 4 n1 2", "driving false", "leg 4 DONE"}));
}

// --- blocking types (VDA 5050 §6.12) ---

// Leg 1 drives 2 m along e0 to n1, where its node actions run; leg 2 (6 m on) is dispatched the moment
// leg 1 ends, as the core would. `instant` starts the moment the report `trigger` arrives. Actions: a
// short one (pick, 1 s), a long one (drop, 2.5 s) and the instant stopCharging (1 s).
struct BlockingCase {
  const char* name;
  std::vector<vda5050::Action> node_actions;
  std::vector<vda5050::Action> edge_actions;
  std::string trigger;
  vda5050::Action instant;
  Lines expected;  // the action, driving, node and leg reports
};

// GoogleTest looks for this function when it prints a parameter; with it a failure names the case.
void PrintTo(const BlockingCase& c, std::ostream* out) { *out << c.name; }

vda5050::Action shortAction(const std::string& id, const std::string& blocking) {
  return action(id, "pick", {}, blocking);
}
vda5050::Action longAction(const std::string& id, const std::string& blocking) {
  return action(id, "drop", {}, blocking);
}
vda5050::Action instantAction(const std::string& blocking) {
  return action("c", "stopCharging", {}, blocking);
}

const char* const kDriving = "driving true";  // the first one: leg 1 sets off

// In SoftBesideNone both actions start at 0. S ends after 1 s and frees the vehicle, so leg 1 is
// done and leg 2 sets off; L ends at 2.5 s, which is 1.5 s into the drive. Leg 2 takes 6 s so that
// what is left over ends on the way: in NoneSingleNone the actions take 1 + 2.5 + 1 = 4.5 s, still
// before the node.
const BlockingCase kBlockingCases[] = {
    {"TrailingNoneLetsTheVehicleDriveOn",
     {longAction("L", "NONE")},
     {},
     "",
     {},
     {"driving true", "node 1 n1 2", "driving false", "action L RUNNING", "leg 1 DONE", "driving true",
      "action L FINISHED", "node 2 n1 2", "driving false", "leg 2 DONE"}},
    {"SoftBesideNoneTheVehicleGoesOnOnceTheSoftEnded",
     {shortAction("S", "SOFT"), longAction("L", "NONE")},
     {},
     "",
     {},
     {"driving true", "node 1 n1 2", "driving false", "action S RUNNING", "action L RUNNING",
      "action S FINISHED", "leg 1 DONE", "driving true", "action L FINISHED", "node 2 n1 2", "driving false",
      "leg 2 DONE"}},
    {"SoftActionsRunTogetherTheVehicleStanding",
     {shortAction("S1", "SOFT"), longAction("S2", "SOFT")},
     {},
     "",
     {},
     {"driving true", "node 1 n1 2", "driving false", "action S1 RUNNING", "action S2 RUNNING",
      "action S1 FINISHED", "action S2 FINISHED", "leg 1 DONE", "driving true", "node 2 n1 2",
      "driving false", "leg 2 DONE"}},
    {"HardWaitsForTheActionsBeforeItAndHoldsBackThoseBehind",
     {longAction("L", "NONE"), shortAction("H", "HARD"), shortAction("S", "SOFT")},
     {},
     "",
     {},
     {"driving true", "node 1 n1 2", "driving false", "action L RUNNING", "action L FINISHED",
      "action H RUNNING", "action H FINISHED", "action S RUNNING", "action S FINISHED", "leg 1 DONE",
      "driving true", "node 2 n1 2", "driving false", "leg 2 DONE"}},
    // SINGLE runs alone but lets the vehicle drive (VDA 5050 3.0.0 §6.2.2): with only NONE and SINGLE
    // actions queued the leg ends at once, and they run in their turn while it drives on.
    {"SingleThenNoneRunInTurnWhileTheVehicleDrivesOn",
     {shortAction("S", "SINGLE"), longAction("L", "NONE")},
     {},
     "",
     {},
     {"driving true", "node 1 n1 2", "driving false", "action S RUNNING", "leg 1 DONE", "driving true",
      "action S FINISHED", "action L RUNNING", "action L FINISHED", "node 2 n1 2", "driving false",
      "leg 2 DONE"}},
    {"NoneSingleNoneRunInTurnWhileTheVehicleDrivesOn",
     {shortAction("N1", "NONE"), longAction("S", "SINGLE"), shortAction("N2", "NONE")},
     {},
     "",
     {},
     {"driving true", "node 1 n1 2", "driving false", "action N1 RUNNING", "leg 1 DONE", "driving true",
      "action N1 FINISHED", "action S RUNNING", "action S FINISHED", "action N2 RUNNING",
      "action N2 FINISHED", "node 2 n1 2", "driving false", "leg 2 DONE"}},
    {"NoneAfterHardRunsOnWhileTheVehicleDrivesOn",
     {shortAction("H", "HARD"), longAction("L", "NONE")},
     {},
     "",
     {},
     {"driving true", "node 1 n1 2", "driving false", "action H RUNNING", "action H FINISHED",
      "action L RUNNING", "leg 1 DONE", "driving true", "action L FINISHED", "node 2 n1 2", "driving false",
      "leg 2 DONE"}},
    {"EdgeActionsHardAloneThenSoftBesideNoneWhichRunsOnTheWay",
     {},
     {shortAction("H", "HARD"), longAction("L", "NONE"), shortAction("S", "SOFT")},
     "",
     {},
     {"action H RUNNING", "action H FINISHED", "action L RUNNING", "action S RUNNING", "action S FINISHED",
      "driving true", "action L FINISHED", "node 1 n1 2", "driving false", "leg 1 DONE", "driving true",
      "node 2 n1 2", "driving false", "leg 2 DONE"}},
    {"InstantHardStopsTheVehicleAndRuns",
     {},
     {},
     kDriving,
     instantAction("HARD"),
     {"driving true", "driving false", "action c RUNNING", "action c FINISHED", "driving true", "node 1 n1 2",
      "driving false", "leg 1 DONE", "driving true", "node 2 n1 2", "driving false", "leg 2 DONE"}},
    {"InstantHardWaitsForTheRunningEdgeActionTheVehicleStanding",
     {},
     {longAction("L", "NONE")},
     kDriving,
     instantAction("HARD"),
     {"action L RUNNING", "driving true", "driving false", "action L FINISHED", "action c RUNNING",
      "action c FINISHED", "driving true", "node 1 n1 2", "driving false", "leg 1 DONE", "driving true",
      "node 2 n1 2", "driving false", "leg 2 DONE"}},
    {"InstantSoftRunsBesideTheEdgeActionTheVehicleStanding",
     {},
     {longAction("L", "NONE")},
     kDriving,
     instantAction("SOFT"),
     {"action L RUNNING", "driving true", "driving false", "action c RUNNING", "action c FINISHED",
      "driving true", "action L FINISHED", "node 1 n1 2", "driving false", "leg 1 DONE", "driving true",
      "node 2 n1 2", "driving false", "leg 2 DONE"}},
    {"InstantNoneRunsWhileDriving",
     {},
     {},
     kDriving,
     instantAction("NONE"),
     {"driving true", "action c RUNNING", "action c FINISHED", "node 1 n1 2", "driving false", "leg 1 DONE",
      "driving true", "node 2 n1 2", "driving false", "leg 2 DONE"}},
    {"InstantNoneWaitsForTheRunningHardAction",
     {longAction("H", "HARD")},
     {},
     "action H RUNNING",
     instantAction("NONE"),
     {"driving true", "node 1 n1 2", "driving false", "action H RUNNING", "action H FINISHED",
      "action c RUNNING", "leg 1 DONE", "driving true", "action c FINISHED", "node 2 n1 2", "driving false",
      "leg 2 DONE"}},
    {"InstantSoftRunsBesideASoftNodeAction",
     {longAction("S", "SOFT")},
     {},
     "action S RUNNING",
     instantAction("SOFT"),
     {"driving true", "node 1 n1 2", "driving false", "action S RUNNING", "action c RUNNING",
      "action c FINISHED", "action S FINISHED", "leg 1 DONE", "driving true", "node 2 n1 2", "driving false",
      "leg 2 DONE"}},
    {"InstantHardAndTheNextLegWaitForTheNoneActionLeftRunning",
     {longAction("L", "NONE")},
     {},
     "leg 1 DONE",
     instantAction("HARD"),
     {"driving true", "node 1 n1 2", "driving false", "action L RUNNING", "leg 1 DONE", "action L FINISHED",
      "action c RUNNING", "action c FINISHED", "driving true", "node 2 n1 2", "driving false", "leg 2 DONE"}},
};

// Takes the vehicle and the sink from the base fixture and adds the case as a parameter, so each
// case starts with a fresh vehicle.
class BlockingTypeTest : public SimulatedVehicleTest, public ::testing::WithParamInterface<BlockingCase> {};

TEST_P(BlockingTypeTest, ActionsOverlapEachOtherAndDrivingAsTheirBlockingTypesAllow) {
  const BlockingCase& c = GetParam();
  // The long action lasts 2.5 s and the short ones 1 s, so two that start together end well apart
  // and their order in the list does not depend on timing.
  startVehicle("", "pick: 1.0, drop: 2.5, stopCharging: 1.0");
  sink_.clear();
  auto first = leg(1, {{0.0, 0.0}, {2.0, 0.0}});
  // 1 is the sequenceId of the edge e0 and 2 that of the node n1 at its end. Within each group the
  // actions keep the order of the case, on which HARD and SINGLE depend.
  for (const auto& a : c.edge_actions) first->actions.push_back({1, tavrel::EDGE_ACTION, a});
  for (const auto& a : c.node_actions) first->actions.push_back({2, tavrel::NODE_ACTION, a});
  const auto second = leg(2, {{2.0, 0.0}, {8.0, 0.0}});
  // The hook may outlive the test's frame until the vehicle stops: it shares what it keeps.
  auto triggered = std::make_shared<bool>(false);  // the vehicle's thread only
  // The case is captured by reference because the table lasts as long as the program; the second
  // leg and the flag are shared pointers and are kept alive by the hook itself.
  sink_.setHook([this, &c, second, triggered](const std::string& text) {
    // "driving true" comes again when the vehicle moves on after a stop and when leg 2 sets off.
    // The flag lets the instant action start at the first one alone; otherwise it would be started
    // again under the same id.
    if (text == c.trigger && !*triggered) {
      *triggered = true;
      std::string reason;
      EXPECT_TRUE(vehicle_.startInstantAction(c.instant, reason)) << reason;
    }
    // Stands after the trigger on purpose. In the case triggered by "leg 1 DONE" the instant HARD
    // action is started first and the next leg dispatched second, so the leg finds the action
    // already waiting.
    if (text == "leg 1 DONE") {
      EXPECT_TRUE(vehicle_.dispatch(second));
    }
  });
  // EXPECT and not ASSERT from here on: a failure must not leave the test before the vehicle is
  // stopped and the hook removed.
  EXPECT_TRUE(vehicle_.dispatch(first));
  EXPECT_TRUE(sink_.waitFor("leg 2 DONE"));
  vehicle_.stop();
  sink_.setHook(nullptr);
  EXPECT_EQ(sink_.texts({"action", "driving", "node", "leg"}), c.expected);
}

// The generator lambda turns the name of a case into the suffix of its test, so names have to be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, BlockingTypeTest, ::testing::ValuesIn(kBlockingCases),
                         [](const ::testing::TestParamInfo<BlockingCase>& info) { return info.param.name; });

TEST_F(SimulatedVehicleTest, AHardActionOfTheNextLegWaitsForTheNoneActionLeftRunning) {
  startVehicle("", "pick: 1.0, drop: 2.5");
  sink_.clear();
  // The next leg is dispatched the moment this one ends, as the core would; its edge starts with a HARD
  // action, which waits for the drop the vehicle left running at n0.
  auto next = leg(2, {{0.0, 0.0}, {1.0, 0.0}});
  // The edge action is HARD and belongs to the second leg, but what it waits for was started by
  // the first: blocking reaches across legs.
  next->actions.push_back({1, tavrel::EDGE_ACTION, action("h", "pick", {}, "HARD")});
  sink_.setHook([this, next](const std::string& text) {
    if (text == "leg 1 DONE") {
      EXPECT_TRUE(vehicle_.dispatch(next));
    }
  });
  EXPECT_TRUE(vehicle_.dispatch(actionsAt(1, {action("n", "drop")})));
  EXPECT_TRUE(sink_.waitFor("leg 2 DONE"));
  vehicle_.stop();
  sink_.setHook(nullptr);
  // Leg 1 is done while n is still running, since NONE holds nothing back. The vehicle moves off
  // after h has finished, so the second leg stands still first for n and then for h.
  EXPECT_EQ(sink_.texts({"action", "driving", "leg"}),
            (Lines{"action n RUNNING", "leg 1 DONE", "action n FINISHED", "action h RUNNING",
                   "action h FINISHED", "driving true", "driving false", "leg 2 DONE"}));
}

TEST_F(SimulatedVehicleTest, ACancelEndsTheNoneActionsThatEarlierLegsLeftRunning) {
  // 100 simulated seconds are 5 s of real time, so the action cannot end by itself before the
  // cancel reaches it.
  startVehicle("", "pick: 100.0");
  sink_.clear();
  ASSERT_TRUE(vehicle_.dispatch(actionsAt(1, {action("n1", "pick")})));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  // The leg that follows is cancelled by the core: the order's actions still running end with it.
  ASSERT_TRUE(vehicle_.dispatch(leg(2, {{0.0, 0.0}, {100.0, 0.0}})));
  // Waits until the second leg is under way, so the cancel hits a driving vehicle and not one that
  // is still about to start.
  ASSERT_TRUE(sink_.waitFor("driving true"));
  vehicle_.cancelActive(2);
  ASSERT_TRUE(sink_.waitFor("leg 2 CANCELLED (cancelled)"));
  // Cancelled with no leg running, the agent ends them.
  ASSERT_TRUE(vehicle_.dispatch(actionsAt(3, {action("n3", "pick")})));
  ASSERT_TRUE(sink_.waitFor("leg 3 DONE"));
  // No leg is running here, so cancelActive would have nothing to name. This call ends the action
  // alone, and no further leg report follows.
  vehicle_.cancelOrderActions();
  ASSERT_TRUE(sink_.waitFor("action n3 FAILED (cancelled)"));
  // When the second leg is cancelled, n1 fails before the leg is reported CANCELLED. The end of
  // the leg thus comes after the end of what was still running from the order.
  EXPECT_EQ(
      sink_.texts({"action", "leg"}),
      (Lines{"action n1 RUNNING", "leg 1 DONE", "action n1 FAILED (cancelled)", "leg 2 CANCELLED (cancelled)",
             "action n3 RUNNING", "leg 3 DONE", "action n3 FAILED (cancelled)"}));
}

TEST_F(SimulatedVehicleTest, ANoneActionFailingAfterItsLegReportsItsErrorAndFailsNoLeg) {
  // The drop takes its full second and then ends as FAILED. Being NONE, it has let leg 1 end by
  // then, so the failure falls into leg 2, which takes 4 s.
  startVehicle("failing_actions: [drop]", "drop: 1.0");
  sink_.clear();
  ASSERT_TRUE(vehicle_.dispatch(actionsAt(1, {action("d", "drop")})));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  ASSERT_TRUE(vehicle_.dispatch(leg(2, {{0.0, 0.0}, {4.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor("leg 2 DONE"));
  // The failure appears as an action report and a WARNING, while leg 2 still ends as DONE. A HARD
  // action that fails within its own leg fails the leg, as AFailingActionFailsTheLeg shows.
  EXPECT_EQ(sink_.texts({"action", "errors", "leg"}),
            (Lines{"action d RUNNING", "leg 1 DONE", "action d FAILED (simulated failure)",
                   "errors actionFailed WARNING ''drop' failed, as the simulation was told to' actionId=d "
                   "actionType=drop",
                   "leg 2 DONE"}));
}

TEST_F(SimulatedVehicleTest, ANodeWithThetaIsReachedOnceTheVehicleHasTurnedToIt) {
  startVehicle();
  sink_.clear();
  // The last two nodes lie on the same spot, so the second edge has no length and only the
  // headings decide when a node is reached.
  auto mission = leg(2, {{0.0, 0.0}, {2.0, 0.0}, {2.0, 0.0}});
  mission->nodes[1].nodePosition.theta = kPi / 2.0;
  mission->nodes[1].nodePosition.hasTheta = true;
  mission->nodes[2].nodePosition.theta = kPi / 2.0;  // already so: reached without turning
  mission->nodes[2].nodePosition.hasTheta = true;
  ASSERT_TRUE(vehicle_.dispatch(mission));
  ASSERT_TRUE(sink_.waitFor("leg 2 DONE"));
  // There is a single turn in the list. It comes before n1, because a node with a heading counts
  // as reached when the vehicle faces it, and n2 asks for the heading the vehicle already has.
  EXPECT_EQ(sink_.texts({"velocity", "node"}),
            (Lines{"velocity 1.000 0.000 0.000", "velocity 0.000 0.000 1.571", "node 2 n1 2", "node 2 n2 4",
                   "velocity 0.000 0.000 0.000"}));
  const Lines positions = sink_.texts({"position", "node"});
  // The last five entries are the end of the turn, n1, the same pose again, n2 and the pose at the
  // end of the leg.
  const Lines tail(positions.end() - 5, positions.end());
  EXPECT_EQ(tail, (Lines{"position 2.000 0.000 1.571", "node 2 n1 2", "position 2.000 0.000 1.571",
                         "node 2 n2 4", "position 2.000 0.000 1.571"}));
  // The quarter turn takes 1 s and positions come every 0.5 s, so the one before the end shows
  // pi/4, which prints as 0.785.
  EXPECT_EQ(positions[positions.size() - 6], "position 2.000 0.000 0.785");  // half way through the turn
}

TEST_F(SimulatedVehicleTest, AnEdgeActionStillRunningAtTheEndNodeFinishesThere) {
  startVehicle("", "pick: 100.0");
  sink_.clear();
  auto mission = leg(5, {{0.0, 0.0}, {1.0, 0.0}});
  // The action would take 100 s but the edge takes 1 s. Leaving the edge ends it as FINISHED and
  // not as FAILED, and before the node is reported.
  mission->actions.push_back({1, tavrel::EDGE_ACTION, action("p", "pick")});
  ASSERT_TRUE(vehicle_.dispatch(mission));
  ASSERT_TRUE(sink_.waitFor("leg 5 DONE"));
  EXPECT_EQ(sink_.texts({"action", "node", "leg"}),
            (Lines{"action p RUNNING", "action p FINISHED", "node 5 n1 2", "leg 5 DONE"}));
}

TEST_F(SimulatedVehicleTest, PauseHaltsMidEdgeAndResumeGoesOnFromThere) {
  startVehicle();
  sink_.clear();
  const auto begin = Clock::now();
  ASSERT_TRUE(vehicle_.dispatch(leg(9, {{0.0, 0.0}, {20.0, 0.0}})));
  // Waits until the vehicle is past 1 m of the 20, so that the pause falls in the middle of the
  // edge and not before it sets off.
  ASSERT_TRUE(
      sink_.waitUntil([](const auto& r) { return r.text.rfind("position", 0) == 0 && r.position.x > 1.0; }));
  ASSERT_TRUE(vehicle_.pause());
  // Taken after pause() has returned, and the resume time before resume() is called. The measured
  // pause is therefore no longer than the real one, and the lower bound below holds.
  const auto paused_at = Clock::now();
  ASSERT_TRUE(sink_.waitFor("driving false"));
  const vda5050::AgvPosition halted = lastPosition();
  EXPECT_GT(halted.x, 1.0);
  EXPECT_LT(halted.x, 20.0);
  EXPECT_TRUE(vehicle_.pause());  // idempotent: no second report
  // Halted, the vehicle does not move on.
  EXPECT_FALSE(sink_.waitFor("node 9 n1 2", std::chrono::milliseconds(200)));
  // The raw values are compared, not the printed ones, so even a movement below a millimetre would
  // fail.
  EXPECT_EQ(lastPosition().x, halted.x);

  const auto resumed_at = Clock::now();
  ASSERT_TRUE(vehicle_.resume());
  ASSERT_TRUE(sink_.waitFor("leg 9 DONE"));
  EXPECT_GE(seconds(sink_.timeOf("leg 9 DONE") - begin), 20.0 / kScale + seconds(resumed_at - paused_at));
  // The second pause() adds nothing to the list: there is one "driving false" for the halt and one
  // for the end of the leg.
  EXPECT_EQ(sink_.texts({"driving", "velocity", "node", "leg"}),
            (Lines{"driving true", "velocity 1.000 0.000 0.000", "driving false",
                   "velocity 0.000 0.000 0.000", "driving true", "velocity 1.000 0.000 0.000", "node 9 n1 2",
                   "driving false", "velocity 0.000 0.000 0.000", "leg 9 DONE"}));
  double previous = 0.0;
  for (const auto& report : sink_.reports()) {
    if (report.text.rfind("position", 0) != 0) continue;
    // A vehicle that went back to the start of the edge or to an earlier point on resuming would
    // show a smaller x here.
    EXPECT_GE(report.position.x, previous) << report.text;
    previous = report.position.x;
  }
}

TEST_F(SimulatedVehicleTest, PauseHoldsARunningActionAndResumeRunsItToTheEnd) {
  startVehicle("", "pick: 20.0");
  sink_.clear();
  const auto begin = Clock::now();
  ASSERT_TRUE(vehicle_.dispatch(actionsAt(2, {action("a1", "pick", {}, "HARD")})));
  ASSERT_TRUE(sink_.waitFor("action a1 RUNNING"));
  ASSERT_TRUE(vehicle_.pause());
  const auto paused_at = Clock::now();
  ASSERT_TRUE(sink_.waitFor("action a1 PAUSED"));
  // The action needs 1 s of real time, so its absence in these 300 ms alone proves little. The
  // total time at the end shows that the pause did not count as running time.
  EXPECT_FALSE(sink_.waitFor("action a1 FINISHED", std::chrono::milliseconds(300)));  // 6 simulated s
  const auto resumed_at = Clock::now();
  ASSERT_TRUE(vehicle_.resume());
  ASSERT_TRUE(sink_.waitFor("leg 2 DONE"));
  // PAUSED and the second RUNNING belong to the same action: it goes on with what was left and
  // does not start over under a new id.
  EXPECT_EQ(sink_.texts({"action", "leg"}), (Lines{"action a1 RUNNING", "action a1 PAUSED",
                                                   "action a1 RUNNING", "action a1 FINISHED", "leg 2 DONE"}));
  EXPECT_GE(seconds(sink_.timeOf("leg 2 DONE") - begin), 20.0 / kScale + seconds(resumed_at - paused_at));
}

TEST_F(SimulatedVehicleTest, CancelMidEdgeStopsWhereTheVehicleIs) {
  // Both the 100 s of fine positioning and the long leg outlast the test, so only the cancel can
  // end them.
  startVehicle("", "finePositioning: 100.0, pick: 1.0");
  sink_.clear();
  auto mission = leg(11, {{0.0, 0.0}, {10.0, 0.0}, {20.0, 0.0}});
  mission->actions.push_back({1, tavrel::EDGE_ACTION, action("e", "finePositioning")});
  mission->actions.push_back({4, tavrel::NODE_ACTION, action("n", "pick")});
  ASSERT_TRUE(vehicle_.dispatch(mission));
  ASSERT_TRUE(
      sink_.waitUntil([](const auto& r) { return r.text.rfind("position", 0) == 0 && r.position.x > 0.5; }));
  vehicle_.cancelActive(12);  // not the running leg: nothing happens
  vehicle_.cancelActive(11);
  // The cancel is carried out on the vehicle's thread. The position is read after the leg has been
  // reported as ended, when it no longer changes.
  ASSERT_TRUE(sink_.waitFor("leg 11 CANCELLED (cancelled)"));
  const double stopped = lastPosition().x;
  EXPECT_GT(stopped, 0.5);
  EXPECT_LT(stopped, 10.0);
  // The edge action fails before the vehicle reports that it stands, and the leg ends last. The
  // node action 'n' was not begun, so nothing is reported about it.
  EXPECT_EQ(sink_.texts({"action", "node", "leg", "driving"}),
            (Lines{"action e RUNNING", "driving true", "action e FAILED (cancelled)", "driving false",
                   "leg 11 CANCELLED (cancelled)"}));
  // The vehicle stands and takes the next leg at once.
  ASSERT_TRUE(vehicle_.dispatch(leg(12, {{stopped, 0.0}, {stopped + 1.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor("leg 12 DONE"));
  // The new leg starts from the raw position where the vehicle stopped, so it does not have to
  // drive to the line first and ends exactly 1 m further on.
  EXPECT_NEAR(lastPosition().x, stopped + 1.0, 1e-9);
}

TEST_F(SimulatedVehicleTest, CancelMidActionFailsTheAction) {
  startVehicle("", "pick: 100.0");
  sink_.clear();
  ASSERT_TRUE(
      vehicle_.dispatch(actionsAt(6, {action("a1", "pick", {}, "HARD"), action("a2", "drop", {}, "HARD")})));
  ASSERT_TRUE(sink_.waitFor("action a1 RUNNING"));
  vehicle_.cancelActive(6);
  ASSERT_TRUE(sink_.waitFor("leg 6 CANCELLED (cancelled)"));
  // The second action was still waiting behind the HARD one. It gets no report, and the cancel
  // shows in the running action and the leg.
  EXPECT_EQ(sink_.texts({"action", "leg"}),
            (Lines{"action a1 RUNNING", "action a1 FAILED (cancelled)", "leg 6 CANCELLED (cancelled)"}));
}

TEST_F(SimulatedVehicleTest, TheEmergencyStopHaltsEverythingUntilReleased) {
  startVehicle("", "pick: 100.0");
  sink_.clear();
  const auto begin = Clock::now();
  // 12 s on the edge; the pick runs until the edge is left.
  auto mission = leg(8, {{0.0, 0.0}, {6.0, 0.0}}, {0.5});
  mission->actions.push_back({1, tavrel::EDGE_ACTION, action("e", "pick")});
  vehicle_.pressEmergencyStop();
  ASSERT_TRUE(sink_.waitFor("safety MANUAL"));
  // Accepted although the emergency stop is pressed: the leg waits with its first action held back
  // and starts by itself on release.
  ASSERT_TRUE(vehicle_.dispatch(mission));
  EXPECT_FALSE(sink_.waitFor("action e RUNNING", std::chrono::milliseconds(100)));
  vehicle_.releaseEmergencyStop();
  ASSERT_TRUE(sink_.waitFor("action e RUNNING"));
  vehicle_.pressEmergencyStop();
  const auto pressed_at = Clock::now();
  vehicle_.pressEmergencyStop();  // pressing again changes nothing
  ASSERT_TRUE(sink_.waitFor("action e PAUSED"));
  EXPECT_FALSE(sink_.waitFor("leg 8 DONE", std::chrono::milliseconds(200)));
  const auto released_at = Clock::now();
  vehicle_.releaseEmergencyStop();
  ASSERT_TRUE(sink_.waitFor("leg 8 DONE"));
  // The start time lies before both halts but only the second one is added, so the bound is looser
  // than it could be and still shows that the halt stopped the clock. 12 simulated seconds are 600
  // ms.
  EXPECT_GE(seconds(sink_.timeOf("leg 8 DONE") - begin), 12.0 / kScale + seconds(released_at - pressed_at));
  // The second press leaves no second "safety MANUAL". The action is held before the vehicle
  // reports standing and goes on before it drives, the same order as at a normal start.
  EXPECT_EQ(sink_.texts({"safety", "action", "driving", "leg"}),
            (Lines{"safety MANUAL", "safety NONE", "action e RUNNING", "driving true", "safety MANUAL",
                   "action e PAUSED", "driving false", "safety NONE", "action e RUNNING", "driving true",
                   "action e FINISHED", "driving false", "leg 8 DONE"}));
}

TEST_F(SimulatedVehicleTest, TheBatteryDrainsWhileDrivingAndChargesWhileCharging) {
  // Both charging actions take no time, so their effect on the battery can be checked without
  // waiting for them to run.
  startVehicle("battery: {charge: 50.0, drain: 1.0, charge_rate: 20.0}",
               "startCharging: 0.0, stopCharging: 0.0");
  sink_.clear();
  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {4.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  EXPECT_EQ(sink_.texts({"battery"}).back(), "battery 46.000");  // 4 s of driving at 1 %/s
  sink_.clear();
  std::string reason;
  ASSERT_TRUE(vehicle_.startInstantAction(action("c", "startCharging"), reason)) << reason;
  ASSERT_TRUE(sink_.waitFor("battery 100.000 charging"));
  const Lines battery = sink_.texts({"battery"});
  // The sink was cleared before the action, so this is the first report after it: switching to
  // charging is reported at once with the unchanged charge.
  EXPECT_EQ(battery.front(), "battery 46.000 charging");
  // From 46 % to 100 % at 20 % per second takes 2.7 s. With a report every 0.5 s that gives 46,
  // 56, 66, 76, 86, 96 and 100, so five leaves some slack.
  EXPECT_GE(battery.size(), 5u);  // every 0.5 simulated s of the 2.7 s it takes
  // Full, it stops ticking: charged and idle, the vehicle sleeps.
  const std::uint64_t wake_ups = vehicle_.wakeUps();
  EXPECT_FALSE(sink_.waitFor("never", std::chrono::milliseconds(200)));
  EXPECT_EQ(vehicle_.wakeUps(), wake_ups);
  ASSERT_TRUE(vehicle_.startInstantAction(action("s", "stopCharging"), reason)) << reason;
  ASSERT_TRUE(sink_.waitFor("action s FINISHED"));
  // Stopping takes away the suffix and leaves the charge as it is.
  EXPECT_EQ(sink_.texts({"battery"}).back(), "battery 100.000");
}

TEST_F(SimulatedVehicleTest, IdleTheVehicleDoesNotWakeUp) {
  startVehicle();
  // 200 ms at 20 times real time: any timer of the simulation would have fired in that window.
  const std::uint64_t after_start = vehicle_.wakeUps();
  EXPECT_FALSE(sink_.waitFor("never", std::chrono::milliseconds(200)));
  EXPECT_EQ(vehicle_.wakeUps(), after_start);

  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {1.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  const std::uint64_t after_leg = vehicle_.wakeUps();
  // The leg has to raise the counter; otherwise an unchanged value before and after it would say
  // nothing about sleeping.
  EXPECT_GT(after_leg, after_start);
  EXPECT_FALSE(sink_.waitFor("never", std::chrono::milliseconds(200)));
  // The vehicle has to fall asleep again after a leg, not only before its first one, so no timer
  // of the drive may stay armed.
  EXPECT_EQ(vehicle_.wakeUps(), after_leg);
}

TEST_F(SimulatedVehicleTest, StepsWithoutNodesDriveByDistanceTurnOrGoToTheGoal) {
  startVehicle("initial_pose: {x: 1.0, y: 1.0, theta: 1.5707963267948966}");
  sink_.clear();
  auto back = std::make_shared<tavrel::Mission>();
  back->id = 1;
  back->profile = "go_straight";
  // A negative distance drives backwards with the heading kept. Facing pi/2 from y = 1.0 it ends
  // at y = 0.2, and the velocity is reported as -1.
  back->distance = -0.8;
  ASSERT_TRUE(vehicle_.dispatch(back));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  EXPECT_EQ(sink_.texts({"velocity"}).front(), "velocity -1.000 0.000 0.000");
  EXPECT_EQ(sink_.texts({"position"}).back(), "position 1.000 0.200 1.571");

  auto rotate = std::make_shared<tavrel::Mission>();
  rotate->id = 2;
  rotate->profile = "rotate";
  // For "rotate" the distance is an angle in radians, and its sign gives the direction: from pi/2
  // a turn by -pi/2 ends at heading 0.
  rotate->distance = -kPi / 2.0;
  ASSERT_TRUE(vehicle_.dispatch(rotate));
  ASSERT_TRUE(sink_.waitFor("leg 2 DONE"));
  EXPECT_EQ(sink_.texts({"position"}).back(), "position 1.000 0.200 0.000");

  auto dock = std::make_shared<tavrel::Mission>();
  dock->id = 3;
  dock->profile = "docking";
  dock->target = "charger_approach";
  // Neither nodes nor a distance are given, so the goal decides. From (1, 0.2) with heading 0 the
  // vehicle first turns to pi/2 and then drives 2 m straight up.
  dock->goal.pose.position.x = 1.0;
  dock->goal.pose.position.y = 2.2;
  ASSERT_TRUE(vehicle_.dispatch(dock));
  ASSERT_TRUE(sink_.waitFor("leg 3 DONE"));
  EXPECT_EQ(sink_.texts({"position"}).back(), "position 1.000 2.200 1.571");
}

// What the order plug-in cuts from an order, the shipped compound catalogue included, the vehicle drives.
TEST_F(SimulatedVehicleTest, DrivesTheMissionsTheOrderPluginCutsFromAnOrderWithACompound) {
  std::string error;
  // The shipped file goes into the store first and startVehicle adds the 'sim' settings, so the
  // adapter below is configured from a store that has both.
  ASSERT_TRUE(robot::loadParameterFile(std::string(TAVREL_SOURCE_DIR) + "/config/tavrel_params.yaml", error))
      << error;
  startVehicle("battery: {charge: 30.0}");
  mission_plugins::VDA5050SourceAdapter adapter;
  robot::NodeHandle node;
  ASSERT_TRUE(adapter.configure("fleet_orders", node));

  // This leg is not dispatched; it serves as a source of positioned nodes and edges for the order.
  const auto points = leg(0, {{0.0, 0.0}, {3.0, 0.0}, {3.0, 4.0}});
  vda5050::Order order;
  order.orderId = "o1";
  order.nodes = points->nodes;
  order.edges = points->edges;
  order.nodes[1].actions.push_back(action("p1", "pick", {{"loadId", "L7"}}, "HARD"));
  // A compound action on the last node: the adapter turns it into missions of its own, where the
  // pick on the middle node stays an action of the mission that drives there.
  order.nodes[2].actions.push_back(action("d1", "dock_and_charge", {{"station", "dock1"}}, "HARD"));
  const tavrel::ConversionResult batch = adapter.convert(tavrel::MissionRequest::fromOrder(order));
  ASSERT_EQ(batch.missions.size(), 5u);  // to B with the pick, to C, to the station, docking, charging

  sink_.clear();
  std::uint64_t id = 0;
  for (const auto& mission : batch.missions) {
    // The ids are given here, counting from 1, so that the reports of the five missions can be
    // told apart. Each one is awaited, since the vehicle refuses a mission while another is
    // running.
    mission->id = ++id;
    ASSERT_TRUE(vehicle_.dispatch(mission)) << id;
    ASSERT_TRUE(sink_.waitFor("leg " + std::to_string(id) + " DONE")) << id;
  }
  // Missions 3 and 4 are the steps without nodes, so they end without a node report. The charging
  // action has an id made from the order's action 'd1' and the name of the step.
  EXPECT_EQ(sink_.texts({"node", "action", "loads", "leg"}),
            (Lines{"node 1 n1 2", "action p1 RUNNING", "loads L7/", "action p1 FINISHED", "leg 1 DONE",
                   "node 2 n2 4", "leg 2 DONE", "leg 3 DONE", "leg 4 DONE", "action d1-startCharging RUNNING",
                   "action d1-startCharging FINISHED", "leg 5 DONE"}));
  // 8 s of driving and turning drained 0.4 %; now it charges.
  EXPECT_TRUE(sink_.waitFor("battery 29.600 charging"));
  EXPECT_EQ(sink_.texts({"position"}).back(), "position 3.000 4.000 1.571");
}

TEST_F(SimulatedVehicleTest, AFailingActionFailsTheLegAndReportsAnErrorUntilTheNextLeg) {
  startVehicle("failing_actions: [drop]");
  sink_.clear();
  ASSERT_TRUE(
      vehicle_.dispatch(actionsAt(4, {action("a1", "drop", {}, "HARD"), action("a2", "pick", {}, "HARD")})));
  // The reason names the action by id and type, so the leg's end can be understood without the
  // action report before it. The second action is not started after the first has failed.
  ASSERT_TRUE(sink_.waitFor("leg 4 FAILED (action 'a1' (drop) failed)"));
  EXPECT_EQ(sink_.texts({"action", "errors", "leg"}),
            (Lines{"action a1 RUNNING", "action a1 FAILED (simulated failure)",
                   "errors actionFailed WARNING ''drop' failed, as the simulation was told to' actionId=a1 "
                   "actionType=drop",
                   "leg 4 FAILED (action 'a1' (drop) failed)"}));
  sink_.clear();
  ASSERT_TRUE(vehicle_.dispatch(actionsAt(5, {action("a3", "pick")})));
  ASSERT_TRUE(sink_.waitFor("leg 5 DONE"));
  // The next leg withdraws the error with one empty list. The pick in it does not fail, so nothing
  // is added afterwards.
  EXPECT_EQ(sink_.texts({"errors"}), (Lines{"errors"}));
}

TEST_F(SimulatedVehicleTest, InitPositionResetsThePose) {
  startVehicle();
  sink_.clear();
  std::string reason;
  // Parameter values arrive as text and have to be read as numbers: "-1" becomes y = -1.000 in the
  // report.
  ASSERT_TRUE(vehicle_.startInstantAction(
      action("i", "initPosition", {{"x", "3.5"}, {"y", "-1"}, {"theta", "0.25"}, {"mapId", "floor2"}}),
      reason));
  ASSERT_TRUE(sink_.waitFor("action i FINISHED"));
  // The new pose is reported before the action is FINISHED, so whoever acts on the end of the
  // action already knows the position.
  EXPECT_EQ(sink_.texts({"action", "position"}),
            (Lines{"action i RUNNING", "position 3.500 -1.000 0.250", "action i FINISHED"}));
  EXPECT_EQ(lastPosition().mapId, "floor2");
}

struct InstantRefusal {
  vda5050::Action action;
  std::string reason;
};

TEST_F(SimulatedVehicleTest, RefusesInstantActionsItCannotRun) {
  startVehicle();
  // 'pick' exists as a node and edge action but not as an instant one, and gets the same answer as
  // the unknown 'fly'. In the third case one value that is not a number is enough to refuse the
  // whole action.
  const InstantRefusal cases[] = {
      {action("p", "pick"), "the simulated vehicle has no instant action 'pick'"},
      {action("x", "fly"), "the simulated vehicle has no instant action 'fly'"},
      {action("i", "initPosition", {{"x", "1"}, {"y", "oops"}, {"theta", "0"}}),
       "initPosition needs the numbers x, y and theta"},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(vehicle_.startInstantAction(c.action, reason)) << c.action.actionType;
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(SimulatedVehicleTest, RefusesLegsItCannotDrive) {
  LogCapture log;
  // Dispatched before configure(), so the vehicle has no instance name yet and the expected line
  // shows empty brackets.
  EXPECT_FALSE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {1.0, 0.0}})));
  startVehicle();
  // 100 m keep the vehicle busy for 5 s of real time, so leg 3 meets a running mission for
  // certain.
  ASSERT_TRUE(vehicle_.dispatch(leg(2, {{0.0, 0.0}, {100.0, 0.0}})));
  EXPECT_FALSE(vehicle_.dispatch(leg(3, {{0.0, 0.0}, {1.0, 0.0}})));
  auto edge_wait = leg(4, {{0.0, 0.0}, {1.0, 0.0}});
  edge_wait->actions.push_back({1, tavrel::EDGE_ACTION, action("w", "waitForTrigger")});
  vehicle_.cancelActive(2);
  // The cancel does not take effect within the call. Without this wait the legs below could be
  // refused because leg 2 is still running and not for their own reasons.
  ASSERT_TRUE(sink_.waitFor("leg 2 CANCELLED (cancelled)"));
  EXPECT_FALSE(vehicle_.dispatch(edge_wait));
  EXPECT_FALSE(vehicle_.dispatch(actionsAt(5, {action("f", "fly")})));
  auto nowhere = leg(6, {{0.0, 0.0}, {1.0, 0.0}});
  nowhere->nodes[1].hasNodePosition = false;
  EXPECT_FALSE(vehicle_.dispatch(nowhere));
  auto sideways = leg(7, {{0.0, 0.0}, {1.0, 0.0}});
  sideways->edges[0].hasOrientation = true;
  // The vehicle can face along an edge or turn its back to it. A quarter turn off would mean
  // driving sideways, while pi is accepted, as the next test shows.
  sideways->edges[0].orientation = kPi / 2;
  EXPECT_FALSE(vehicle_.dispatch(sideways));
  EXPECT_FALSE(vehicle_.dispatch(nullptr));
  // Seven legs are refused but six lines expected: the null mission leaves no warning. Missions
  // are named by id, so each line can be matched to its leg.
  EXPECT_EQ(log.texts(robot::LogLevel::WARNING),
            (Lines{"SimulatedVehicle[]: refusing mission 1 — the vehicle is not started",
                   "SimulatedVehicle[sim]: refusing mission 3 — mission 2 is still running",
                   "SimulatedVehicle[sim]: refusing mission 4 — it cannot run 'waitForTrigger' on an edge",
                   "SimulatedVehicle[sim]: refusing mission 5 — it cannot run 'fly' on a node",
                   "SimulatedVehicle[sim]: refusing mission 6 — node 'n1' has no nodePosition to drive to",
                   "SimulatedVehicle[sim]: refusing mission 7 — edge 'e0' asks for an orientation it cannot "
                   "take"}));
}

// Orientation π: it turns its back to the end node, then drives there backwards; the turn for the edge keeps
// to its maxRotationSpeed, the one at the next node (an edge without a limit) does not.
TEST_F(SimulatedVehicleTest, DrivesAnEdgeBackwardsTurningNoFasterThanItsMaxRotationSpeed) {
  startVehicle();
  sink_.clear();
  auto back = leg(8, {{0.0, 0.0}, {2.0, 0.0}, {2.0, 1.0}});
  back->edges[0].hasOrientation = true;
  back->edges[0].orientation = kPi;
  back->edges[0].hasMaxRotationSpeed = true;
  back->edges[0].maxRotationSpeed = 0.5;
  ASSERT_TRUE(vehicle_.dispatch(back));
  ASSERT_TRUE(sink_.waitFor("leg 8 DONE"));
  // The first turn runs at the edge's 0.5 rad/s. Facing pi the vehicle then drives at -1 m/s, and
  // at n1 it turns by -pi/2 to reach pi/2 at its own 1.571 rad/s, since the second edge sets no
  // limit.
  EXPECT_EQ(sink_.texts({"node", "leg", "velocity"}),
            (Lines{"velocity 0.000 0.000 0.500", "velocity -1.000 0.000 0.000", "node 8 n1 2",
                   "velocity 0.000 0.000 -1.571", "velocity 1.000 0.000 0.000", "node 8 n2 4",
                   "velocity 0.000 0.000 0.000", "leg 8 DONE"}));
  const Lines positions = sink_.texts({"position"});
  // Heading 3.142 at x = 2 shows that it arrived with its back to the node and did not turn round
  // on the way.
  EXPECT_NE(std::find(positions.begin(), positions.end(), "position 2.000 0.000 3.142"), positions.end())
      << "at n1 facing back to n0";
}

TEST_F(SimulatedVehicleTest, ListsItsActionsWithScopesAndParameters) {
  startVehicle();
  std::vector<std::string> listed;
  for (const auto& capability : vehicle_.capabilities()) {
    std::string scopes;
    for (const auto& scope : capability.actionScopes) scopes += " " + scope;
    // Gives one line per action: type, scopes and the number of parameters, such as "pick NODE
    // EDGE (2)". The order of the list is checked with it.
    listed.push_back(capability.actionType + scopes + " (" +
                     std::to_string(capability.actionParameters.size()) + ")");
  }
  // ZONE where the standard's table of actions allows it, and for its own actions.
  EXPECT_EQ(listed, (Lines{"pick NODE EDGE (2)", "drop NODE EDGE (1)", "startCharging INSTANT NODE (0)",
                           "stopCharging INSTANT NODE (0)", "finePositioning NODE EDGE ZONE (2)",
                           "waitForTrigger NODE ZONE (1)", "trigger INSTANT (0)",
                           "initPosition INSTANT NODE (5)", "beep NODE ZONE (0)"}));
}

TEST_F(SimulatedVehicleTest, RunsTheActionStepsOfTheCompoundCatalogue) {
  std::string error;
  ASSERT_TRUE(
      robot::loadParameterText("orders: {compound_actions: {signal: {steps: [{action: honk}, {move: 1.0}, "
                               "{action: beep}]}, odd: 3}}\n",
                               error))
      << error;
  startVehicle("compound_catalogue: orders/compound_actions");
  const auto capabilities = vehicle_.capabilities();
  // 'honk' is new and is added. 'beep' is a step too but is known from the durations already and
  // is not listed twice; the move is no action, and the entry 'odd', which is not a map, adds
  // nothing.
  ASSERT_EQ(capabilities.size(), 10u);  // the built-in eight, beep from action_durations, honk
  EXPECT_EQ(capabilities.back().actionType, "honk");
  EXPECT_EQ(capabilities.back().actionScopes, (std::vector<std::string>{"NODE", "ZONE"}));
  sink_.clear();
  const auto begin = Clock::now();
  ASSERT_TRUE(
      vehicle_.dispatch(actionsAt(1, {action("h", "honk", {}, "HARD"), action("b", "beep", {}, "HARD")})));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  EXPECT_GE(seconds(sink_.timeOf("action h FINISHED") - begin), 1.0 / kScale);  // a catalogue step's 1 s
  // 'honk' has no duration of its own and takes 1 s, 'beep' the configured 0.5 s. Both are HARD,
  // so the times add up to 1.5 s.
  EXPECT_GE(seconds(sink_.timeOf("leg 1 DONE") - begin), 1.5 / kScale);         // and beep's 0.5 s
}

struct ConfigRefusal {
  std::string settings;
  std::string line;
};

TEST_F(SimulatedVehicleTest, RefusesSettingsOutOfRange) {
  // Zero, negative and NaN values are all covered because NaN passes a plain "less than or equal
  // to zero" check. "5abc" begins with a number but has to be refused as a whole.
  const ConfigRefusal cases[] = {
      {"speed: 0", "SimulatedVehicle[sim]: 'speed' must be a positive number — got 0"},
      {"time_scale: -2", "SimulatedVehicle[sim]: 'time_scale' must be a positive number — got -2"},
      {"rotation_speed: .nan", "SimulatedVehicle[sim]: 'rotation_speed' must be a positive number — got nan"},
      {"report_interval: 0", "SimulatedVehicle[sim]: 'report_interval' must be a positive number — got 0"},
      {"battery: {charge: 101}",
       "SimulatedVehicle[sim]: the initial pose or the battery settings are out of range"},
      {"battery: {drain: -1}",
       "SimulatedVehicle[sim]: the initial pose or the battery settings are out of range"},
      {"action_durations: {pick: -1}",
       "SimulatedVehicle[sim]: 'action_durations' holds an entry that is not a duration in seconds"},
      {"action_durations: {pick: 5abc}",
       "SimulatedVehicle[sim]: 'action_durations' holds an entry that is not a duration in seconds"},
      {"action_durations: {pick: [1]}",
       "SimulatedVehicle[sim]: 'action_durations' holds an entry that is not a duration in seconds"},
      {"operating_mode: TEACHIN",
       "SimulatedVehicle[sim]: 'operating_mode' must be one of STARTUP, AUTOMATIC, SEMIAUTOMATIC, "
       "INTERVENED, "
       "MANUAL, SERVICE, TEACH_IN — got 'TEACHIN'"},
  };
  for (const auto& c : cases) {
    // Cleared in each round, since the refused setting of the case before would otherwise still be
    // in the store and be reported instead.
    robot::clearParameters();
    std::string error;
    ASSERT_TRUE(robot::loadParameterText("sim: {" + c.settings + "}\n", error)) << error;
    robot::NodeHandle node;
    LogCapture log;
    SimulatedVehicle vehicle;
    EXPECT_FALSE(vehicle.configure("sim", node)) << c.settings;
    // Exactly one line per case: the settings left out take their defaults without a message, and
    // the refusal is not followed by others.
    EXPECT_EQ(log.texts(), (Lines{c.line})) << c.settings;
  }
}

}  // namespace
}  // namespace tavrel::drivers

namespace tavrel::drivers {
namespace {

// A zone over x in [x0, x1] and y in [y0, y1].
vda5050::Zone box(const std::string& id, const std::string& type, double x0, double x1, double y0, double y1,
                  double maximum_speed = 0.0) {
  vda5050::Zone zone = tavrel_test::zoneBox(id, type, x0, x1, y0, y1);
  // Without a speed the field stays unset, so the other zone types do not carry a limit of 0.
  if (maximum_speed > 0.0) zone.maximumSpeed = maximum_speed;
  return zone;
}

vda5050::ZoneSet zoneSet(std::vector<vda5050::Zone> zones) {
  vda5050::ZoneSet out;
  // Zones hold on this map only, so a vehicle placed on another one is not bound by them. The id
  // of the set appears in the requests, as in "zones-a/door".
  out.mapId = "map";
  out.zoneSetId = "zones-a";
  out.zones = std::move(zones);
  return out;
}

// The vehicle is 1 m long and 0.6 m wide; a BLOCKED wall stands over x 4..5, y -1..1.
class SimulatedVehicleZoneTest : public SimulatedVehicleTest {
 protected:
  void startWithWall() {
    // The outline reaches 0.5 m ahead of and behind the center and 0.3 m to each side. The
    // positions expected in the zone tests follow from these two numbers.
    startVehicle("footprint: {length: 1.0, width: 0.6}");
    vehicle_.setZones(
        zoneSet({box("wall", "BLOCKED", 4.0, 5.0, -1.0, 1.0), box("p", "PRIORITY", 0, 1, 0, 1)}));
    sink_.clear();
  }
};

TEST_F(SimulatedVehicleZoneTest, ObeysBlockedReleaseSpeedLimitAndActionZonesOnly) {
  // The vehicle is not started here, so the list does not depend on its settings. PRIORITY is
  // missing from it, and yet a set that holds such a zone is accepted in startWithWall.
  EXPECT_EQ(vehicle_.supportedZones(), (Lines{"BLOCKED", "RELEASE", "SPEED_LIMIT", "ACTION"}));
}

TEST_F(SimulatedVehicleZoneTest, RefusesALegWhoseOutlineWouldTouchABlockedZone) {
  startWithWall();
  const struct {
    std::vector<Point> points;
    bool refused;
  } cases[] = {
      {{{0.0, 0.0}, {3.0, 0.0}, {6.0, 0.0}}, true},     // straight through
      {{{0.0, 0.0}, {3.0, 1.3}}, false},                // stops short of it, turned towards it
      {{{0.0, 0.0}, {0.0, 1.3}, {6.0, 1.3}}, true},     // its side grazes the wall's edge
      {{{0.0, 0.0}, {0.0, 1.35}, {6.0, 1.35}}, false},  // beside it
      {{{0.0, 0.0}, {0.0, -1.4}, {6.0, -1.4}}, false},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    sink_.clear();
    vehicle_.cancelActive(id - 1);
    const bool accepted = vehicle_.dispatch(leg(id, c.points));
    EXPECT_EQ(accepted, !c.refused) << "leg " << id;
    if (accepted) {
      ASSERT_TRUE(sink_.waitFor("leg " + std::to_string(id) + " DONE"));
      std::string reason;
      // Puts the vehicle back to the origin after a leg it has driven, so each case starts from
      // the same pose. A refused leg has not moved it.
      ASSERT_TRUE(
          vehicle_.startInstantAction(action("back" + std::to_string(id), "initPosition",
                                             {{"x", "0"}, {"y", "0"}, {"theta", "0"}, {"mapId", "map"}}),
                                      reason));
      ASSERT_TRUE(sink_.waitFor("action back" + std::to_string(id) + " FINISHED"));
    } else {
      // The node named is the last one. In the refused cases the middle node can still be reached:
      // at (3, 0) the front is at 3.5, short of the wall at 4.
      const std::string last = "n" + std::to_string(c.points.size() - 1);
      ASSERT_TRUE(sink_.waitFor("errors NODE_UNREACHABLE CRITICAL 'node '" + last +
                                "' cannot be reached without entering BLOCKED zone 'wall'' nodeId=" + last +
                                " zoneId=wall"));
    }
    // Raised for refused legs as well, so the id equals the number of the case and no id is used
    // twice.
    ++id;
  }
}

TEST_F(SimulatedVehicleZoneTest, PutInsideABlockedZoneItStopsWithAViolationUntilPutOutside) {
  startWithWall();
  LogCapture log;
  std::string reason;
  // With the center at 3.6 the front is at 4.1, inside the wall that begins at 4. The outline
  // decides, not the center.
  ASSERT_TRUE(vehicle_.startInstantAction(
      action("in", "initPosition", {{"x", "3.6"}, {"y", "0"}, {"theta", "0"}, {"mapId", "map"}}), reason));
  ASSERT_TRUE(sink_.waitFor(
      "errors BLOCKED_ZONE_VIOLATION CRITICAL 'the vehicle is inside BLOCKED zone 'wall'' zoneId=wall"));
  EXPECT_TRUE(log.contains("SimulatedVehicle[sim]: inside BLOCKED zone 'wall' — stopping"));
  // Refused although the leg leads away from the wall: from inside a BLOCKED zone the vehicle does
  // not move by itself, and only a new position frees it.
  EXPECT_FALSE(vehicle_.dispatch(leg(1, {{3.6, 0.0}, {0.0, 0.0}})));
  EXPECT_TRUE(
      log.contains("SimulatedVehicle[sim]: refusing mission 1 — the vehicle stands in BLOCKED zone 'wall'"));

  // On another map the wall does not stand.
  ASSERT_TRUE(vehicle_.startInstantAction(
      action("away", "initPosition", {{"x", "3.6"}, {"y", "0"}, {"theta", "0"}, {"mapId", "yard"}}), reason));
  ASSERT_TRUE(sink_.waitFor("action away FINISHED"));
  // A change of map withdraws the violation with an empty list, without a new zone set.
  EXPECT_EQ(sink_.texts({"errors"}).back(), "errors");
  // The same place and a drive along the wall, accepted because the vehicle is on 'yard' now.
  EXPECT_TRUE(vehicle_.dispatch(leg(2, {{3.6, 0.0}, {3.6, 1.0}})));
  ASSERT_TRUE(sink_.waitFor("leg 2 DONE"));
}

TEST_F(SimulatedVehicleZoneTest, DrivesNoFasterThanTheLowestSpeedLimitItsOutlineIsIn) {
  startVehicle("footprint: {length: 1.0, width: 0.6}");
  // The two zones overlap from 3 to 4, where the lower limit counts. Both end at 4, and the
  // vehicle speeds up again when its rear has left them, with the center at 4.5.
  vehicle_.setZones(zoneSet({box("slow", "SPEED_LIMIT", 2.0, 4.0, -2.0, 2.0, 0.5),
                             box("slower", "SPEED_LIMIT", 3.0, 4.0, -2.0, 2.0, 0.25)}));
  sink_.clear();
  // The outline is 0.5 m ahead of the center: under 0.5 m/s from x 1.5, 0.25 m/s from 2.5, free from 4.5.
  const auto begin = Clock::now();
  // The edge's own limit of 0.8 m/s holds outside the zones, so the speed is the lowest of
  // vehicle, edge and zones at each point.
  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {6.0, 0.0}}, {0.8})));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  // 1.5 m at 0.8, 1 m at 0.5, 2 m at 0.25 and 1.5 m at 0.8 m/s: 13.75 simulated seconds.
  EXPECT_GE(seconds(sink_.timeOf("leg 1 DONE") - begin), 13.75 / kScale);
  // One velocity report for each change of speed: entering the second zone lowers it again without
  // a stop in between.
  EXPECT_EQ(sink_.texts({"velocity", "node"}),
            (Lines{"velocity 0.800 0.000 0.000", "velocity 0.500 0.000 0.000", "velocity 0.250 0.000 0.000",
                   "velocity 0.800 0.000 0.000", "node 1 n1 2", "velocity 0.000 0.000 0.000"}));
}

vda5050::Responses answer(const std::string& requestId, const std::string& grant) {
  vda5050::Responses out;
  // One answer per call. The ids are counted by the vehicle, so tests name them by the order in
  // which requests are made.
  out.responses.push_back({requestId, grant, ""});
  return out;
}

// A RELEASE zone "door" over x 2..4: the outline (0.5 m ahead of the center) reaches it with the center at
// x 1.5 and has left it at 4.5.
class SimulatedVehicleReleaseTest : public SimulatedVehicleTest {
 protected:
  void startWithDoor(const std::string& behavior = "STOP", const std::string& settings = "") {
    startVehicle("footprint: {length: 1.0, width: 0.6}" + (settings.empty() ? "" : ", " + settings));
    auto door = box("door", "RELEASE", 2.0, 4.0, -2.0, 2.0);
    // What the vehicle does when a grant is taken back while it is inside. The zone is set after
    // the start and before the sink is cleared, so reports from setting it do not mix with those
    // of the leg.
    door.releaseLossBehavior = behavior;
    vehicle_.setZones(zoneSet({door}));
    sink_.clear();
  }
  static constexpr const char* kRequested = "requests request-1 ACCESS zones-a/door REQUESTED";
  static constexpr const char* kGranted = "requests request-1 ACCESS zones-a/door GRANTED";
};

TEST_F(SimulatedVehicleReleaseTest, AsksAndWaitsAtTheBoundaryThroughQueuedUntilGrantedAndWithdrawsAfterExit) {
  startWithDoor();
  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {6.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor(kRequested));
  ASSERT_TRUE(sink_.waitFor("driving false"));
  // It stops with its front at 2.0, right at the zone, and not at the next report position. The
  // raw value is compared because a small overshoot would mean it has entered.
  EXPECT_NEAR(lastPosition().x, 1.5, 1e-9);
  vehicle_.respond(answer("request-1", "QUEUED"));
  // Follows at once on QUEUED. The expected list has no QUEUED line: being queued leaves the
  // report as it was, and the vehicle moves off with the grant.
  vehicle_.respond(answer("request-1", "GRANTED"));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  EXPECT_EQ(sink_.texts({"requests", "driving", "leg"}),
            (Lines{"driving true", kRequested, "driving false", kGranted, "driving true", "requests",
                   "driving false", "leg 1 DONE"}));
  // Withdrawn once the outline has left the zone, not before.
  const Lines positions_and_requests = sink_.texts({"position", "requests"});
  // Searches for the whole text "requests", the empty list, so the lines that show an open request
  // are passed over.
  const auto withdrawn = std::find(positions_and_requests.begin(), positions_and_requests.end(), "requests");
  ASSERT_NE(withdrawn, positions_and_requests.end());
  // 4.5 is the end of the zone at 4 plus the 0.5 m behind the center. Withdrawn earlier, the rear
  // would still be inside without a release.
  EXPECT_EQ(*(withdrawn - 1), "position 4.500 0.000 0.000");
}

TEST_F(SimulatedVehicleReleaseTest, RejectedOrUnansweredItDoesNotEnterAndTheNodeIsUnreachable) {
  for (const bool reject : {true, false}) {
    SCOPED_TRACE(reject ? "rejected" : "no answer");
    // Stopped before the sink is cleared, so no report of the round before can slip in. After the
    // new start the ids count from request-1 again, which both rounds rely on.
    vehicle_.stop();
    sink_.clear();
    startWithDoor("STOP", "zone_answer_timeout: 0.2");
    ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {6.0, 0.0}})));
    ASSERT_TRUE(sink_.waitFor(kRequested));
    if (reject) vehicle_.respond(answer("request-1", "REJECTED"));
    // Silence ends the same way as a refusal: after the timeout the leg fails with the same
    // reason. The second round gets no answer at all.
    ASSERT_TRUE(sink_.waitFor("leg 1 FAILED (access to RELEASE zone 'door' refused)"));
    EXPECT_NEAR(lastPosition().x, 1.5, 1e-9);
    // The request is withdrawn when the leg fails, so it does not stay open for a zone the vehicle
    // no longer heads for.
    EXPECT_EQ(sink_.texts({"requests"}).back(), "requests");
    EXPECT_EQ(
        sink_.texts({"errors"}).back(),
        "errors NODE_UNREACHABLE CRITICAL 'node 'n1' cannot be reached: access to RELEASE zone 'door' was "
        "refused' nodeId=n1 zoneId=door");
  }
}

// The zone set changes while the vehicle waits at the boundary: with the zone gone, nothing is waited for.
TEST_F(SimulatedVehicleReleaseTest, AZoneSetWithoutTheZoneWithdrawsItsRequestAndLetsTheVehicleOn) {
  startWithDoor();
  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {6.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor(kRequested));
  ASSERT_TRUE(sink_.waitFor("driving false"));
  // Enables a set with no zones, which takes the place of the old one. The vehicle drives on
  // without a GRANTED line: the reason to wait is gone, not answered.
  vehicle_.setZones(zoneSet({}));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  EXPECT_EQ(sink_.texts({"requests", "driving", "leg"}),
            (Lines{"driving true", kRequested, "driving false", "requests", "driving true", "driving false",
                   "leg 1 DONE"}));
}

// Under CONTINUE and EVACUATE alike, with the rest of the leg leading out of the zone: the vehicle drives on
// along it, the request shows REVOKED while it is inside (VDA 5050 3.0.0 Figure 16), and the warning and the
// request go once it has left.
TEST_F(SimulatedVehicleReleaseTest, ARevokedReleaseInsideShowsRevokedWhileTheVehicleDrivesOutAlongItsLeg) {
  for (const std::string behavior : {"CONTINUE", "EVACUATE"}) {
    SCOPED_TRACE(behavior);
    vehicle_.stop();
    sink_.clear();
    startWithDoor(behavior);
    ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {6.0, 0.0}})));
    ASSERT_TRUE(sink_.waitFor(kRequested));
    sink_.setHook([this](const std::string& text) {
      // At x = 2.0 the outline spans 1.5 to 2.5, so the front is inside. The position is hit
      // exactly: the vehicle starts from 1.5 and reports every 0.5 s at 1 m/s.
      if (text == "position 2.000 0.000 0.000") vehicle_.respond(answer("request-1", "REVOKED"));
    });
    // Granted after the hook is set; the other way round the vehicle could pass x = 2.0 before
    // anyone is listening for it.
    vehicle_.respond(answer("request-1", "GRANTED"));
    ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
    sink_.setHook(nullptr);
    // The warning comes before the request is shown as REVOKED, and no "driving false" lies
    // between the loss and the end of the leg: the vehicle does not stop.
    EXPECT_EQ(
        sink_.texts({"requests", "errors", "driving", "leg"}),
        (Lines{"driving true", kRequested, "driving false", kGranted, "driving true",
               "errors RELEASE_LOST WARNING 'the release of zone 'door' of zone set 'zones-a' was revoked "
               "while the vehicle was inside; " +
                   behavior + "' zoneId=door",
               "requests request-1 ACCESS zones-a/door REVOKED", "errors", "requests", "driving false",
               "leg 1 DONE"}));
    EXPECT_NEAR(lastPosition().x, 6.0, 1e-9);
  }
}

// The leg ends inside the zone; its release is revoked there. Under EVACUATE the vehicle backs out the way
// it came in, to where its outline entered (the center at 1.5), and withdraws the request there; under
// CONTINUE it waits there for a new order.
TEST_F(SimulatedVehicleReleaseTest, UnderEvacuateARevokedReleaseBacksTheVehicleOutWhereItsLegEndedInside) {
  for (const std::string behavior : {"EVACUATE", "CONTINUE"}) {
    SCOPED_TRACE(behavior);
    vehicle_.stop();
    sink_.clear();
    startWithDoor(behavior);
    LogCapture log;
    // Ends with the center at 3.0 and the outline from 2.5 to 3.5, wholly inside the zone, so this
    // leg offers no way out.
    ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {3.0, 0.0}})));
    ASSERT_TRUE(sink_.waitFor(kRequested));
    vehicle_.respond(answer("request-1", "GRANTED"));
    ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
    EXPECT_EQ(sink_.texts({"requests"}).back(), kGranted) << "inside, it keeps the request";
    sink_.clear();
    vehicle_.respond(answer("request-1", "REVOKED"));
    ASSERT_TRUE(sink_.waitFor("requests request-1 ACCESS zones-a/door REVOKED"));
    // A vehicle that moves off reports it before the loss (the halt or the start first).
    if (behavior == "CONTINUE") {
      // Stopped before the comparison, so the list is complete. It asks for driving and position
      // reports too, and their absence shows that the vehicle has not moved.
      vehicle_.stop();
      EXPECT_EQ(sink_.texts({"requests", "driving", "position"}),
                (Lines{"requests request-1 ACCESS zones-a/door REVOKED"}));
      continue;
    }
    // The speed of zero marks the end of the way back. The sink was cleared while the vehicle
    // stood, so an earlier stop cannot match.
    ASSERT_TRUE(sink_.waitFor("velocity 0.000 0.000 0.000"));
    EXPECT_EQ(
        sink_.texts({"requests", "errors", "driving", "velocity"}),
        (Lines{"driving true", "velocity -1.000 0.000 0.000",
               "errors RELEASE_LOST WARNING 'the release of zone 'door' of zone set 'zones-a' was revoked "
               "while the vehicle was inside; EVACUATE' zoneId=door",
               "requests request-1 ACCESS zones-a/door REVOKED", "errors", "requests", "driving false",
               "velocity 0.000 0.000 0.000"}));
    // From 3.0 it goes 1.5 m backwards to where its front was when it entered. No leg is running,
    // so it ends without a leg report.
    EXPECT_NEAR(lastPosition().x, 1.5, 1e-9);
    EXPECT_NEAR(lastPosition().theta, 0.0, 1e-9) << "it backs out, facing the zone";
    EXPECT_TRUE(log.contains("SimulatedVehicle[sim]: backing out of RELEASE zone 'door' the way it came in"));
    EXPECT_TRUE(log.contains("SimulatedVehicle[sim]: out of RELEASE zone 'door'"));
  }
}

// Revoked while the vehicle drives to a node inside the zone: it backs out, asks again at the boundary, and
// once granted drives on to the node.
TEST_F(SimulatedVehicleReleaseTest, UnderEvacuateALegEndingInsideAsksAgainOnceTheVehicleHasBackedOut) {
  startWithDoor("EVACUATE");
  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {3.5, 0.0}})));
  ASSERT_TRUE(sink_.waitFor(kRequested));
  sink_.setHook([this](const std::string& text) {
    if (text == "position 2.500 0.000 0.000") vehicle_.respond(answer("request-1", "REVOKED"));
  });
  vehicle_.respond(answer("request-1", "GRANTED"));
  // The new id shows that the old request was withdrawn and a new one made; an answer to request-1
  // would no longer open the zone.
  ASSERT_TRUE(sink_.waitFor("requests request-2 ACCESS zones-a/door REQUESTED"));
  sink_.setHook(nullptr);
  ASSERT_TRUE(sink_.waitFor("driving false"));
  EXPECT_NEAR(lastPosition().x, 1.5, 1e-9);
  vehicle_.respond(answer("request-2", "GRANTED"));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  // The leg goes on after the detour: the node is reported once and the leg ends as DONE, not as
  // failed or cancelled.
  EXPECT_EQ(sink_.texts({"requests", "node", "leg"}),
            (Lines{kRequested, kGranted, "requests request-1 ACCESS zones-a/door REVOKED", "requests",
                   "requests request-2 ACCESS zones-a/door REQUESTED",
                   "requests request-2 ACCESS zones-a/door GRANTED", "node 1 n1 2", "leg 1 DONE"}));
  EXPECT_NEAR(lastPosition().x, 3.5, 1e-9);
}

// Clearing the order withdraws every request, also of the zone the vehicle stands in after a loss (VDA 5050
// 3.0.0 §6.6.7); the next leg asks again before it moves.
TEST_F(SimulatedVehicleReleaseTest, ACancelWithdrawsTheRequestsAlsoOfTheZoneTheVehicleStandsIn) {
  startWithDoor("STOP");
  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {6.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor(kRequested));
  sink_.setHook([this](const std::string& text) {
    if (text == "position 2.000 0.000 0.000") vehicle_.respond(answer("request-1", "REVOKED"));
  });
  vehicle_.respond(answer("request-1", "GRANTED"));
  ASSERT_TRUE(sink_.waitFor("requests request-1 ACCESS zones-a/door REVOKED"));
  sink_.setHook(nullptr);
  // Under STOP the vehicle stands inside the zone with the leg still open, so there is a leg to
  // cancel.
  vehicle_.cancelActive(1);
  ASSERT_TRUE(sink_.waitFor("leg 1 CANCELLED (cancelled)"));
  EXPECT_EQ(sink_.texts({"requests"}).back(), "requests");
  EXPECT_EQ(sink_.texts({"errors"}).back(), "errors");
  // The next leg starts from where the vehicle halted, inside the zone, so it needs a release
  // before its first movement.
  const double x = lastPosition().x;
  sink_.clear();
  ASSERT_TRUE(vehicle_.dispatch(leg(2, {{x, 0.0}, {6.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor("requests request-2 ACCESS zones-a/door REQUESTED"));
  vehicle_.respond(answer("request-2", "GRANTED"));
  ASSERT_TRUE(sink_.waitFor("leg 2 DONE"));
  // "driving true" comes after the grant. At the boundary in the other tests the vehicle drives
  // first and asks on the way; here it asks while standing.
  EXPECT_EQ(sink_.texts({"requests", "driving"}), (Lines{"requests request-2 ACCESS zones-a/door REQUESTED",
                                                         "requests request-2 ACCESS zones-a/door GRANTED",
                                                         "driving true", "requests", "driving false"}));
}

TEST_F(SimulatedVehicleReleaseTest, ARevokedReleaseInsideStopsItWithReleaseLostUntilGrantedAgain) {
  startWithDoor("STOP");
  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {6.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor(kRequested));
  // Revoked as soon as the vehicle is inside.
  sink_.setHook([this](const std::string& text) {
    if (text == "position 2.000 0.000 0.000") vehicle_.respond(answer("request-1", "REVOKED"));
  });
  vehicle_.respond(answer("request-1", "GRANTED"));
  ASSERT_TRUE(sink_.waitFor("requests request-1 ACCESS zones-a/door REVOKED"));
  sink_.setHook(nullptr);
  const std::string lost =
      "errors RELEASE_LOST CRITICAL 'the release of zone 'door' of zone set 'zones-a' was revoked while the "
      "vehicle "
      "was inside; STOP' zoneId=door";
  ASSERT_TRUE(sink_.waitFor(lost));
  const double stopped_at = lastPosition().x;
  // Between 1.5 and 4.5 some part of the outline is in the zone, so the vehicle has stopped inside
  // and has not driven out first.
  EXPECT_GT(stopped_at, 1.5);
  EXPECT_LT(stopped_at, 4.5);
  EXPECT_EQ(sink_.texts({"driving"}).back(), "driving false");
  // Answers the same request again. It was kept open after the loss, so no new id is needed and
  // the leg goes on from where it stopped.
  vehicle_.respond(answer("request-1", "GRANTED"));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  EXPECT_EQ(sink_.texts({"errors"}).back(), "errors");
}

// Legs along y = 0 whose edges' corridors need a release (VDA 5050 §6.6.10).
class SimulatedVehicleCorridorTest : public SimulatedVehicleTest {
 protected:
  // The mission id is always 1, so the tests here dispatch one such leg at a time or restart the
  // vehicle in between.
  static std::shared_ptr<tavrel::Mission> corridorLeg(const std::vector<Point>& points,
                                                      const std::string& behavior = "") {
    auto mission = leg(1, points);
    for (auto& edge : mission->edges) {
      edge.hasCorridor = true;
      edge.corridor.leftWidth = 0.5;
      edge.corridor.rightWidth = 0.5;
      edge.corridor.releaseRequired = true;
      // The flag says that the field beside it is set; both are needed for the corridor to ask for
      // a release.
      edge.corridor.hasReleaseRequired = true;
      edge.corridor.releaseLossBehavior = behavior;
    }
    return mission;
  }
};

// It asks as it sets off onto each edge and drives on along the edge's trajectory while the request is
// unanswered (VDA 5050 3.0.0 §6.6.10): the first is granted on the way, the second never answered.
TEST_F(SimulatedVehicleCorridorTest, AsksAsItSetsOffOntoEachEdgeAndDrivesOnItsLineUntilAnswered) {
  startVehicle();
  sink_.clear();
  sink_.setHook([this](const std::string& text) {
    // Answers the first request alone. The second is left open on purpose, to show that the
    // vehicle does not wait for it.
    if (text == "requests request-1 CORRIDOR e0/1 REQUESTED") {
      vehicle_.respond(answer("request-1", "QUEUED"));
      vehicle_.respond(answer("request-1", "GRANTED"));
    }
  });
  ASSERT_TRUE(vehicle_.dispatch(corridorLeg({{0.0, 0.0}, {3.0, 0.0}, {6.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  sink_.setHook(nullptr);
  // The first request is withdrawn at the end of its edge, before the node is reported, and the
  // next is made after the node. So no two are open at once.
  EXPECT_EQ(sink_.texts({"requests", "driving", "node", "leg"}),
            (Lines{"requests request-1 CORRIDOR e0/1 REQUESTED", "driving true",
                   "requests request-1 CORRIDOR e0/1 GRANTED", "requests", "node 1 n1 2",
                   "requests request-2 CORRIDOR e1/3 REQUESTED", "requests", "node 1 n2 4", "driving false",
                   "leg 1 DONE"}));
  // A request left unanswered is no error here, unlike at a RELEASE zone, where it fails the leg.
  EXPECT_EQ(sink_.texts({"errors"}), Lines{});
}

TEST_F(SimulatedVehicleCorridorTest, RejectedOrUnansweredItDrivesTheEdgeOnItsLine) {
  for (const bool reject : {true, false}) {
    SCOPED_TRACE(reject ? "rejected" : "no answer");
    vehicle_.stop();
    sink_.clear();
    startVehicle("zone_answer_timeout: 0.2");
    LogCapture log;
    // 0.5 s on the edge, past the answer timeout.
    ASSERT_TRUE(vehicle_.dispatch(corridorLeg({{0.0, 0.0}, {10.0, 0.0}})));
    ASSERT_TRUE(sink_.waitFor("requests request-1 CORRIDOR e0/1 REQUESTED"));
    if (reject) vehicle_.respond(answer("request-1", "REJECTED"));
    ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
    EXPECT_NEAR(lastPosition().x, 10.0, 1e-9);
    // The first is the report at start.
    EXPECT_EQ(sink_.texts({"driving"}), (Lines{"driving false", "driving true", "driving false"}))
        << "it never waited";
    // Rejected or unanswered, the request is dropped from the list and no error follows, because
    // the edge's own line needs no release.
    EXPECT_EQ(sink_.texts({"requests", "errors"}),
              (Lines{"requests request-1 CORRIDOR e0/1 REQUESTED", "requests"}));
    // Only the timeout is logged this way; after a rejection this line is not expected.
    if (!reject) {
      EXPECT_TRUE(
          log.contains("ZoneRequestTracker: request-1 for the corridor of edge 'e0' (1) got no answer in "
                       "time; the vehicle keeps to the edge's trajectory"));
    }
  }
}

// Revoked once the vehicle is on the edge: STOP halts it with RELEASE_LOST until it is granted again;
// RETURN lets it drive on along its line with a warning until the edge's end.
TEST_F(SimulatedVehicleCorridorTest, ARevokedCorridorStopsTheVehicleUnderStopAndWarnsUnderReturn) {
  for (const std::string behavior : {"STOP", "RETURN"}) {
    SCOPED_TRACE(behavior);
    vehicle_.stop();
    sink_.clear();
    startVehicle();
    ASSERT_TRUE(vehicle_.dispatch(corridorLeg({{0.0, 0.0}, {6.0, 0.0}}, behavior)));
    ASSERT_TRUE(sink_.waitFor("requests request-1 CORRIDOR e0/1 REQUESTED"));
    sink_.setHook([this](const std::string& text) {
      if (text == "position 2.000 0.000 0.000") vehicle_.respond(answer("request-1", "REVOKED"));
    });
    vehicle_.respond(answer("request-1", "GRANTED"));
    const std::string lost =
        "errors RELEASE_LOST " + std::string(behavior == "STOP" ? "CRITICAL" : "WARNING") +
        " 'the release of the corridor of edge 'e0' (1) was revoked while the vehicle was "
        "inside; " +
        behavior + "' edgeId=e0";
    ASSERT_TRUE(sink_.waitFor(lost));
    sink_.setHook(nullptr);
    // Under STOP the leg needs a second grant to end. Under RETURN it runs on, and nothing more is
    // answered.
    if (behavior == "STOP") {
      ASSERT_TRUE(sink_.waitFor("requests request-1 CORRIDOR e0/1 REVOKED"));
      EXPECT_EQ(sink_.texts({"driving"}).back(), "driving false");
      EXPECT_LT(lastPosition().x, 6.0);
      vehicle_.respond(answer("request-1", "GRANTED"));
    }
    ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
    // In both rounds the error and the request are gone at the end of the edge, whether the
    // release came back or not.
    EXPECT_EQ(sink_.texts({"errors"}).back(), "errors");
    EXPECT_EQ(sink_.texts({"requests"}).back(), "requests");
  }
}

TEST_F(SimulatedVehicleZoneTest, RunsTheEntryDuringAndExitActionsOfAnActionZoneAsItsOutlineCrossesIt) {
  startVehicle("footprint: {length: 1.0, width: 0.6}");
  auto bell = box("bell", "ACTION", 2.0, 4.0, -2.0, 2.0);
  // The actions have no id. The vehicle makes one from the zone, the phase and a number that runs
  // on over the phases: three entry actions take 1 to 3, the during action 4 and the exit action
  // 5.
  const auto zoneAction = [](const std::string& type, const std::string& blocking) {
    vda5050::Action action;
    action.actionType = type;
    action.blockingType = blocking;
    return action;
  };
  bell.entryActions = {zoneAction("beep", "NONE"), zoneAction("fly", "NONE"), zoneAction("pick", "NONE")};
  bell.duringActions = {zoneAction("beep", "NONE")};
  bell.exitActions = {zoneAction("beep", "HARD")};
  vehicle_.setZones(zoneSet({bell}));
  sink_.clear();
  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {6.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  // Entry and during actions start as the outline enters (the center at 1.5); the during one ends as it
  // has left (4.5), where the HARD exit action stops the vehicle while it runs. It has no fly, and the
  // standard's table of actions gives pick no zone scope: both fail at once.
  EXPECT_EQ(sink_.texts({"zone action", "driving", "leg", "action"}),
            (Lines{"driving true",
                   "zone action bell-entry-2 fly FAILED (the simulated vehicle cannot run 'fly' in a zone)",
                   "zone action bell-entry-3 pick FAILED (the simulated vehicle cannot run 'pick' in a zone)",
                   "zone action bell-entry-1 beep RUNNING", "zone action bell-during-4 beep RUNNING",
                   "zone action bell-entry-1 beep FINISHED", "zone action bell-during-4 beep FINISHED",
                   "driving false", "zone action bell-exit-5 beep RUNNING",
                   "zone action bell-exit-5 beep FINISHED", "driving true", "driving false", "leg 1 DONE"}));
  // Reduces the reports to positions and two action lines, so the entry before an action is the
  // position at which it started.
  const Lines positions =
      sink_.texts({"position", "zone action bell-entry-1 beep RUNNING", "zone action bell-exit-5"});
  const auto entry = std::find(positions.begin(), positions.end(), "zone action bell-entry-1 beep RUNNING");
  ASSERT_NE(entry, positions.begin());
  // With the center at 1.5 the front is at 2.0, the beginning of the zone.
  EXPECT_EQ(*(entry - 1), "position 1.500 0.000 0.000");
  const auto exit = std::find(positions.begin(), positions.end(), "zone action bell-exit-5 beep RUNNING");
  ASSERT_NE(exit, positions.begin());
  // With the center at 4.5 the rear is at 4.0, the end of the zone. The exit action thus runs when
  // the vehicle is wholly out.
  EXPECT_EQ(*(exit - 1), "position 4.500 0.000 0.000");
}

// Two legs, the first ending inside the zone: its entry actions run once, as the outline enters, and its
// exit actions once, as the second leg leaves.
TEST_F(SimulatedVehicleZoneTest, AnActionZoneEnteredOnOneLegAndLeftOnTheNextRunsItsActionsOnce) {
  startVehicle("footprint: {length: 1.0, width: 0.6}");
  auto bell = box("bell", "ACTION", 2.0, 4.0, -2.0, 2.0);
  vda5050::Action beep;
  beep.actionType = "beep";
  beep.blockingType = "NONE";
  // The same action serves for entry and exit. The ids keep them apart: the entry gets number 1
  // and the exit number 2.
  bell.entryActions = {beep};
  bell.exitActions = {beep};
  vehicle_.setZones(zoneSet({bell}));
  sink_.clear();
  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {3.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  // Starts with the outline from 2.5 to 3.5, inside the zone. This is no new entry, so what is
  // remembered from the first leg has to outlast it.
  ASSERT_TRUE(vehicle_.dispatch(leg(2, {{3.0, 0.0}, {6.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor("leg 2 DONE"));
  EXPECT_EQ(sink_.texts({"zone action"}),
            (Lines{"zone action bell-entry-1 beep RUNNING", "zone action bell-entry-1 beep FINISHED",
                   "zone action bell-exit-2 beep RUNNING", "zone action bell-exit-2 beep FINISHED"}));
}

// A zone set enabled while the vehicle drives holds from then on: a speed limit ahead slows it, a BLOCKED
// zone ahead stops it short with its node unreachable.
TEST_F(SimulatedVehicleZoneTest, ZonesSetMidLegHoldForTheRestOfIt) {
  startVehicle("footprint: {length: 1.0, width: 0.6}");
  // Enables a zone at the moment a given position is reported. It works on the vehicle's thread,
  // so the zone comes into force with the vehicle exactly there.
  const auto setAt = [this](const std::string& position, const vda5050::Zone& zone) {
    sink_.setHook([this, position, zone](const std::string& text) {
      if (text != position) return;
      // Removed before the zones are set, so that a report caused by them cannot call it again and
      // the zone is set once.
      sink_.setHook(nullptr);
      vehicle_.setZones(zoneSet({zone}));
    });
  };
  sink_.clear();
  // The limit is felt with the center from 4.5 to 7.5. It is set at 2.0, well before that, so the
  // slowdown shows that the rest of a running leg is planned anew.
  setAt("position 2.000 0.000 0.000", box("slow", "SPEED_LIMIT", 5.0, 7.0, -2.0, 2.0, 0.25));
  ASSERT_TRUE(vehicle_.dispatch(leg(1, {{0.0, 0.0}, {10.0, 0.0}})));
  ASSERT_TRUE(sink_.waitFor("leg 1 DONE"));
  EXPECT_EQ(sink_.texts({"velocity"}), (Lines{"velocity 1.000 0.000 0.000", "velocity 0.250 0.000 0.000",
                                              "velocity 1.000 0.000 0.000", "velocity 0.000 0.000 0.000"}));

  // Takes the speed limit away, since the way back leads through the same stretch.
  vehicle_.setZones(zoneSet({}));
  sink_.clear();
  LogCapture log;
  // On the way back from 10 to 0 the heading is pi. At x = 7 the front is at 6.5 and the wall ends
  // at 4, so there is still room to stop.
  setAt("position 7.000 0.000 3.142", box("wall", "BLOCKED", 3.0, 4.0, -1.0, 1.0));
  ASSERT_TRUE(vehicle_.dispatch(leg(2, {{10.0, 0.0}, {0.0, 0.0}})));
  // A wall known before would have had the leg refused at dispatch. Set on the way it ends the leg
  // as FAILED, with the same error for the node.
  ASSERT_TRUE(sink_.waitFor("leg 2 FAILED (node 'n1' lies beyond BLOCKED zone 'wall')"));
  // At 4.5 the front would touch the wall at 4, and touching counts as entering, so the position
  // has to be greater and not equal.
  EXPECT_GT(lastPosition().x, 4.5) << "it stops short of the wall";
  EXPECT_EQ(sink_.texts({"errors"}).back(),
            "errors NODE_UNREACHABLE CRITICAL 'node 'n1' cannot be reached without entering BLOCKED zone "
            "'wall'' nodeId=n1 zoneId=wall");
  EXPECT_TRUE(
      log.contains("SimulatedVehicle[sim]: stopping mission 2 — node 'n1' lies beyond BLOCKED zone 'wall'"));
}

}  // namespace
}  // namespace tavrel::drivers
