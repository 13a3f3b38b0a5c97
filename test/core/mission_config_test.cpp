/*
 * Checks that a mission configuration is read from the robot parameter store, validated and
 * printed as one log line. The load test runs a table of YAML texts: each row fills the store,
 * loads a record through a node handle and a prefix, then compares the result, both fields and the
 * whole captured log. The second test sets the fields directly and calls validation and printing
 * apart from each other. The parameter store is shared by the whole process, so it is emptied
 * around each test and again before each row.
 */
#include "tavrel/mission_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "support/log_capture.h"

namespace {

using tavrel_test::LogLine;

LogLine info(const std::string& text) { return {robot::LogLevel::INFO, text}; }
LogLine error(const std::string& text) { return {robot::LogLevel::ERROR, text}; }

// Matches a record of {0.0, true}, which is what a default-constructed MissionConfig holds. Rows
// that start from {} expect this line when neither key is found.
const char* const kDefaultsLine =
    "MissionConfig: mission_timeout = 0.000 [s] (off), clear_queue_on_failure = true";
const char* const kLoadedLine =
    "MissionConfig: mission_timeout = 2.500 [s] (on), clear_queue_on_failure = false";

class MissionConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  // The ASSERT returns only from this helper, not from the calling test. After a YAML error the
  // test is marked failed but the row still runs on, with the parser's message in the output.
  static void load(const std::string& yaml_text) {
    std::string yaml_error;
    ASSERT_TRUE(robot::loadParameterText(yaml_text, yaml_error)) << yaml_error;
  }

  tavrel_test::LogCapture log_;
};

const char* const kBareKeys = "mission_timeout: 2.5\nclear_queue_on_failure: false";
const char* const kSection = "manager: {mission_timeout: 2.5, clear_queue_on_failure: false}";
const char* const kNested = "robot: {manager: {mission_timeout: 2.5, clear_queue_on_failure: false}}";

// One row of the load test: the store's content, where to look in it, the record before the call,
// and what the call must leave behind.
struct LoadCase {
  const char* description;
  const char* parameters;
  const char* handle_namespace;
  const char* prefix;
  // Starting values of the record. A key that is missing or has the wrong type leaves its field as
  // it was, so {4.0, false} with no matching key must still be {4.0, false} afterwards.
  tavrel::MissionConfig initial;
  bool result;
  // Checked for rejected loads too: a timeout of -1 makes the call return false, yet -1.0 stays in
  // the record and clear_queue_on_failure is still read.
  double timeout;  // NaN: expect NaN
  bool clear_queue;
  LogLine line;  // the only line written
};

