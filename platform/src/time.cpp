#include "robot/time.h"

#include <atomic>
#include <chrono>
#include <cmath>

namespace robot {
namespace {

// The simulated clock: a flag and a value, both atomic so that any thread may read now() while a test
// sets or advances it.
std::atomic<bool> g_simulated{false};
std::atomic<std::int64_t> g_simulated_nsec{0};

std::int64_t secondsToNSec(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

}  // namespace

Duration::Duration(double seconds) : nsec_(secondsToNSec(seconds)) {}

Duration Duration::fromNSec(std::int64_t nanoseconds) {
  Duration span;
  span.nsec_ = nanoseconds;
  return span;
}

Time::Time(double seconds) : nsec_(secondsToNSec(seconds)) {}

Time Time::fromNSec(std::int64_t nanoseconds) {
  Time time;
  time.nsec_ = nanoseconds;
  return time;
}

Time Time::now() {
  if (g_simulated.load()) return fromNSec(g_simulated_nsec.load());
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return fromNSec(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

void Time::useSimulatedTime(const Time& start) {
  g_simulated_nsec.store(start.toNSec());
  g_simulated.store(true);
}

void Time::setSimulatedTime(const Time& time) { g_simulated_nsec.store(time.toNSec()); }

void Time::advanceSimulatedTime(const Duration& step) { g_simulated_nsec.fetch_add(step.toNSec()); }

void Time::useSystemTime() { g_simulated.store(false); }

bool Time::isSimulated() { return g_simulated.load(); }

}  // namespace robot
