#pragma once

// The vehicle agent's test fixture: the agent between a small in-process fleet controller (records in, a
// recording publisher out) and the real core (registry-loaded order plug-in, manager, processor,
// executor) driving a fast simulated vehicle. Every message published in a test is checked against the
// standard's schema of the version spoken. Used by vehicle_agent_test.cpp (2.x) and
// vehicle_agent_v3_test.cpp (3.0.0).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "simulated_vehicle.h"
#include "support/order_builders.h"
#include "support/temp_dir.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/vehicle_agent.h"

namespace tavrel::vda5050::agent_test {

inline constexpr auto kDeadline = std::chrono::seconds(20);

// What the agent published, in order; waits are bounded and wake on each message.
class RecordingPublisher : public AgentPublisher {
 public:
  bool publishState(const State& state) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_times_.push_back(std::chrono::steady_clock::now());
    }
    add(states_, state);
    return true;
  }
  bool publishVisualization(const Visualization& visualization) override {
    add(visualizations_, visualization);
    return true;
  }
  bool publishFactsheet(const Factsheet& factsheet) override {
    add(factsheets_, factsheet);
    return true;
  }
  bool publishConnection(const std::string& connection_state) override {
    add(connections_, connection_state);
    return true;
  }
  void shutdownRequested() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
    }
    cv_.notify_all();
  }
  bool connectionCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return connections_.size() >= count; });
  }
  std::vector<std::string> connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }
  bool waitForShutdown() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return shutdown_; });
  }

  // The first state after the last one a wait returned that satisfies `match`.
  bool nextState(const std::function<bool(const State&)>& match, State* found = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool ok = cv_.wait_for(lock, kDeadline, [&] {
      for (; cursor_ < states_.size(); ++cursor_) {
        if (!match(states_[cursor_])) continue;
        if (found != nullptr) *found = states_[cursor_];
        ++cursor_;
        return true;
      }
      return false;
    });
    return ok;
  }
  bool factsheetCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return factsheets_.size() >= count; });
  }
  std::vector<State> states() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  // When each state arrived, in order.
  std::vector<std::chrono::steady_clock::time_point> stateTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_times_;
  }
  std::vector<Factsheet> factsheets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return factsheets_;
  }
  bool visualizationCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return visualizations_.size() >= count; });
  }
  std::vector<Visualization> visualizations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return visualizations_;
  }

 private:
  template <class Message>
  void add(std::vector<Message>& list, const Message& message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      list.push_back(message);
    }
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<State> states_;
  std::vector<std::chrono::steady_clock::time_point> state_times_;
  std::vector<Visualization> visualizations_;
  std::vector<Factsheet> factsheets_;
  std::vector<std::string> connections_;
  bool shutdown_ = false;
  std::size_t cursor_ = 0;
};

// The simulated vehicle with a gate on its leg reports: while closed, they wait, so that a test can
// let one arrive after an instant action (the pause race).
class GatedDriver : public VehicleDriver, public DriverReportSink {
 public:
  explicit GatedDriver(drivers::SimulatedVehicle& vehicle) : vehicle_(vehicle) {}

