#include "tavrel/vda5050/vehicle_agent.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "robot/log.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/vda5050/agent_factsheet.h"
#include "tavrel/vda5050/agent_inbox.h"

namespace tavrel::vda5050 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWaiting = "WAITING";
constexpr const char* kRunning = "RUNNING";
constexpr const char* kPaused = "PAUSED";
constexpr const char* kFinished = "FINISHED";
constexpr const char* kFailed = "FAILED";
// Errors of one type that a state keeps of the messages since the last state.
constexpr std::size_t kErrorsPerTypeKept = 8;
// Changes this close after the first unpublished one share its state.
constexpr auto kCoalesceWindow = std::chrono::milliseconds(5);
// Ended instant actions stay in the state for the fleet controller to see, the newest of them only: a
// flood of instant actions must not grow every state without bound.
constexpr std::size_t kEndedInstantActionsKept = 32;

bool isTerminal(const std::string& status) { return status == kFinished || status == kFailed; }

Error warning(const char* type, std::string description, std::vector<ErrorReference> references) {
  Error error;
  error.errorType = type;
  error.errorReferences = std::move(references);
  error.errorDescription = std::move(description);
  error.errorLevel = "WARNING";
  return error;
}

// The leading released nodes of an order (the first one at least, checkOrder sees to it): the part the
// order plug-in cuts into legs.
std::size_t baseNodeCount(const Order& order) {
  std::size_t count = 0;
  while (count < order.nodes.size() && order.nodes[count].released) ++count;
  return count;
}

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

OutcomeSummary summarize(const RequestOutcome& outcome) {
  OutcomeSummary summary{outcome.kind, outcome.reason, outcome.no_mission, {}};
  summary.missions.reserve(outcome.missions.size());
  for (const auto& mission : outcome.missions) {
    MissionSummary& entry = summary.missions.emplace_back();
    entry.id = mission->id;
    entry.has_nodes = !mission->nodes.empty();
    for (const auto& action : mission->actions) entry.action_ids.push_back(action.action.actionId);
  }
  return summary;
}

}  // namespace

class VehicleAgent::Impl : public DriverReportSink {
 public:
  Impl(AgentSettings settings, tavrel::EventProcessor& processor, tavrel::MissionManager& manager,
       VehicleDriver& driver, AgentPublisher& publisher)
      : settings_(std::move(settings)),
        processor_(processor),
        manager_(manager),
        driver_(driver),
        publisher_(publisher) {
    state_.operatingMode = settings_.operating_mode;
    state_.paused = false;
    state_.newBaseRequest = false;
    state_.safetyState.eStop = "NONE";
    state_.loads = std::vector<Load>{};
    maps_ = settings_.maps;
  }

  bool start() {
    if (thread_.joinable()) return true;
    capabilities_ = driver_.capabilities();
    optional_parameters_ = driver_.optionalParameters();
    factsheet_ = describeVehicle(settings_, capabilities_, optional_parameters_, driver_.loadPositions());
    inbox_->open();
    manager_.setTransitionListener([inbox = inbox_, this](const tavrel::MissionManager::Transition& t) {
      inbox->post(AgentInbox::EVENTS, [this, t] { onTransition(t); });
    });
    try {
      thread_ = std::thread(&Impl::spin, this);
    } catch (const std::exception& error) {
      manager_.setTransitionListener(nullptr);
      inbox_->close();
      robot::log_error("VehicleAgent: could not start its thread — %s", error.what());
      return false;
    }
    if (!driver_.start(*this)) {
      robot::log_error("VehicleAgent: the driver did not start");
      stop();
      return false;
    }
    return true;
  }

  void stop() {
    driver_.stop();
    manager_.setTransitionListener(nullptr);
    inbox_->close();
    if (thread_.joinable()) thread_.join();
  }

  // A message beyond the inbox's limit is counted there and reported by the agent's thread.
  void orderReceived(Order order) {
    auto shared = std::make_shared<Order>(std::move(order));
    inbox_->post(AgentInbox::MESSAGES, [this, shared] { handleOrder(shared); });
  }
  void instantActionsReceived(InstantActions actions) {
    auto shared = std::make_shared<InstantActions>(std::move(actions));
    inbox_->post(AgentInbox::MESSAGES, [this, shared] { handleInstantActions(*shared); });
  }
  void messageRefused(const DecodeError& error, const std::string& topic) {
    inbox_->post(AgentInbox::MESSAGES, [this, error, topic] { handleRefusedMessage(error, topic); });
  }
  void connectionRestored() {
    inbox_->post(AgentInbox::FREE, [this] {
      publishState();
      publishFactsheet();
    });
  }
  std::uint64_t wakeUps() const { return inbox_->wakeUps(); }

