/*
 * Exercises time values that keep whole nanoseconds, a clock that can be switched between the
 * system's and a simulated one, and a rate limiter. The clock is switched through static calls and
 * is shared by all threads, so the fixture sets it back to system time after each of its tests.
 * The rate tests run in real time.
 */
#include "robot/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "robot/rate.h"

namespace {

using robot::Duration;
using robot::Time;

TEST(TimeTest, DefaultsAreZero) {
  EXPECT_TRUE(Time().isZero());
  EXPECT_EQ(Time().toSec(), 0.0);
  EXPECT_EQ(Duration().toNSec(), 0);
  EXPECT_FALSE(Time(1e-9).isZero());
}

TEST(TimeTest, ArithmeticInSecondsIsExactToTheNanosecond) {
  EXPECT_EQ(Duration(1.5).toSec(), 1.5);
  // In plain doubles 0.1 + 0.2 is not equal to 0.3; as nanoseconds it is 100000000 + 200000000 =
  // 300000000.
  EXPECT_EQ(Duration(0.1) + Duration(0.2), Duration(0.3));
  EXPECT_EQ(Duration(-0.5).toNSec(), -500000000);
  EXPECT_EQ(Duration(2.0) - Duration(2.5), Duration(-0.5));
  EXPECT_EQ(Time(10.0) + Duration(2.5), Time(12.5));
  EXPECT_EQ(Time(12.5) - Duration(2.5), Time(10.0));
  EXPECT_EQ((Time(12.5) - Time(10.0)).toSec(), 2.5);
  EXPECT_EQ((Time(1.0) - Time(3.0)).toSec(), -2.0);
  EXPECT_TRUE(Time(1.0) < Time(1.000000001));
  EXPECT_TRUE(Duration(-1.0) < Duration());
  EXPECT_NE(Time(1.0), Time(1.000000001));

  // Wall-clock sized stamps keep single nanoseconds, which a double of seconds could not.
  const Time stamp = Time::fromNSec(1700000000000000001);
  EXPECT_EQ((stamp + Duration::fromNSec(1)).toNSec(), 1700000000000000002);
  EXPECT_EQ((stamp + Duration::fromNSec(1) - stamp).toNSec(), 1);
}

class SimulatedTimeTest : public ::testing::Test {
 protected:
  void TearDown() override { Time::useSystemTime(); }
};

TEST_F(SimulatedTimeTest, ClockMovesOnlyWhenSetOrAdvanced) {
  Time::useSimulatedTime(Time(100.0));
  EXPECT_TRUE(Time::isSimulated());
  EXPECT_EQ(Time::now(), Time(100.0));
  EXPECT_EQ(Time::now(), Time(100.0));
  Time::advanceSimulatedTime(Duration(0.25));
  EXPECT_EQ(Time::now(), Time(100.25));
  Time::advanceSimulatedTime(Duration(0.75));
  EXPECT_EQ(Time::now() - Time(100.0), Duration(1.0));
  Time::setSimulatedTime(Time(5.0));
  EXPECT_EQ(Time::now(), Time(5.0));
  Time::useSimulatedTime(Time(7.0));
  EXPECT_EQ(Time::now(), Time(7.0)) << "switching to simulated time again restarts the clock";
}

TEST_F(SimulatedTimeTest, SystemTimeFollowsTheWallClock) {
  Time::useSimulatedTime(Time(100.0));
  Time::useSystemTime();
  EXPECT_FALSE(Time::isSimulated());
  const auto since_epoch = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Readings on both sides bracket the tested one, so no tolerance is needed.
  const std::int64_t before = since_epoch();
  const Time now = Time::now();
  const std::int64_t after = since_epoch();
  EXPECT_GE(now.toNSec(), before);
  EXPECT_LE(now.toNSec(), after);
}

TEST_F(SimulatedTimeTest, OtherThreadsSeeTheClockAdvanceMonotonically) {
  constexpr int kSteps = 1000;
  Time::useSimulatedTime(Time(1.0));
  auto reader = std::async(std::launch::async, [] {
    // If the thread starts late it may already read 2.0; the loop is then skipped and the result
    // is still true.
    Time last = Time::now();
    bool monotonic = true;
    while (last < Time(2.0)) {
      const Time now = Time::now();
      if (now < last) monotonic = false;
      last = now;
    }
    return monotonic;
  });
  // 1000 steps of 0.001 s add up to exactly one second, from 1.0 to 2.0, which is what ends the
  // reader's loop; a sum that fell short would leave it spinning.
  for (int i = 0; i < kSteps; ++i) Time::advanceSimulatedTime(Duration(0.001));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(reader.get());
  EXPECT_EQ(Time::now(), Time(2.0));
}

TEST(RateTest, SleepsKeepTheCycleAtLeastAsLongAsThePeriod) {
  const auto start = std::chrono::steady_clock::now();
  robot::Rate rate(200.0);
  for (int i = 0; i < 3; ++i) rate.sleep();
  // 200 Hz is a period of 5 ms, so three sleeps take at least 15 ms. Only the lower bound is
  // checked, because a busy machine may sleep longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

TEST(RateTest, NonPositiveFrequencyDoesNotBlock) {
  auto done = std::async(std::launch::async, [] {
    // Neither value gives a usable period: 1 / 0 is infinite and 1 / -5 is negative. Running in
    // another thread lets the wait below be limited to 30 s.
    robot::Rate zero(0.0);
    robot::Rate negative(-5.0);
    for (int i = 0; i < 100; ++i) {
      zero.sleep();
      negative.sleep();
    }
  });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
