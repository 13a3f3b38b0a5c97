/*
 * Keeps the agent's errors in order of arrival and decides when each one leaves. Two flags settle
 * that: carry() marks an error as carried, clear() marks it as cleared, and as a rule it goes once
 * it has both, whichever call comes second. add() bounds how many of one type wait. At 3.0.0 the
 * clearing event depends on the error's type, through the table; at 2.x it is an accepted order
 * for every type.
 */
#include "agent/agent_error_book.h"

#include <algorithm>
#include <utility>

namespace tavrel::vda5050 {
namespace {

struct ClearingRow {
  const char* type;
  ErrorBook::Clearing clearing;
};

// The errors the agent reports at 3.0.0 and what clears each (VDA 5050 3.0.0 §6.6.5.4, Table 9; our
// own types, which the table does not name, last: they end with the order they stopped, so with the
// next one accepted).
constexpr ClearingRow kClearings[] = {
    {"VALIDATION_FAILURE", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"INSUFFICIENT_MEMORY", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"INVALID_ORDER_ACTION", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"INVALID_INSTANT_ACTION", ErrorBook::Clearing::INSTANT_ACTION_ACCEPTED},
    {"UNSUPPORTED_PARAMETER", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"NO_ORDER_TO_CANCEL", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"OUTDATED_ORDER_UPDATE", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"SAME_ORDER_UPDATE_ID", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"ORDER_UPDATE_FOLLOWING_CANCEL", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"NO_ROUTE_TO_TARGET", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"OTHER_ORDER_ACTIVE", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"START_NODE_OUT_OF_RANGE", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"UNKNOWN_MAP_ID", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"MOBILE_ROBOT_NOT_AVAILABLE", ErrorBook::Clearing::MODE_TAKES_ORDERS},
    // The standard names it in instantActionStates' description: the fleet controller clears the states.
    {"INSTANT_ACTION_STATES_FULL", ErrorBook::Clearing::INSTANT_ACTIONS_CLEARED},
    {"LEG_FAILED", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"LEG_TIMEOUT", ErrorBook::Clearing::ORDER_ACCEPTED},
    {"ORDER_STOPPED", ErrorBook::Clearing::ORDER_ACCEPTED},
};

}  // namespace

// The comparison is exact, so a type must be spelled as the table has it. Only the rows with an
// event other than ORDER_ACCEPTED change the answer, as an unlisted type gets that one anyway.
ErrorBook::Clearing ErrorBook::clearingOf(const std::string& type) {
  for (const ClearingRow& row : kClearings) {
    if (type == row.type) return row.clearing;
  }
  return Clearing::ORDER_ACCEPTED;
}

bool ErrorBook::clears(Clearing event, const Error& error) const {
  // At 2.x the other events clear nothing, so callers may signal them whatever the version.
  if (version_ != ProtocolVersion::V3_0_0) return event == Clearing::ORDER_ACCEPTED;
  return clearingOf(error.errorType) == event;
}

void ErrorBook::add(Error error) {
  const auto same_type = [&error](const Kept& kept) { return kept.error.errorType == error.errorType; };
  // Two errors of a type raised between two states both stay, as neither has been carried yet.
  if (version_ != ProtocolVersion::V3_0_0) {
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                               [&](const Kept& kept) { return same_type(kept) && kept.carried; }),
                kept_.end());
  }
  // New errors go to the back, so the first match is the oldest: with eight of a type kept, a
  // ninth pushes out the first, carried or not.
  if (static_cast<std::size_t>(std::count_if(kept_.begin(), kept_.end(), same_type)) >= kKeptPerType)
    kept_.erase(std::find_if(kept_.begin(), kept_.end(), same_type));
  kept_.push_back({std::move(error)});
}

void ErrorBook::clear(Clearing event) {
  const bool seen_or_not = event == Clearing::INSTANT_ACTIONS_CLEARED;
  // Unless the event is INSTANT_ACTIONS_CLEARED, an error no state has carried is only marked
  // here; carry() hands it out once and then drops it.
  for (auto& kept : kept_) {
    if (clears(event, kept.error)) kept.cleared = true;
  }
  kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                             [&](const Kept& kept) { return kept.cleared && (kept.carried || seen_or_not); }),
              kept_.end());
}

void ErrorBook::forget(const std::string& type) {
  kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                             [&type](const Kept& kept) { return kept.error.errorType == type; }),
              kept_.end());
}

bool ErrorBook::holds(const std::string& type, const ErrorReference& reference) const {
  const auto same = [&reference](const ErrorReference& r) {
    return r.referenceKey == reference.referenceKey && r.referenceValue == reference.referenceValue;
  };
  return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& kept) {
    const auto& references = kept.error.errorReferences;
    return kept.error.errorType == type && std::any_of(references.begin(), references.end(), same);
  });
}

// Each call counts as a state, so the result has to be published: an error already cleared is in
// it for the last time.
std::vector<Error> ErrorBook::carry() {
  std::vector<Error> errors;
  errors.reserve(kept_.size());
  for (auto& kept : kept_) {
    errors.push_back(kept.error);
    kept.carried = true;
  }
  kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [](const Kept& kept) { return kept.cleared; }),
              kept_.end());
  return errors;
}

}  // namespace tavrel::vda5050
