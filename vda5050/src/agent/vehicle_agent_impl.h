#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_error_book.h"
#include "agent/agent_inbox.h"
#include "agent/agent_log.h"
#include "tavrel/mission_manager.h"
#include "tavrel/vda5050/vehicle_agent.h"
#include "tavrel/vda5050/version_rules.h"
#include "zones/zone_keeper.h"

// The vehicle agent's inside, shared by its sources: vehicle_agent.cpp (the thread, its inputs, publishing),
// agent_orders.cpp (orders, the core's transitions, the driver's reports), agent_instant_actions.cpp,
// agent_zones.cpp and agent_modes.cpp.
namespace tavrel::vda5050 {
namespace agent_detail {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kWaiting = "WAITING";
inline constexpr const char* kRunning = "RUNNING";
inline constexpr const char* kPaused = "PAUSED";
inline constexpr const char* kFinished = "FINISHED";
inline constexpr const char* kFailed = "FAILED";

inline bool isTerminal(const std::string& status) { return status == kFinished || status == kFailed; }

// How long the state that accepts an order waits at most for the paths of the leg it starts.
inline constexpr auto kPathsWait = std::chrono::milliseconds(500);

// What the agent keeps of a mission of an accepted batch: read on the processor's worker during the
// outcome call, so that no mission (made by the plug-in) is kept.
struct MissionSummary {
  std::uint64_t id = kInvalidMissionId;
  bool has_nodes = false;
  std::vector<std::string> action_ids;
};

struct OutcomeSummary {
  RequestOutcome::Kind kind = RequestOutcome::DROPPED;
  std::string reason;
  bool no_mission = false;
  std::vector<MissionSummary> missions;
};

}  // namespace agent_detail

using namespace agent_detail;

class VehicleAgent::Impl : public DriverReportSink {
 public:
  Impl(AgentSettings settings, tavrel::EventProcessor& processor, tavrel::MissionManager& manager,
       VehicleDriver& driver, AgentPublisher& publisher);

  bool start();

  void stop();

  void orderReceived(Order order);
  void instantActionsReceived(InstantActions actions);
  void messageRefused(const DecodeError& error, const std::string& topic);
  void connectionRestored();
  bool waitForPosition(std::chrono::milliseconds bound) const { return inbox_->waitForPosition(bound); }
  void zoneSetReceived(ZoneSetMessage message);
  void responsesReceived(Responses message);
  std::uint64_t wakeUps() const;

  // --- DriverReportSink: events are queued to the agent's thread, continuous values only stored ---
  void nodeReached(std::uint64_t mission_id, const std::string& node_id, std::uint32_t sequence_id) override;
  void actionChanged(const ActionState& state) override;
  void legEnded(std::uint64_t mission_id, LegOutcome outcome, const std::string& reason) override;
  void positionChanged(const AgvPosition& position) override;
  void velocityChanged(const Velocity& velocity) override;
  void drivingChanged(bool driving) override;
  void batteryChanged(const BatteryState& battery) override;
  void loadsChanged(const std::vector<Load>& loads) override;
  void safetyChanged(const SafetyState& safety) override;
  void errorsChanged(const std::vector<Error>& errors) override;
  void pathsChanged(const std::optional<PlannedPath>& planned,
                    const std::optional<IntermediatePath>& intermediate) override;
  void zoneActionChanged(const ActionState& state) override;
  void requestsChanged(const std::vector<ZoneRequest>& zoneRequests,
                       const std::vector<EdgeRequest>& edgeRequests) override;
  void operatingModeChanged(OperatingMode mode) override;

 private:
  // Where a mission of the current order stands in it: a leg, or one step of a compound.
  struct MissionRole {
    std::string compound;  // the fleet controller's actionId of the compound; empty for a leg
    bool first_step = false;
    bool last_step = false;
  };

  struct PendingOrder {
    std::shared_ptr<const Order> order;
    bool update = false;
  };

  struct HeldOutcome {
    std::uint64_t mission;
    LegOutcome outcome;
  };

  struct FailedActionLine {
    std::string action_id;
    std::string line;
  };

  // --- the thread ---

  void spin();

  Clock::time_point nextDeadline() const;

  Clock::time_point changeDue() const;

  void publishDue(Clock::time_point now);

  static Clock::duration seconds(double value);

  void run(AgentInbox::Entry& entry);

  void reportRefusedMessages();

  void onPositionNews();

  // --- orders (VDA 5050 §6.6) ---

  void handleOrder(const std::shared_ptr<const Order>& order);

  std::vector<Error> refusedInMode(const Order& order) const;

  static std::vector<ErrorReference> orderReferences(const Order& order);

  VehicleNeeds needs() const;

  // The optional order fields the vehicle acts on, by name.
  std::vector<std::string> supportedFields() const;

  bool declared(const std::string& parameter, const std::string& support) const;

  std::vector<Error> reusedActionIds(const Order& order, bool update) const;

