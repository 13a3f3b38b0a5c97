#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tavrel/vda5050/records.h"

// Where the protocol versions differ in what a vehicle does, in one place: the error type and level each
// version names a fault by (its error table), and the few rules of order handling that changed. The
// vehicle agent and the order checks read them. The one other difference, which instant actions a version
// has, the agent keeps beside their handlers: nothing of the wire format or its checks depends on it.
namespace tavrel::vda5050 {

// What went wrong, whatever the version calls it.
enum class Fault {
  MALFORMED_MESSAGE,     // a message that fails a check of its own content or header
  MESSAGES_DROPPED,      // messages refused unread: the vehicle's queue was full
  ORDER_TOO_LARGE,       // an order the vehicle has no room for: over the size limit, or out of memory
  INVALID_ORDER_ACTION,  // an action of an order the vehicle cannot perform
  INVALID_INSTANT_ACTION,
  INSTANT_ACTION_STATES_FULL,  // the oldest ended instant action states were dropped
  UNSUPPORTED_FIELD,           // an optional field of an order the vehicle cannot use
  MISSING_NODE_POSITION,       // a node without a position, which the vehicle needs to reach it
  UNKNOWN_MAP,
  UNPASSABLE_EDGE,   // an edge too low for the vehicle, or in an orientation it cannot take
  ORDER_REFUSED,     // the core refused the order
  REUSED_ACTION_ID,  // an order's actionId that an action in the state has already
  OTHER_ORDER_ACTIVE,
  NOT_AVAILABLE,          // an order in an operating mode that takes none
  NEW_ORDER_NOT_AT_ZERO,  // a new order whose orderUpdateId is not 0
  START_OUT_OF_RANGE,     // a new order whose first node does not hold the vehicle
  OUTDATED_UPDATE,
  SAME_UPDATE_ID,  // the current orderUpdateId again, with other content
  UPDATE_AFTER_CANCEL,
  NOT_A_CONTINUATION,    // an update that does not start where the order stands
  UPDATE_AFTER_FAILURE,  // an update to an order that stopped after a failure
  NO_ORDER_TO_CANCEL,
  LEG_FAILED,
  LEG_TIMEOUT,
  ORDER_STOPPED,  // the order stopped in an emergency
  EMERGENCY_STOP,
};

struct ErrorKind {
  const char* type;
  const char* level;
};

// The errorType and errorLevel of a fault in `version`.
ErrorKind errorKind(Fault fault, ProtocolVersion version);

// An error of the fault's type and level.
Error faultError(Fault fault, ProtocolVersion version, std::string description,
                 std::vector<ErrorReference> references);

// The order handling rules that differ between the versions.
struct VersionRules {
  char major;  // the header's major version a message must state: '2' or '3'
  // Edges name their start and end nodes (2.x); in 3.0.0 an edge joins its neighbours by sequenceId.
  bool edges_name_their_nodes;
  // 3.0.0's acceptance figure: a new order starts at orderUpdateId 0, an update after a cancel is
  // refused, the same orderUpdateId with other content is an error.
  bool strict_update_ids;
  // Instant actions are reported in instantActionStates, kept until clearInstantActions (3.0.0), not
  // among the actionStates until the next order (2.x).
  bool separate_instant_action_states;
  // The order is given up in an emergency (2.x); in 3.0.0 no error clears it: it stands until cancelled.
  bool emergency_clears_order;
};

const VersionRules& versionRules(ProtocolVersion version);

// What an operating mode lets the fleet controller do and what entering it does (VDA 5050 3.0.0 Table 11;
// 2.x's modes as 3.0.0 has them).
struct ModeRules {
  bool takes_orders;           // else an order is refused: MOBILE_ROBOT_NOT_AVAILABLE
  bool takes_instant_actions;  // every one; else none but cancelOrder where takes_cancel_order
  bool takes_cancel_order;
  bool clears_order;       // on entering, as cancelOrder does (VDA 5050 3.0.0 §6.6.7)
  bool empties_last_node;  // on entering: lastNodeId ""
  bool states_requests;    // zone and edge requests are stated
};

const ModeRules& modeRules(OperatingMode mode);
// The mode as `version` knows it: 2.x, without STARTUP and INTERVENED, takes both as MANUAL, the one of
// its modes in which the fleet controller is not in control and the vehicle may move.
OperatingMode modeIn(OperatingMode mode, ProtocolVersion version);
// The state's operatingMode for a mode of `version` (modeIn), e.g. TEACHIN at 2.x.
const char* operatingModeName(OperatingMode mode, ProtocolVersion version);
// The version's names in the order of its enumeration, and the mode a name of `version` stands for.
std::vector<std::string> operatingModeNames(ProtocolVersion version);
std::optional<OperatingMode> operatingModeNamed(const std::string& name, ProtocolVersion version);

// Drivers know the actions by their 2.x names, as the records keep the 2.x names of renamed fields:
// an action type as the driver knows it, and as `version` names it on the wire (initializePosition is
// 3.0.0's initPosition).
std::string driverActionType(const std::string& action_type, ProtocolVersion version);
std::string wireActionType(const std::string& action_type, ProtocolVersion version);
// An action parameter's valueDataType as `version` has it: 3.0.0 has no FLOAT, its NUMBER says as much.
std::string wireValueDataType(const std::string& data_type, ProtocolVersion version);
// A driver's errorType as `version` writes error types: 3.0.0 in UPPER_SNAKE_CASE (VDA 5050 3.0.0
// §6.6.5.4), so that a camelCase one (actionFailed) becomes ACTION_FAILED; 2.x as the driver names it.
std::string wireErrorType(const std::string& error_type, ProtocolVersion version);

}  // namespace tavrel::vda5050
