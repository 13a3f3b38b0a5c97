/*
 * Walks a ZoneRequestTracker through the life of zone and corridor requests, with each time passed
 * in as an offset from one fixed start, so no test waits on a real clock. A test opens a request,
 * keeps the id it gets back, feeds fleet controller answers through respond() and lets time pass
 * through update(). It then reads the outcome from permission(), the listed requestStatus and
 * errors(). Two tables drive most of it: one for a vehicle that stays outside, where update() has
 * no loss to report, and one for a vehicle inside, where losing the release must surface exactly
 * once.
 */
#include "zones/zone_request_tracker.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

using tavrel::vda5050::parseTimestamp;
using tavrel::vda5050::ReleaseLoss;
using tavrel::vda5050::RequestPermission;
using tavrel::vda5050::Responses;
using tavrel::vda5050::ZoneRequestTracker;

// 2026-12-20T13:00:00Z
const robot::Time kStart = robot::Time::fromNSec(1797771600LL * 1000000000LL);
// Seconds a request may go unanswered. The no_answer case pins the edge: still WAITING at exactly
// 5.0 s, REFUSED at 5.1 s.
constexpr double kAnswerTimeout = 5.0;

// Takes seconds after kStart, so at(30) is the same instant that leaseAt("30") writes as text.
robot::Time at(double seconds) { return kStart + robot::Duration(seconds); }

// An empty lease means a grant without an end: the "granted" case still holds at 100 s.
Responses answer(const std::string& requestId, const std::string& grant, const std::string& lease = "") {
  Responses out;
  out.responses.push_back({requestId, grant, lease});
  return out;
}

// Looks at the first zone request alone and sees no corridor requests, so the tests that use it
// keep one zone request in the tracker. "(none)" stands for an empty list.
std::string status(const ZoneRequestTracker& tracker) {
  const auto requests = tracker.zoneRequests();
  return requests.empty() ? "(none)" : requests.front().requestStatus;
}

// A time that cannot be read comes back as an empty result, which also compares unequal to any
// real time. The offset form must be converted: 14:00 at +01:00 is 13:00 UTC, which is kStart.
TEST(ZoneRequestTrackerTest, ReadsTheStandardsTimestamps) {
  EXPECT_EQ(parseTimestamp("2026-12-20T13:00:00Z"), kStart);
  EXPECT_EQ(parseTimestamp("2026-12-20T13:00:01.250Z"), kStart + robot::Duration(1.25));
  EXPECT_EQ(parseTimestamp("2026-12-20T14:00:00+01:00"), kStart);
  // One flaw each: nothing at all, no date, a month 13, a space where the T belongs, and a Q where
  // the Z belongs.
  for (const char* bad :
       {"", "soon", "2026-13-20T13:00:00Z", "2026-12-20 13:00:00Z", "2026-12-20T13:00:00Q"}) {
    EXPECT_FALSE(parseTimestamp(bad)) << bad;
  }
}

// One step of a request's life: the answer given at a time (empty: only time passes), then what the
// vehicle may do and what the state shows.
struct Step {
  // Seconds after kStart, rising from step to step within a life cycle.
  double time;
  const char* grant;
  const char* lease;  // seconds after kStart as a timestamp, or empty
  RequestPermission permission;
  const char* listed;  // requestStatus in the state, "(none)" when it is not listed
};

// The name becomes the end of the test's name, so googletest needs it unique and made of letters,
// digits and underscores.
struct LifeCycle {
  const char* name;
  std::vector<Step> steps;
};

// Turns a number of seconds into a timestamp: "30" gives "2026-12-20T13:00:30.000Z". Text that
// does not start with a digit passes through unchanged, so "" stays a missing lease and "tomorrow"
// reaches the tracker as an unreadable one. Only whole seconds work, since std::stol stops at a
// decimal point.
std::string leaseAt(const char* lease) {
  if (*lease == '\0' || !std::isdigit(static_cast<unsigned char>(*lease))) return lease;
  const long seconds = 1797771600L + std::stol(lease);
  const std::time_t t = seconds;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
  return text;
}

