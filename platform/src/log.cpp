/*
 * Formats printf-style messages and writes them to stderr, or hands them to an installed sink. The
 * log functions go through emit, which filters by level and formats, then through write, which
 * holds the mutex that setLogSink also takes. The lowest level and the thread-name switch are
 * atomics, so they can change without that mutex.
 */
#include "robot/log.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace robot {
namespace {

// Built on first use, so logging from another file's static initialiser finds a constructed mutex.
std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& installedSink() {
  static LogSink sink;
  return sink;
}

std::atomic<int>& lowestLevel() {
  static std::atomic<int> level{static_cast<int>(LogLevel::INFO)};
  return level;
}

std::atomic<bool>& threadNamesOn() {
  static std::atomic<bool> on{false};
  return on;
}

// Most lines fit here; callers log while holding their own locks, so a line costs no heap block.
constexpr std::size_t kStackLineSize = 512;

void write(LogLevel level, const char* text, std::size_t length) {
  std::lock_guard<std::mutex> lock(logMutex());
  if (installedSink()) {
    // The sink runs under the non-recursive mutex, so it must not log or call setLogSink itself.
    // It gets the bare text, without level name, time or thread name.
    installedSink()(level, std::string(text, length));
    return;
  }
  const std::string stamp = logTimeStamp();
  if (threadNamesOn().load(std::memory_order_relaxed)) {
    char name[16] = "";  // Linux keeps at most 15 characters of a thread's name
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::fprintf(stderr, "[%s] [%s] %s: %s\n", toString(level), stamp.c_str(), name, text);
  } else {
    std::fprintf(stderr, "[%s] [%s] %s\n", toString(level), stamp.c_str(), text);
  }
  std::fflush(stderr);
}

// Drops a disabled level before formatting; formats once, outside the lock, and writes the whole line
// with one call under it, so lines never interleave.
void emit(LogLevel level, const char* fmt, va_list args) {
  if (static_cast<int>(level) < lowestLevel().load(std::memory_order_relaxed)) return;
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  char stack_line[kStackLineSize];
  const int formatted = std::vsnprintf(stack_line, sizeof stack_line, fmt, args);
  const std::size_t length = formatted > 0 ? static_cast<std::size_t>(formatted) : 0;
  // vsnprintf returns the length needed, without the terminator: 511 characters still fit the 512
  // bytes, while 512 take the heap path with 513 bytes. A formatting failure counts as length 0
  // and gives an empty line.
  if (length < sizeof stack_line) {
    va_end(again);
    stack_line[length] = '\0';
    write(level, stack_line, length);
    return;
  }
  std::vector<char> long_line(length + 1);
  std::vsnprintf(long_line.data(), long_line.size(), fmt, again);
  va_end(again);
  write(level, long_line.data(), length);
}

}  // namespace

std::string logTimeStamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  const std::time_t seconds = static_cast<std::time_t>(microseconds / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[40];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  // Appended where strftime stopped. 1500000 microseconds split into second 1 and remainder
  // 500000, giving 1970-01-01T00:00:01.500000Z.
  std::snprintf(stamp + length, sizeof stamp - length, ".%06dZ", static_cast<int>(microseconds % 1000000));
  return stamp;
}

const char* toString(LogLevel level) {
  switch (level) {
    case LogLevel::INFO:
      return "INFO";
    case LogLevel::WARNING:
      return "WARN";
    case LogLevel::ERROR:
      return "ERROR";
  }
  return "UNKNOWN";
}

LogLevel setLogLevel(LogLevel lowest) {
  // Returns the previous level, so a caller can put it back later.
  return static_cast<LogLevel>(lowestLevel().exchange(static_cast<int>(lowest)));
}

void setLogThreadNames(bool on) { threadNamesOn().store(on); }

LogSink setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  // Waits for a line being written, so once this returns no write is still inside the old sink. An
  // empty sink brings back stderr.
  return std::exchange(installedSink(), std::move(sink));
}

void log_info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(LogLevel::INFO, format, args);
  va_end(args);
}

void log_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(LogLevel::WARNING, format, args);
  va_end(args);
}

void log_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(LogLevel::ERROR, format, args);
  va_end(args);
}

}  // namespace robot
