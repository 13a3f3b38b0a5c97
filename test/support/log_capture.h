/*
 * Swaps in a log sink that appends each line to a mutex-guarded vector, and puts the earlier sink
 * back on destruction. Readers copy or search the vector under that mutex, and waiting sleeps on a
 * condition variable the sink notifies.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "robot/log.h"

namespace tavrel_test {

struct LogLine {
  robot::LogLevel level;
  std::string text;
  bool operator==(const LogLine& other) const { return level == other.level && text == other.text; }
};

// Captures every log line for the lifetime of the object, from any thread.
class LogCapture {
 public:
  LogCapture() {
    previous_ = robot::setLogSink([this](robot::LogLevel level, const std::string& text) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({level, text});
      }
      cv_.notify_all();
    });
  }
  // Nested captures must end in reverse order, since each one restores the sink it found.
  ~LogCapture() { robot::setLogSink(std::move(previous_)); }
  // The installed sink holds this object's address, so the object must stay where it was built.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) out.push_back(line.text);
    return out;
  }

  // Texts of the lines at one level, in order.
  std::vector<std::string> texts(robot::LogLevel level) const {
    std::vector<std::string> out;
    // Walks a copy, so the mutex is not held during the loop.
    for (const auto& line : lines()) {
      if (line.level == level) out.push_back(line.text);
    }
    return out;
  }

  bool contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return containsLocked(text);
  }

  // Waits until a line equal to `text` was logged; false when the timeout passes first.
  bool waitFor(const std::string& text, std::chrono::steady_clock::duration timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs before the first sleep, so a line logged earlier and not cleared counts
    // at once.
    return cv_.wait_for(lock, timeout, [&] { return containsLocked(text); });
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  // Call with mutex_ held. Compares whole lines: "ready" does not match "ready now".
  bool containsLocked(const std::string& text) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const LogLine& line) { return line.text == text; });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<LogLine> lines_;
  robot::LogSink previous_;
};

}  // namespace tavrel_test