class RequestLifeCycleTest : public ::testing::TestWithParam<LifeCycle> {};

// The vehicle is never reported inside, so even a lease that runs out must not count as a loss: it
// only changes the permission and the listed status.
TEST_P(RequestLifeCycleTest, OutsideTheZone) {
  ZoneRequestTracker tracker(kAnswerTimeout);
  const std::string id = tracker.requestZoneAccess("zones-a", "door", "STOP", kStart);
  EXPECT_EQ(status(tracker), "REQUESTED");
  for (const Step& step : GetParam().steps) {
    // A step with an answer does not call update(), so respond() must settle the outcome by
    // itself. In lease_already_passed, a grant given at 4 s with a lease until 3 s has to be
    // EXPIRED at once.
    if (*step.grant != '\0') {
      tracker.respond(answer(id, step.grant, leaseAt(step.lease)), at(step.time));
    } else {
      EXPECT_TRUE(tracker.update(at(step.time)).empty());
    }
    EXPECT_EQ(tracker.permission(id), step.permission) << "at " << step.time;
    EXPECT_EQ(status(tracker), step.listed) << "at " << step.time;
  }
}

using P = RequestPermission;
// QUEUED ends the answer timeout, so the request still waits at 60 s. After a rejection or a
// timeout, a late GRANTED does not revive the request. A lease holds up to and including its last
// instant (10 s yes, 10.5 s no), and a second GRANTED replaces it: extended from 10 to 20, it
// still holds at 15 and is gone at 21.
INSTANTIATE_TEST_SUITE_P(
    Answers, RequestLifeCycleTest,
    ::testing::Values(
        LifeCycle{"granted",
                  {{1, "GRANTED", "", P::GRANTED, "GRANTED"}, {100, "", "", P::GRANTED, "GRANTED"}}},
        LifeCycle{"queued_then_granted",
                  {{1, "QUEUED", "", P::WAITING, "REQUESTED"},
                   {60, "", "", P::WAITING, "REQUESTED"},
                   {61, "GRANTED", "", P::GRANTED, "GRANTED"}}},
        LifeCycle{"rejected",
                  {{1, "REJECTED", "", P::REFUSED, "(none)"}, {2, "GRANTED", "", P::REFUSED, "(none)"}}},
        LifeCycle{"no_answer",
                  {{kAnswerTimeout, "", "", P::WAITING, "REQUESTED"},
                   {kAnswerTimeout + 0.1, "", "", P::REFUSED, "(none)"},
                   {kAnswerTimeout + 1, "GRANTED", "", P::REFUSED, "(none)"}}},
        LifeCycle{"lease_expires_before_entry",
                  {{1, "GRANTED", "10", P::GRANTED, "GRANTED"},
                   {10, "", "", P::GRANTED, "GRANTED"},
                   {10.5, "", "", P::REFUSED, "EXPIRED"}}},
        LifeCycle{"lease_extended",
                  {{1, "GRANTED", "10", P::GRANTED, "GRANTED"},
                   {9, "GRANTED", "20", P::GRANTED, "GRANTED"},
                   {15, "", "", P::GRANTED, "GRANTED"},
                   {21, "", "", P::REFUSED, "EXPIRED"}}},
        LifeCycle{"lease_already_passed", {{4, "GRANTED", "3", P::REFUSED, "EXPIRED"}}},
        LifeCycle{"unreadable_lease", {{1, "GRANTED", "tomorrow", P::REFUSED, "EXPIRED"}}},
        LifeCycle{"revoked_before_entry",
                  {{1, "GRANTED", "", P::GRANTED, "GRANTED"}, {2, "REVOKED", "", P::REFUSED, "REVOKED"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A release lost while the vehicle is inside, by each loss behaviour and each way of losing it.
struct Loss {
  // Passed to the request as its loss behaviour, and also the first part of the test's name.
  const char* behavior;
  bool revoke;  // else the lease expires
  RequestPermission permission;
  const char* listed;
  // The errorLevel of the RELEASE_LOST error: CRITICAL where the vehicle is held, WARNING where it
  // may go on.
  const char* level;
};

class ReleaseLossTest : public ::testing::TestWithParam<Loss> {};

// The release is granted at 1 s with a lease until 30 s. A revocation comes at 10 s, well before
// the lease ends, and the expiry is bracketed by updates at 29 s and 31 s, so each case has a
// single cause.
TEST_P(ReleaseLossTest, InsideTheZone) {
  const Loss& loss = GetParam();
  tavrel_test::LogCapture log;
  ZoneRequestTracker tracker(kAnswerTimeout);
  const std::string id = tracker.requestZoneAccess("zones-a", "door", loss.behavior, kStart);
  tracker.respond(answer(id, "GRANTED", leaseAt("30")), at(1));
  tracker.setInside(id, true);
  std::vector<ReleaseLoss> lost;
  if (loss.revoke) {
    // The revocation arrives through respond(), but the loss is handed to the caller by the next
    // update(), even one at the same instant.
    tracker.respond(answer(id, "REVOKED"), at(10));
    lost = tracker.update(at(10));
  } else {
    EXPECT_TRUE(tracker.update(at(29)).empty());
    lost = tracker.update(at(31));
  }
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].requestId, id);
  EXPECT_EQ(lost[0].behavior, loss.behavior);
  EXPECT_EQ(tracker.permission(id), loss.permission);
  EXPECT_EQ(status(tracker), loss.listed);
  const auto errors = tracker.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].errorType, "RELEASE_LOST");
  EXPECT_EQ(errors[0].errorLevel, loss.level);
  EXPECT_EQ(errors[0].errorReferences.front().referenceValue, "door");
  const std::string how = loss.revoke ? "revoked" : "lost: its lease expired";
  EXPECT_TRUE(log.contains("ZoneRequestTracker: the release of zone 'door' of zone set 'zones-a' was " + how +
                           " while the vehicle was inside; " + loss.behavior));
  // Lost once, reported once, also when the fleet controller revokes it again.
  tracker.respond(answer(id, "REVOKED"), at(39));
  EXPECT_TRUE(tracker.update(at(40)).empty());
  EXPECT_EQ(tracker.permission(id), loss.permission);
  // The first cause stays on show: an expired release is still EXPIRED after the later REVOKED,
  // and a revoked one does not turn EXPIRED although its lease ended at 30 s.
  EXPECT_EQ(status(tracker), loss.listed);

  // Leaving ends the error; the request is removed.
  tracker.setInside(id, false);
  EXPECT_TRUE(tracker.errors().empty());
  tracker.release(id);
  EXPECT_EQ(status(tracker), "(none)");
}

// The status shows the loss under every behaviour (VDA 5050 3.0.0 §6.9, Figure 16); only STOP holds the
// vehicle.
INSTANTIATE_TEST_SUITE_P(Behaviors, ReleaseLossTest,
                         ::testing::Values(Loss{"STOP", false, P::STOPPED, "EXPIRED", "CRITICAL"},
                                           Loss{"STOP", true, P::STOPPED, "REVOKED", "CRITICAL"},
                                           Loss{"CONTINUE", false, P::GRANTED, "EXPIRED", "WARNING"},
                                           Loss{"CONTINUE", true, P::GRANTED, "REVOKED", "WARNING"},
                                           Loss{"EVACUATE", false, P::GRANTED, "EXPIRED", "WARNING"},
                                           Loss{"EVACUATE", true, P::GRANTED, "REVOKED", "WARNING"}),
                         [](const auto& info) {
                           return std::string(info.param.behavior) +
                                  (info.param.revoke ? "_revoked" : "_expired");
                         });

// The deadline follows what the request waits for. QUEUED removes the answer timeout and brings no
// lease, so until the grant there is no deadline at all.
TEST(ZoneRequestTrackerTest, NextDeadlineIsTheAnswerTimeoutThenTheLease) {
  ZoneRequestTracker tracker(kAnswerTimeout);
  EXPECT_FALSE(tracker.nextDeadline());
  const std::string id = tracker.requestZoneAccess("zones-a", "door", "STOP", kStart);
  EXPECT_EQ(tracker.nextDeadline(), at(kAnswerTimeout));
  tracker.respond(answer(id, "QUEUED"), at(1));
  EXPECT_FALSE(tracker.nextDeadline());
  tracker.respond(answer(id, "GRANTED", leaseAt("30")), at(2));
  EXPECT_EQ(tracker.nextDeadline(), at(30));
}

// A new GRANTED lifts the stop, restores the status and ends the error without the vehicle leaving
// the zone. This differs from a request rejected or timed out outside, which a later grant leaves
// REFUSED.
TEST(ZoneRequestTrackerTest, StoppedInsideAfterALossAGrantLetsItGoOn) {
  ZoneRequestTracker tracker(kAnswerTimeout);
  const std::string id = tracker.requestZoneAccess("zones-a", "door", "", kStart);
  tracker.respond(answer(id, "GRANTED"), at(1));
  tracker.setInside(id, true);
  tracker.respond(answer(id, "REVOKED"), at(2));
  // No behaviour given means STOP.
  ASSERT_EQ(tracker.update(at(2)).size(), 1u);
  EXPECT_EQ(tracker.permission(id), RequestPermission::STOPPED);
  tracker.respond(answer(id, "GRANTED"), at(3));
  EXPECT_EQ(tracker.permission(id), RequestPermission::GRANTED);
  EXPECT_EQ(status(tracker), "GRANTED");
  EXPECT_TRUE(tracker.errors().empty());
}

// Zone and corridor requests are listed apart, yet respond(), setInside() and errors() take or
// report both kinds. Their ids must therefore differ, or an answer could not tell which request it
// is for.
TEST(ZoneRequestTrackerTest, CorridorRequestsShareTheLifeCycleAndTheIdCounter) {
  tavrel_test::LogCapture log;
  ZoneRequestTracker tracker(kAnswerTimeout);
  const std::string zone = tracker.requestZoneAccess("zones-a", "door", "STOP", kStart);
  const std::string corridor = tracker.requestCorridor("e3", 7, "RETURN", kStart);
  EXPECT_NE(zone, corridor);
  ASSERT_EQ(tracker.edgeRequests().size(), 1u);
  EXPECT_EQ(tracker.edgeRequests()[0].requestType, "CORRIDOR");
  EXPECT_EQ(tracker.edgeRequests()[0].edgeId, "e3");
  EXPECT_EQ(tracker.edgeRequests()[0].sequenceId, 7u);
  EXPECT_EQ(tracker.zoneRequests().size(), 1u);

  tracker.respond(answer(corridor, "GRANTED"), at(1));
  tracker.setInside(corridor, true);
  tracker.respond(answer(corridor, "REVOKED"), at(2));
  const auto lost = tracker.update(at(2));
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].behavior, "RETURN");
  EXPECT_EQ(tracker.edgeRequests()[0].requestStatus, "REVOKED");
  // A corridor's error refers to its edge, where a zone's refers to the zone.
  EXPECT_EQ(tracker.errors().at(0).errorReferences.at(0).referenceKey, "edgeId");

  // An answer with an unknown id is logged and dropped, so a stray message leaves no new request
  // behind.
  tracker.respond(answer("request-99", "GRANTED"), at(3));
  EXPECT_TRUE(log.contains(
      "ZoneRequestTracker: ignoring a GRANTED answer to 'request-99', which is no open request"));
}

}  // namespace