  void closeLegGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  bool waitForHeldLeg() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [this] { return !held_.empty(); });
  }
  void openLegGate() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = false;
      held.swap(held_);
    }
    for (auto& report : held) report();
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ += held.size();
    cv_.notify_all();
  }

  bool configure(const std::string&, robot::NodeHandle&) override { return true; }
  std::vector<AgvAction> capabilities() const override { return vehicle_.capabilities(); }
  std::vector<OptionalParameter> optionalParameters() const override { return vehicle_.optionalParameters(); }
  std::vector<std::string> loadPositions() const override { return vehicle_.loadPositions(); }
  std::optional<Outline> outline() const override { return vehicle_.outline(); }
  std::vector<std::string> supportedZones() const override { return vehicle_.supportedZones(); }
  void setZones(const ZoneSet& zoneSet) override { vehicle_.setZones(zoneSet); }
  void respond(const Responses& responses) override { vehicle_.respond(responses); }
  bool start(DriverReportSink& sink) override {
    sink_ = &sink;
    return vehicle_.start(*this);
  }
  void stop() override { vehicle_.stop(); }
  bool pause() override { return vehicle_.pause(); }
  bool resume() override { return vehicle_.resume(); }
  bool startInstantAction(const Action& action, std::string& reason) override {
    return vehicle_.startInstantAction(action, reason);
  }
  void cancelOrderActions() override { vehicle_.cancelOrderActions(); }
  bool retryAction(const std::string& id, bool again) override { return vehicle_.retryAction(id, again); }
  bool dispatch(const std::shared_ptr<const Mission>& mission) override {
    const bool accepted = vehicle_.dispatch(mission);
    std::lock_guard<std::mutex> lock(mutex_);
    if (accepted) ++dispatched_;
    return accepted;
  }
  // Every dispatched leg has ended and its report has been handed to the agent.
  bool waitForEveryLegEnded() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [this] { return ended_ == dispatched_; });
  }
  void cancelActive(std::uint64_t id) override { vehicle_.cancelActive(id); }

  void nodeReached(std::uint64_t id, const std::string& node, std::uint32_t sequence) override {
    sink_->nodeReached(id, node, sequence);
  }
  void actionChanged(const ActionState& state) override { sink_->actionChanged(state); }
  void legEnded(std::uint64_t id, LegOutcome outcome, const std::string& reason) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) {
        held_.push_back([this, id, outcome, reason] { sink_->legEnded(id, outcome, reason); });
        cv_.notify_all();
        return;
      }
    }
    sink_->legEnded(id, outcome, reason);
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    cv_.notify_all();
  }
  void positionChanged(const AgvPosition& position) override { sink_->positionChanged(position); }
  void velocityChanged(const Velocity& velocity) override { sink_->velocityChanged(velocity); }
  void drivingChanged(bool driving) override { sink_->drivingChanged(driving); }
  void batteryChanged(const BatteryState& battery) override { sink_->batteryChanged(battery); }
  void loadsChanged(const std::vector<Load>& loads) override { sink_->loadsChanged(loads); }
  void safetyChanged(const SafetyState& safety) override { sink_->safetyChanged(safety); }
  void errorsChanged(const std::vector<Error>& errors) override { sink_->errorsChanged(errors); }
  void pathsChanged(const std::optional<PlannedPath>& planned,
                    const std::optional<IntermediatePath>& intermediate) override {
    sink_->pathsChanged(planned, intermediate);
  }
  void zoneActionChanged(const ActionState& state) override { sink_->zoneActionChanged(state); }
  void requestsChanged(const std::vector<ZoneRequest>& zoneRequests,
                       const std::vector<EdgeRequest>& edgeRequests) override {
    sink_->requestsChanged(zoneRequests, edgeRequests);
  }
  void operatingModeChanged(OperatingMode mode) override { sink_->operatingModeChanged(mode); }

 private:
  drivers::SimulatedVehicle& vehicle_;
  DriverReportSink* sink_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<std::function<void()>> held_;
  std::size_t dispatched_ = 0;
  std::size_t ended_ = 0;
};

// --- orders as a fleet controller writes them: nodes N<i> at x = i metres on map "map" ---

inline Action action(const std::string& type, const std::string& id) {
  Action a;
  a.actionType = type;
  a.actionId = id;
  a.blockingType = "HARD";
  return a;
}

// Nodes first..last at x = their index times `spacing`; those up to `released` are base. An order's first
// message (update 0) begins at sequenceId 0 (VDA 5050 §6.1.2); an update's nodes carry twice their
// index, as they do in an order that began at N0.
inline Order order(const std::string& id, std::uint32_t update, int first, int last, int released,
                   double spacing = 1.0) {
  Order o = tavrel_test::routeOrder(id, update, first, last, released, {"N", "E"});
  tavrel_test::placeAlongLine(o, spacing);
  o.headerId = update;
  o.version = "2.1.0";
  o.manufacturer = "tavrel";
  o.serialNumber = "sim-1";
  const auto shift = static_cast<std::uint32_t>(update == 0 ? 2 * first : 0);
  for (Node& n : o.nodes) n.sequenceId -= shift;
  for (Edge& e : o.edges) e.sequenceId -= shift;
  return o;
}

