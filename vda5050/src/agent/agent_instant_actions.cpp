#include <algorithm>

#include "agent/agent_factsheet.h"
#include "agent/vehicle_agent_impl.h"
#include "robot/log.h"
#include "tavrel/event_processor.h"

// The agent's instant actions (VDA 5050 §6.8, §6.9).
namespace tavrel::vda5050 {
namespace {

std::string parameterValue(const Action& action, const std::string& key) {
  for (const auto& parameter : action.actionParameters) {
    if (parameter.key == key) return parameter.value;
  }
  return "";
}

}  // namespace

// A message that fails a check is refused whole, with the error naming what is wrong; nothing of it
// runs (VDA 5050 §6.9).
void VehicleAgent::Impl::handleInstantActions(const InstantActions& message) {
  if (hibernating_) return answerWhileHibernating(message);
  std::vector<Error> errors = checkInstantActions(
      message, VehicleIdentity{settings_.manufacturer, settings_.serial_number}, settings_.version);
  if (errors.empty()) errors = reusedInstantActionIds(message);
  if (!errors.empty()) return reject(std::move(errors));
  for (const auto& action : message.actions) takeInstantAction(action);
}

std::vector<Error> VehicleAgent::Impl::reusedInstantActionIds(const InstantActions& message) const {
  std::vector<Error> errors;
  for (std::size_t i = 0; i < message.actions.size(); ++i) {
    const std::string& id = message.actions[i].actionId;
    if (findActionState(id) == nullptr) continue;
    errors.push_back(fault(
        Fault::MALFORMED_MESSAGE,
        "actions[" + std::to_string(i) + "].actionId: '" + id +
            "' is the id of an action the vehicle reports already — actionIds must be "
            "unique",
        {{"headerId", std::to_string(message.headerId)}, {"topic", "instantActions"}, {"actionId", id}}));
  }
  return errors;
}

// A hibernating vehicle answers stopHibernation only (VDA 5050 3.0.0 §6.2.3.1).
void VehicleAgent::Impl::answerWhileHibernating(const InstantActions& message) {
  for (const auto& action : message.actions) {
    if (action.actionType == "stopHibernation" && findActionState(action.actionId) == nullptr) {
      takeInstantAction(action);
      continue;
    }
    robot::log_info("VehicleAgent: hibernating — the instant action '%s' (actionId '%s') is not answered",
                    logSafe(action.actionType, kLogValueLimit).c_str(),
                    logSafe(action.actionId, kLogValueLimit).c_str());
  }
}

const ActionState* VehicleAgent::Impl::findActionState(const std::string& id) const {
  for (const auto& action : state_.actionStates) {
    if (action.actionId == id) return &action;
  }
  return nullptr;
}

// VDA 5050 §6.8.1; 3.0.0 §6.2.3.1 adds clearInstantActions, hibernation, shutdown, retry, skipRetry and the
// zone set actions. updateCertificate is answered, with a refusal, but not offered: the node's certificates
// are its configuration.
const VehicleAgent::Impl::OwnInstantAction VehicleAgent::Impl::kOwnInstantActions[] = {
    {"startPause", &Impl::startPause, ProtocolVersion::V2_0_0, true},
    {"stopPause", &Impl::stopPause, ProtocolVersion::V2_0_0, true},
    {"cancelOrder", &Impl::cancelOrder, ProtocolVersion::V2_0_0, true},
    {"stateRequest", &Impl::requestState, ProtocolVersion::V2_0_0, true},
    {"factsheetRequest", &Impl::requestFactsheet, ProtocolVersion::V2_0_0, true},
    {"clearInstantActions", &Impl::clearInstantActions, ProtocolVersion::V3_0_0, true},
    {"startHibernation", &Impl::startHibernation, ProtocolVersion::V3_0_0, true},
    {"stopHibernation", &Impl::stopHibernation, ProtocolVersion::V3_0_0, true},
    {"shutdown", &Impl::shutdown, ProtocolVersion::V3_0_0, true},
    {"updateCertificate", &Impl::refuseCertificate, ProtocolVersion::V3_0_0, false},
    {"retry", &Impl::answerRetry, ProtocolVersion::V3_0_0, true},
    {"skipRetry", &Impl::answerRetry, ProtocolVersion::V3_0_0, true},
    {"downloadZoneSet", &Impl::runZoneAction, ProtocolVersion::V3_0_0, true},
    {"enableZoneSet", &Impl::runZoneAction, ProtocolVersion::V3_0_0, true},
    {"deleteZoneSet", &Impl::runZoneAction, ProtocolVersion::V3_0_0, true},
    {"clearZoneActions", &Impl::runZoneAction, ProtocolVersion::V3_0_0, true},
};

// The versions are declared in their order, so a version has what an earlier one has.
const VehicleAgent::Impl::OwnInstantAction* VehicleAgent::Impl::findOwnInstantAction(
    const std::string& type, ProtocolVersion version) {
  for (const OwnInstantAction& own : kOwnInstantActions) {
    if (type == own.type && version >= own.since) return &own;
  }
  return nullptr;
}

std::vector<std::string> VehicleAgent::Impl::offeredInstantActions(ProtocolVersion version) {
  std::vector<std::string> offered;
  for (const OwnInstantAction& own : kOwnInstantActions) {
    if (own.offered && version >= own.since) offered.emplace_back(own.type);
  }
  return offered;
}

// An instant action the vehicle performs is accepted, whether it then succeeds or not: the refusals of
// earlier ones end (VDA 5050 3.0.0 Table 9, INVALID_INSTANT_ACTION).
void VehicleAgent::Impl::takeInstantAction(const Action& action) {
  runInstantAction(action);
  const std::string refused = errorKind(Fault::INVALID_INSTANT_ACTION, settings_.version).type;
  if (!errors_.holds(refused, {"actionId", action.actionId}))
    errors_.clear(ErrorBook::Clearing::INSTANT_ACTION_ACCEPTED);
}

void VehicleAgent::Impl::runInstantAction(const Action& action) {
  if (!makeRoomForInstantAction(action)) return;
  state_.actionStates.push_back({action.actionId, action.actionType, action.actionDescription, kWaiting, ""});
  changed_ = true;
  if (!takenInMode(action.actionType)) return refuseInMode(action);
  if (const OwnInstantAction* own = findOwnInstantAction(action.actionType, settings_.version))
    return (this->*own->run)(action);
  runDriverAction(action);
}

void VehicleAgent::Impl::runDriverAction(const Action& action) {
  const std::string& type = action.actionType;
  Action driven = action;
  driven.actionType = driverActionType(type, settings_.version);
  const auto offered = std::find_if(capabilities_.begin(), capabilities_.end(), [&](const AgvAction& a) {
    return a.actionType == driven.actionType &&
           std::find(a.actionScopes.begin(), a.actionScopes.end(), "INSTANT") != a.actionScopes.end();
  });
  if (driven.actionType.empty() || offered == capabilities_.end()) {
    setStatus(action.actionId, kFailed, "not an instant action of this vehicle");
    report({fault(Fault::INVALID_INSTANT_ACTION,
                  "the instant action '" + type + "' (actionId '" + action.actionId +
                      "') is not one this vehicle performs",
                  {{"actionId", action.actionId}, {"actionType", type}})});
    return;
  }
  const std::vector<std::string> missing = missingParameters(driven, *offered);
  if (!missing.empty()) {
    setStatus(action.actionId, kFailed, "the parameter '" + missing.front() + "' is missing");
    report(
        {fault(Fault::INVALID_INSTANT_ACTION,
               "the instant action '" + type + "' (actionId '" + action.actionId +
                   "') needs the parameter '" + missing.front() + "'",
               {{"actionId", action.actionId}, {"actionType", type}, {"actionParameter", missing.front()}})});
    return;
  }
  if (driven.actionType == "initPosition" && !placeable(action)) return;
  std::string reason;
  if (!driver_.startInstantAction(driven, reason)) return setStatus(action.actionId, kFailed, reason);
  if (driven.actionType == "initPosition")
    init_positions_[action.actionId] = parameterValue(action, "lastNodeId");
}

// A pose on a map the vehicle does not have is no pose it can take (VDA 5050 3.0.0 §6.2.3.2: FAILED, the
// pose is not valid); without a mapId it stays on its map.
bool VehicleAgent::Impl::placeable(const Action& action) {
  const std::string map = parameterValue(action, "mapId");
  const bool known = std::any_of(maps_.begin(), maps_.end(), [&map](const Map& m) { return m.mapId == map; });
  if (map.empty() || known) return true;
  const std::string why = "the vehicle has no map '" + map + "'";
  setStatus(action.actionId, kFailed, why);
  report({fault(
      Fault::INVALID_INSTANT_ACTION,
      "the instant action '" + action.actionType + "' (actionId '" + action.actionId + "') failed: " + why,
      {{"actionId", action.actionId}, {"actionType", action.actionType}, {"actionParameter", "mapId"}})});
  return false;
}

void VehicleAgent::Impl::startPause(const Action& action) {
  if (!driver_.pause()) return setStatus(action.actionId, kFailed, "the driver could not pause");
  if (!paused_) processor_.pauseEvent();
  paused_ = true;
  state_.paused = true;
  setStatus(action.actionId, kFinished, "");
}

void VehicleAgent::Impl::stopPause(const Action& action) {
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

void VehicleAgent::Impl::requestState(const Action& action) { setStatus(action.actionId, kFinished, ""); }

void VehicleAgent::Impl::requestFactsheet(const Action& action) {
  publishFactsheet();
  setStatus(action.actionId, kFinished, "");
}

// VDA 5050 §6.6.3 and its cancel figure: the waiting actions fail at once and cancelOrder runs; the
// core cancels the leg, so the driver stops it and fails its running actions; once no leg runs and the
// vehicle stands, one state drops all nodes and edges, keeps the action states and finishes cancelOrder.
// Until then the nodes stay reported: a vehicle that drives on to the next node reports it on arrival.
// An orderId that is not the vehicle's order's cancels nothing (VDA 5050 3.0.0 §6.1.3.2).
void VehicleAgent::Impl::cancelOrder(const Action& action) {
  std::string named;
  for (const auto& parameter : action.actionParameters) {
    if (parameter.key == "orderId") named = parameter.value;
  }
  const bool other = !named.empty() && named != state_.orderId;
  if (cancelled_ || !executing() || other) {
    setStatus(action.actionId, kFailed, "there is no order to cancel");
    report({fault(Fault::NO_ORDER_TO_CANCEL,
                  other ? "cancelOrder of order '" + named + "', which is not the vehicle's order '" +
                              state_.orderId + "'"
                        : "cancelOrder without an order to cancel",
                  {{"actionId", action.actionId}, {"actionType", action.actionType}})});
    return;
  }
  beginCancel(action.actionId, "cancelled");
}

void VehicleAgent::Impl::beginCancel(const std::string& action_id, const std::string& why) {
  cancelled_ = true;
  clearing_ = why;
  cancel_action_ = action_id;
  // No leg may run to be cancelled: the NONE actions earlier legs left running end here.
  driver_.cancelOrderActions();
  const tavrel::MissionState core = manager_.state();
  // The manager makes no transition when it is cancelled already or in an emergency.
  cancel_heard_ = core == tavrel::MissionState::CANCELLED || core == tavrel::MissionState::EMERGENCY;
  setStatus(action_id, kRunning, "");
  failOrderActions(why, false);
  processor_.cancelEvent();
  checkCancelDone();
}

void VehicleAgent::Impl::checkCancelDone() {
  if (clearing_.empty() || !cancel_heard_ || running_ != kInvalidMissionId || state_.driving) return;
  failOrderActions(clearing_, true);
  clearing_.clear();
  clearRoute();
  stopped_at_.clear();
  // No request stays once the order is cleared (VDA 5050 3.0.0 §6.6.7): the driver withdraws them, and its
  // report of that may still be on its way when no leg ran to end first.
  zone_requests_.clear();
  edge_requests_.clear();
  setStatus(cancel_action_, kFinished, "");
  cancel_action_.clear();
  showMode();
  if (!hibernation_action_.empty()) hibernate();
}

// The ended instant actions leave the state (VDA 5050 3.0.0 §6.2.3.1), this one stays, FINISHED.
void VehicleAgent::Impl::clearInstantActions(const Action& action) {
  auto& actions = state_.actionStates;
  actions.erase(std::remove_if(actions.begin(), actions.end(),
                               [this](const ActionState& a) {
                                 return order_actions_.count(a.actionId) == 0 && isTerminal(a.actionStatus);
                               }),
                actions.end());
  errors_.clear(ErrorBook::Clearing::INSTANT_ACTIONS_CLEARED);
  setStatus(action.actionId, kFinished, "");
}

// The order is cleared as by a cancelOrder first; the vehicle stands then (VDA 5050 3.0.0 §6.2.3.1,
// §6.6.7).
void VehicleAgent::Impl::startHibernation(const Action& action) {
  hibernation_action_ = action.actionId;
  if (!clearing_.empty()) return;  // hibernates once the running clearing is done
  if (executing() && !cancelled_) return beginCancel(action.actionId, "cancelled");
  hibernate();
}

// The last state says startHibernation FINISHED; then the connection says HIBERNATING and states stop.
void VehicleAgent::Impl::hibernate() {
  setStatus(hibernation_action_, kFinished, "");
  hibernation_action_.clear();
  publishState();
  hibernating_ = true;
  publisher_.publishConnection("HIBERNATING");
  robot::log_info("VehicleAgent: hibernating until stopHibernation");
}

void VehicleAgent::Impl::stopHibernation(const Action& action) {
  if (hibernating_) {
    hibernating_ = false;
    publisher_.publishConnection("ONLINE");
    robot::log_info("VehicleAgent: awake");
  }
  setStatus(action.actionId, kFinished, "");
}

// Only an idle vehicle shuts down: its last state, no sooner than min_state_interval after the one before
// as any state, then OFFLINE, then the node stops (goOffline).
void VehicleAgent::Impl::shutdown(const Action& action) {
  if (executing()) {
    setStatus(action.actionId, kFailed, "the vehicle is not idle");
    report({fault(Fault::INVALID_INSTANT_ACTION,
                  "the instant action 'shutdown' (actionId '" + action.actionId +
                      "') needs an idle vehicle: cancel its order first",
                  {{"actionId", action.actionId}, {"actionType", action.actionType}})});
    return;
  }
  setStatus(action.actionId, kFinished, "");
  shutting_down_ = true;
}

// Certificates are the node's configuration (its TLS files); none is fetched from a link in a message.
void VehicleAgent::Impl::refuseCertificate(const Action& action) {
  const std::string why =
      "this vehicle takes no certificates over the protocol: they are set in its configuration";
  setStatus(action.actionId, kFailed, why);
  report({fault(Fault::INVALID_INSTANT_ACTION,
                "the instant action 'updateCertificate' (actionId '" + action.actionId + "') failed: " + why,
                {{"actionId", action.actionId}, {"actionType", action.actionType}})});
}

void VehicleAgent::Impl::setStatus(const std::string& id, const std::string& status,
                                   const std::string& result) {
  for (auto& action : state_.actionStates) {
    if (action.actionId != id) continue;
    if (action.actionStatus == status && (result.empty() || action.resultDescription == result)) return;
    if (isTerminal(action.actionStatus)) return;  // an ended action stays as it ended
    action.actionStatus = status;
    if (!result.empty()) action.resultDescription = result;
    if (status == kFailed) noteFailedAction(action);
    changed_ = true;
    return;
  }
}

// Ended instant actions stay in the state for the fleet controller to see, the newest of them only: a
// flood of instant actions must not grow every state without bound. Room for one more below
// kMaxInstantActionStates, as the factsheet states it; none while that many run, and the action is not
// taken.
bool VehicleAgent::Impl::makeRoomForInstantAction(const Action& action) {
  auto& actions = state_.actionStates;
  const auto instant = [this](const ActionState& a) { return order_actions_.count(a.actionId) == 0; };
  auto count = static_cast<std::size_t>(std::count_if(actions.begin(), actions.end(), instant));
  std::string dropped;
  for (auto it = actions.begin(); it != actions.end() && count >= kMaxInstantActionStates;) {
    if (instant(*it) && isTerminal(it->actionStatus)) {
      dropped = it->actionId;
      it = actions.erase(it);
      --count;
    } else {
      ++it;
    }
  }
  const bool room = count < kMaxInstantActionStates;
  if (dropped.empty() && room) return true;
  // One says it, for the newest drop or refusal.
  errors_.forget(errorKind(Fault::INSTANT_ACTION_STATES_FULL, settings_.version).type);
  // The fleet controller learns that states went unseen and that it should clear them (VDA 5050 3.0.0
  // §7.8, instantActionStates); clearInstantActions ends the error.
  if (!room) {
    report({fault(Fault::INSTANT_ACTION_STATES_FULL,
                  "the vehicle runs " + std::to_string(kMaxInstantActionStates) + " instant actions: '" +
                      action.actionType + "' (actionId '" + action.actionId + "') was not taken",
                  {{"actionId", action.actionId}, {"actionType", action.actionType}})});
    return false;
  }
  // Nothing was refused: the state says it, the log does not, or a stream of instant actions would
  // log a line for each.
  errors_.add(fault(Fault::INSTANT_ACTION_STATES_FULL,
                    "the vehicle keeps the newest " + std::to_string(kMaxInstantActionStates) +
                        " instant action states: older ended ones were dropped, the last '" + dropped + "'",
                    {{"actionId", dropped}}));
  return true;
}

// retry runs a RETRIABLE order action again, skipRetry gives it up as FAILED (VDA 5050 3.0.0 §6.6.9); the
// driver holds it and reports what follows.
void VehicleAgent::Impl::answerRetry(const Action& action) {
  std::string target;
  for (const auto& parameter : action.actionParameters) {
    if (parameter.key == "actionId") target = parameter.value;
  }
  const ActionState* waiting = findActionState(target);
  const bool retriable = waiting != nullptr && waiting->actionStatus == "RETRIABLE";
  if (!retriable || !driver_.retryAction(target, action.actionType == "retry")) {
    const std::string why = "no action '" + target + "' waits in RETRIABLE";
    setStatus(action.actionId, kFailed, why);
    report({fault(
        Fault::INVALID_INSTANT_ACTION,
        "the instant action '" + action.actionType + "' (actionId '" + action.actionId + "') failed: " + why,
        {{"actionId", action.actionId}, {"actionType", action.actionType}})});
    return;
  }
  setStatus(action.actionId, kFinished, "");
}

}  // namespace tavrel::vda5050
