#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

// The time a log line's stamp names ("2027-01-03T07:25:01.123456Z", UTC), for tests and benchmarks that
// read the lines of a program; none when the text does not start with one.
namespace tavrel_test {

inline std::optional<std::chrono::system_clock::time_point> logStampTime(const char* stamp) {
  std::tm utc{};
  long microseconds = 0;
  if (std::sscanf(stamp, "%4d-%2d-%2dT%2d:%2d:%2d.%6ldZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &microseconds) != 7)
    return std::nullopt;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::chrono::system_clock::time_point(std::chrono::seconds(timegm(&utc)) +
                                               std::chrono::microseconds(microseconds));
}

}  // namespace tavrel_test
