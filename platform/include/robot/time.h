#pragma once

#include <cstdint>

namespace robot {

// A span of middleware time, kept in nanoseconds so that sums and differences are exact.
class Duration {
 public:
  Duration() = default;
  explicit Duration(double seconds);
  static Duration fromNSec(std::int64_t nanoseconds);

  double toSec() const { return static_cast<double>(nsec_) * 1e-9; }
  std::int64_t toNSec() const { return nsec_; }

  Duration operator+(const Duration& other) const { return fromNSec(nsec_ + other.nsec_); }
  Duration operator-(const Duration& other) const { return fromNSec(nsec_ - other.nsec_); }
  bool operator==(const Duration& other) const { return nsec_ == other.nsec_; }
  bool operator!=(const Duration& other) const { return nsec_ != other.nsec_; }
  bool operator<(const Duration& other) const { return nsec_ < other.nsec_; }

 private:
  std::int64_t nsec_ = 0;
};

// A point in middleware time. A default Time is zero. now() reads the system clock unless a test
// switched the process to simulated time, which then moves only when it is set or advanced.
class Time {
 public:
  Time() = default;
  explicit Time(double seconds);
  static Time fromNSec(std::int64_t nanoseconds);

  static Time now();
  static void useSimulatedTime(const Time& start);
  static void setSimulatedTime(const Time& time);
  static void advanceSimulatedTime(const Duration& step);
  static void useSystemTime();
  static bool isSimulated();

  double toSec() const { return static_cast<double>(nsec_) * 1e-9; }
  std::int64_t toNSec() const { return nsec_; }
  bool isZero() const { return nsec_ == 0; }

  Time operator+(const Duration& span) const { return fromNSec(nsec_ + span.toNSec()); }
  Time operator-(const Duration& span) const { return fromNSec(nsec_ - span.toNSec()); }
  Duration operator-(const Time& other) const { return Duration::fromNSec(nsec_ - other.nsec_); }
  bool operator==(const Time& other) const { return nsec_ == other.nsec_; }
  bool operator!=(const Time& other) const { return nsec_ != other.nsec_; }
  bool operator<(const Time& other) const { return nsec_ < other.nsec_; }

 private:
  std::int64_t nsec_ = 0;
};

}  // namespace robot
