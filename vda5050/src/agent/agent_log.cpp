/*
 * Turns an error or a failed action into a single log line and limits how many lines of each kind
 * are written. The line builders look up an error's references by key, pass every value through
 * logSafe, directly or by way of logName, and join what they find. The flood guard is separate
 * from them: admit counts into one window per kind, and takeLeftOut closes the windows that have
 * ended and hands back their counts.
 */
#include "agent/agent_log.h"

#include <algorithm>

namespace tavrel::vda5050 {
namespace {

constexpr const char* kCut = "…";

// The bytes of the UTF-8 character that begins at `text[i]`.
std::size_t characterLength(const std::string& text, std::size_t i) {
  // Bytes of the form 10xxxxxx continue a character, so "é" (C3 A9) gives 2. The first byte is
  // taken unchecked, so the result is at least 1 and the loop in logSafe always advances.
  std::size_t length = 1;
  while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
  return length;
}

// The bytes of a character at `text[i]` a log line must not carry: 0 when it may.
std::size_t unsafeLength(const std::string& text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  const auto next = [&](std::size_t k) {
    // Past the end this gives 0, which matches no range below, so a sequence cut short is not read
    // beyond the text.
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return 2;                       // C1 controls
  if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) return 3;  // U+2028, U+2029
  return 0;
}

// The first reference with the key wins. The pointer leads into `error` and holds only as long as
// it does; nullptr means absent, as distinct from an empty value.
const std::string* referenceValue(const Error& error, const char* key) {
  for (const auto& reference : error.errorReferences) {
    if (reference.referenceKey == key) return &reference.referenceValue;
  }
  return nullptr;
}

std::string safe(const std::string& value) { return logSafe(value, kLogValueLimit); }

// The order, or else the message, the error is about.
std::string messageNamed(const Error& error) {
  // The order goes first because orderReferences adds a topic and headerId too, which would
  // otherwise name the message instead.
  if (const std::string* order = referenceValue(error, "orderId")) {
    std::string named = logName("order", *order);
    if (const std::string* update = referenceValue(error, "orderUpdateId"))
      named += " update " + safe(*update);
    return named;
  }
  const std::string* topic = referenceValue(error, "topic");
  if (topic == nullptr) return "";
  std::string named = safe(*topic) + " message";
  if (const std::string* header = referenceValue(error, "headerId"))
    named += " (headerId " + safe(*header) + ")";
  return named;
}

std::string placeNamed(const Error& error) {
  if (const std::string* node = referenceValue(error, "nodeId")) return logName("node", *node);
  if (const std::string* edge = referenceValue(error, "edgeId")) return logName("edge", *edge);
  // Errors about a stopped order carry only lastNodeId, so it serves as the place when no node or
  // edge is given.
  if (const std::string* node = referenceValue(error, "lastNodeId")) return logName("node", *node);
  return "";
}

std::string actionNamed(const Error& error) {
  const std::string* id = referenceValue(error, "actionId");
  if (id == nullptr) return "";
  std::string named = logName("action", *id);
  if (const std::string* type = referenceValue(error, "actionType")) named += " (" + safe(*type) + ")";
  return named;
}

}  // namespace

std::string logSafe(const std::string& text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t unsafe = unsafeLength(text, i);
    const std::size_t length = unsafe != 0 ? unsafe : characterLength(text, i);
    const std::string piece = unsafe != 0 ? "?" : text.substr(i, length);
    // The limit counts output bytes without the mark: with limit 4, "abcé" would need 5, so it
    // becomes "abc…".
    if (out.size() + piece.size() > limit) return out + kCut;
    out += piece;
    i += length;
  }
  return out;
}

std::string logName(const char* what, const std::string& id) {
  return std::string(what) + " '" + safe(id) + "'";
}

std::string errorLogLine(const Error& error) {
  std::string line = "reports " + safe(error.errorType) + " (" + safe(error.errorLevel) + ")";
  std::string named;
  for (const std::string& part : {messageNamed(error), placeNamed(error), actionNamed(error)}) {
    if (part.empty()) continue;
    named += (named.empty() ? "" : ", ") + part;
  }
  if (!named.empty()) line += " for " + named;
  return line + " — " + logSafe(error.errorDescription, kLogDescriptionLimit);
}

std::string failedActionLogLine(const ActionState& action, const std::string& place,
                                const std::string& order_id) {
  // `place` comes from logName and is already log-safe; an empty one also leaves `order_id`
  // unused.
  std::string line = logName(place.empty() ? "instant action" : "action", action.actionId) + " (" +
                     safe(action.actionType) + ")";
  if (!place.empty()) line += " on " + place + " of " + logName("order", order_id);
  line += " FAILED";
  if (!action.resultDescription.empty())
    line += " — " + logSafe(action.resultDescription, kLogDescriptionLimit);
  return line;
}

bool LogFloodGuard::ended(const Window& window, robot::Time now) {
  // A window of exactly kBurstSeconds has ended: started at 5.0, it is over at 6.0.
  return now < window.start || !(now - window.start < robot::Duration(kBurstSeconds));
}

bool LogFloodGuard::admit(const std::string& kind, robot::Time now) {
  const auto found = windows_.find(kind);
  if (found == windows_.end() || ended(found->second, now)) {
    // This overwrites an ended window, its left_out count included. The line admitted here is the
    // first of the ten.
    windows_[kind] = {now, 1, 0};
    return true;
  }
  Window& window = found->second;
  if (window.written < kLinesPerBurst) {
    ++window.written;
    return true;
  }
  // The start stays put, so refused lines do not prolong the window: of 25 lines in half a second,
  // 10 are written and 15 counted.
  ++window.left_out;
  return false;
}

std::vector<std::pair<std::string, std::size_t>> LogFloodGuard::takeLeftOut(robot::Time now) {
  std::vector<std::pair<std::string, std::size_t>> left_out;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (!ended(it->second, now)) {
      ++it;
      continue;
    }
    if (it->second.left_out > 0) left_out.emplace_back(it->first, it->second.left_out);
    // Windows with nothing left out go too, so the map keeps only kinds with a window still open.
    it = windows_.erase(it);
  }
  return left_out;
}

}  // namespace tavrel::vda5050