  // --- DriverReportSink: events are queued to the agent's thread, continuous values only stored ---
  void nodeReached(std::uint64_t mission_id, const std::string& node_id, std::uint32_t sequence_id) override {
    inbox_->post(AgentInbox::EVENTS, [this, mission_id, node_id, sequence_id] {
      onNodeReached(mission_id, node_id, sequence_id);
    });
  }
  void actionChanged(const ActionState& state) override {
    inbox_->post(AgentInbox::EVENTS, [this, state] { onActionChanged(state); });
  }
  void legEnded(std::uint64_t mission_id, LegOutcome outcome, const std::string& reason) override {
    inbox_->post(AgentInbox::EVENTS,
                 [this, mission_id, outcome, reason] { onLegEnded(mission_id, outcome, reason); });
  }
  void positionChanged(const AgvPosition& position) override {
    if (inbox_->storePosition(position)) inbox_->post(AgentInbox::FREE, [this] { onPositionNews(); });
  }
  void velocityChanged(const Velocity& velocity) override { inbox_->storeVelocity(velocity); }
  void drivingChanged(bool driving) override {
    inbox_->post(AgentInbox::FREE, [this, driving] {
      if (state_.driving == driving) return;
      state_.driving = driving;
      changed_ = true;
      checkCancelDone();
    });
  }
  void batteryChanged(const BatteryState& battery) override { inbox_->storeBattery(battery); }
  void loadsChanged(const std::vector<Load>& loads) override {
    inbox_->post(AgentInbox::FREE, [this, loads] {
      state_.loads = loads;
      changed_ = true;
    });
  }
  void safetyChanged(const SafetyState& safety) override {
    inbox_->post(AgentInbox::FREE, [this, safety] { onSafetyChanged(safety); });
  }
  void errorsChanged(const std::vector<Error>& errors) override {
    inbox_->post(AgentInbox::FREE, [this, errors] {
      driver_errors_ = errors;
      changed_ = true;
    });
  }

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

  // --- the thread ---

  // Works through what is queued and publishes one state for the changes it made, no sooner than
  // min_state_interval after the last one (VDA 5050 §6.10: one state instead of several), and at least
  // every state_interval.
  void spin() {
    publishState();
    if (settings_.visualization_interval > 0.0) next_visualization_ = Clock::now();
    AgentInbox::Entry entry;
    for (;;) {
      publishDue(Clock::now());
      switch (inbox_->take(entry, nextDeadline())) {
        case AgentInbox::CLOSED:
          return;
        case AgentInbox::TIMEOUT:
          break;
        case AgentInbox::ENTRY:
          run(entry);
          break;
      }
    }
  }

  Clock::time_point nextDeadline() const {
    Clock::time_point deadline = next_state_;
    if (changed_) deadline = std::min(deadline, changeDue());
    if (settings_.visualization_interval > 0.0) deadline = std::min(deadline, next_visualization_);
    return deadline;
  }

  Clock::time_point changeDue() const {
    return std::max(first_change_ + kCoalesceWindow, last_state_ + seconds(settings_.min_state_interval));
  }

  void publishDue(Clock::time_point now) {
    if (now >= next_state_ || (changed_ && now >= changeDue())) publishState();
    if (settings_.visualization_interval > 0.0 && now >= next_visualization_) publishVisualization();
  }