TEST_F(MissionConfigTest, LoadFromParamsReadsValidatesAndPrints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // clang-format off
  const LoadCase cases[] = {
      {"empty prefix reads the bare keys", kBareKeys, "", "", {}, true, 2.5, false, info(kLoadedLine)},
      {"empty prefix does not look into a section", kSection, "", "", {}, true, 0.0, true, info(kDefaultsLine)},
      {"prefix names the section", kSection, "", "manager", {}, true, 2.5, false, info(kLoadedLine)},
      {"nested prefix", kNested, "", "robot/manager", {}, true, 2.5, false, info(kLoadedLine)},
      {"section outside the handle's namespace", kSection, "robot", "manager", {}, true, 0.0, true,
       info(kDefaultsLine)},
      {"prefix under the handle's namespace", kNested, "robot", "manager", {}, true, 2.5, false,
       info(kLoadedLine)},
      // "manager/" gets a second slash; an empty key segment names nothing, so the values stay.
      {"prefix ending in a slash", kSection, "", "manager/", {}, true, 0.0, true, info(kDefaultsLine)},
      {"neither key", "other: 1", "", "manager", {}, true, 0.0, true, info(kDefaultsLine)},
      {"missing keys keep the record's values", "other: 1", "", "manager", {4.0, false}, true, 4.0, false,
       info("MissionConfig: mission_timeout = 4.000 [s] (on), clear_queue_on_failure = false")},
      {"only one key", "manager: {clear_queue_on_failure: false}", "", "manager", {1.25, true}, true, 1.25, false,
       info("MissionConfig: mission_timeout = 1.250 [s] (on), clear_queue_on_failure = false")},
      {"text where a number belongs", "manager: {mission_timeout: soon}", "", "manager", {3.0, true}, true, 3.0,
       true, info("MissionConfig: mission_timeout = 3.000 [s] (on), clear_queue_on_failure = true")},
      {"exactly zero is off", "manager: {mission_timeout: 0}", "", "manager", {5.0, true}, true, 0.0, true,
       info(kDefaultsLine)},
      {"negative", "manager: {mission_timeout: -1, clear_queue_on_failure: false}", "", "manager", {}, false, -1.0,
       false, error("MissionConfig: mission_timeout = -1.000 is invalid (needs >= 0 [s], 0 = off)")},
      {"not a number", "manager: {mission_timeout: .nan}", "", "manager", {}, false, nan, true,
       error("MissionConfig: mission_timeout = nan is invalid (needs >= 0 [s], 0 = off)")},
      {"infinite", "manager: {mission_timeout: .inf}", "", "manager", {}, false, inf, true,
       error("MissionConfig: mission_timeout = inf is invalid (needs >= 0 [s], 0 = off)")},
      {"minus infinite", "manager: {mission_timeout: -.inf}", "", "manager", {}, false, -inf, true,
       error("MissionConfig: mission_timeout = -inf is invalid (needs >= 0 [s], 0 = off)")},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    robot::clearParameters();
    // The capture collects lines across rows, and the final check compares the complete list, so
    // leftovers from the previous row would fail this one.
    log_.clear();
    load(c.parameters);
    robot::NodeHandle node(c.handle_namespace);
    tavrel::MissionConfig config = c.initial;

    EXPECT_EQ(config.loadFromParams(node, c.prefix), c.result);

    // NaN compares unequal even to itself, so EXPECT_EQ could not pass for the .nan row.
    if (std::isnan(c.timeout)) {
      EXPECT_TRUE(std::isnan(config.mission_timeout)) << config.mission_timeout;
    } else {
      EXPECT_EQ(config.mission_timeout, c.timeout);
    }
    EXPECT_EQ(config.clear_queue_on_failure, c.clear_queue);
    // Comparing the full list also proves that a rejected load writes its error and no printed
    // record, and that a valid load prints once.
    EXPECT_EQ(log_.lines(), std::vector<LogLine>{c.line});
  }
}

TEST_F(MissionConfigTest, ValidateAndPrintWorkOnTheRecordAlone) {
  const struct {
    double timeout;
    bool clear_queue;
    bool valid;
    const char* printed;
  } cases[] = {
      {0.0, true, true, kDefaultsLine},
      {2.5, false, true, kLoadedLine},
      // Rounds to 0.000 in the line but still arms the timeout.
      {0.0004, true, true, "MissionConfig: mission_timeout = 0.000 [s] (on), clear_queue_on_failure = true"},
      {-0.001, true, false,
       "MissionConfig: mission_timeout = -0.001 [s] (off), clear_queue_on_failure = true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    log_.clear();
    tavrel::MissionConfig config;
    config.mission_timeout = c.timeout;
    config.clear_queue_on_failure = c.clear_queue;
    EXPECT_EQ(config.validate(), c.valid);
    EXPECT_EQ(log_.texts(robot::LogLevel::INFO).size(), 0u) << "validate never prints the record";
    EXPECT_EQ(log_.texts(robot::LogLevel::ERROR).size(), c.valid ? 0u : 1u);
    // Drops the error that validate logs for -0.001, so that the next comparison sees print's
    // output alone. Printing does not depend on validity: the negative value is printed as well,
    // marked (off).
    log_.clear();
    config.print();
    EXPECT_EQ(log_.lines(), std::vector<LogLine>{info(c.printed)});
  }
}

}  // namespace
