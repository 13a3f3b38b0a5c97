#pragma once

#include <cstddef>
#include <string>

#include "tavrel/vda5050/records.h"

// What the vehicle agent writes to the log of what it refused and what failed: one line each, built from
// the error or action state the fleet controller sees, and fit for a log whatever the message held.
// VehicleAgent::Impl is the one user.
namespace tavrel::vda5050 {

// Ids and other values a line names, and the descriptions it quotes, are cut to these many bytes.
inline constexpr std::size_t kLogValueLimit = 100;
inline constexpr std::size_t kLogDescriptionLimit = 400;

// `text` fit for one log line: control characters (C0, DEL, C1) and the Unicode line and paragraph
// separators become '?', so that no text from a message can start a line of its own; longer than `limit`
// bytes, it is cut at a character boundary and ends in "…".
std::string logSafe(const std::string& text, std::size_t limit);

// "node 'N1'": `what` and the quoted, log-safe `id`.
std::string logName(const char* what, const std::string& id);

// One line for an error: "reports <errorType> (<errorLevel>) for <what> — <errorDescription>", <what>
// naming what its references name: the order and update (or else the message), the node or edge, the
// action ("order 'o1' update 0, node 'N1', action 'a1' (pick)").
std::string errorLogLine(const Error& error);

// "action 'a1' (pick) on node 'N1' of order 'o1' FAILED — <resultDescription>"; "instant action 'i1'
// (startCharging) FAILED — ..." when `place` (an order action's node or edge, as logName gives it) is empty.
std::string failedActionLogLine(const ActionState& action, const std::string& place,
                                const std::string& order_id);

}  // namespace tavrel::vda5050
