#pragma once

#include <functional>
#include <string>

namespace robot {

enum class LogLevel { INFO, WARNING, ERROR };

// Receives every finished log line; installed by tests to capture what the system writes.
using LogSink = std::function<void(LogLevel level, const std::string& text)>;

// printf-style logging; one whole line per call, written to stderr with the level and a time stamp,
// or handed to the installed sink instead. Safe to call from any thread.
void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lines below `lowest` are dropped before they are formatted; returns the level it replaces. INFO at
// start, so every line is written.
LogLevel setLogLevel(LogLevel lowest);

// With names on, each line written to stderr carries the name of the thread that wrote it before its
// text: a program of many vehicles names each vehicle's threads after it. Off at start.
void setLogThreadNames(bool on);

// Installs a sink (an empty function restores stderr) and returns the one it replaces.
LogSink setLogSink(LogSink sink);

const char* toString(LogLevel level);

// The time stamp of a written line: now, in ISO 8601 UTC to the microsecond
// ("2027-01-03T07:25:01.123456Z"), so that lines of vehicles, brokers and fleet controllers on different
// hosts line up, and the benchmarks can time a vehicle's steps from its lines.
std::string logTimeStamp();

}  // namespace robot
