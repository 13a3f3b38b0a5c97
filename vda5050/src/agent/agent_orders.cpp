#include <algorithm>
#include <utility>

#include "agent/vehicle_agent_impl.h"
#include "robot/log.h"
#include "tavrel/event_processor.h"

// The agent's orders (VDA 5050 §6.6): acceptance, the order's states, what the core and the driver report
// of it.
namespace tavrel::vda5050 {
namespace {

// The leading released nodes of an order (the first one at least, checkOrder sees to it): the part the
// order plug-in cuts into legs.
std::size_t baseNodeCount(const Order& order) {
  std::size_t count = 0;
  while (count < order.nodes.size() && order.nodes[count].released) ++count;
  return count;
}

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

void VehicleAgent::Impl::handleOrder(const std::shared_ptr<const Order>& order) {
  if (unanswered("the order '" + order->orderId + "'")) return;
  std::vector<Error> errors =
      checkOrder(*order, VehicleIdentity{settings_.manufacturer, settings_.serial_number}, settings_.version);
  // A field the vehicle cannot act on makes the order unusable whatever the vehicle's state, as a malformed
  // one is: answered before the order is judged against the current one (VDA 5050 3.0.0 §6.1.4.2).
  if (errors.empty()) errors = checkOrderFields(*order, supportedFields(), settings_.version);
  if (errors.empty()) errors = refusedInMode(*order);
  OrderVerdict verdict = OrderVerdict::REJECT;
  if (errors.empty()) verdict = judgeOrder(*order, orderView(), errors, settings_.version);
  if (verdict == OrderVerdict::DISCARD) return;
  if (errors.empty()) errors = checkOrderNeeds(*order, needs(), settings_.version);
  if (errors.empty())
    errors = checkOrderActions(*order, capabilities_, settings_.compound_actions, settings_.version);
  if (errors.empty()) errors = reusedActionIds(*order, verdict == OrderVerdict::UPDATE);
  if (errors.empty() && verdict == OrderVerdict::UPDATE && !stopped_at_.empty()) {
    errors.push_back(fault(Fault::UPDATE_AFTER_FAILURE,
                           "orderUpdateId: order '" + order->orderId + "' stopped at node '" + stopped_at_ +
                               "' after a failure — cancel it before sending more of it",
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

std::vector<ErrorReference> VehicleAgent::Impl::orderReferences(const Order& order) {
  return {{"headerId", std::to_string(order.headerId)},
          {"topic", "order"},
          {"orderId", order.orderId},
          {"orderUpdateId", std::to_string(order.orderUpdateId)}};
}

// What the order's graph must give this vehicle: what its driver requires, and what its factsheet says
// of it (its height, and as its kinematics the orientations it can take on an edge).
VehicleNeeds VehicleAgent::Impl::needs() const {
  VehicleNeeds needs;
  needs.node_positions = declared("order.nodes.nodePosition", "REQUIRED");
  for (const auto& map : maps_) needs.maps.push_back(map.mapId);
  needs.height = settings_.physical_parameters.heightMax;
  const std::string& kinematic = settings_.type_specification.agvKinematic;
  needs.omnidirectional = kinematic == "OMNI" || kinematic == "OMNIDIRECTIONAL";
  needs.tolerance_theta = settings_.tolerance_theta;
  return needs;
}

std::vector<std::string> VehicleAgent::Impl::supportedFields() const {
  std::vector<std::string> names;
  for (const auto& parameter : optional_parameters_) names.push_back(parameter.parameter);
  return names;
}

bool VehicleAgent::Impl::declared(const std::string& parameter, const std::string& support) const {
  return std::any_of(optional_parameters_.begin(), optional_parameters_.end(),
                     [&](const OptionalParameter& p) {
                       return p.parameter == parameter && (support.empty() || p.support == support);
                     });
}

// An actionId of the order that an action in the state has already, one that stays past the order's
// acceptance: of a new order, the instant actions still running; of an update, every action but the
// ones the update replaces (its stitching node's actions are not run again, so they are not looked at).
std::vector<Error> VehicleAgent::Impl::reusedActionIds(const Order& order, bool update) const {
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
      errors.push_back(fault(Fault::REUSED_ACTION_ID,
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

VehicleOrderState VehicleAgent::Impl::orderView() const {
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
  view.cancelled = cancelled_;
  view.current_update = current_update_;
  return view;
}

bool VehicleAgent::Impl::executing() const {
  if (!state_.nodeStates.empty() || !state_.edgeStates.empty()) return true;
  return std::any_of(state_.actionStates.begin(), state_.actionStates.end(), [this](const ActionState& a) {
    return order_actions_.count(a.actionId) != 0 && !isTerminal(a.actionStatus);
  });
}

void VehicleAgent::Impl::onOutcome(const OutcomeSummary& outcome) {
  awaiting_outcome_ = false;
  inbox_->hold(false);
  PendingOrder pending = std::move(pending_);
  if (outcome.kind == RequestOutcome::ACCEPTED || (outcome.no_mission && releasesNothing(pending))) {
    accept(pending, outcome.missions);
    return;
  }
  reject({fault(Fault::ORDER_REFUSED, outcome.reason, orderReferences(*pending.order))});
}

// True when the order plug-in has no leg to make of the order: nothing released past its first node.
bool VehicleAgent::Impl::releasesNothing(const PendingOrder& pending) {
  const Order& order = *pending.order;
  return baseNodeCount(order) == 1 && (pending.update || order.nodes.front().actions.empty());
}

void VehicleAgent::Impl::accept(const PendingOrder& pending, const std::vector<MissionSummary>& missions) {
  const Order& order = *pending.order;
  errors_.clear(ErrorBook::Clearing::ORDER_ACCEPTED);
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
    for (const auto& action : order.nodes.front().actions)
      addOrderAction(action, stitch, logName("node", order.nodes.front().nodeId));
  }
  state_.orderUpdateId = order.orderUpdateId;
  current_update_ = pending.order;
  state_.zoneSetId = order.zoneSetId;
  for (std::size_t i = 1; i < order.nodes.size(); ++i) addNode(order.nodes[i]);
  for (const auto& edge : order.edges) addEdge(edge);
  const Node& base_end = order.nodes[baseNodeCount(order) - 1];
  base_end_id_ = base_end.nodeId;
  base_end_sequence_ = base_end.sequenceId;
  mapMissions(order, pending.update, missions);
  if (awaitsPaths(missions)) {
    paths_due_ = true;
    paths_deadline_ = Clock::now() + kPathsWait;
  }
  changed_ = true;
}

// A freely navigating vehicle shares its paths in every state (VDA 5050 3.0.0 §6.8), the state that
// accepts an order too: when the order starts a leg now, its state waits for the driver's first paths of
// it (kPathsWait at most). One already driving has them.
bool VehicleAgent::Impl::awaitsPaths(const std::vector<MissionSummary>& missions) const {
  if (settings_.version != ProtocolVersion::V3_0_0 || missions.empty() || !missions.front().has_nodes)
    return false;
  if (inbox_->latest().planned_path) return false;
  const auto& types = settings_.type_specification.navigationTypes;
  return std::any_of(types.begin(), types.end(), [](const std::string& type) {
    return type != "PHYSICAL_LINE_GUIDED" && type != "VIRTUAL_LINE_GUIDED";
  });
}

// An update replaces everything past the stitching node: the horizon it had and its actions.
void VehicleAgent::Impl::dropBeyond(std::uint32_t stitch) {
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

void VehicleAgent::Impl::dropOrderActions() {
  for (const auto& entry : order_actions_) eraseActionState(entry.first);
  order_actions_.clear();
  order_action_places_.clear();
  // Instant actions that ended belong to the order they acted on (2.x); in 3.0.0 they stay until
  // clearInstantActions.
  if (versionRules(settings_.version).separate_instant_action_states) return;
  auto& actions = state_.actionStates;
  actions.erase(std::remove_if(actions.begin(), actions.end(),
                               [](const ActionState& a) { return isTerminal(a.actionStatus); }),
                actions.end());
}

void VehicleAgent::Impl::eraseActionState(const std::string& id) {
  auto& actions = state_.actionStates;
  actions.erase(std::remove_if(actions.begin(), actions.end(),
                               [&id](const ActionState& a) { return a.actionId == id; }),
                actions.end());
}

void VehicleAgent::Impl::addNode(const Node& node) {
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
  for (const auto& action : node.actions)
    addOrderAction(action, node.sequenceId, logName("node", node.nodeId));
}

void VehicleAgent::Impl::addEdge(const Edge& edge) {
  EdgeState& state = state_.edgeStates.emplace_back();
  state.edgeId = edge.edgeId;
  state.sequenceId = edge.sequenceId;
  state.edgeDescription = edge.edgeDescription;
  state.released = edge.released;
  if (edge.hasTrajectory) state.trajectory = edge.trajectory;
  for (const auto& action : edge.actions)
    addOrderAction(action, edge.sequenceId, logName("edge", edge.edgeId));
}

void VehicleAgent::Impl::addOrderAction(const Action& action, std::uint32_t sequence,
                                        const std::string& place) {
  order_actions_[action.actionId] = sequence;
  order_action_places_[action.actionId] = place;
  state_.actionStates.push_back({action.actionId, action.actionType, action.actionDescription, kWaiting, ""});
}

const CompoundAction* VehicleAgent::Impl::findCompound(const std::string& type) const {
  for (const auto& compound : settings_.compound_actions) {
    if (compound.actionType == type) return &compound;
  }
  return nullptr;
}

// Tells the batch's missions apart as the order plug-in cut them: legs carry nodes; of the node-less
// ones, those starting with a plain action of the order were split off a leg, the others are the
// steps of the node compounds, in order, each compound as many as its catalogue entry has steps.
void VehicleAgent::Impl::mapMissions(const Order& order, bool update,
                                     const std::vector<MissionSummary>& missions) {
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
void VehicleAgent::Impl::failOrderActions(const std::string& why, bool running_too) {
  for (auto& action : state_.actionStates) {
    if (order_actions_.count(action.actionId) == 0 || isTerminal(action.actionStatus)) continue;
    if (!running_too && action.actionStatus != kWaiting) continue;
    action.actionStatus = kFailed;
    action.resultDescription = why;
    noteFailedAction(action);
    changed_ = true;
  }
}

// Nothing of the order is left to traverse (VDA 5050 §6.6.3: the vehicle may take a new order).
void VehicleAgent::Impl::clearRoute() {
  state_.nodeStates.clear();
  state_.edgeStates.clear();
  base_end_id_ = state_.lastNodeId;
  base_end_sequence_ = state_.lastNodeSequenceId;
  roles_.clear();
  held_.clear();
  changed_ = true;
}

// The rest of the order will not run: the core dropped it in an emergency.
void VehicleAgent::Impl::abandonOrder(const std::string& why) {
  failOrderActions(why, false);
  clearRoute();
}

// A failed leg stops the order where the vehicle stands, with an error that says why: its nodes, edges
// and waiting actions stay reported until the fleet controller cancels it (VDA 5050 §6.6.3 leaves that
// to master control). The core has dropped the rest of its legs.
void VehicleAgent::Impl::stopAfterFailure(const std::string& reason) {
  stopped_at_ = state_.lastNodeId;
  held_.clear();
  roles_.clear();
  const std::string why = leg_failure_.empty() ? "the vehicle refused to drive the leg" : leg_failure_;
  leg_failure_.clear();
  if (reason != "mission_timeout") {  // the legTimeout error says why already
    report({fault(Fault::LEG_FAILED,
                  "order '" + state_.orderId + "' stopped at node '" + stopped_at_ + "': " + why,
                  {{"orderId", state_.orderId}, {"lastNodeId", stopped_at_}})});
  }
  changed_ = true;
}

// No error clears the order (VDA 5050 3.0.0 §6.6.5.1): the core has dropped its legs, so it stands where
// the vehicle stopped, its waiting actions too, until the fleet controller cancels it.
void VehicleAgent::Impl::stopInEmergency() {
  stopped_at_ = state_.lastNodeId;
  held_.clear();
  roles_.clear();
  report({fault(Fault::ORDER_STOPPED,
                "order '" + state_.orderId + "' stopped at node '" + stopped_at_ + "': emergency stop",
                {{"orderId", state_.orderId}, {"lastNodeId", stopped_at_}})});
  changed_ = true;
}

void VehicleAgent::Impl::onTransition(const tavrel::MissionManager::Transition& t) {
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
    report({fault(
        Fault::LEG_TIMEOUT,
        "mission " + std::to_string(t.mission) + " ran past the mission timeout — the leg was cancelled",
        {{"orderId", state_.orderId}, {"lastNodeId", state_.lastNodeId}})});
    changed_ = true;
  }
  switch (t.to) {
    case MissionState::FAILED:
      stopAfterFailure(reason);
      break;
    case MissionState::EMERGENCY:
      if (!versionRules(settings_.version).emergency_clears_order) {
        if (executing()) stopInEmergency();
        break;
      }
      if (executing()) {
        report({fault(
            Fault::ORDER_STOPPED,
            "order '" + state_.orderId + "' was given up at node '" + state_.lastNodeId + "': emergency stop",
            {{"orderId", state_.orderId}, {"lastNodeId", state_.lastNodeId}})});
      }
      abandonOrder("not run: emergency stop");
      break;
    case MissionState::CANCELLED:
      if (clearing_.empty()) abandonOrder("cancelled");
      cancel_heard_ = true;
      checkCancelDone();
      break;
    default:
      break;
  }
}

void VehicleAgent::Impl::onNodeReached(std::uint64_t, const std::string& node_id, std::uint32_t sequence_id) {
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

void VehicleAgent::Impl::onActionChanged(const ActionState& report) {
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

void VehicleAgent::Impl::onLegEnded(std::uint64_t mission, LegOutcome outcome, const std::string& reason) {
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

void VehicleAgent::Impl::finishCompoundWhenStepsEnded(const std::string& compound) {
  const bool running = std::any_of(running_steps_.begin(), running_steps_.end(),
                                   [&compound](const auto& step) { return step.second == compound; });
  if (running) return;
  compounds_ending_.erase(compound);
  setStatus(compound, kFinished, "");
}

void VehicleAgent::Impl::tellCore(const HeldOutcome& held) {
  if (held.outcome == LegOutcome::DONE) {
    processor_.navDoneEvent(held.mission);
  } else {
    processor_.navFailedEvent(held.mission);
  }
}

void VehicleAgent::Impl::onSafetyChanged(const SafetyState& safety) {
  const bool pressed = !safety.eStop.empty() && safety.eStop != "NONE";
  state_.safetyState = safety;
  if (pressed && !emergency_stop_) processor_.emergencyEvent();
  if (!pressed && emergency_stop_) processor_.clearEmergencyEvent();
  emergency_stop_ = pressed;
  changed_ = true;
}

}  // namespace tavrel::vda5050