inline InstantActions instant(const std::string& type, const std::string& id) {
  InstantActions message;
  message.version = "2.1.0";
  message.manufacturer = "tavrel";
  message.serialNumber = "sim-1";
  message.actions.push_back(action(type, id));
  return message;
}

// In actionStates, or in 3.0.0's instantActionStates.
inline const ActionState* findAction(const State& state, const std::string& id) {
  for (const auto* list : {&state.actionStates, &state.instantActionStates}) {
    for (const auto& a : *list) {
      if (a.actionId == id) return &a;
    }
  }
  return nullptr;
}

// The vehicle stands before a RELEASE zone, its one zone request REQUESTED.
inline bool waitsAtTheDoor(const State& x) {
  return x.zoneRequests.size() == 1 && x.zoneRequests[0].requestStatus == "REQUESTED" && !x.driving &&
         x.agvPosition && x.agvPosition->x > 0.0;
}

inline std::string statusOf(const State& state, const std::string& id) {
  const ActionState* a = findAction(state, id);
  return a == nullptr ? "absent" : a->actionStatus;
}

inline const Error* findError(const State& state, const std::string& type) {
  for (const auto& e : state.errors) {
    if (e.errorType == type) return &e;
  }
  return nullptr;
}

inline std::string reference(const Error& error, const std::string& key) {
  for (const auto& r : error.errorReferences) {
    if (r.referenceKey == key) return r.referenceValue;
  }
  return "absent";
}

struct Options {
  ProtocolVersion version = ProtocolVersion::V2_1_0;
  double mission_timeout = 0.0;
  bool clear_queue_on_failure = true;
  std::string failing_actions = "[]";
  double pick_seconds = 1.0;     // simulated, as drop
  double report_interval = 0.5;  // simulated seconds between the simulated vehicle's pose reports
  double visualization_interval = 0.0;
  double battery_charge = 100.0;             // %, the simulated vehicle's to begin with
  std::string zone_download_directory;       // none: downloadZoneSet is refused
  std::string operating_mode = "AUTOMATIC";  // the agent's setting, as the version names it
  std::string more_action_durations;         // ", type: seconds, ...": the simulated vehicle's own actions
};

// The options of a test at 3.0.0, the rest as they are by default.
inline Options v3() {
  Options options;
  options.version = ProtocolVersion::V3_0_0;
  return options;
}

