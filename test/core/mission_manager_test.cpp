/*
 * Checks how MissionManager queues missions, changes state, hands over cancellations and expires a
 * running mission. Missions enter by submit or append; the tests then play the executor, which
 * waits in waitForWork, takes a pending cancellation and fetches the next mission, and the
 * processor, which reports the outcome by mission id. Results are read from the manager's state,
 * its captured log lines and a transition listener. A shared fixture puts the process on a
 * simulated clock, so deadlines are reached by setting the time rather than by sleeping. Helpers
 * run waitForWork on a second thread, so a call that blocks can be detected and released with
 * wakeUp.
 */
#include "tavrel/mission_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/time.h"
#include "support/log_capture.h"
#include "support/mission_builders.h"
#include "support/thread_probes.h"

namespace {

using robot::LogLevel;
using tavrel::Mission;
using tavrel::MissionConfig;
using tavrel::MissionManager;
using tavrel::MissionState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using tavrel_test::Batch;
using tavrel_test::batchOf;
using tavrel_test::config;

// How long a waitForWork that should block is given to return anyway before it is released. It can
// only hide a fault on a very slow machine, never fail a correct manager.
constexpr std::chrono::milliseconds kBlockProbe{20};
// Generous bound for something that must happen at once.
constexpr std::chrono::seconds kDeadline{5};

// Reading of the simulated clock when a fixture test begins. The state table and the deadline test
// set the clock back to it before a case, because earlier cases have moved it forward.
const robot::Time kStart(1000.0);

// Indexes the table by the numeric value of the state, so the strings must stay in the order in
// which MissionState declares its values. There is no range check: a new state needs its entry
// here before a test prints it.
const char* name(MissionState state) {
  static const char* const kNames[] = {"IDLE",   "QUEUED",    "RUNNING",   "PAUSED",         "COMPLETED",
                                       "FAILED", "CANCELLED", "EMERGENCY", "CLEAR_EMERGENCY"};
  return kNames[static_cast<int>(state)];
}

// Builds the expected log text, so that a test can compare whole lines. For example RUNNING,
// QUEUED, "nav_done" and 1 give "MissionManager: RUNNING -> QUEUED (nav_done, mission 1)". The
// state table also formats what the listener hears with it, which makes both sources comparable as
// strings.
std::string transition(MissionState from, MissionState to, const std::string& cause, std::uint64_t id) {
  return std::string("MissionManager: ") + name(from) + " -> " + name(to) + " (" + cause + ", mission " +
         std::to_string(id) + ")";
}

// The result of a waitForWork that must return at once; releases it (and fails) if it blocks.
bool waitForWorkReturns(MissionManager& manager) {
  // The async policy is required: a deferred call would not start until get(), and wait_for would
  // report it as deferred instead of ready.
  auto result = std::async(std::launch::async, [&manager] { return manager.waitForWork(); });
  if (result.wait_for(kDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "waitForWork blocked";
    // Without this release get() below would wait forever, and the test would hang instead of
    // failing.
    manager.wakeUp();
  }
  return result.get();
}

// True when waitForWork blocks: it is released with wakeUp and must then report the wake-up.
bool waitForWorkBlocks(MissionManager& manager) {
  auto result = std::async(std::launch::async, [&manager] { return manager.waitForWork(); });
  // An early return means that there was work or an expired mission. The result is collected and
  // no wakeUp is sent, because an unused wake-up would stay stored and end the manager's next
  // wait.
  if (result.wait_for(kBlockProbe) == std::future_status::ready) {
    result.get();
    return false;
  }
  // This also works when the other thread has not entered waitForWork yet, since a wake-up is kept
  // until a wait consumes it.
  manager.wakeUp();
  // waitForWork returns false for a wake-up and true for work, hence the negation. If work ended
  // the wait instead, the helper reports that it did not block.
  return !result.get();
}

// Supplies a manager, the log capture and the simulated clock. GoogleTest builds a new fixture
// object for each test, so ids start at 1 again and no queue or state carries over.
class MissionManagerTest : public ::testing::Test {
 protected:
  // The clock is switched through static calls and is therefore shared by the whole process.
  // TearDown has to restore the system clock, or tests that run later would see a time that stands
  // still.
  void SetUp() override { robot::Time::useSimulatedTime(kStart); }
  void TearDown() override { robot::Time::useSystemTime(); }

  // Transitions are logged at INFO, so this list serves as the history of state changes. Refusals,
  // dropped reports and expiries come as warnings and are checked separately.
  std::vector<std::string> infos() const { return log_.texts(LogLevel::INFO); }
  std::vector<std::string> warnings() const { return log_.texts(LogLevel::WARNING); }

  // Submits `count` missions and dispatches the first; returns it.
  std::shared_ptr<const Mission> runFirstOf(std::size_t count) {
    manager_.submit(batchOf(count));
    return manager_.nextMission();
  }

  // Declared before manager_, so the capture is in place when the manager is constructed and is
  // still there when it is destroyed. It also receives the lines of managers that a test creates
  // locally.
  tavrel_test::LogCapture log_;
  MissionManager manager_;
};

TEST_F(MissionManagerTest, WorkedExampleWritesTheTransitionLinesInOrder) {
  const Batch batch = batchOf(2);
  manager_.submit(batch);
  EXPECT_EQ(batch[0]->id, 1u);
  EXPECT_EQ(batch[1]->id, 2u);

  // The calls follow the executor's loop: wait for work, take a pending cancellation, then fetch
  // the next mission. A result of 0 from takePendingCancel means that there is nothing to cancel,
  // which is possible because real ids start at 1.
  EXPECT_TRUE(manager_.waitForWork());
  EXPECT_EQ(manager_.takePendingCancel(), 0u);
  const auto first = manager_.nextMission();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, batch[0]);

  // The executor blocks until the processor's done report wakes it.
  auto waiting = std::async(std::launch::async, [this] { return manager_.waitForWork(); });
  // Mission 2 is already queued, yet the wait blocks: a queued mission does not count as work
  // while another one is running.
  EXPECT_EQ(waiting.wait_for(kBlockProbe), std::future_status::timeout);
  EXPECT_TRUE(manager_.onNavigationDone(1));
  if (waiting.wait_for(kDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "the done report did not wake the executor";
    manager_.wakeUp();
  }
  EXPECT_TRUE(waiting.get());

  EXPECT_EQ(manager_.takePendingCancel(), 0u);
  const auto second = manager_.nextMission();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, 2u);
  EXPECT_TRUE(manager_.onNavigationDone(2));
  EXPECT_TRUE(waitForWorkBlocks(manager_));

  // The id in a line depends on the cause. A submit names the last mission of its batch, here 2, a
  // dequeue names the mission dispatched, and a report names the mission that ended. The first
  // nav_done leads to QUEUED because mission 2 still waits, the second to COMPLETED because
  // nothing is left.
  EXPECT_THAT(log_.texts(), ElementsAre("MissionManager: IDLE -> QUEUED (submit, mission 2)",
                                        "MissionManager: QUEUED -> RUNNING (dequeue, mission 1)",
                                        "MissionManager: RUNNING -> QUEUED (nav_done, mission 1)",
                                        "MissionManager: QUEUED -> RUNNING (dequeue, mission 2)",
                                        "MissionManager: RUNNING -> COMPLETED (nav_done, mission 2)"));
  EXPECT_EQ(manager_.state(), MissionState::COMPLETED);
}

TEST_F(MissionManagerTest, TransitionListenerHearsEveryTransitionInOrderUntilRemoved) {
  std::vector<MissionManager::Transition> heard;
  manager_.setTransitionListener([&heard](const MissionManager::Transition& t) { heard.push_back(t); });
  runFirstOf(2);
  manager_.onNavigationDone(1);
  manager_.pause();
  // A null listener removes the current one. The resume that follows must therefore be logged
  // without being heard, which gives four transitions heard against five INFO lines.
  manager_.setTransitionListener(nullptr);
  manager_.resume();

  using S = MissionState;
  ASSERT_EQ(heard.size(), 4u);
  // The pause entry carries mission 0 because mission 1 has been reported done and mission 2 is
  // not dispatched yet, so no mission is current at that moment.
  const struct {
    S from, to;
    const char* reason;
    std::uint64_t mission;
  } expected[] = {{S::IDLE, S::QUEUED, "submit", 2},
                  {S::QUEUED, S::RUNNING, "dequeue", 1},
                  {S::RUNNING, S::QUEUED, "nav_done", 1},
                  {S::QUEUED, S::PAUSED, "pause", 0}};
  for (std::size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(heard[i].from, expected[i].from);
    EXPECT_EQ(heard[i].to, expected[i].to);
    EXPECT_STREQ(heard[i].reason, expected[i].reason);
    EXPECT_EQ(heard[i].mission, expected[i].mission);
  }
  EXPECT_EQ(infos().size(), 5u) << "the removed listener missed the resume, the log did not";
}

TEST_F(MissionManagerTest, ThrowingTransitionListenerChangesNothing) {
  // An int is thrown on purpose: it does not derive from std::exception, so only a catch-all
  // handler in the manager can stop it. The transition must stand and be logged as usual, with one
  // ERROR line added.
  manager_.setTransitionListener([](const MissionManager::Transition&) { throw 1; });
  manager_.submit(batchOf(1));
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  EXPECT_THAT(infos(), ElementsAre("MissionManager: IDLE -> QUEUED (submit, mission 1)"));
  EXPECT_THAT(log_.texts(LogLevel::ERROR),
              ElementsAre("MissionManager: the transition listener threw — ignored"));
}

// --- the state table --------------------------------------------------------------------------

enum Op { SUBMIT, APPEND, NEXT, DONE, FAILED, TIMEOUT, CANCEL, EMERGENCY, CLEAR, PAUSE, RESUME, kOpCount };

// Causes as they appear in the transition lines, indexed by Op. This array, kOpNames and the cells
// of a Row must all keep the order of the enum; kOpCount comes last there and so gives their size.
const char* const kCauses[kOpCount] = {"submit",          "append",          "dequeue", "nav_done",
                                       "nav_failed",      "mission_timeout", "cancel",  "emergency",
                                       "clear_emergency", "pause",           "resume"};
// Names for the failure traces. The entries for submit and append are also part of the expected
// rejection warning, so they must match the manager's wording exactly.
const char* const kOpNames[kOpCount] = {"submit", "append",    "nextMission",    "done",  "failed", "timeout",
                                        "cancel", "emergency", "clearEmergency", "pause", "resume"};

// Expected outcome of one operation in one state. SAME means no state change, no transition line
// and no warning. TO means exactly one transition to the given state. REFUSED means that submit or
// append returns false and warns, with the state unchanged.
struct Cell {
  enum Kind { SAME, TO, REFUSED } kind;
  MissionState to;
  std::uint64_t id;  // mission id in the transition line
};
// Only the kind matters in these two constants; the state and id are read for TO cells alone.
constexpr Cell kSame{Cell::SAME, MissionState::IDLE, 0};
constexpr Cell kRefused{Cell::REFUSED, MissionState::EMERGENCY, 0};
constexpr Cell to(MissionState state, std::uint64_t id) { return {Cell::TO, state, id}; }

struct Row {
  MissionState from;
  Cell cells[kOpCount];
};

// Every state is reached from a fresh manager; all but IDLE consumed id 1, and where a mission is
// current it is mission 1. The outcome reports carry id 1.
void driveTo(MissionManager& manager, MissionState state) {
  using S = MissionState;
  // IDLE has to return before the submit below, since that submit would already move the manager
  // to QUEUED.
  if (state == S::IDLE) return;
  manager.submit(batchOf(1));
  switch (state) {
    case S::RUNNING:
      manager.nextMission();
      break;
    case S::PAUSED:
      manager.nextMission();
      manager.pause();
      break;
    case S::COMPLETED:
      manager.nextMission();
      manager.onNavigationDone(1);
      break;
    case S::FAILED:
      manager.nextMission();
      manager.onNavigationFailed(1);
      break;
    // The cancel comes while mission 1 is still queued, so no mission is current afterwards. The
    // same holds for the two emergency states, which is why later transitions from these three
    // states name mission 0 or a new id.
    case S::CANCELLED:
      manager.cancel();
      break;
    case S::EMERGENCY:
      manager.emergency();
      break;
    case S::CLEAR_EMERGENCY:
      manager.emergency();
      manager.clearEmergency();
      break;
    // Covers QUEUED, which the submit above has already reached.
    default:
      break;
  }
}

// Tries each of the 11 operations in each of the 9 states on a fresh manager, and checks the
// state, the log, the listener and the warnings together. A changed rule in the manager should
// show up here as one wrong cell, named by the trace.
TEST_F(MissionManagerTest, StateTableGivesTheResultingStateAndLine) {
  using S = MissionState;
  // A submit or append that changes the state names the new mission: 1 from IDLE, 2 elsewhere
  // because driveTo has used id 1. Cancel, emergency and pause name the current mission, or 0
  // without one. PAUSED keeps mission 1 current, so cancelling there names 1 and resuming returns
  // to RUNNING.
  const Row rows[] = {
      // submit, append, nextMission, done, failed, timeout, cancel, emergency, clearEmergency, pause, resume
      {S::IDLE,
       {to(S::QUEUED, 1), to(S::QUEUED, 1), kSame, kSame, kSame, kSame, to(S::CANCELLED, 0),
        to(S::EMERGENCY, 0), kSame, to(S::PAUSED, 0), kSame}},
      {S::QUEUED,
       {kSame, kSame, to(S::RUNNING, 1), kSame, kSame, kSame, to(S::CANCELLED, 0), to(S::EMERGENCY, 0), kSame,
        to(S::PAUSED, 0), kSame}},
      {S::RUNNING,
       {to(S::QUEUED, 2), kSame, kSame, to(S::COMPLETED, 1), to(S::FAILED, 1), to(S::FAILED, 1),
        to(S::CANCELLED, 1), to(S::EMERGENCY, 1), kSame, to(S::PAUSED, 1), kSame}},
      {S::PAUSED,
       {kSame, kSame, kSame, kSame, kSame, kSame, to(S::CANCELLED, 1), to(S::EMERGENCY, 1), kSame, kSame,
        to(S::RUNNING, 1)}},
      {S::COMPLETED,
       {to(S::QUEUED, 2), to(S::QUEUED, 2), kSame, kSame, kSame, kSame, to(S::CANCELLED, 0),
        to(S::EMERGENCY, 0), kSame, kSame, kSame}},
      {S::FAILED,
       {to(S::QUEUED, 2), to(S::QUEUED, 2), kSame, kSame, kSame, kSame, to(S::CANCELLED, 0),
        to(S::EMERGENCY, 0), kSame, kSame, kSame}},
      {S::CANCELLED,
       {to(S::QUEUED, 2), to(S::QUEUED, 2), kSame, kSame, kSame, kSame, kSame, to(S::EMERGENCY, 0), kSame,
        kSame, kSame}},
      {S::EMERGENCY,
       {kRefused, kRefused, kSame, kSame, kSame, kSame, kSame, kSame, to(S::CLEAR_EMERGENCY, 0), kSame,
        kSame}},
      {S::CLEAR_EMERGENCY,
       {to(S::QUEUED, 2), to(S::QUEUED, 2), kSame, kSame, kSame, kSame, to(S::CANCELLED, 0),
        to(S::EMERGENCY, 0), kSame, kSame, kSame}},
  };

  for (const Row& row : rows) {
    for (int op = 0; op < kOpCount; ++op) {
      SCOPED_TRACE(std::string(name(row.from)) + " x " + kOpNames[op]);
      const Cell& cell = row.cells[op];
      // The timeout operation advances the clock by two seconds, so it is reset for each cell. The
      // manager is also new each time, which keeps one operation from influencing the next.
      robot::Time::setSimulatedTime(kStart);
      MissionManager manager;
      driveTo(manager, row.from);
      ASSERT_EQ(manager.state(), row.from);
      // Drops the lines written by driveTo. The listener is installed only after that setup for
      // the same reason, so that both record just the operation under test.
      log_.clear();
      std::vector<std::string> heard;
      manager.setTransitionListener([&heard](const MissionManager::Transition& t) {
        heard.push_back(transition(t.from, t.to, t.reason, t.mission));
      });

      switch (op) {
        case SUBMIT:
          EXPECT_EQ(manager.submit(batchOf(1)), cell.kind != Cell::REFUSED);
          break;
        case APPEND:
          EXPECT_EQ(manager.append(batchOf(1)), cell.kind != Cell::REFUSED);
          break;
        case NEXT:
          manager.nextMission();
          break;
        case DONE:
          manager.onNavigationDone(1);
          break;
        case FAILED:
          manager.onNavigationFailed(1);
          break;
        case TIMEOUT:
          // The limit is set after the dispatch and still applies to the running mission. With one
          // second allowed and two seconds passed, a mission in RUNNING has expired by the time
          // waitForWork looks at it; in the other states no deadline is armed.
          manager.setConfig(config(1.0));
          robot::Time::advanceSimulatedTime(robot::Duration(2.0));
          if (cell.kind == Cell::TO) {
            EXPECT_TRUE(waitForWorkReturns(manager));
          } else {
            waitForWorkBlocks(manager);  // blocks, or returns for queued work: either leaves the state
          }
          break;
        case CANCEL:
          manager.cancel();
          break;
        case EMERGENCY:
          manager.emergency();
          break;
        case CLEAR:
          manager.clearEmergency();
          break;
        case PAUSE:
          manager.pause();
          break;
        case RESUME:
          manager.resume();
          break;
      }

      std::vector<std::string> expected_warnings;
      if (cell.kind == Cell::TO) {
        EXPECT_EQ(manager.state(), cell.to);
        EXPECT_THAT(infos(), ElementsAre(transition(row.from, cell.to, kCauses[op], cell.id)));
        EXPECT_EQ(heard, infos()) << "the listener hears what the log line says";
        if (op == TIMEOUT) {
          expected_warnings.push_back("MissionManager: mission 1 exceeded 1.000 [s] — cancelling the leg");
        }
      } else {
        EXPECT_EQ(manager.state(), row.from);
        EXPECT_THAT(infos(), IsEmpty());
        EXPECT_THAT(heard, IsEmpty());
        if (cell.kind == Cell::REFUSED) {
          expected_warnings.push_back(std::string("MissionManager: rejecting ") + kOpNames[op] +
                                      " while in EMERGENCY");
        }
      }
      // Compared for every cell, so an unexpected warning fails even where the state and the
      // transition are right.
      EXPECT_EQ(warnings(), expected_warnings);
    }
  }
}

// --- ids --------------------------------------------------------------------------------------

TEST_F(MissionManagerTest, IdsCountUpAcrossBatchesAndRejectedOrEmptyEntriesConsumeNone) {
  // Follows one counter through accepted and refused batches. The manager writes the id into the
  // Mission objects that the caller shares with it, so the batch can be read after the call.
  const Batch first = batchOf(3);
  manager_.submit(first);
  EXPECT_EQ(first[0]->id, 1u);
  EXPECT_EQ(first[1]->id, 2u);
  EXPECT_EQ(first[2]->id, 3u);

  manager_.cancel();
  // The empty pointer in the middle is skipped without leaving a gap: after ids 1 to 3 the two
  // real missions get 4 and 5. The cancel before it does not reset the counter.
  const Batch gapped{std::make_shared<Mission>(), nullptr, std::make_shared<Mission>()};
  manager_.submit(gapped);
  EXPECT_EQ(gapped[0]->id, 4u);
  EXPECT_EQ(gapped[2]->id, 5u);

  manager_.emergency();
  const Batch refused = batchOf(2);
  manager_.submit(refused);
  manager_.append(refused);
  // An id of 0 shows that the mission was never accepted. Both refused calls leave the counter at
  // 5, and so does the append of a single empty pointer, so the next accepted mission gets 6.
  EXPECT_EQ(refused[0]->id, 0u);
  EXPECT_EQ(refused[1]->id, 0u);

  manager_.clearEmergency();
  manager_.append({nullptr});
  const Batch appended = batchOf(1);
  manager_.append(appended);
  EXPECT_EQ(appended[0]->id, 6u);

  const Batch replacing = batchOf(1);
  manager_.submit(replacing);
  EXPECT_EQ(replacing[0]->id, 7u);
  EXPECT_EQ(manager_.nextMission(), replacing[0]);
}

// --- side effects on the queue, the current mission and the pending cancellation ---------------

TEST_F(MissionManagerTest, SideEffectsOnQueueCurrentMissionAndPendingCancel) {
  // The steps run on a new manager, and the remaining fields are the values expected afterwards.
  // An id of 0 stands for no pending cancellation or no current mission.
  struct Case {
    const char* what;
    std::function<void(MissionManager&)> steps;
    MissionState state;
    std::uint64_t pending_cancel;
    std::uint64_t current;
    bool has_mission;
  };
  using S = MissionState;
  const Case cases[] = {
      {"submit while running cancels the running mission",
       [](MissionManager& m) {
         m.submit(batchOf(1));
         m.nextMission();
         m.submit(batchOf(1));
       },
       S::QUEUED, 1, 0, true},
      {"append while running keeps it and cancels nothing",
       [](MissionManager& m) {
         m.submit(batchOf(1));
         m.nextMission();
         m.append(batchOf(1));
       },
       S::RUNNING, 0, 1, true},
      {"a done report keeps the queue and cancels nothing",
       [](MissionManager& m) {
         m.submit(batchOf(2));
         m.nextMission();
         m.onNavigationDone(1);
       },
       S::QUEUED, 0, 0, true},
      {"a failed report empties the queue by default and cancels nothing",
       [](MissionManager& m) {
         m.submit(batchOf(2));
         m.nextMission();
         m.onNavigationFailed(1);
       },
       S::FAILED, 0, 0, false},
      {"a failed report keeps the queue when told to",
       [](MissionManager& m) {
         // The first argument is the timeout, where 0 switches it off; the second says whether a
         // failure clears the queue. Here mission 2 survives the failure of mission 1, so the
         // state becomes QUEUED rather than FAILED.
         m.setConfig(config(0.0, false));
         m.submit(batchOf(2));
         m.nextMission();
         m.onNavigationFailed(1);
       },
       S::QUEUED, 0, 0, true},
      {"cancel cancels the running mission and empties the queue",
       [](MissionManager& m) {
         m.submit(batchOf(2));
         m.nextMission();
         m.cancel();
       },
       S::CANCELLED, 1, 0, false},
      {"emergency cancels the running mission and empties the queue",
       [](MissionManager& m) {
         m.submit(batchOf(2));
         m.nextMission();
         m.emergency();
       },
       S::EMERGENCY, 1, 0, false},
      {"a submit while paused cancels the paused mission",
       [](MissionManager& m) {
         m.submit(batchOf(1));
         m.nextMission();
         m.pause();
         m.submit(batchOf(1));
       },
       S::PAUSED, 1, 0, true},
      {"pause, resume and clearEmergency keep a pending cancellation",
       [](MissionManager& m) {
         m.submit(batchOf(1));
         m.nextMission();
         // This submit leaves mission 1 as the pending cancellation. The calls below move through
         // PAUSED and back to QUEUED, and clearEmergency has no effect outside EMERGENCY, so 1
         // must still be there to take.
         m.submit(batchOf(1));
         m.pause();
         m.resume();
         m.clearEmergency();
       },
       S::QUEUED, 1, 0, true},
      {"the next dispatch keeps a pending cancellation",
       [](MissionManager& m) {
         m.submit(batchOf(1));
         m.nextMission();
         m.submit(batchOf(1));
         m.nextMission();
       },
       S::RUNNING, 1, 2, true},
      {"a newer cancellation overwrites one not yet taken",
       [](MissionManager& m) {
         // Only one pending id is held. Replacing mission 1 stores 1; mission 2 is then dispatched
         // and cancelled, which stores 2 over it, so an executor that takes the cancellation now
         // sees 2 and not 1.
         m.submit(batchOf(1));
         m.nextMission();
         m.submit(batchOf(1));
         m.nextMission();
         m.cancel();
       },
       S::CANCELLED, 2, 0, false},
      {"a batch of empty pointers still cancels and empties, leaving the state",
       [](MissionManager& m) {
         m.submit(batchOf(2));
         m.nextMission();
         m.submit({nullptr});
       },
       S::RUNNING, 1, 0, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MissionManager manager;
    c.steps(manager);
    EXPECT_EQ(manager.state(), c.state);
    EXPECT_EQ(manager.currentMissionId(), c.current);
    EXPECT_EQ(manager.hasMission(), c.has_mission);
    EXPECT_EQ(manager.takePendingCancel(), c.pending_cancel);
    // Taking the cancellation also clears it, so a second call must return 0. Otherwise the
    // executor would cancel the same mission twice.
    EXPECT_EQ(manager.takePendingCancel(), 0u);
  }
}

TEST_F(MissionManagerTest, ReportsOfAReplacedMissionAreDropped) {
  // Uses up ids 1 to 4, so the mission that runs is number 5. Replacing it by mission 6 makes any
  // later report for 5 out of date.
  manager_.submit(batchOf(4));
  manager_.submit(batchOf(1));
  ASSERT_EQ(manager_.nextMission()->id, 5u);
  manager_.submit(batchOf(1));
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  EXPECT_EQ(manager_.takePendingCancel(), 5u);
  EXPECT_EQ(manager_.takePendingCancel(), 0u);

  log_.clear();
  EXPECT_FALSE(manager_.onNavigationDone(5));  // before 6 runs: silently ignored
  EXPECT_THAT(log_.texts(), IsEmpty());

  ASSERT_EQ(manager_.nextMission()->id, 6u);
  log_.clear();
  // Now that another mission is running, a late report is answered with a warning that names both
  // ids. It must not end mission 6, so the id is compared before the state is touched.
  EXPECT_FALSE(manager_.onNavigationDone(5));
  EXPECT_FALSE(manager_.onNavigationFailed(5));
  EXPECT_THAT(warnings(),
              ElementsAre("MissionManager: dropping NAV_DONE of mission 5 (currently running 6)",
                          "MissionManager: dropping NAV_FAILED of mission 5 (currently running 6)"));
  EXPECT_THAT(infos(), IsEmpty());
  EXPECT_EQ(manager_.state(), MissionState::RUNNING);
  EXPECT_EQ(manager_.currentMissionId(), 6u);
}

TEST_F(MissionManagerTest, SubmitWhileQueuedReplacesTheWaitingMissionsSilently) {
  manager_.submit(batchOf(2));
  log_.clear();
  const Batch replacing = batchOf(1);
  manager_.submit(replacing);
  EXPECT_THAT(log_.texts(), IsEmpty());
  EXPECT_EQ(manager_.nextMission(), replacing[0]);
  // The first batch took ids 1 and 2, so the replacement is 3. Had a mission of that batch stayed
  // in the queue, this report would lead to QUEUED instead of COMPLETED.
  EXPECT_TRUE(manager_.onNavigationDone(3));
  EXPECT_EQ(manager_.state(), MissionState::COMPLETED);  // nothing of the first batch is left
}

TEST_F(MissionManagerTest, SubmitWhilePausedResumesToQueued) {
  runFirstOf(1);
  manager_.pause();
  manager_.submit(batchOf(1));
  EXPECT_EQ(manager_.state(), MissionState::PAUSED);
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
  EXPECT_FALSE(manager_.nextMission());  // held while paused

  log_.clear();
  manager_.resume();
  // Resume derives the state from what is left. The submit has dropped mission 1 and queued
  // mission 2, so the result is QUEUED with mission 0. A mission that is still current gives
  // RUNNING, and with neither the manager returns to IDLE.
  EXPECT_THAT(infos(), ElementsAre("MissionManager: PAUSED -> QUEUED (resume, mission 0)"));
  EXPECT_EQ(manager_.nextMission()->id, 2u);
}

TEST_F(MissionManagerTest, AppendWhileRunningIsDispatchedAfterTheRunningMission) {
  runFirstOf(1);
  log_.clear();
  const Batch appended = batchOf(1);
  manager_.append(appended);
  EXPECT_THAT(log_.texts(), IsEmpty());
  // Only one mission runs at a time, so nothing is handed out until mission 1 has been reported.
  EXPECT_FALSE(manager_.nextMission());

  EXPECT_TRUE(manager_.onNavigationDone(1));
  EXPECT_THAT(infos(), ElementsAre("MissionManager: RUNNING -> QUEUED (nav_done, mission 1)"));
  EXPECT_EQ(manager_.nextMission(), appended[0]);
}

TEST_F(MissionManagerTest, AppendAfterCompletionQueuesAgain) {
  manager_.submit(batchOf(5));
  manager_.submit(batchOf(1));
  manager_.nextMission();
  manager_.onNavigationDone(6);
  ASSERT_EQ(manager_.state(), MissionState::COMPLETED);
  log_.clear();
  manager_.append(batchOf(1));
  EXPECT_THAT(infos(), ElementsAre("MissionManager: COMPLETED -> QUEUED (append, mission 7)"));
}

TEST_F(MissionManagerTest, BatchesOfOnlyEmptyPointersQueueNothing) {
  manager_.append({nullptr, nullptr});
  manager_.submit({nullptr});
  EXPECT_EQ(manager_.state(), MissionState::IDLE);
  EXPECT_FALSE(manager_.hasMission());
  EXPECT_THAT(log_.texts(), IsEmpty());

  // Queued with nothing left: the next dispatch attempt falls back to IDLE.
  manager_.submit(batchOf(1));
  manager_.submit({nullptr});
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  log_.clear();
  EXPECT_FALSE(manager_.nextMission());
  EXPECT_THAT(infos(), ElementsAre("MissionManager: QUEUED -> IDLE (queue is empty, mission 0)"));
}

TEST_F(MissionManagerTest, FailurePolicyDecidesWhatIsLeft) {
  for (const bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "clear_queue_on_failure" : "keep the queue");
    MissionManager manager;
    manager.setConfig(config(0.0, clear));
    manager.submit(batchOf(3));
    manager.nextMission();
    log_.clear();
    EXPECT_TRUE(manager.onNavigationFailed(1));
    if (clear) {
      EXPECT_THAT(infos(), ElementsAre("MissionManager: RUNNING -> FAILED (nav_failed, mission 1)"));
      EXPECT_FALSE(manager.hasMission());
      EXPECT_FALSE(manager.nextMission());
    } else {
      EXPECT_THAT(infos(), ElementsAre("MissionManager: RUNNING -> QUEUED (nav_failed, mission 1)"));
      const auto next = manager.nextMission();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->id, 2u);
    }
    // Under both policies a failure report leaves nothing to cancel, because the mission has
    // already ended. A timeout differs: there the expired id becomes the pending cancellation.
    EXPECT_EQ(manager.takePendingCancel(), 0u);
  }
}

