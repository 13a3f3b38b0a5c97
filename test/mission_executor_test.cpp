/*
 * Drives a MissionExecutor between a real MissionManager and a recording navigation client, and
 * compares the calls the client got, the log and the manager's final state. Tests either call
 * step() for one pass on the test's own thread or start() the worker and wait on the client's call
 * count. A count can be reached while the worker is still inside that pass, so tests mostly call
 * stop() before they compare calls, errors and state. Time is simulated and moves only when a test
 * moves it.
 */
#include "tavrel/mission_executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/time.h"
#include "support/log_capture.h"
#include "support/mission_builders.h"
#include "support/recording_navigation_client.h"

namespace {

using robot::LogLevel;
using tavrel::Mission;
using tavrel::MissionConfig;
using tavrel::MissionExecutor;
using tavrel::MissionManager;
using tavrel::MissionState;
using tavrel_test::RecordingNavigationClient;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Client = RecordingNavigationClient;

using tavrel_test::Batch;
using tavrel_test::batchOf;
using tavrel_test::config;

// Mission 1 was dispatched earlier and is now replaced: cancellation of 1 pending, mission 2 queued.
void pendingCancelAndQueuedMission(MissionManager& manager) {
  // Mission ids count up from 1 over the life of a manager, across batches. The first batch is
  // mission 1; nextMission makes it the running one without any executor, and the second batch
  // then replaces it with mission 2.
  manager.submit(batchOf(1));
  manager.nextMission();
  manager.submit(batchOf(1));
}

class MissionExecutorTest : public ::testing::Test {
 protected:
  // A fixed clock keeps mission deadlines from depending on how fast the test runs.
  void SetUp() override { robot::Time::useSimulatedTime(robot::Time(1000.0)); }
  void TearDown() override {
    // The worker must be gone before the clock changes back, or it could compare a deadline near
    // 1000 s with the wall clock.
    executor_.stop();
    robot::Time::useSystemTime();
  }

  std::vector<std::string> errors() const { return log_.texts(LogLevel::ERROR); }

  // Members are destroyed in reverse order: the executor goes first, while the manager it refers
  // to, the clients it may still point to and the log capture all exist.
  tavrel_test::LogCapture log_;
  MissionManager manager_;
  Client client_;
  Client other_client_;
  MissionExecutor executor_{manager_};
};

TEST_F(MissionExecutorTest, DispatchesQueuedMissionsOneAtATime) {
  executor_.setNavigationClient(&client_);
  executor_.start();
  const Batch batch = batchOf(2);
  manager_.submit(batch);
  // An assertion that ends the test, because the next line indexes the first recorded mission.
  ASSERT_TRUE(client_.waitForDispatches(1));
  EXPECT_EQ(client_.missions()[0], batch[0]);

  // Reporting mission 1 as done is what makes mission 2 due; until then the client has seen one
  // dispatch only.
  EXPECT_TRUE(manager_.onNavigationDone(1));
  ASSERT_TRUE(client_.waitForDispatches(2));
  executor_.stop();
  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(1), Client::dispatched(2)));
  EXPECT_EQ(manager_.state(), MissionState::RUNNING);
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(MissionExecutorTest, PendingCancellationGoesOutBeforeTheNextDispatchInOnePass) {
  pendingCancelAndQueuedMission(manager_);
  executor_.setNavigationClient(&client_);
  executor_.step();
  // ElementsAre compares order too: the robot must be told to drop mission 1 before it is given
  // mission 2.
  EXPECT_THAT(client_.calls(), ElementsAre(Client::cancelled(1), Client::dispatched(2)));

  // The same through the worker: a replacing batch while mission 2 runs.
  executor_.start();
  manager_.submit(batchOf(1));
  // Two calls came from step() above; replacing mission 2 adds its cancellation and the dispatch
  // of mission 3, which makes four.
  ASSERT_TRUE(client_.waitForCalls(4));
  executor_.stop();
  EXPECT_THAT(client_.calls(), ElementsAre(Client::cancelled(1), Client::dispatched(2), Client::cancelled(2),
                                           Client::dispatched(3)));
}

