/*
 * Answers the questions whose result depends on the protocol version from constant tables: error
 * names and levels, operating modes and their names, and the spelling of action, error and data
 * types. The fault and mode tables are indexed directly by enum value, and compile-time checks
 * keep their rows in step with the enums. speaks3 makes the version choice throughout, so a
 * version other than V3_0_0 gets the 2.x answer. Names go through driverActionType on the way to
 * the driver and through the wire functions on the way out. Nothing here changes at run time, so
 * the functions need no call order.
 */
#include "tavrel/vda5050/version_rules.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>

namespace tavrel::vda5050 {
namespace {

// One row per Fault, in its order: the 2.x name, then the 3.0.0 one with its level (VDA 5050 3.0.0
// §6.6.5.4 where it names the fault; faults it does not name keep our own UPPER_SNAKE_CASE name).
struct Row {
  Fault fault;
  ErrorKind v2;
  ErrorKind v3;
};

// Several faults share one name, for example orderError in 2.x or VALIDATION_FAILURE in 3.0.0, so
// a Fault cannot be recovered from its error type.
constexpr Row kTable[] = {
    {Fault::MALFORMED_MESSAGE, {"validationError", "WARNING"}, {"VALIDATION_FAILURE", "WARNING"}},
    {Fault::MESSAGES_DROPPED, {"validationError", "WARNING"}, {"INSUFFICIENT_MEMORY", "URGENT"}},
    {Fault::ORDER_TOO_LARGE, {"validationError", "WARNING"}, {"INSUFFICIENT_MEMORY", "URGENT"}},
    {Fault::INVALID_ORDER_ACTION, {"orderError", "WARNING"}, {"INVALID_ORDER_ACTION", "WARNING"}},
    {Fault::INVALID_INSTANT_ACTION, {"instantActionError", "WARNING"}, {"INVALID_INSTANT_ACTION", "WARNING"}},
    {Fault::INSTANT_ACTION_STATES_FULL,
     {"instantActionStatesFull", "WARNING"},
     {"INSTANT_ACTION_STATES_FULL", "URGENT"}},
    {Fault::UNSUPPORTED_FIELD, {"orderError", "WARNING"}, {"UNSUPPORTED_PARAMETER", "CRITICAL"}},
    {Fault::MISSING_NODE_POSITION, {"orderError", "WARNING"}, {"NO_ROUTE_TO_TARGET", "WARNING"}},
    {Fault::UNKNOWN_MAP, {"orderError", "WARNING"}, {"UNKNOWN_MAP_ID", "WARNING"}},
    {Fault::UNPASSABLE_EDGE, {"orderError", "WARNING"}, {"NO_ROUTE_TO_TARGET", "WARNING"}},
    {Fault::ORDER_REFUSED, {"orderError", "WARNING"}, {"VALIDATION_FAILURE", "WARNING"}},
    {Fault::REUSED_ACTION_ID, {"orderError", "WARNING"}, {"VALIDATION_FAILURE", "WARNING"}},
    {Fault::OTHER_ORDER_ACTIVE, {"orderError", "WARNING"}, {"OTHER_ORDER_ACTIVE", "WARNING"}},
    // 2.x names no such error: the order is one the vehicle cannot perform now (2.x §6.6.4.2).
    {Fault::NOT_AVAILABLE, {"orderError", "WARNING"}, {"MOBILE_ROBOT_NOT_AVAILABLE", "WARNING"}},
    {Fault::NEW_ORDER_NOT_AT_ZERO, {"orderUpdateError", "WARNING"}, {"VALIDATION_FAILURE", "WARNING"}},
    {Fault::START_OUT_OF_RANGE, {"noRouteError", "WARNING"}, {"START_NODE_OUT_OF_RANGE", "WARNING"}},
    {Fault::OUTDATED_UPDATE, {"orderUpdateError", "WARNING"}, {"OUTDATED_ORDER_UPDATE", "WARNING"}},
    {Fault::SAME_UPDATE_ID, {"orderUpdateError", "WARNING"}, {"SAME_ORDER_UPDATE_ID", "WARNING"}},
    {Fault::UPDATE_AFTER_CANCEL,
     {"orderUpdateError", "WARNING"},
     {"ORDER_UPDATE_FOLLOWING_CANCEL", "WARNING"}},
    {Fault::NOT_A_CONTINUATION, {"orderUpdateError", "WARNING"}, {"START_NODE_OUT_OF_RANGE", "WARNING"}},
    {Fault::UPDATE_AFTER_FAILURE, {"orderUpdateError", "WARNING"}, {"START_NODE_OUT_OF_RANGE", "WARNING"}},
    {Fault::NO_ORDER_TO_CANCEL, {"noOrderToCancel", "WARNING"}, {"NO_ORDER_TO_CANCEL", "WARNING"}},
    {Fault::LEG_FAILED, {"legFailed", "WARNING"}, {"LEG_FAILED", "CRITICAL"}},
    {Fault::LEG_TIMEOUT, {"legTimeout", "WARNING"}, {"LEG_TIMEOUT", "CRITICAL"}},
    {Fault::ORDER_STOPPED, {"orderAborted", "WARNING"}, {"ORDER_STOPPED", "CRITICAL"}},
    {Fault::EMERGENCY_STOP, {"emergencyStop", "FATAL"}, {"EMERGENCY_STOP", "FATAL"}},
};

// Compares each row's enum value with its position, which is what lets errorKind index the table
// without searching. A row out of place would otherwise report another fault's name and level.
constexpr bool rowsInFaultOrder() {
  std::size_t i = 0;
  for (const Row& row : kTable) {
    if (static_cast<std::size_t>(row.fault) != i++) return false;
  }
  // Catches rows missing at the end, which the loop cannot see. EMERGENCY_STOP has to stay the
  // last Fault for this count to cover the whole enum.
  return i == static_cast<std::size_t>(Fault::EMERGENCY_STOP) + 1;
}
static_assert(rowsInFaultOrder(), "one row per Fault, in its order");

// The flags are matched by position to the fields of VersionRules. Reordering fields of the same
// type there would still compile and silently change both versions' rules.
constexpr VersionRules kRules2{'2', true, false, false, true};
constexpr VersionRules kRules3{'3', false, true, true, false};

// One row per OperatingMode, in its order: Table 11's columns, and the mode's names.
struct ModeRow {
  OperatingMode mode;
  ModeRules rules;
  const char* v2;  // nullptr: 2.x has no such mode
  const char* v3;
};

// orders, instant actions, cancelOrder, clears order, empties lastNodeId, states requests
constexpr ModeRow kModes[] = {
    {OperatingMode::STARTUP, {false, false, false, true, true, false}, nullptr, "STARTUP"},
    {OperatingMode::AUTOMATIC, {true, true, true, false, false, true}, "AUTOMATIC", "AUTOMATIC"},
    {OperatingMode::SEMIAUTOMATIC, {true, true, true, false, false, true}, "SEMIAUTOMATIC", "SEMIAUTOMATIC"},
    {OperatingMode::INTERVENED, {true, false, true, false, false, false}, nullptr, "INTERVENED"},
    // MANUAL empties lastNodeId only where the vehicle was moved off it, which the agent cannot tell: the
    // start of the next order is checked against the vehicle's position anyway.
    {OperatingMode::MANUAL, {false, false, false, true, false, false}, "MANUAL", "MANUAL"},
    {OperatingMode::SERVICE, {false, false, false, true, true, false}, "SERVICE", "SERVICE"},
    {OperatingMode::TEACH_IN, {false, false, false, true, true, false}, "TEACHIN", "TEACH_IN"},
};

// The same check for the mode table, with TEACH_IN as the last enumerator; modeRow relies on it.
constexpr bool modesInOrder() {
  std::size_t i = 0;
  for (const ModeRow& row : kModes) {
    if (static_cast<std::size_t>(row.mode) != i++) return false;
  }
  return i == static_cast<std::size_t>(OperatingMode::TEACH_IN) + 1;
}
static_assert(modesInOrder(), "one row per OperatingMode, in its order");

// The mode must be a declared enumerator, because its value is used as the index as it stands.
const ModeRow& modeRow(OperatingMode mode) { return kModes[static_cast<std::size_t>(mode)]; }

// 2.x name, 3.0.0 name.
constexpr const char* kRenamedActions[][2] = {{"initPosition", "initializePosition"}};

bool speaks3(ProtocolVersion version) { return version == ProtocolVersion::V3_0_0; }

}  // namespace

// The version picks name and level together: LEG_FAILED is legFailed at WARNING in 2.x, but
// LEG_FAILED at CRITICAL in 3.0.0.
ErrorKind errorKind(Fault fault, ProtocolVersion version) {
  const Row& row = kTable[static_cast<std::size_t>(fault)];
  return speaks3(version) ? row.v3 : row.v2;
}

Error faultError(Fault fault, ProtocolVersion version, std::string description,
                 std::vector<ErrorReference> references) {
  const ErrorKind kind = errorKind(fault, version);
  Error error;
  error.errorType = kind.type;
  error.errorReferences = std::move(references);
  error.errorDescription = std::move(description);
  error.errorLevel = kind.level;
  return error;
}

const VersionRules& versionRules(ProtocolVersion version) { return speaks3(version) ? kRules3 : kRules2; }

// Takes the mode as given, without the fallback of modeIn. INTERVENED therefore yields its own
// row, which accepts orders, while modeIn would turn it into MANUAL for 2.x, whose row does not.
const ModeRules& modeRules(OperatingMode mode) { return modeRow(mode).rules; }

// A mode without a 2.x name, such as STARTUP, becomes MANUAL there; under 3.0.0 each mode stays
// itself.
OperatingMode modeIn(OperatingMode mode, ProtocolVersion version) {
  return speaks3(version) || modeRow(mode).v2 != nullptr ? mode : OperatingMode::MANUAL;
}

const char* operatingModeName(OperatingMode mode, ProtocolVersion version) {
  // Going through modeIn first keeps the result from being null: STARTUP in 2.x reads the MANUAL
  // row and gives "MANUAL".
  const ModeRow& row = modeRow(modeIn(mode, version));
  return speaks3(version) ? row.v3 : row.v2;
}

std::vector<std::string> operatingModeNames(ProtocolVersion version) {
  std::vector<std::string> names;
  for (const ModeRow& row : kModes) {
    const char* name = speaks3(version) ? row.v3 : row.v2;
    // Building a std::string from a null pointer is undefined, so modes unknown to 2.x are left
    // out here instead of being listed as MANUAL.
    if (name != nullptr) names.emplace_back(name);
  }
  return names;
}

// The match is exact and per version: "TEACHIN" is found only in 2.x and "TEACH_IN" only in 3.0.0;
// a name from the other version gives nullopt.
std::optional<OperatingMode> operatingModeNamed(const std::string& name, ProtocolVersion version) {
  for (const ModeRow& row : kModes) {
    const char* own = speaks3(version) ? row.v3 : row.v2;
    if (own != nullptr && name == own) return row.mode;
  }
  return std::nullopt;
}

// Drivers see the 2.x names whichever version is spoken: initializePosition becomes initPosition
// under 3.0.0. An empty result marks a name that 3.0.0 does not have, so callers must tell it
// apart from a real type.
std::string driverActionType(const std::string& action_type, ProtocolVersion version) {
  if (!speaks3(version)) return action_type;
  for (const auto& names : kRenamedActions) {
    if (action_type == names[1]) return names[0];
    if (action_type == names[0]) return "";  // the 2.x name is no 3.0.0 action
  }
  return action_type;
}

// Reverses driverActionType for outgoing names; types outside the rename table pass unchanged.
std::string wireActionType(const std::string& action_type, ProtocolVersion version) {
  if (!speaks3(version)) return action_type;
  for (const auto& names : kRenamedActions) {
    if (action_type == names[0]) return names[1];
  }
  return action_type;
}

std::string wireValueDataType(const std::string& data_type, ProtocolVersion version) {
  return speaks3(version) && data_type == "FLOAT" ? "NUMBER" : data_type;
}

std::string wireErrorType(const std::string& error_type, ProtocolVersion version) {
  if (!speaks3(version)) return error_type;
  std::string out;
  for (std::size_t i = 0; i < error_type.size(); ++i) {
    const char c = error_type[i];
    // An underscore goes only between a lowercase letter and a capital: "noRouteError" becomes
    // "NO_ROUTE_ERROR", while "LEG_FAILED" comes out unchanged. The casts to unsigned char are
    // needed because the cctype functions are undefined for negative values other than EOF.
    const bool word_starts = i > 0 && std::isupper(static_cast<unsigned char>(c)) &&
                             std::islower(static_cast<unsigned char>(error_type[i - 1]));
    if (word_starts) out += '_';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace tavrel::vda5050
