#include "robot/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace robot {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& installedSink() {
  static LogSink sink;
  return sink;
}

std::string format(const char* fmt, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

double wallClockSeconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since_epoch).count();
}

// Formats outside the lock; writes the whole line with one call under it, so lines never interleave.
void emit(LogLevel level, const char* fmt, va_list args) {
  const std::string text = format(fmt, args);
  std::lock_guard<std::mutex> lock(logMutex());
  if (installedSink()) {
    installedSink()(level, text);
    return;
  }
  std::fprintf(stderr, "[%s] [%.6f] %s\n", toString(level), wallClockSeconds(), text.c_str());
  std::fflush(stderr);
}

}  // namespace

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

LogSink setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  return std::exchange(installedSink(), std::move(sink));
}

void log_info(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  emit(LogLevel::INFO, fmt, args);
  va_end(args);
}

void log_warning(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  emit(LogLevel::WARNING, fmt, args);
  va_end(args);
}

void log_error(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  emit(LogLevel::ERROR, fmt, args);
  va_end(args);
}

}  // namespace robot