TEST_F(MissionExecutorTest, PendingCancellationWithAnEmptyQueueOnlyCancels) {
  executor_.setNavigationClient(&client_);
  executor_.start();
  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForDispatches(1));
  manager_.cancel();
  // Waits for calls, not dispatches: the second call is the cancellation, and no further dispatch
  // comes because the queue is empty.
  ASSERT_TRUE(client_.waitForCalls(2));
  executor_.stop();
  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(1), Client::cancelled(1)));
  EXPECT_EQ(manager_.state(), MissionState::CANCELLED);
}

TEST_F(MissionExecutorTest, RefusedDispatchIsReportedAsNavigationFailure) {
  // Uses up ids 1 to 6, so the next batch is mission 7. None of the six was dispatched, so
  // replacing them leaves nothing to cancel and the client sees a single call.
  manager_.submit(batchOf(6));
  manager_.submit(batchOf(1));
  client_.setAccept(false);
  executor_.setNavigationClient(&client_);
  // Drops the lines logged by the two submits, so the exact comparison of INFO lines covers the
  // pass alone.
  log_.clear();
  executor_.step();

  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(7)));
  EXPECT_THAT(errors(), ElementsAre("MissionExecutor: navigation rejected mission 7"));
  // The mission is RUNNING before the client is asked; the refusal then takes the same way out as
  // a navigation failure, from RUNNING to FAILED.
  EXPECT_THAT(log_.texts(LogLevel::INFO),
              ElementsAre("MissionManager: QUEUED -> RUNNING (dequeue, mission 7)",
                          "MissionManager: RUNNING -> FAILED (nav_failed, mission 7)"));
  EXPECT_EQ(manager_.state(), MissionState::FAILED);
}

TEST_F(MissionExecutorTest, RefusedMissionsAreNeverRetriedAndTheQueuePolicyApplies) {
  // With this configuration the failure of mission 1 does not discard the rest of the batch, so
  // mission 2 is still offered to the client.
  manager_.setConfig(config(0.0, false));
  client_.setAccept(false);
  executor_.setNavigationClient(&client_);
  executor_.start();
  manager_.submit(batchOf(2));
  ASSERT_TRUE(client_.waitForDispatches(2));
  executor_.stop();  // finishes the pass of mission 2

  // One dispatch per id shows that a refused mission is not offered a second time.
  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(1), Client::dispatched(2)));
  EXPECT_THAT(errors(), ElementsAre("MissionExecutor: navigation rejected mission 1",
                                    "MissionExecutor: navigation rejected mission 2"));
  EXPECT_EQ(manager_.state(), MissionState::FAILED);
}

TEST_F(MissionExecutorTest, PassWithoutClientLeavesTheWorkUntouched) {
  pendingCancelAndQueuedMission(manager_);
  log_.clear();
  executor_.step();
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  EXPECT_TRUE(manager_.hasMission());
  EXPECT_THAT(log_.texts(), IsEmpty());
  // Still 1: the pass without a client did not take the cancellation out of the manager, where it
  // would have been lost.
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
}

