#include <algorithm>

#include "tavrel/event_processor.h"
#include "vehicle_agent_impl.h"

// The agent's instant actions (VDA 5050 §6.8, §6.9).
namespace tavrel::vda5050 {
namespace {

// Ended instant actions stay in the state for the fleet controller to see, the newest of them only: a
// flood of instant actions must not grow every state without bound.
constexpr std::size_t kEndedInstantActionsKept = 32;

}  // namespace

// A message that fails a check is refused whole, with the error naming what is wrong; nothing of it
// runs (VDA 5050 §6.9).
void VehicleAgent::Impl::handleInstantActions(const InstantActions& message) {
  std::vector<Error> errors =
      checkInstantActions(message, VehicleIdentity{settings_.manufacturer, settings_.serial_number});
  if (errors.empty()) errors = reusedInstantActionIds(message);
  if (!errors.empty()) return reject(std::move(errors));
  for (const auto& action : message.actions) runInstantAction(action);
}

std::vector<Error> VehicleAgent::Impl::reusedInstantActionIds(const InstantActions& message) const {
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

const ActionState* VehicleAgent::Impl::findActionState(const std::string& id) const {
  for (const auto& action : state_.actionStates) {
    if (action.actionId == id) return &action;
  }
  return nullptr;
}

void VehicleAgent::Impl::runInstantAction(const Action& action) {
  forgetOldestEndedInstantActions();
  state_.actionStates.push_back({action.actionId, action.actionType, action.actionDescription, kWaiting, ""});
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
  const auto offered = std::find_if(capabilities_.begin(), capabilities_.end(), [&type](const AgvAction& a) {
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

// VDA 5050 §6.6.3 and its cancel figure: the waiting actions fail at once and cancelOrder runs; the
// core cancels the leg, so the driver stops it and fails its running actions; once no leg runs and the
// vehicle stands, one state drops all nodes and edges, keeps the action states and finishes cancelOrder.
// Until then the nodes stay reported: a vehicle that drives on to the next node reports it on arrival.
void VehicleAgent::Impl::cancelOrder(const Action& action) {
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

void VehicleAgent::Impl::checkCancelDone() {
  if (cancel_action_.empty() || !cancel_heard_ || running_ != kInvalidMissionId || state_.driving) return;
  failOrderActions("cancelled", true);
  clearRoute();
  stopped_at_.clear();
  setStatus(cancel_action_, kFinished, "");
  cancel_action_.clear();
}

void VehicleAgent::Impl::setStatus(const std::string& id, const std::string& status,
                                   const std::string& result) {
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

// Leaves room for one more ended instant action below kEndedInstantActionsKept.
void VehicleAgent::Impl::forgetOldestEndedInstantActions() {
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

}  // namespace tavrel::vda5050