  static Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
  }

  // The agent's own code; whatever escapes an input is logged and ends that input only.
  void run(AgentInbox::Entry& entry) {
    const bool was_changed = changed_;
    try {
      entry();
    } catch (const std::exception& error) {
      robot::log_error("VehicleAgent: an input failed — %s", error.what());
    } catch (...) {
      robot::log_error("VehicleAgent: an input failed with an exception of unknown type");
    }
    reportRefusedMessages();
    if (changed_ && !was_changed) first_change_ = Clock::now();
  }

  void reportRefusedMessages() {
    const std::uint64_t refused = inbox_->takeRefusedCount();
    if (refused == 0) return;
    const std::string text = std::to_string(refused) +
                             " messages were refused unread: the vehicle's queue of " +
                             std::to_string(AgentInbox::kMessageLimit) + " messages was full";
    robot::log_warning("VehicleAgent: %s", text.c_str());
    report({warning("validationError", text, {})});
    changed_ = true;
  }

  // The vehicle's maps default to the one it first reports a position on.
  void onPositionNews() {
    const auto latest = inbox_->latest();
    if (maps_.empty() && latest.position && !latest.position->mapId.empty())
      maps_.push_back({latest.position->mapId, "1", "", "ENABLED"});
    changed_ = true;
  }

  // --- orders (VDA 5050 §6.6) ---

  void handleOrder(const std::shared_ptr<const Order>& order) {
    std::vector<Error> errors =
        checkOrder(*order, VehicleIdentity{settings_.manufacturer, settings_.serial_number});
    OrderVerdict verdict = OrderVerdict::REJECT;
    if (errors.empty()) verdict = judgeOrder(*order, orderView(), errors);
    if (verdict == OrderVerdict::DISCARD) return;
    if (errors.empty()) errors = checkOrderNeeds(*order, needs());
    if (errors.empty()) errors = checkOrderActions(*order, capabilities_, settings_.compound_actions);
    if (errors.empty()) errors = reusedActionIds(*order, verdict == OrderVerdict::UPDATE);
    if (errors.empty() && verdict == OrderVerdict::UPDATE && !stopped_at_.empty()) {
      errors.push_back(warning("orderUpdateError",
                               "orderUpdateId: order '" + order->orderId + "' stopped at node '" +
                                   stopped_at_ + "' after a failure — cancel it before sending more of it",
                               orderReferences(*order)));
    }
    if (!errors.empty()) {
      reject(std::move(errors));
      return;
    }
    pending_ = {order, verdict == OrderVerdict::UPDATE};
    awaiting_outcome_ = true;
    inbox_->hold(true);
    MissionRequest request;
    request.schema = tavrel::schema::kVda5050Order;
    request.order = std::const_pointer_cast<Order>(order);  // the core reads it only
    request.on_outcome = [inbox = inbox_, this](const RequestOutcome& outcome) {
      inbox->post(AgentInbox::FREE, [this, summary = summarize(outcome)] { onOutcome(summary); });
    };
    processor_.submitRequest(request);
  }

  static std::vector<ErrorReference> orderReferences(const Order& order) {
    return {{"headerId", std::to_string(order.headerId)},
            {"topic", "order"},
            {"orderId", order.orderId},
            {"orderUpdateId", std::to_string(order.orderUpdateId)}};
  }

  // What the order's graph must give this vehicle, from the optional fields its driver requires or uses.
  VehicleNeeds needs() const {
    VehicleNeeds needs;
    needs.node_positions = declared("order.nodes.nodePosition", "REQUIRED");
    needs.trajectories = declared("order.edges.trajectory", "");
    for (const auto& map : maps_) needs.maps.push_back(map.mapId);
    return needs;
  }

  bool declared(const std::string& parameter, const std::string& support) const {
    return std::any_of(optional_parameters_.begin(), optional_parameters_.end(),
                       [&](const OptionalParameter& p) {
                         return p.parameter == parameter && (support.empty() || p.support == support);
                       });
  }

  // An actionId of the order that an action in the state has already, one that stays past the order's
  // acceptance: of a new order, the instant actions still running; of an update, every action but the
  // ones the update replaces (its stitching node's actions are not run again, so they are not looked at).
  std::vector<Error> reusedActionIds(const Order& order, bool update) const {
    const std::uint32_t stitch = order.nodes.front().sequenceId;
    const auto stays = [&](const ActionState& a) {
      const auto own = order_actions_.find(a.actionId);
      if (own != order_actions_.end()) return update && own->second <= stitch;
      return !isTerminal(a.actionStatus) || update;
    };
    std::vector<Error> errors;
    const auto check = [&](const std::vector<Action>& actions, const std::string& owner) {
      for (std::size_t j = 0; j < actions.size(); ++j) {
        const std::string& id = actions[j].actionId;
        const bool reused = std::any_of(state_.actionStates.begin(), state_.actionStates.end(),
                                        [&](const ActionState& a) { return a.actionId == id && stays(a); });
        if (!reused) continue;
        std::vector<ErrorReference> references = orderReferences(order);
        references.push_back({"actionId", id});
        errors.push_back(warning("orderError",
                                 owner + ".actions[" + std::to_string(j) + "].actionId: '" + id +
                                     "' is the id of an action the vehicle reports already — actionIds must "
                                     "be unique",
                                 std::move(references)));
      }
    };
    for (std::size_t i = update ? 1 : 0; i < order.nodes.size(); ++i)
      check(order.nodes[i].actions, "nodes[" + std::to_string(i) + "]");
    for (std::size_t i = 0; i < order.edges.size(); ++i)
      check(order.edges[i].actions, "edges[" + std::to_string(i) + "]");
    return errors;
  }

  VehicleOrderState orderView() const {
    VehicleOrderState view;
    view.orderId = state_.orderId;
    view.orderUpdateId = state_.orderUpdateId;
    view.lastNodeId = state_.lastNodeId;
    view.lastNodeSequenceId = state_.lastNodeSequenceId;
    view.baseEndNodeId = base_end_id_;
    view.baseEndSequenceId = base_end_sequence_;
    view.executing = executing();
    view.position = inbox_->latest().position;
    view.deviationXY = settings_.deviation_xy;
    view.deviationTheta = settings_.deviation_theta;
    view.toleranceXY = settings_.tolerance_xy;
    view.toleranceTheta = settings_.tolerance_theta;
    return view;
  }

  bool executing() const {
    if (!state_.nodeStates.empty()) return true;
    return std::any_of(state_.actionStates.begin(), state_.actionStates.end(), [this](const ActionState& a) {
      return order_actions_.count(a.actionId) != 0 && !isTerminal(a.actionStatus);
    });
  }

  void reject(std::vector<Error> errors) {
    report(std::move(errors));
    changed_ = true;
  }

  // The errors of one message replace those of the same errorType that earlier ones left once a state
  // has carried them (VDA 5050 §6.10.5: a reported error may be cleared). Until then they are kept, the
  // newest kErrorsPerTypeKept of a type, so that every message of a burst that shares one state shows
  // why it was refused, and a flood still leaves a bounded list.
  void report(std::vector<Error> errors) {
    auto& kept = order_errors_;
    for (auto& error : errors) {
      const auto sameType = [&error](const KeptError& old) { return old.error.errorType == error.errorType; };
      kept.erase(std::remove_if(kept.begin(), kept.end(),
                                [&](const KeptError& old) { return sameType(old) && old.published; }),
                 kept.end());
      if (static_cast<std::size_t>(std::count_if(kept.begin(), kept.end(), sameType)) >= kErrorsPerTypeKept)
        kept.erase(std::find_if(kept.begin(), kept.end(), sameType));
      kept.push_back({std::move(error), false});
    }
  }

  void onOutcome(const OutcomeSummary& outcome) {
    awaiting_outcome_ = false;
    inbox_->hold(false);
    PendingOrder pending = std::move(pending_);
    if (outcome.kind == RequestOutcome::ACCEPTED || (outcome.no_mission && releasesNothing(pending))) {
      accept(pending, outcome.missions);
      return;
    }
    reject({warning("orderError", outcome.reason, orderReferences(*pending.order))});
  }

  // True when the order plug-in has no leg to make of the order: nothing released past its first node.
  static bool releasesNothing(const PendingOrder& pending) {
    const Order& order = *pending.order;
    return baseNodeCount(order) == 1 && (pending.update || order.nodes.front().actions.empty());
  }

  void accept(const PendingOrder& pending, const std::vector<MissionSummary>& missions) {
    const Order& order = *pending.order;
    // Refusals a state has not carried yet still go out with it.
    order_errors_.erase(std::remove_if(order_errors_.begin(), order_errors_.end(),
                                       [](const KeptError& kept) { return kept.published; }),
                        order_errors_.end());
    const std::uint32_t stitch = order.nodes.front().sequenceId;
    if (pending.update) {
      dropBeyond(stitch);
    } else {
      dropOrderActions();
      state_.orderId = order.orderId;
      state_.lastNodeId = order.nodes.front().nodeId;
      state_.lastNodeSequenceId = stitch;
      state_.nodeStates.clear();
      state_.edgeStates.clear();
      roles_.clear();
      derived_.clear();
      running_steps_.clear();
      compounds_ending_.clear();
      cancelled_ = false;
      stopped_at_.clear();
      for (const auto& action : order.nodes.front().actions) addOrderAction(action, stitch);
    }
    state_.orderUpdateId = order.orderUpdateId;
    state_.zoneSetId = order.zoneSetId;
    for (std::size_t i = 1; i < order.nodes.size(); ++i) addNode(order.nodes[i]);
    for (const auto& edge : order.edges) addEdge(edge);
    const Node& base_end = order.nodes[baseNodeCount(order) - 1];
    base_end_id_ = base_end.nodeId;
    base_end_sequence_ = base_end.sequenceId;
    mapMissions(order, pending.update, missions);
    changed_ = true;
  }

  // An update replaces everything past the stitching node: the horizon it had and its actions.
  void dropBeyond(std::uint32_t stitch) {
    auto& nodes = state_.nodeStates;
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [stitch](const NodeState& n) { return n.sequenceId > stitch; }),
                nodes.end());
    auto& edges = state_.edgeStates;
    edges.erase(std::remove_if(edges.begin(), edges.end(),
                               [stitch](const EdgeState& e) { return e.sequenceId > stitch; }),
                edges.end());
    for (auto it = order_actions_.begin(); it != order_actions_.end();) {
      if (it->second > stitch) {
        eraseActionState(it->first);
        it = order_actions_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void dropOrderActions() {
    for (const auto& entry : order_actions_) eraseActionState(entry.first);
    order_actions_.clear();
    // Instant actions that ended belong to the order they acted on.
    auto& actions = state_.actionStates;
    actions.erase(std::remove_if(actions.begin(), actions.end(),
                                 [](const ActionState& a) { return isTerminal(a.actionStatus); }),
                  actions.end());
  }

  // Leaves room for one more ended instant action below kEndedInstantActionsKept.
  void forgetOldestEndedInstantActions() {
    auto& actions = state_.actionStates;
    const auto ended = [this](const ActionState& a) {
      return order_actions_.count(a.actionId) == 0 && isTerminal(a.actionStatus);
    };
    auto count = static_cast<std::size_t>(std::count_if(actions.begin(), actions.end(), ended));
    for (auto it = actions.begin(); it != actions.end() && count >= kEndedInstantActionsKept;) {
      if (ended(*it)) {
        it = actions.erase(it);
        --count;
      } else {
        ++it;
      }
    }
  }

  void eraseActionState(const std::string& id) {
    auto& actions = state_.actionStates;
    actions.erase(std::remove_if(actions.begin(), actions.end(),
                                 [&id](const ActionState& a) { return a.actionId == id; }),
                  actions.end());
  }

  void addNode(const Node& node) {
    NodeState& state = state_.nodeStates.emplace_back();
    state.nodeId = node.nodeId;
    state.sequenceId = node.sequenceId;
    state.nodeDescription = node.nodeDescription;
    state.released = node.released;
    if (node.hasNodePosition) {
      NodeStatePosition position{node.nodePosition.x, node.nodePosition.y, std::nullopt,
                                 node.nodePosition.mapId};
      if (node.nodePosition.hasTheta) position.theta = node.nodePosition.theta;
      state.nodePosition = position;
    }
    for (const auto& action : node.actions) addOrderAction(action, node.sequenceId);
  }

  void addEdge(const Edge& edge) {
    EdgeState& state = state_.edgeStates.emplace_back();
    state.edgeId = edge.edgeId;
    state.sequenceId = edge.sequenceId;
    state.edgeDescription = edge.edgeDescription;
    state.released = edge.released;
    if (edge.hasTrajectory) state.trajectory = edge.trajectory;
    for (const auto& action : edge.actions) addOrderAction(action, edge.sequenceId);
  }

  void addOrderAction(const Action& action, std::uint32_t sequence) {
    order_actions_[action.actionId] = sequence;
    state_.actionStates.push_back(
        {action.actionId, action.actionType, action.actionDescription, kWaiting, ""});
  }

  const CompoundAction* findCompound(const std::string& type) const {
    for (const auto& compound : settings_.compound_actions) {
      if (compound.actionType == type) return &compound;
    }
    return nullptr;
  }

  // Tells the batch's missions apart as the order plug-in cut them: legs carry nodes; of the node-less
  // ones, those starting with a plain action of the order were split off a leg, the others are the
  // steps of the node compounds, in order, each compound as many as its catalogue entry has steps.
  void mapMissions(const Order& order, bool update, const std::vector<MissionSummary>& missions) {
    struct Expected {
      const std::string* id;
      std::size_t steps;
    };
    std::vector<Expected> compounds;
    const std::size_t base = baseNodeCount(order);
    for (std::size_t i = update ? 1 : 0; i < base; ++i) {
      for (const auto& action : order.nodes[i].actions) {
        if (const CompoundAction* compound = findCompound(action.actionType)) {
          compounds.push_back({&action.actionId, compound->steps});
        }
      }
    }
    std::size_t next = 0;
    std::size_t left = 0;
    for (const auto& mission : missions) {
      MissionRole role;
      const bool split_off =
          !mission.action_ids.empty() && order_actions_.count(mission.action_ids.front()) != 0;
      if (left == 0 && !mission.has_nodes && !split_off && next < compounds.size())
        left = compounds[next].steps;
      if (left > 0) {
        role.compound = *compounds[next].id;
        role.first_step = left == compounds[next].steps;
        role.last_step = left == 1;
        for (const auto& id : mission.action_ids) derived_[id] = role.compound;
        if (--left == 0) ++next;
      }
      roles_[mission.id] = std::move(role);
    }
  }

  // The order's actions that will not run now end FAILED: those waiting, or all not ended yet.
  void failOrderActions(const std::string& why, bool running_too) {
    for (auto& action : state_.actionStates) {
      if (order_actions_.count(action.actionId) == 0 || isTerminal(action.actionStatus)) continue;
      if (!running_too && action.actionStatus != kWaiting) continue;
      action.actionStatus = kFailed;
      action.resultDescription = why;
      changed_ = true;
    }
  }

  // Nothing of the order is left to traverse (VDA 5050 §6.6.3: the vehicle may take a new order).
  void clearRoute() {
    state_.nodeStates.clear();
    state_.edgeStates.clear();
    base_end_id_ = state_.lastNodeId;
    base_end_sequence_ = state_.lastNodeSequenceId;
    roles_.clear();
    held_.clear();
    changed_ = true;
  }

  // The rest of the order will not run: the core dropped it in an emergency.
  void abandonOrder(const std::string& why) {
    failOrderActions(why, false);
    clearRoute();
  }

  // A failed leg stops the order where the vehicle stands, with an error that says why: its nodes, edges
  // and waiting actions stay reported until the fleet controller cancels it (VDA 5050 §6.6.3 leaves that
  // to master control). The core has dropped the rest of its legs.
  void stopAfterFailure(const std::string& reason) {
    stopped_at_ = state_.lastNodeId;
    held_.clear();
    roles_.clear();
    const std::string why = leg_failure_.empty() ? "the vehicle refused to drive the leg" : leg_failure_;
    leg_failure_.clear();
    if (reason != "mission_timeout") {  // the legTimeout error says why already
      report({warning("legFailed",
                      "order '" + state_.orderId + "' stopped at node '" + stopped_at_ + "': " + why,
                      {{"orderId", state_.orderId}, {"lastNodeId", stopped_at_}})});
    }
    changed_ = true;
  }

  // --- the core's transitions ---

  void onTransition(const tavrel::MissionManager::Transition& t) {
    using tavrel::MissionState;
    const std::string reason = t.reason;
    // A dispatch the driver refused ends as a failure without a leg report.
    if (reason == "nav_failed" && t.mission == running_) running_ = kInvalidMissionId;
    if (t.to == MissionState::RUNNING && reason == "dequeue") {
      running_ = t.mission;
      leg_failure_.clear();
      const auto role = roles_.find(t.mission);
      if (role != roles_.end() && role->second.first_step) setStatus(role->second.compound, kRunning, "");
    }
    if (reason == "mission_timeout") {
      report({warning(
          "legTimeout",
          "mission " + std::to_string(t.mission) + " ran past the mission timeout — the leg was cancelled",
          {{"orderId", state_.orderId}, {"lastNodeId", state_.lastNodeId}})});
      changed_ = true;
    }
    switch (t.to) {
      case MissionState::FAILED:
        stopAfterFailure(reason);
        break;
      case MissionState::EMERGENCY:
        if (executing()) {
          report({warning("orderAborted",
                          "order '" + state_.orderId + "' was given up at node '" + state_.lastNodeId +
                              "': emergency stop",
                          {{"orderId", state_.orderId}, {"lastNodeId", state_.lastNodeId}})});
        }
        abandonOrder("not run: emergency stop");
        break;
      case MissionState::CANCELLED:
        if (cancel_action_.empty()) abandonOrder("cancelled");
        cancel_heard_ = true;
        checkCancelDone();
        break;
      default:
        break;
    }
  }

  // --- the driver's reports ---

  void onNodeReached(std::uint64_t, const std::string& node_id, std::uint32_t sequence_id) {
    auto& nodes = state_.nodeStates;
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [sequence_id](const NodeState& n) { return n.sequenceId <= sequence_id; }),
                nodes.end());
    auto& edges = state_.edgeStates;
    edges.erase(std::remove_if(edges.begin(), edges.end(),
                               [sequence_id](const EdgeState& e) { return e.sequenceId < sequence_id; }),
                edges.end());
    state_.lastNodeId = node_id;
    state_.lastNodeSequenceId = sequence_id;
    changed_ = true;
  }

  void onActionChanged(const ActionState& report) {
    const auto derived = derived_.find(report.actionId);
    if (derived != derived_.end()) {
      // A step of a compound: the compound runs, pauses or fails with it; it finishes with its last step,
      // or after it with the NONE step actions that outlived their legs.
      const std::string& compound = derived->second;
      if (isTerminal(report.actionStatus)) {
        running_steps_.erase(report.actionId);
      } else {
        running_steps_[report.actionId] = compound;
      }
      if (report.actionStatus != kFinished) {
        setStatus(compound,
                  report.actionStatus == kPaused   ? kPaused
                  : report.actionStatus == kFailed ? kFailed
                                                   : kRunning,
                  report.resultDescription);
      } else if (compounds_ending_.count(compound) != 0) {
        finishCompoundWhenStepsEnded(compound);
      }
      return;
    }
    setStatus(report.actionId, report.actionStatus, report.resultDescription);
    const auto init = init_positions_.find(report.actionId);
    if (init != init_positions_.end() && isTerminal(report.actionStatus)) {
      if (report.actionStatus == kFinished && !init->second.empty()) {
        state_.lastNodeId = init->second;
        state_.lastNodeSequenceId = 0;
      }
      init_positions_.erase(init);
    }
    checkCancelDone();
  }

  void onLegEnded(std::uint64_t mission, LegOutcome outcome, const std::string& reason) {
    if (running_ == mission) running_ = kInvalidMissionId;
    if (outcome == LegOutcome::FAILED) leg_failure_ = reason.empty() ? "the leg failed" : reason;
    const auto role = roles_.find(mission);
    if (role != roles_.end()) {
      const std::string& compound = role->second.compound;
      if (!compound.empty()) {
        if (outcome != LegOutcome::DONE) {
          setStatus(compound, kFailed, reason);
        } else if (role->second.last_step) {
          compounds_ending_.insert(compound);
          finishCompoundWhenStepsEnded(compound);
        }
      }
      roles_.erase(role);
    }
    if (outcome != LegOutcome::CANCELLED) {
      // The core drops an outcome that arrives while it is paused: held, it is handed over after the resume.
      if (paused_) {
        held_.push_back({mission, outcome});
      } else {
        tellCore({mission, outcome});
      }
    }
    checkCancelDone();
  }

  void finishCompoundWhenStepsEnded(const std::string& compound) {
    const bool running = std::any_of(running_steps_.begin(), running_steps_.end(),
                                     [&compound](const auto& step) { return step.second == compound; });
    if (running) return;
    compounds_ending_.erase(compound);
    setStatus(compound, kFinished, "");
  }

  void tellCore(const HeldOutcome& held) {
    if (held.outcome == LegOutcome::DONE) {
      processor_.navDoneEvent(held.mission);
    } else {
      processor_.navFailedEvent(held.mission);
    }
  }

  void onSafetyChanged(const SafetyState& safety) {
    const bool pressed = !safety.eStop.empty() && safety.eStop != "NONE";
    state_.safetyState = safety;
    if (pressed && !emergency_stop_) processor_.emergencyEvent();
    if (!pressed && emergency_stop_) processor_.clearEmergencyEvent();
    emergency_stop_ = pressed;
    changed_ = true;
  }

  // --- instant actions (VDA 5050 §6.8, §6.9) ---

  // A message that fails a check is refused whole, with the error naming what is wrong; nothing of it
  // runs (VDA 5050 §6.9).
  void handleInstantActions(const InstantActions& message) {
    std::vector<Error> errors =
        checkInstantActions(message, VehicleIdentity{settings_.manufacturer, settings_.serial_number});
    if (errors.empty()) errors = reusedInstantActionIds(message);
    if (!errors.empty()) return reject(std::move(errors));
    for (const auto& action : message.actions) runInstantAction(action);
  }

  std::vector<Error> reusedInstantActionIds(const InstantActions& message) const {
    std::vector<Error> errors;
    for (std::size_t i = 0; i < message.actions.size(); ++i) {
      const std::string& id = message.actions[i].actionId;
      if (findActionState(id) == nullptr) continue;
      errors.push_back(warning(
          "validationError",
          "actions[" + std::to_string(i) + "].actionId: '" + id +
              "' is the id of an action the vehicle reports already — actionIds must be "
              "unique",
          {{"headerId", std::to_string(message.headerId)}, {"topic", "instantActions"}, {"actionId", id}}));
    }
    return errors;
  }

  const ActionState* findActionState(const std::string& id) const {
    for (const auto& action : state_.actionStates) {
      if (action.actionId == id) return &action;
    }
    return nullptr;
  }

  void runInstantAction(const Action& action) {
    forgetOldestEndedInstantActions();
    state_.actionStates.push_back(
        {action.actionId, action.actionType, action.actionDescription, kWaiting, ""});
    changed_ = true;
    const std::string& type = action.actionType;
    if (type == "startPause") return startPause(action);
    if (type == "stopPause") return stopPause(action);
    if (type == "cancelOrder") return cancelOrder(action);
    if (type == "stateRequest") return setStatus(action.actionId, kFinished, "");
    if (type == "factsheetRequest") {
      publishFactsheet();
      return setStatus(action.actionId, kFinished, "");
    }
    const auto offered =
        std::find_if(capabilities_.begin(), capabilities_.end(), [&type](const AgvAction& a) {
          return a.actionType == type &&
                 std::find(a.actionScopes.begin(), a.actionScopes.end(), "INSTANT") != a.actionScopes.end();
        });
    if (offered == capabilities_.end()) {
      setStatus(action.actionId, kFailed, "not an instant action of this vehicle");
      report({warning("instantActionError",
                      "the instant action '" + type + "' (actionId '" + action.actionId +
                          "') is not one this vehicle performs",
                      {{"actionId", action.actionId}, {"actionType", type}})});
      return;
    }
    const std::vector<std::string> missing = missingParameters(action, *offered);
    if (!missing.empty()) {
      setStatus(action.actionId, kFailed, "the parameter '" + missing.front() + "' is missing");
      report({warning(
          "instantActionError",
          "the instant action '" + type + "' (actionId '" + action.actionId + "') needs the parameter '" +
              missing.front() + "'",
          {{"actionId", action.actionId}, {"actionType", type}, {"actionParameter", missing.front()}})});
      return;
    }
    std::string reason;
    if (!driver_.startInstantAction(action, reason)) return setStatus(action.actionId, kFailed, reason);
    if (type == "initPosition") {
      std::string last_node;
      for (const auto& parameter : action.actionParameters) {
        if (parameter.key == "lastNodeId") last_node = parameter.value;
      }
      init_positions_[action.actionId] = last_node;
    }
  }

  void startPause(const Action& action) {
    if (!driver_.pause()) return setStatus(action.actionId, kFailed, "the driver could not pause");
    if (!paused_) processor_.pauseEvent();
    paused_ = true;
    state_.paused = true;
    setStatus(action.actionId, kFinished, "");
  }

  void stopPause(const Action& action) {
    if (!driver_.resume()) return setStatus(action.actionId, kFailed, "the driver could not resume");
    if (paused_) {
      processor_.resumeEvent();
      for (const auto& held : held_) tellCore(held);
      held_.clear();
    }
    paused_ = false;
    state_.paused = false;
    setStatus(action.actionId, kFinished, "");
  }

  // VDA 5050 §6.6.3 and its cancel figure: the waiting actions fail at once and cancelOrder runs; the
  // core cancels the leg, so the driver stops it and fails its running actions; once no leg runs and the
  // vehicle stands, one state drops all nodes and edges, keeps the action states and finishes cancelOrder.
  // Until then the nodes stay reported: a vehicle that drives on to the next node reports it on arrival.
  void cancelOrder(const Action& action) {
    if (cancelled_ || !executing()) {
      setStatus(action.actionId, kFailed, "there is no order to cancel");
      report({warning("noOrderToCancel", "cancelOrder without an order to cancel",
                      {{"actionId", action.actionId}})});
      return;
    }
    cancelled_ = true;
    cancel_action_ = action.actionId;
    // No leg may run to be cancelled: the NONE actions earlier legs left running end here.
    driver_.cancelOrderActions();
    const tavrel::MissionState core = manager_.state();
    // The manager makes no transition when it is cancelled already or in an emergency.
    cancel_heard_ = core == tavrel::MissionState::CANCELLED || core == tavrel::MissionState::EMERGENCY;
    setStatus(action.actionId, kRunning, "");
    failOrderActions("cancelled", false);
    processor_.cancelEvent();
    checkCancelDone();
  }

  void checkCancelDone() {
    if (cancel_action_.empty() || !cancel_heard_ || running_ != kInvalidMissionId || state_.driving) return;
    failOrderActions("cancelled", true);
    clearRoute();
    stopped_at_.clear();
    setStatus(cancel_action_, kFinished, "");
    cancel_action_.clear();
  }

  void setStatus(const std::string& id, const std::string& status, const std::string& result) {
    for (auto& action : state_.actionStates) {
      if (action.actionId != id) continue;
      if (action.actionStatus == status && (result.empty() || action.resultDescription == result)) return;
      if (isTerminal(action.actionStatus)) return;  // an ended action stays as it ended
      action.actionStatus = status;
      if (!result.empty()) action.resultDescription = result;
      changed_ = true;
      return;
    }
  }

  void handleRefusedMessage(const DecodeError& error, const std::string& topic) {
    std::vector<ErrorReference> references{{"topic", topic}};
    if (error.header.headerId) references.push_back({"headerId", std::to_string(*error.header.headerId)});
    if (error.header.orderId) references.push_back({"orderId", *error.header.orderId});
    if (error.header.orderUpdateId) {
      references.push_back({"orderUpdateId", std::to_string(*error.header.orderUpdateId)});
    }
    report({warning("validationError", error.text(), std::move(references))});
    changed_ = true;
  }

  // --- publishing ---

  template <class Message>
  void fillHeader(Message& message, std::uint32_t counter) const {
    message.headerId = counter;
    message.timestamp = formatTimestamp(std::chrono::system_clock::now());
    message.version = std::string(versionText(settings_.version));
    message.manufacturer = settings_.manufacturer;
    message.serialNumber = settings_.serial_number;
  }

  void publishState() {
    State state = state_;
    fillHeader(state, state_header_);
    const AgentInbox::Latest latest = inbox_->latest();
    state.agvPosition = latest.position;
    state.velocity = latest.velocity;
    state.batteryState = latest.battery;
    state.maps = maps_;
    state.newBaseRequest = newBaseRequested();
    for (auto& kept : order_errors_) {
      state.errors.push_back(kept.error);
      kept.published = true;
    }
    state.errors.insert(state.errors.end(), driver_errors_.begin(), driver_errors_.end());
    if (emergency_stop_) {
      Error fatal;
      fatal.errorType = "emergencyStop";
      fatal.errorDescription = "emergency stop (" + state_.safetyState.eStop + ") — the vehicle stands";
      fatal.errorLevel = "FATAL";
      state.errors.push_back(std::move(fatal));
    }
    changed_ = false;
    last_state_ = Clock::now();
    next_state_ = last_state_ + seconds(settings_.state_interval);
    if (publisher_.publishState(state)) ++state_header_;
  }

  // Set while a horizon exists and at most `new_base_request_nodes` released nodes are left to drive.
  bool newBaseRequested() const {
    std::size_t released = 0;
    bool horizon = false;
    for (const auto& node : state_.nodeStates) {
      if (node.released) {
        ++released;
      } else {
        horizon = true;
      }
    }
    return horizon && released <= settings_.new_base_request_nodes;
  }

  void publishVisualization() {
    Visualization visualization;
    fillHeader(visualization, visualization_header_);
    const AgentInbox::Latest latest = inbox_->latest();
    visualization.agvPosition = latest.position;
    visualization.velocity = latest.velocity;
    next_visualization_ = Clock::now() + seconds(settings_.visualization_interval);
    if (publisher_.publishVisualization(visualization)) ++visualization_header_;
  }

  void publishFactsheet() {
    Factsheet factsheet = factsheet_;
    fillHeader(factsheet, factsheet_header_);
    if (publisher_.publishFactsheet(factsheet)) ++factsheet_header_;
  }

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
  Clock::time_point last_state_;
  Clock::time_point next_state_;
  Clock::time_point next_visualization_;
  std::uint32_t state_header_ = 0;
  std::uint32_t visualization_header_ = 0;
  std::uint32_t factsheet_header_ = 0;
  // The agent's warnings (see report()), reported until an order is accepted.
  struct KeptError {
    Error error;
    bool published;  // a state has carried it
  };
  std::vector<KeptError> order_errors_;
  std::vector<Error> driver_errors_;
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
  std::string cancel_action_;
  bool cancel_heard_ = false;
  std::vector<Map> maps_;
  // After a failed leg: the node the order stopped at, standing until it is cancelled; and why the
  // last leg failed, as the driver said.
  std::string stopped_at_;
  std::string leg_failure_;
};