TEST_F(MissionManagerTest, DoneReportWhilePausedIsLost) {
  runFirstOf(1);
  manager_.pause();
  // The report is refused, not stored. After the resume mission 1 is RUNNING again, and only a
  // further report can complete it.
  EXPECT_FALSE(manager_.onNavigationDone(1));
  EXPECT_EQ(manager_.state(), MissionState::PAUSED);
  log_.clear();
  manager_.resume();
  EXPECT_THAT(infos(), ElementsAre("MissionManager: PAUSED -> RUNNING (resume, mission 1)"));
  EXPECT_EQ(manager_.currentMissionId(), 1u);
  EXPECT_TRUE(manager_.onNavigationDone(1));
}

TEST_F(MissionManagerTest, PauseInIdleResumesToIdle) {
  manager_.pause();
  manager_.resume();
  EXPECT_THAT(infos(), ElementsAre("MissionManager: IDLE -> PAUSED (pause, mission 0)",
                                   "MissionManager: PAUSED -> IDLE (resume, mission 0)"));
}

// --- the mission timeout, on the simulated clock ---------------------------------------------

TEST_F(MissionManagerTest, MissionExpiresAtItsDeadline) {
  struct Case {
    double timeout;
    bool clear_queue_on_failure;
    std::size_t waiting_behind;
    const char* warning;
    MissionState state;
  };
  const Case cases[] = {
      {0.5, true, 0, "MissionManager: mission 3 exceeded 0.500 [s] — cancelling the leg",
       MissionState::FAILED},
      {3.0, true, 1, "MissionManager: mission 3 exceeded 3.000 [s] — cancelling the leg",
       MissionState::FAILED},
      {3.0, false, 1, "MissionManager: mission 3 exceeded 3.000 [s] — cancelling the leg",
       MissionState::QUEUED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    robot::Time::setSimulatedTime(kStart);
    MissionManager manager;
    manager.setConfig(config(c.timeout, c.clear_queue_on_failure));
    manager.submit(batchOf(2));
    // Replaces missions 1 and 2, so mission 3 runs, with mission 4 behind it when waiting_behind
    // is 1. The queued mission lets the two failure policies be told apart after the expiry.
    manager.submit(batchOf(1 + c.waiting_behind));
    ASSERT_EQ(manager.nextMission()->id, 3u);
    const robot::Time deadline = kStart + robot::Duration(c.timeout);

    // One millisecond before the deadline the wait must still block. The real time spent in the
    // probe does not move the simulated clock, so that millisecond cannot run out by itself.
    robot::Time::setSimulatedTime(deadline - robot::Duration(0.001));
    EXPECT_TRUE(waitForWorkBlocks(manager));
    EXPECT_EQ(manager.state(), MissionState::RUNNING);

    log_.clear();
    // The deadline itself counts as expired: with a timeout of 0.5 the mission survives at
    // 1000.499 and ends at 1000.5.
    robot::Time::setSimulatedTime(deadline);
    EXPECT_TRUE(waitForWorkReturns(manager));
    EXPECT_THAT(warnings(), ElementsAre(c.warning));
    EXPECT_THAT(infos(), ElementsAre(transition(MissionState::RUNNING, c.state, "mission_timeout", 3)));
    EXPECT_EQ(manager.takePendingCancel(), 3u);
    EXPECT_EQ(manager.currentMissionId(), 0u);
    EXPECT_EQ(manager.hasMission(), c.waiting_behind > 0 && !c.clear_queue_on_failure);
  }
}

TEST_F(MissionManagerTest, TimeSpentPausedCountsTowardsTheTimeout) {
  manager_.setConfig(config(10.0));
  runFirstOf(1);
  manager_.pause();
  // The mission started at 1000 with a limit of 10, so its deadline is 1010. The clock now reads
  // 1015, but nothing expires until the resume puts the mission back in RUNNING; the next wait
  // then ends it at once.
  robot::Time::advanceSimulatedTime(robot::Duration(15.0));
  EXPECT_TRUE(waitForWorkBlocks(manager_));  // not armed while paused
  EXPECT_EQ(manager_.state(), MissionState::PAUSED);

  log_.clear();
  manager_.resume();
  EXPECT_TRUE(waitForWorkReturns(manager_));
  EXPECT_THAT(infos(), ElementsAre("MissionManager: PAUSED -> RUNNING (resume, mission 1)",
                                   "MissionManager: RUNNING -> FAILED (mission_timeout, mission 1)"));
  EXPECT_THAT(warnings(), ElementsAre("MissionManager: mission 1 exceeded 10.000 [s] — cancelling the leg"));
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
}

TEST_F(MissionManagerTest, ShorterTimeoutExpiresAWaitingMissionAtOnce) {
  manager_.setConfig(config(100.0));
  runFirstOf(1);
  robot::Time::advanceSimulatedTime(robot::Duration(5.0));

  auto waiting = std::async(std::launch::async, [this] { return manager_.waitForWork(); });
  EXPECT_EQ(waiting.wait_for(kBlockProbe), std::future_status::timeout);
  // The deadline is recomputed from the dispatch time. Five seconds have passed, which is within
  // the limit of 100 but beyond the new limit of 2, so setConfig has to wake the waiting thread
  // for it to notice.
  manager_.setConfig(config(2.0));
  if (waiting.wait_for(kDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "setConfig did not re-evaluate the waiting executor";
    manager_.wakeUp();
  }
  EXPECT_TRUE(waiting.get());
  EXPECT_THAT(warnings(), ElementsAre("MissionManager: mission 1 exceeded 2.000 [s] — cancelling the leg"));
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
  EXPECT_EQ(manager_.state(), MissionState::FAILED);
}

TEST_F(MissionManagerTest, ZeroTimeoutNeverExpires) {
  // No configuration is set here, so the test also fixes that a manager has no timeout by default.
  runFirstOf(1);
  robot::Time::advanceSimulatedTime(robot::Duration(1e6));
  EXPECT_TRUE(waitForWorkBlocks(manager_));
  EXPECT_EQ(manager_.state(), MissionState::RUNNING);
  EXPECT_THAT(warnings(), IsEmpty());
}

// The one wait that no notification ends: it must wake by itself at the deadline.
TEST_F(MissionManagerTest, ArmedWaitWakesByItselfOnTheSystemClock) {
  // Undoes the simulated clock from SetUp. It has to happen before the dispatch, so that the start
  // time and the later readings come from the same clock.
  robot::Time::useSystemTime();
  manager_.setConfig(config(0.05));
  runFirstOf(1);
  EXPECT_TRUE(waitForWorkReturns(manager_));
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
  EXPECT_EQ(manager_.state(), MissionState::FAILED);
}

// --- freeing -------------------------------------------------------------------------------------

// What an operation drops, the waiting missions or the running one, is freed after the manager's lock is
// released: freeing a large order under it would hold back the executor's cancellation and every event.
TEST_F(MissionManagerTest, DroppedMissionsAreFreedAfterTheLockIsReleased) {
  // Where the mission that is dropped stands when the operation runs: alone in the queue, running, or
  // waiting behind mission 1, which runs.
  enum Place { QUEUED, RUNNING, BEHIND_RUNNING };
  struct Case {
    const char* what;
    Place place;
    std::function<void(MissionManager&)> drop;
  };
  const auto emergency = [](MissionManager& m) { m.emergency(); };
  const auto cancel = [](MissionManager& m) { m.cancel(); };
  const auto submit = [](MissionManager& m) { m.submit(batchOf(1)); };
  const auto done = [](MissionManager& m) { m.onNavigationDone(1); };
  const auto failed = [](MissionManager& m) { m.onNavigationFailed(1); };
  const auto expire = [](MissionManager& m) {
    // The second argument is left at its default, which clears the queue on failure. The case
    // where a timeout drops a waiting mission depends on that.
    m.setConfig(config(1.0));
    robot::Time::advanceSimulatedTime(robot::Duration(2.0));
    m.waitForWork();
  };
  const Case cases[] = {
      {"emergency drops the queue", QUEUED, emergency},
      {"emergency drops the running mission", RUNNING, emergency},
      {"cancel drops the queue", QUEUED, cancel},
      {"cancel drops the running mission", RUNNING, cancel},
      {"submit drops the queue", QUEUED, submit},
      {"submit drops the running mission", RUNNING, submit},
      {"nav_done drops the running mission", RUNNING, done},
      {"nav_failed drops the running mission", RUNNING, failed},
      {"nav_failed drops the queue", BEHIND_RUNNING, failed},
      {"a timeout drops the running mission", RUNNING, expire},
      {"a timeout drops the queue", BEHIND_RUNNING, expire},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MissionManager manager;
    // Keeps the probes beyond the deleter that creates them. If the manager did free a mission
    // under its lock, the probing call could finish only after the operation had released that
    // lock. The manager is declared first and so outlives them.
    std::vector<std::unique_ptr<tavrel_test::CallOnAnotherThread>> probes;
    int freed = 0;
    bool lock_was_free = false;
    // The custom deleter runs at the moment the last reference goes. It calls hasMission from
    // another thread: if the freeing thread still held the lock, that call could not finish within
    // the deadline and lock_was_free would stay false.
    std::shared_ptr<Mission> mission(new Mission, [&](Mission* dropped) {
      probes.push_back(
          std::make_unique<tavrel_test::CallOnAnotherThread>([&manager] { manager.hasMission(); }));
      lock_was_free = probes.back()->finishedWithin(kDeadline);
      ++freed;
      delete dropped;
    });
    Batch batch = c.place == BEHIND_RUNNING ? batchOf(1) : Batch{};
    batch.push_back(std::move(mission));
    manager.submit(batch);
    // Gives up the test's own reference, so that only the manager keeps the mission alive. The
    // pointer returned by nextMission is discarded below for the same reason; a copy held here
    // would delay the deleter beyond the operation.
    batch.clear();
    if (c.place != QUEUED) manager.nextMission();
    ASSERT_EQ(freed, 0);
    c.drop(manager);
    // The mission must be freed exactly once and before the operation returns, not left for a
    // later call or for the manager's destructor.
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(lock_was_free);
  }
}

// --- wakeUp -----------------------------------------------------------------------------------

TEST_F(MissionManagerTest, WakeUpWinsOnceOverPendingWork) {
  manager_.submit(batchOf(1));
  manager_.wakeUp();
  // The wake-up is looked at before the queue, so the first wait returns false although a mission
  // is ready. It is used up by that, and the second wait reports the mission, which was not lost.
  EXPECT_FALSE(manager_.waitForWork());
  EXPECT_TRUE(manager_.waitForWork());
}

TEST_F(MissionManagerTest, WakeUpBeforeAnyWaitAndWhileWaiting) {
  manager_.wakeUp();
  EXPECT_FALSE(manager_.waitForWork());
  // Blocking here shows that the earlier wake-up was consumed by the first wait and does not end a
  // second one.
  EXPECT_TRUE(waitForWorkBlocks(manager_));  // released by wakeUp while it waits
}

}  // namespace