  VehicleOrderState orderView() const;

  bool executing() const;

  void reject(std::vector<Error> errors);

  // What the agent refused and what failed: each error is kept (errors_) and logged, one warning line.
  void report(std::vector<Error> errors);

  // A warning line of `kind`, bounded as LogFloodGuard has it.
  void warn(const std::string& kind, const std::string& line);

  void logLeftOut(robot::Time now);

  // Notes the line of an action that has just ended FAILED; logFailedActions writes it once the input
  // is done, unless an error of that input names the action and said why already.
  void noteFailedAction(const ActionState& action);

  void logFailedActions();

  // An error of the fault's type and level in the version spoken.
  Error fault(Fault fault, std::string description, std::vector<ErrorReference> references) const;

  void onOutcome(const OutcomeSummary& outcome);

  static bool releasesNothing(const PendingOrder& pending);

  void accept(const PendingOrder& pending, const std::vector<MissionSummary>& missions);

  bool awaitsPaths(const std::vector<MissionSummary>& missions) const;

  void dropBeyond(std::uint32_t stitch);

  void dropOrderActions();

  bool makeRoomForInstantAction(const Action& action);

  void eraseActionState(const std::string& id);

  void addNode(const Node& node);

  void addEdge(const Edge& edge);

  // `place` is the action's node or edge, as logName names it.
  void addOrderAction(const Action& action, std::uint32_t sequence, const std::string& place);

  const CompoundAction* findCompound(const std::string& type) const;

  void mapMissions(const Order& order, bool update, const std::vector<MissionSummary>& missions);

  void failOrderActions(const std::string& why, bool running_too);

  void clearRoute();

  void abandonOrder(const std::string& why);

  void stopAfterFailure(const std::string& reason);

  void stopInEmergency();

  // --- the core's transitions ---

  void onTransition(const tavrel::MissionManager::Transition& t);

  // --- the driver's reports ---

  void onNodeReached(std::uint64_t, const std::string& node_id, std::uint32_t sequence_id);

  void onActionChanged(const ActionState& report);

  void onLegEnded(std::uint64_t mission, LegOutcome outcome, const std::string& reason);

  void finishCompoundWhenStepsEnded(const std::string& compound);

  void tellCore(const HeldOutcome& held);

  void onSafetyChanged(const SafetyState& safety);

  // --- operating modes (VDA 5050 3.0.0 §6.6.6) ---

  void onOperatingModeChanged(OperatingMode reported);

  void clearForMode();

  // The state shows the driver's mode, with what entering it does to lastNodeId.
  void showMode();

  bool takenInMode(const std::string& action_type) const;

  void refuseInMode(const Action& action);

  ErrorReference modeReference() const;

  // --- instant actions (VDA 5050 §6.8, §6.9) ---

  // An instant action the agent answers itself: its type, what runs it, the first version that has it,
  // and whether the factsheet offers it.
  struct OwnInstantAction {
    const char* type;
    void (Impl::*run)(const Action&);
    ProtocolVersion since;
    bool offered;
  };
  // One row for each of them; everything else is the driver's.
  static const OwnInstantAction kOwnInstantActions[];

  static const OwnInstantAction* findOwnInstantAction(const std::string& type, ProtocolVersion version);

  // The agent's own instant actions that the factsheet offers in `version`.
  static std::vector<std::string> offeredInstantActions(ProtocolVersion version);

  void handleInstantActions(const InstantActions& message);

  std::vector<Error> reusedInstantActionIds(const InstantActions& message) const;

  const ActionState* findActionState(const std::string& id) const;

  void answerWhileHibernating(const InstantActions& message);

  void takeInstantAction(const Action& action);

  void runInstantAction(const Action& action);

  void runDriverAction(const Action& action);

  // False, the action FAILED, when it would put the vehicle on a map it does not have.
  bool placeable(const Action& action);

  void startPause(const Action& action);

  void stopPause(const Action& action);

  void requestState(const Action& action);

  void requestFactsheet(const Action& action);

  void cancelOrder(const Action& action);

  // Clears the order as cancelOrder does, `why` being the result of the actions that end unrun; the
  // cancelOrder's (or startHibernation's) actionId, or none when the operating mode clears it.
  void beginCancel(const std::string& action_id, const std::string& why);

  void checkCancelDone();

  void clearInstantActions(const Action& action);

  void startHibernation(const Action& action);

  void hibernate();

  void stopHibernation(const Action& action);

  void shutdown(const Action& action);

  void refuseCertificate(const Action& action);

  void answerRetry(const Action& action);

  void setStatus(const std::string& id, const std::string& status, const std::string& result);

  void handleRefusedMessage(const DecodeError& error, const std::string& topic);

  // --- zones (VDA 5050 3.0.0 §6.4) ---

  void handleZoneSet(const ZoneSetMessage& message);

  void handleResponses(const Responses& message);

