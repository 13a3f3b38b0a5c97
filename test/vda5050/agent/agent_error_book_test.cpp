// The vehicle agent's error book alone: at 3.0.0 each error type's clearing event as the standard's error
// table gives it, row by row, every instance kept to its own event; at 2.x today's rule (an accepted
// order clears them all, a later error of a type replaces those a state carried); in both at most
// kKeptPerType of a type, the newest.

#include "agent/agent_error_book.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tavrel::vda5050 {
namespace {

using Clearing = ErrorBook::Clearing;

constexpr Clearing kEvents[] = {Clearing::ORDER_ACCEPTED, Clearing::INSTANT_ACTION_ACCEPTED,
                                Clearing::INSTANT_ACTIONS_CLEARED, Clearing::MODE_TAKES_ORDERS};

Error error(const std::string& type, const std::string& id) {
  Error e;
  e.errorType = type;
  e.errorLevel = "WARNING";
  e.errorReferences = {{"actionId", id}};
  return e;
}

std::vector<std::string> ids(const std::vector<Error>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) out.push_back(e.errorReferences.front().referenceValue);
  return out;
}

struct Row {
  const char* type;
  Clearing clearing;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.type; }

class ClearingTableTest : public testing::TestWithParam<Row> {};

// Each instance stays beside the later ones of its type, through every other event, and both leave with
// their own.
TEST_P(ClearingTableTest, EachErrorStaysUntilItsOwnClearingEvent) {
  const Row& row = GetParam();
  EXPECT_EQ(ErrorBook::clearingOf(row.type), row.clearing);
  ErrorBook book(ProtocolVersion::V3_0_0);
  book.add(error(row.type, "first"));
  book.carry();
  book.add(error(row.type, "second"));
  for (const Clearing other : kEvents) {
    if (other != row.clearing) book.clear(other);
  }
  EXPECT_EQ(ids(book.carry()), (std::vector<std::string>{"first", "second"}));
  book.clear(row.clearing);
  EXPECT_TRUE(book.carry().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ClearingTableTest,
                         testing::Values(Row{"VALIDATION_FAILURE", Clearing::ORDER_ACCEPTED},
                                         Row{"INSUFFICIENT_MEMORY", Clearing::ORDER_ACCEPTED},
                                         Row{"INVALID_ORDER_ACTION", Clearing::ORDER_ACCEPTED},
                                         Row{"INVALID_INSTANT_ACTION", Clearing::INSTANT_ACTION_ACCEPTED},
                                         Row{"UNSUPPORTED_PARAMETER", Clearing::ORDER_ACCEPTED},
                                         Row{"NO_ORDER_TO_CANCEL", Clearing::ORDER_ACCEPTED},
                                         Row{"OUTDATED_ORDER_UPDATE", Clearing::ORDER_ACCEPTED},
                                         Row{"SAME_ORDER_UPDATE_ID", Clearing::ORDER_ACCEPTED},
                                         Row{"ORDER_UPDATE_FOLLOWING_CANCEL", Clearing::ORDER_ACCEPTED},
                                         Row{"NO_ROUTE_TO_TARGET", Clearing::ORDER_ACCEPTED},
                                         Row{"OTHER_ORDER_ACTIVE", Clearing::ORDER_ACCEPTED},
                                         Row{"START_NODE_OUT_OF_RANGE", Clearing::ORDER_ACCEPTED},
                                         Row{"UNKNOWN_MAP_ID", Clearing::ORDER_ACCEPTED},
                                         Row{"MOBILE_ROBOT_NOT_AVAILABLE", Clearing::MODE_TAKES_ORDERS},
                                         Row{"INSTANT_ACTION_STATES_FULL", Clearing::INSTANT_ACTIONS_CLEARED},
                                         Row{"LEG_FAILED", Clearing::ORDER_ACCEPTED},
                                         Row{"LEG_TIMEOUT", Clearing::ORDER_ACCEPTED},
                                         Row{"ORDER_STOPPED", Clearing::ORDER_ACCEPTED},
                                         Row{"A_TYPE_OF_ANOTHER_PART", Clearing::ORDER_ACCEPTED}),
                         [](const testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.type);
                         });

// A refusal whose clearing event follows before any state goes out is carried by one state still.
TEST(ErrorBookTest, AnErrorClearedBeforeAnyStateCarriedItGoesOutOnce) {
  ErrorBook book(ProtocolVersion::V3_0_0);
  book.add(error("INVALID_INSTANT_ACTION", "refused"));
  book.clear(Clearing::INSTANT_ACTION_ACCEPTED);
  EXPECT_EQ(ids(book.carry()), std::vector<std::string>{"refused"});
  EXPECT_TRUE(book.carry().empty());
}

// clearInstantActions removes the instant action states the error speaks of: it leaves with them.
TEST(ErrorBookTest, ClearInstantActionsTakesItsErrorSeenOrNot) {
  ErrorBook book(ProtocolVersion::V3_0_0);
  book.add(error("INSTANT_ACTION_STATES_FULL", "dropped"));
  book.clear(Clearing::INSTANT_ACTIONS_CLEARED);
  EXPECT_TRUE(book.carry().empty());
}

TEST(ErrorBookTest, AFloodKeepsTheNewestOfEachType) {
  for (const ProtocolVersion version : {ProtocolVersion::V3_0_0, ProtocolVersion::V2_1_0}) {
    ErrorBook book(version);
    for (int i = 0; i < 100; ++i) {
      book.add(error("A", "a" + std::to_string(i)));
      book.add(error("B", "b" + std::to_string(i)));
    }
    std::vector<std::string> expected;
    for (int i = 100 - static_cast<int>(ErrorBook::kKeptPerType); i < 100; ++i) {
      expected.push_back("a" + std::to_string(i));
      expected.push_back("b" + std::to_string(i));
    }
    EXPECT_EQ(ids(book.carry()), expected);
  }
}

TEST(ErrorBookTest, AtTwoAnAcceptedOrderClearsAllAndALaterErrorReplacesOneCarried) {
  ErrorBook book(ProtocolVersion::V2_1_0);
  book.add(error("noOrderToCancel", "first"));
  book.add(error("instantActionError", "refused"));
  book.carry();
  book.add(error("noOrderToCancel", "second"));
  book.clear(Clearing::INSTANT_ACTION_ACCEPTED);
  book.clear(Clearing::INSTANT_ACTIONS_CLEARED);
  EXPECT_EQ(ids(book.carry()), (std::vector<std::string>{"refused", "second"}));
  book.clear(Clearing::ORDER_ACCEPTED);
  EXPECT_TRUE(book.carry().empty());
}

}  // namespace
}  // namespace tavrel::vda5050