TEST_F(MissionExecutorTest, WorkerWaitsForAClientThenServesCancellationAndQueue) {
  pendingCancelAndQueuedMission(manager_);
  log_.clear();
  executor_.start();
  // Without a client the worker takes nothing from the manager.
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  // Mission 1 was replaced and mission 2 is not dequeued yet, so no mission is current and the id
  // is 0.
  EXPECT_EQ(manager_.currentMissionId(), 0u);

  executor_.setNavigationClient(&client_);
  ASSERT_TRUE(client_.waitForCalls(2));
  executor_.stop();
  EXPECT_THAT(client_.calls(), ElementsAre(Client::cancelled(1), Client::dispatched(2)));
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(MissionExecutorTest, StopReturnsWhileTheWorkerWaitsForAClient) {
  executor_.start();
  manager_.submit(batchOf(1));
  executor_.stop();  // a lost wake-up hangs here
  // Stopping must not dequeue the mission on the way out; it stays for a later start.
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  EXPECT_TRUE(manager_.hasMission());
}

TEST_F(MissionExecutorTest, ReplacedClientServesTheNextPassWhileThePassInProgressFinishesWithTheOld) {
  // Holds the worker inside a client call, so the client can be replaced at a known point in the
  // middle of a pass.
  std::promise<void> release;
  // A shared_future can be copied, which lets the hook capture it by value.
  std::shared_future<void> gate = release.get_future().share();
  client_.setHook([gate](const Client::Call& call) {
    // The wait has a limit, so a test that fails before the release does not hang the worker for
    // good.
    if (call.kind == Client::CallKind::CANCEL) gate.wait_for(Client::kDefaultWait);
  });
  executor_.setNavigationClient(&client_);
  executor_.start();
  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForDispatches(1));

  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForCalls(2));  // the worker now holds in cancelActive(1)
  executor_.setNavigationClient(&other_client_);
  release.set_value();
  ASSERT_TRUE(client_.waitForCalls(3));
  // Mission 2 still goes to the old client although the new one was set before its dispatch: a
  // pass keeps the client it began with.
  EXPECT_THAT(client_.calls(),
              ElementsAre(Client::dispatched(1), Client::cancelled(1), Client::dispatched(2)));

  manager_.submit(batchOf(1));
  ASSERT_TRUE(other_client_.waitForCalls(2));
  executor_.stop();
  // The next pass uses the new client for both calls, so it is asked to cancel mission 2, which
  // the old client had been given.
  EXPECT_THAT(other_client_.calls(), ElementsAre(Client::cancelled(2), Client::dispatched(3)));
  EXPECT_EQ(client_.calls().size(), 3u);
}

TEST_F(MissionExecutorTest, StartsOnceStopsAndStartsAgain) {
  executor_.setNavigationClient(&client_);
  executor_.start();
  // The second start must change nothing, just as the second stop below.
  executor_.start();
  manager_.submit(batchOf(2));
  ASSERT_TRUE(client_.waitForDispatches(1));
  executor_.stop();
  executor_.stop();

  // Stopped: the mission that becomes due waits.
  EXPECT_TRUE(manager_.onNavigationDone(1));
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(1)));

  // No new submit follows: the restarted worker has to find the mission that became due while it
  // was stopped.
  executor_.start();
  ASSERT_TRUE(client_.waitForDispatches(2));
  executor_.stop();
  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(1), Client::dispatched(2)));
}

TEST_F(MissionExecutorTest, StopOfANeverStartedExecutorReturnsAtOnce) {
  {
    // A second executor on the same manager, destroyed before the fixture's own executor starts.
    MissionExecutor idle(manager_);
    idle.stop();
    idle.stop();
  }
  // The wake-up it left in the manager costs a later worker one empty turn, nothing more.
  executor_.setNavigationClient(&client_);
  executor_.start();
  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForDispatches(1));
}

TEST_F(MissionExecutorTest, ThrowingClientCountsAsRefusedOrIsLogged) {
  // One pass per case, with mission 1 to cancel and mission 2 to dispatch. A throwing dispatch
  // counts as a refusal and leaves mission 2 FAILED; a throwing cancelActive is only logged, and
  // mission 2 is still dispatched and RUNNING. The log line carries the text of a standard
  // exception, or "unknown exception" for anything else.
  struct Case {
    const char* what;
    Client::Throw dispatch_throws;
    Client::Throw cancel_throws;
    const char* error;
    MissionState state;
  };
  const Case cases[] = {
      {"dispatch throws a standard exception", Client::Throw::STD_EXCEPTION, Client::Throw::NOTHING,
       "MissionExecutor: dispatch of mission 2 threw — dispatch refused by exception", MissionState::FAILED},
      {"dispatch throws something else", Client::Throw::OTHER, Client::Throw::NOTHING,
       "MissionExecutor: dispatch of mission 2 threw — unknown exception", MissionState::FAILED},
      {"cancelActive throws a standard exception", Client::Throw::NOTHING, Client::Throw::STD_EXCEPTION,
       "MissionExecutor: cancelActive of mission 1 threw — cancel failed by exception",
       MissionState::RUNNING},
      {"cancelActive throws something else", Client::Throw::NOTHING, Client::Throw::OTHER,
       "MissionExecutor: cancelActive of mission 1 threw — unknown exception", MissionState::RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manager per case starts its ids at 1 again, which the expected messages rely on. The
    // executor is declared last, so it is destroyed before the manager and the client.
    MissionManager manager;
    Client client;
    MissionExecutor executor(manager);
    pendingCancelAndQueuedMission(manager);
    client.setDispatchThrows(c.dispatch_throws);
    client.setCancelThrows(c.cancel_throws);
    executor.setNavigationClient(&client);
    log_.clear();
    executor.step();
    EXPECT_THAT(client.calls(), ElementsAre(Client::cancelled(1), Client::dispatched(2)));
    EXPECT_THAT(errors(), ElementsAre(c.error));
    EXPECT_EQ(manager.state(), c.state);
  }
}

TEST_F(MissionExecutorTest, WorkerSurvivesAThrowingClient) {
  client_.setDispatchThrows(Client::Throw::OTHER);
  executor_.setNavigationClient(&client_);
  executor_.start();
  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForDispatches(1));

  client_.setDispatchThrows(Client::Throw::NOTHING);
  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForDispatches(2));
  executor_.stop();
  // Compares dispatches only. The second submit can arrive before the failure of mission 1 has
  // been recorded, and would then add a cancellation to the calls.
  EXPECT_THAT(client_.dispatchedIds(), ElementsAre(1u, 2u));
  EXPECT_EQ(manager_.state(), MissionState::RUNNING);
  EXPECT_EQ(manager_.currentMissionId(), 2u);
}

