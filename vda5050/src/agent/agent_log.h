#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "robot/time.h"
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

// Bounds the lines of each kind (an errorType, or the failed actions): of a burst, the first
// kLinesPerBurst within kBurstSeconds of its first are written and the rest counted, and once that window
// has passed one line tells the count. Robot time, so that a test can move it; a clock that went back
// ends the window.
class LogFloodGuard {
 public:
  static constexpr std::size_t kLinesPerBurst = 10;
  static constexpr double kBurstSeconds = 1.0;

  // Whether a line of `kind` is written at `now`; one that is not is counted. Call takeLeftOut(now) first:
  // an ended window's count is told there.
  bool admit(const std::string& kind, robot::Time now);
  // The kinds whose window has ended with lines left out, and how many; every ended window is closed.
  std::vector<std::pair<std::string, std::size_t>> takeLeftOut(robot::Time now);

 private:
  struct Window {
    robot::Time start;
    std::size_t written = 0;
    std::size_t left_out = 0;
  };

  static bool ended(const Window& window, robot::Time now);

  std::map<std::string, Window> windows_;
};

}  // namespace tavrel::vda5050
