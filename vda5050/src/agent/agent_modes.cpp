// The vehicle agent's operating modes (VDA 5050 3.0.0 §6.6.6, §6.6.7): the mode its driver reports, what the
// mode lets the fleet controller do, and what entering it does to the order. Part of VehicleAgent::Impl
// (vehicle_agent_impl.h).
#include "agent/vehicle_agent_impl.h"
#include "robot/log.h"

namespace tavrel::vda5050 {

void VehicleAgent::Impl::onOperatingModeChanged(OperatingMode reported) {
  const OperatingMode mode = modeIn(reported, settings_.version);
  if (mode == mode_) return;
  mode_ = mode;
  robot::log_info("VehicleAgent: operating mode %s", operatingModeName(mode, settings_.version));
  // 3.0.0's MOBILE_ROBOT_NOT_AVAILABLE lasts while the mode takes no orders; 2.x's orderError until an
  // order is accepted (2.x §6.6.4.2), as the error book has it.
  if (modeRules(mode).takes_orders) errors_.clear(ErrorBook::Clearing::MODE_TAKES_ORDERS);
  changed_ = true;
  if (modeRules(mode).clears_order) return clearForMode();
  showMode();
}

// The order's actions end and its nodes and edges go before the state shows the mode (VDA 5050 3.0.0
// §6.6.7); a clearing that runs already shows it when it is done.
void VehicleAgent::Impl::clearForMode() {
  if (!clearing_.empty()) return;
  if (executing() && !cancelled_) {
    return beginCancel("", std::string("the vehicle went into operating mode ") +
                               operatingModeName(mode_, settings_.version));
  }
  showMode();
}

void VehicleAgent::Impl::showMode() {
  state_.operatingMode = operatingModeName(mode_, settings_.version);
  if (modeRules(mode_).empties_last_node) {
    state_.lastNodeId.clear();
    state_.lastNodeSequenceId = 0;
    base_end_id_.clear();
    base_end_sequence_ = 0;
  }
  changed_ = true;
}

// Outside AUTOMATIC and SEMIAUTOMATIC the fleet controller is not in control (VDA 5050 3.0.0 Table 11):
// INTERVENED takes cancelOrder, the other modes no instant action. What only reports, or wakes the
// vehicle, moves nothing and is taken in every mode: a fleet controller may always ask where the vehicle
// stands.
bool VehicleAgent::Impl::takenInMode(const std::string& action_type) const {
  const ModeRules& rules = modeRules(mode_);
  if (rules.takes_instant_actions || (rules.takes_cancel_order && action_type == "cancelOrder")) return true;
  return action_type == "stateRequest" || action_type == "factsheetRequest" ||
         action_type == "stopHibernation";
}

void VehicleAgent::Impl::refuseInMode(const Action& action) {
  const std::string mode = operatingModeName(mode_, settings_.version);
  setStatus(action.actionId, kFailed, "not taken in operating mode " + mode);
  report({fault(Fault::INVALID_INSTANT_ACTION,
                "the instant action '" + action.actionType + "' (actionId '" + action.actionId +
                    "') is not taken in operating mode " + mode + ": the fleet controller is not in control",
                {{"actionId", action.actionId}, {"actionType", action.actionType}, modeReference()})});
}

ErrorReference VehicleAgent::Impl::modeReference() const {
  return {"operatingMode", operatingModeName(mode_, settings_.version)};
}

// VDA 5050 3.0.0 §6.1.4.9: not taken over, not judged either.
std::vector<Error> VehicleAgent::Impl::refusedInMode(const Order& order) const {
  if (modeRules(mode_).takes_orders) return {};
  std::vector<ErrorReference> references = orderReferences(order);
  references.push_back(modeReference());
  return {fault(Fault::NOT_AVAILABLE,
                "order '" + order.orderId + "' refused: the vehicle is in operating mode " +
                    operatingModeName(mode_, settings_.version) + ", which takes no orders",
                std::move(references))};
}

}  // namespace tavrel::vda5050