// The client may call back into the executor and the manager from inside dispatch: no lock is held.
TEST_F(MissionExecutorTest, ClientMayCallBackFromInsideDispatch) {
  client_.setHook([this](const Client::Call& call) {
    if (call.kind != Client::CallKind::DISPATCH) return;
    executor_.setNavigationClient(&client_);
    // Reports the mission as done while its dispatch has not yet returned, so the executor must
    // cope with a mission that is already over when the client accepts it.
    manager_.onNavigationDone(call.mission_id);
  });
  executor_.setNavigationClient(&client_);
  executor_.start();
  manager_.submit(batchOf(3));
  ASSERT_TRUE(client_.waitForDispatches(3));
  executor_.stop();
  EXPECT_THAT(client_.dispatchedIds(), ElementsAre(1u, 2u, 3u));
  EXPECT_EQ(manager_.state(), MissionState::COMPLETED);
}

// The worker waits for the deadline inside the manager; an operation that notifies makes it look at the
// advanced clock at once, so the expired mission's cancellation reaches the client.
TEST_F(MissionExecutorTest, OverdueMissionIsCancelledThroughTheClient) {
  // The two actions run just before and just after the clock jump; the second is the operation
  // that wakes the worker.
  struct Case {
    const char* what;
    std::function<void(MissionManager&)> before_advance;
    std::function<void(MissionManager&)> after_advance;
  };
  const Case cases[] = {
      {"setConfig re-evaluates the wait", [](MissionManager&) {},
       [](MissionManager& manager) { manager.setConfig(config(10.0)); }},
      {"resume after a pause past the deadline", [](MissionManager& manager) { manager.pause(); },
       [](MissionManager& manager) { manager.resume(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before left the clock at 1011, so it is set back to give each case the same start.
    robot::Time::setSimulatedTime(robot::Time(1000.0));
    MissionManager manager;
    Client client;
    MissionExecutor executor(manager);
    manager.setConfig(config(10.0));
    executor.setNavigationClient(&client);
    executor.start();
    manager.submit(batchOf(1));
    // The mission has to be running before the clock moves, since its limit counts from 1000: the
    // deadline is 1010, and the jump of 11 s takes the clock to 1011, one second past it.
    ASSERT_TRUE(client.waitForDispatches(1));

    log_.clear();
    c.before_advance(manager);
    robot::Time::advanceSimulatedTime(robot::Duration(11.0));
    c.after_advance(manager);
    ASSERT_TRUE(client.waitForCalls(2));
    executor.stop();
    EXPECT_THAT(client.calls(), ElementsAre(Client::dispatched(1), Client::cancelled(1)));
    EXPECT_THAT(log_.texts(LogLevel::WARNING),
                ElementsAre("MissionManager: mission 1 exceeded 10.000 [s] — cancelling the leg"));
    // An overdue mission ends as FAILED, not CANCELLED, although the client receives an ordinary
    // cancellation.
    EXPECT_EQ(manager.state(), MissionState::FAILED);
  }
}

}  // namespace