class VehicleAgentTest : public ::testing::Test {
 protected:
  void start(const Options& options = {}) {
    version_ = options.version;
    robot::clearParameters();
    std::string error;
    std::ostringstream yaml;
    yaml << "tavrel:\n  mission_sources:\n    - {type: VDA5050SourceAdapter, name: orders}\n"
         << "VDA5050SourceAdapter: {library_path: " << TAVREL_ORDERFEED_PATH << "}\n"
         << "orders:\n  compound_actions:\n    dock_and_charge:\n      steps:\n"
         << "        - {move_to_param: station}\n        - {move_to: charger_approach, profile: docking}\n"
         << "        - {action: startCharging}\n"
         << "sim: {time_scale: 50, speed: 1.0, rotation_speed: 3.0, report_interval: "
         << options.report_interval << ",\n"
         << "      action_durations: {pick: " << options.pick_seconds << ", drop: " << options.pick_seconds
         << ", waitForTrigger: 100.0, finePositioning: 1000.0" << options.more_action_durations << "},\n"
         << "      failing_actions: " << options.failing_actions
         << ", compound_catalogue: orders/compound_actions, battery: {charge: " << options.battery_charge
         << "}}\n"
         << "vehicle: {type: SimulatedVehicle, name: sim}\n"
         << "vda5050: {version: " << std::string(versionText(options.version))
         << ", manufacturer: tavrel, serial_number: sim-1, state_interval: 0.5,\n"
         << "          visualization_interval: " << options.visualization_interval
         << ", zone_download_directory: '" << options.zone_download_directory
         << "', operating_mode: " << options.operating_mode << "}\n";
    ASSERT_TRUE(robot::loadParameterText(yaml.str(), error)) << error;
    robot::NodeHandle nh;
    ASSERT_TRUE(registry_.loadFromConfig(nh, "tavrel"));
    ASSERT_TRUE(vehicle_.configure("sim", nh));
    AgentSettings settings;
    ASSERT_TRUE(loadAgentSettings(nh, settings, error)) << error;
    MissionConfig config;
    config.mission_timeout = options.mission_timeout;
    config.clear_queue_on_failure = options.clear_queue_on_failure;
    manager_.setConfig(config);
    executor_.setNavigationClient(&driver_);
    processor_.start();
    executor_.start();
    agent_ = std::make_unique<VehicleAgent>(settings, processor_, manager_, driver_, publisher_);
    ASSERT_TRUE(agent_->start());
    // Orders are judged against the vehicle's position, which its first reports give.
    ASSERT_TRUE(next([](const State& x) { return x.agvPosition.has_value(); }));
  }

  void TearDown() override {
    driver_.openLegGate();
    executor_.stop();
    if (agent_) agent_->stop();
    processor_.stop();
    agent_.reset();
    checkEveryState();
    robot::clearParameters();
  }