  // Only its own fleet controller's messages count, as for orders and instant actions; false, with the
  // refusal reported, for one another vehicle's or version's.
  template <class Message>
  bool addressedHere(const Message& message, const std::string& topic);

  void runZoneAction(const Action& action);

  // Hands the driver every map's enabled zone set once what is enabled changed.
  void tellDriverZones();

  void fillZones(State& state);

  bool supportsActionZones() const;

  // --- publishing ---

  template <class Message>
  void fillHeader(Message& message, std::uint32_t counter) const;

  void publishState();

  void goOffline();

  void separateInstantActions(State& state) const;

  bool newBaseRequested() const;

  void publishVisualization();

  void publishFactsheet();

  // Hibernating or shut down: no states, no visualization.
  bool silent() const { return hibernating_ || shut_down_; }
  // Silent, the vehicle answers no message but stopHibernation (VDA 5050 3.0.0 §6.2.3.1): true, logged,
  // for `what` then.
  bool unanswered(const std::string& what) const;

  const AgentSettings settings_;
  tavrel::EventProcessor& processor_;
  tavrel::MissionManager& manager_;
  VehicleDriver& driver_;
  AgentPublisher& publisher_;
  const std::shared_ptr<AgentInbox> inbox_ = std::make_shared<AgentInbox>();
  std::thread thread_;
  std::vector<AgvAction> capabilities_;
  std::vector<OptionalParameter> optional_parameters_;
  Factsheet factsheet_;  // without its header

  // Everything below belongs to the agent's thread.
  State state_;
  bool changed_ = false;
  Clock::time_point first_change_;  // of the changes not published yet
  // The state that accepted an order waits for the paths of the leg it starts, until paths_deadline_.
  bool paths_due_ = false;
  Clock::time_point paths_deadline_;
  Clock::time_point last_state_;
  Clock::time_point next_state_;
  Clock::time_point next_visualization_;
  std::uint32_t state_header_ = 0;
  std::uint32_t visualization_header_ = 0;
  std::uint32_t factsheet_header_ = 0;
  // The agent's own errors (see report()), each until its clearing event.
  ErrorBook errors_{settings_.version};
  std::vector<Error> driver_errors_;
  LogFloodGuard log_flood_;
  // Of the input being run: the lines of the actions that ended FAILED, and the actionIds its errors name.
  std::vector<FailedActionLine> failed_action_lines_;
  std::set<std::string> actions_in_errors_;
  // The order actions' nodes or edges, by actionId, as logName names them.
  std::map<std::string, std::string> order_action_places_;
  bool awaiting_outcome_ = false;
  PendingOrder pending_;
  std::map<std::string, std::uint32_t> order_actions_;  // actionId -> sequenceId of its node or edge
  std::map<std::string, std::string> derived_;          // actionId of a compound's step -> the compound's
  std::map<std::string, std::string> running_steps_;    // the same, of the steps' actions running now
  std::set<std::string> compounds_ending_;              // their last step's leg ended, actions still run
  std::map<std::uint64_t, MissionRole> roles_;
  std::map<std::string, std::string> init_positions_;  // actionId -> lastNodeId to take on
  std::string base_end_id_;
  std::uint32_t base_end_sequence_ = 0;
  std::uint64_t running_ = kInvalidMissionId;
  bool paused_ = false;
  std::vector<HeldOutcome> held_;
  bool emergency_stop_ = false;
  bool cancelled_ = false;
  std::string clearing_;  // while the order is being cleared: the result its unrun actions end with
  std::string cancel_action_;
  bool cancel_heard_ = false;
  std::vector<Map> maps_;
  // After a failed leg: the node the order stopped at, standing until it is cancelled; and why the
  // last leg failed, as the driver said.
  std::string stopped_at_;
  std::string leg_failure_;
  // The update taken last (3.0.0: the same orderUpdateId again must bring the same content).
  std::shared_ptr<const Order> current_update_;
  // 3.0.0: the startHibernation waiting for its order to be cleared; hibernating; shut down.
  std::string hibernation_action_;
  bool hibernating_ = false;
  bool shutting_down_ = false;  // shutdown FINISHED, its state not sent yet
  bool shut_down_ = false;
  std::uint32_t last_state_header_ = 0;  // of the last state sent, for the visualization
  // 3.0.0's zone sets, the revision of them the driver was told, the maps it was told of, and the
  // driver's zone and edge requests.
  ZoneKeeper zones_;
  std::uint64_t zones_told_ = 0;
  std::set<std::string> zone_maps_told_;
  std::vector<ZoneRequest> zone_requests_;
  std::vector<EdgeRequest> edge_requests_;
  // The driver's operating mode as the version knows it; the state shows it once entering it has
  // cleared the order where it has to (VDA 5050 3.0.0 §6.6.7).
  OperatingMode mode_ = OperatingMode::AUTOMATIC;
};

}  // namespace tavrel::vda5050