VehicleAgent::VehicleAgent(AgentSettings settings, tavrel::EventProcessor& processor,
                           tavrel::MissionManager& manager, VehicleDriver& driver, AgentPublisher& publisher)
    : impl_(std::make_unique<Impl>(std::move(settings), processor, manager, driver, publisher)) {}

// The thread and the queued closures use Impl, so they must end before impl_ is destroyed. The
// driver, manager and publisher are held by reference and must still exist here, even if the agent
// was never started.
VehicleAgent::~VehicleAgent() { stop(); }

bool VehicleAgent::start() { return impl_->start(); }
void VehicleAgent::stop() { impl_->stop(); }
void VehicleAgent::orderReceived(Order order) { impl_->orderReceived(std::move(order)); }
void VehicleAgent::instantActionsReceived(InstantActions actions) {
  impl_->instantActionsReceived(std::move(actions));
}
void VehicleAgent::messageRefused(const DecodeError& error, const std::string& topic) {
  impl_->messageRefused(error, topic);
}
void VehicleAgent::connectionRestored() { impl_->connectionRestored(); }
DriverReportSink& VehicleAgent::driverSink() { return *impl_; }
std::uint64_t VehicleAgent::wakeUps() const { return impl_->wakeUps(); }

}  // namespace tavrel::vda5050