  // Header ids count up by one per state, and every state (and factsheet) validates against the schema.
  void checkEveryState() {
    const auto states = publisher_.states();
    const auto factsheets = publisher_.factsheets();
    tavrel_test::TempDir dir;
    const std::string messages = dir.makeDirectory("messages");
    for (std::size_t i = 0; i < states.size(); ++i) {
      EXPECT_EQ(states[i].headerId, i) << "state " << i;
      dir.write("messages/state." + std::to_string(i) + ".json", encodeState(states[i], version_));
    }
    const auto visualizations = publisher_.visualizations();
    for (std::size_t i = 0; i < visualizations.size(); ++i) {
      EXPECT_EQ(visualizations[i].headerId, i) << "visualization " << i;
      dir.write("messages/visualization." + std::to_string(i) + ".json",
                encodeVisualization(visualizations[i], version_));
    }
    for (std::size_t i = 0; i < factsheets.size(); ++i) {
      dir.write("messages/factsheet." + std::to_string(i) + ".json",
                encodeFactsheet(factsheets[i], version_));
    }
    const auto connections = publisher_.connections();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection connection;
      connection.manufacturer = "tavrel";
      connection.serialNumber = "sim-1";
      connection.connectionState = connections[i];
      dir.write("messages/connection." + std::to_string(i) + ".json", encodeConnection(connection, version_));
    }
    const std::string report = (dir.path() / "report.txt").string();
    const std::string command = std::string("/usr/bin/python3 ") + TAVREL_SOURCE_DIR +
                                "/test/support/validate_messages.py " + TAVREL_SOURCE_DIR +
                                "/test/vda5050/schemas " + std::string(versionText(version_)) + " " +
                                messages + " > " + report + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(report);
    std::string line;
    std::string text;
    bool only_erratum = true;
    while (std::getline(in, line)) {
      text += line + "\n";
      // Both schema files leave PAUSED out of actionStatus, which the standard's text (VDA 5050 §6.11)
      // and the schema's own description list: a known erratum, the one violation let through.
      if (line.find(" against ") != std::string::npos &&
          line.find("actionStatus: 'PAUSED' is not one of") == std::string::npos) {
        only_erratum = false;
      }
    }
    EXPECT_TRUE(status == 0 || only_erratum) << text;
  }

  // Returns once the agent has handed the core the end of every leg and the core has processed it.
  void settle() {
    ASSERT_TRUE(driver_.waitForEveryLegEnded());
    look("settle-" + std::to_string(++settles_));
    drainCore();
  }

  // Returns once the core has processed everything queued to it before: a request behind it is told.
  void drainCore() {
    std::mutex mutex;
    std::condition_variable cv;
    bool told = false;
    MissionRequest barrier;
    barrier.schema = "barrier";
    barrier.on_outcome = [&](const RequestOutcome&) {
      std::lock_guard<std::mutex> lock(mutex);
      told = true;
      cv.notify_all();
    };
    processor_.submitRequest(barrier);
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return told; }));
  }

  void send(const Order& o) { agent_->orderReceived(speak(o)); }
  void sendInstant(const std::string& type, const std::string& id) {
    agent_->instantActionsReceived(speak(instant(type, id)));
  }
  // A state request answered: everything the agent was given before it is in the states.
  void look(const std::string& id) {
    sendInstant("stateRequest", id);
    ASSERT_TRUE(next([&id](const State& x) { return statusOf(x, id) == "FINISHED"; }));
  }
  // Shares the zone set "zones-a" of map "map" with this vehicle, as its fleet controller does at 3.0.0,
  // and enables it.
  void shareAndEnable(std::vector<Zone> zones) {
    ZoneSetMessage message;
    message.version = "3.0.0";
    message.manufacturer = "tavrel";
    message.serialNumber = "sim-1";
    message.zoneSet.mapId = "map";
    message.zoneSet.zoneSetId = "zones-a";
    message.zoneSet.zones = std::move(zones);
    agent_->zoneSetReceived(message);
    InstantActions enable = instant("enableZoneSet", "enable");
    enable.actions[0].actionParameters.push_back({"zoneSetId", "zones-a", false});
    agent_->instantActionsReceived(speak(enable));
    ASSERT_TRUE(next([](const State& x) { return statusOf(x, "enable") == "FINISHED"; }));
  }
  // A 3.0.0 fleet controller's message: the builders' one in its version, as the codec reads it (edges
  // without start and end nodes); 2.x messages go as built.
  Order speak(Order o) const {
    if (version_ != ProtocolVersion::V3_0_0) return o;
    o.version = "3.0.0";
    auto decoded = decodeOrder(encodeOrder(o, version_));
    EXPECT_TRUE(decoded.ok()) << decoded.error.text();
    return decoded.ok() ? *decoded.record : o;
  }
  InstantActions speak(InstantActions message) const {
    if (version_ != ProtocolVersion::V3_0_0) return message;
    message.version = "3.0.0";
    for (auto& a : message.actions) a.blockingType = "NONE";  // the only one of 3.0.0's instant actions
    auto decoded = decodeInstantActions(encodeInstantActions(message, version_));
    EXPECT_TRUE(decoded.ok()) << decoded.error.text();
    return decoded.ok() ? *decoded.record : message;
  }
  bool next(const std::function<bool(const State&)>& match, State* found = nullptr) {
    return publisher_.nextState(match, found);
  }
  // The order is done: nothing left to traverse and every one of its actions ended.
  static bool idle(const State& s) {
    return s.nodeStates.empty() && !s.driving &&
           std::all_of(s.actionStates.begin(), s.actionStates.end(), [](const ActionState& a) {
             return a.actionStatus == "FINISHED" || a.actionStatus == "FAILED";
           });
  }

  ProtocolVersion version_ = ProtocolVersion::V2_1_0;
  int settles_ = 0;
  // The registry is destroyed last: no mission made by its plug-in may outlive it.
  PluginRegistry registry_;
  MissionManager manager_;
  EventProcessor processor_{manager_, registry_};
  MissionExecutor executor_{manager_};
  drivers::SimulatedVehicle vehicle_;
  GatedDriver driver_{vehicle_};
  RecordingPublisher publisher_;
  std::unique_ptr<VehicleAgent> agent_;
};

}  // namespace tavrel::vda5050::agent_test
