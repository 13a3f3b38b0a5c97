/*
 * Runs the executor that carries work from the mission manager to a navigation client: it takes a
 * pending cancellation, then the next mission, and turns a refused or throwing dispatch into a
 * navigation failure. Tests drive it by calling a single pass on the test thread or by starting
 * its worker thread, which sleeps until there is work and a client. The recording client keeps the
 * order of calls and lets a test wait for a number of them. Worker tests generally wait for the
 * expected calls and then stop the executor before comparing, so the record can no longer grow.
 * Time is simulated, so deadlines pass only when a test moves the clock.
 */
#include "tavrel/mission_executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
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
#include "support/thread_probes.h"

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
  manager.submit(batchOf(1));
  // Takes mission 1 out of the queue without any executor or client, so the manager regards it as
  // running while no client has recorded a dispatch. That is why callers expect cancelled(1) as
  // the very first call.
  manager.nextMission();
  manager.submit(batchOf(1));
}

// Member order matters. executor_ is built from manager_ and comes last, so it is destroyed first,
// while the manager and both clients still exist.
class MissionExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { robot::Time::useSimulatedTime(robot::Time(1000.0)); }
  void TearDown() override {
    // Stops the worker before the clock is switched back, so it never sees the jump from simulated
    // to system time. It also ends the worker for tests that finish, or bail out of an ASSERT,
    // without stopping it.
    executor_.stop();
    robot::Time::useSystemTime();
  }

  std::vector<std::string> errors() const { return log_.texts(LogLevel::ERROR); }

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
  // Must be an ASSERT: the next line indexes the first recorded mission, which would be out of
  // range if nothing had been dispatched.
  ASSERT_TRUE(client_.waitForDispatches(1));
  EXPECT_EQ(client_.missions()[0], batch[0]);

  // Mission 2 stays queued until mission 1 is reported done; this report is what makes it due.
  // Nobody reports mission 2, hence the final state RUNNING.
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
  EXPECT_THAT(client_.calls(), ElementsAre(Client::cancelled(1), Client::dispatched(2)));

  // The same through the worker: a replacing batch while mission 2 runs.
  executor_.start();
  manager_.submit(batchOf(1));
  // Counts from the client's creation: two calls from the manual pass above, then cancelled(2) and
  // dispatched(3).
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
  ASSERT_TRUE(client_.waitForCalls(2));
  executor_.stop();
  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(1), Client::cancelled(1)));
  EXPECT_EQ(manager_.state(), MissionState::CANCELLED);
}

TEST_F(MissionExecutorTest, RefusedDispatchIsReportedAsNavigationFailure) {
  // Uses up ids 1 to 6. The next submit replaces them while they are still queued, so its mission
  // gets id 7 and, as none of the six was ever dispatched, no cancellation is sent.
  manager_.submit(batchOf(6));
  manager_.submit(batchOf(1));
  client_.setAccept(false);
  executor_.setNavigationClient(&client_);
  log_.clear();
  executor_.step();

  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(7)));
  EXPECT_THAT(errors(), ElementsAre("MissionExecutor: navigation rejected mission 7"));
  EXPECT_THAT(log_.texts(LogLevel::INFO),
              ElementsAre("MissionManager: QUEUED -> RUNNING (dequeue, mission 7)",
                          "MissionManager: RUNNING -> FAILED (nav_failed, mission 7)"));
  EXPECT_EQ(manager_.state(), MissionState::FAILED);
}

TEST_F(MissionExecutorTest, RefusedMissionsAreNeverRetriedAndTheQueuePolicyApplies) {
  // No timeout, and the queue survives a failure. Mission 1 is refused and fails, mission 2 is
  // still tried once, and its refusal leaves the manager in FAILED with two dispatches in total.
  manager_.setConfig(config(0.0, false));
  client_.setAccept(false);
  executor_.setNavigationClient(&client_);
  executor_.start();
  manager_.submit(batchOf(2));
  ASSERT_TRUE(client_.waitForDispatches(2));
  executor_.stop();  // finishes the pass of mission 2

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
  // The cancellation is still there to be taken, so the pass looked for a client before removing
  // anything from the manager. Taking it first would lose it, as there is nobody to send it to.
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
}

TEST_F(MissionExecutorTest, WorkerWaitsForAClientThenServesCancellationAndQueue) {
  pendingCancelAndQueuedMission(manager_);
  log_.clear();
  executor_.start();
  // Without a client the worker takes nothing from the manager.
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  EXPECT_EQ(manager_.currentMissionId(), 0u);

  executor_.setNavigationClient(&client_);
  ASSERT_TRUE(client_.waitForCalls(2));
  executor_.stop();
  EXPECT_THAT(client_.calls(), ElementsAre(Client::cancelled(1), Client::dispatched(2)));
  EXPECT_THAT(errors(), IsEmpty());
}

// A host thread may run a pass while the worker sleeps for want of a client: the pass finds no client
// and returns instead of waiting with the worker.
TEST_F(MissionExecutorTest, PassOnAHostThreadReturnsWhileTheWorkerWaitsForAClient) {
  pendingCancelAndQueuedMission(manager_);
  executor_.start();
  // The future of std::async blocks in its destructor until the task ends. A pass stuck waiting
  // would therefore hang the test, which is why the failure path below sets a client before
  // waiting.
  auto pass = std::async(std::launch::async, [this] { executor_.step(); });
  const bool returned = pass.wait_for(Client::kDefaultWait) == std::future_status::ready;
  if (!returned) executor_.setNavigationClient(&client_);  // releases the blocked pass
  pass.wait();
  EXPECT_TRUE(returned);
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
}

TEST_F(MissionExecutorTest, StopReleasesAWorkerAlreadyWaitingForAClient) {
  // Written by the hook on the worker thread and read by the test thread, so it has to be atomic.
  // It holds 0 until the client gets its first call.
  std::atomic<pid_t> worker{0};
  client_.setHook([&worker](const Client::Call&) { worker = tavrel_test::currentThreadId(); });
  executor_.setNavigationClient(&client_);
  executor_.start();
  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForDispatches(1));
  executor_.setNavigationClient(nullptr);
  manager_.submit(batchOf(1));  // work: cancel 1, dispatch 2, but no client to take it
  // Proves that the worker is already asleep, so stop has to wake a sleeper. Without this check
  // stop could come first, and the worker would simply see the request before going to sleep.
  ASSERT_TRUE(tavrel_test::waitUntilBlockedInFutex(worker, Client::kDefaultWait));

  auto stopped = std::async(std::launch::async, [this] { executor_.stop(); });
  const bool returned = stopped.wait_for(Client::kDefaultWait) == std::future_status::ready;
  // Only frees a stuck worker so the test can end. A second client is used so that the check below
  // can tell whether the waiting work was served to anyone.
  if (!returned) executor_.setNavigationClient(&other_client_);
  stopped.wait();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(other_client_.calls().empty());
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
}

TEST_F(MissionExecutorTest, StartThatCannotCreateItsThreadLeavesTheExecutorStartable) {
  executor_.setNavigationClient(&client_);
  std::thread([] {}).join();  // the sanitizers' own helper threads exist before creation fails
  {
    // Thread creation fails only inside this block. The start after it must succeed, which shows
    // that the failed attempt did not leave the executor believing it is running.
    const tavrel_test::ThreadCreationFails no_threads;
    executor_.start();
  }
  EXPECT_THAT(
      errors(),
      ElementsAre("MissionExecutor: could not start the worker thread — Resource temporarily unavailable"));

  executor_.start();
  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForDispatches(1));
  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(1)));
}

// Here the test does not wait for the worker to fall asleep, so stop may arrive before, during or
// after the moment it begins to wait. The submitted mission must remain in the manager in each
// case.
TEST_F(MissionExecutorTest, StopReturnsWhileTheWorkerWaitsForAClient) {
  executor_.start();
  manager_.submit(batchOf(1));
  executor_.stop();  // a lost wake-up hangs here
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  EXPECT_TRUE(manager_.hasMission());
}

TEST_F(MissionExecutorTest, ReplacedClientServesTheNextPassWhileThePassInProgressFinishesWithTheOld) {
  std::promise<void> release;
  // The hook captures the gate by copy, which a shared_future allows and a plain future does not.
  std::shared_future<void> gate = release.get_future().share();
  client_.setHook([gate](const Client::Call& call) {
    // Holds only cancellations, so the dispatch of mission 1 passes freely. The wait is bounded,
    // so a test that bails out before opening the gate does not block the worker for good.
    if (call.kind == Client::CallKind::CANCEL) gate.wait_for(Client::kDefaultWait);
  });
  executor_.setNavigationClient(&client_);
  executor_.start();
  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForDispatches(1));

  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForCalls(2));  // the worker now holds in cancelActive(1)
  // The pass has sent cancelled(1) but not yet dispatched mission 2. That dispatch must still go
  // to client_, as a pass keeps the client it began with.
  executor_.setNavigationClient(&other_client_);
  release.set_value();
  ASSERT_TRUE(client_.waitForCalls(3));
  EXPECT_THAT(client_.calls(),
              ElementsAre(Client::dispatched(1), Client::cancelled(1), Client::dispatched(2)));

  // Starts a new pass, which uses the new client for everything: cancelled(2) goes to
  // other_client_ although client_ had dispatched mission 2.
  manager_.submit(batchOf(1));
  ASSERT_TRUE(other_client_.waitForCalls(2));
  executor_.stop();
  EXPECT_THAT(other_client_.calls(), ElementsAre(Client::cancelled(2), Client::dispatched(3)));
  EXPECT_EQ(client_.calls().size(), 3u);
}

TEST_F(MissionExecutorTest, StartsOnceStopsAndStartsAgain) {
  executor_.setNavigationClient(&client_);
  executor_.start();
  // A second start must change nothing. The exact call lists below would show a mission dispatched
  // twice.
  executor_.start();
  manager_.submit(batchOf(2));
  ASSERT_TRUE(client_.waitForDispatches(1));
  executor_.stop();
  executor_.stop();

  // Stopped: the mission that becomes due waits.
  EXPECT_TRUE(manager_.onNavigationDone(1));
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(1)));

  // No manager operation follows this start, so the new worker has to find mission 2, queued while
  // no worker was running.
  executor_.start();
  ASSERT_TRUE(client_.waitForDispatches(2));
  executor_.stop();
  EXPECT_THAT(client_.calls(), ElementsAre(Client::dispatched(1), Client::dispatched(2)));
}

TEST_F(MissionExecutorTest, StopOfANeverStartedExecutorReturnsAtOnce) {
  {
    // Shares manager_ with executor_, so whatever its stop leaves in the manager is met by the
    // worker started below.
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
  // One client fault per row. A throw from dispatch counts as a refusal and fails mission 2; a
  // throw from cancelActive is only logged, and the same pass goes on to dispatch mission 2, which
  // stays RUNNING.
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
    // Fresh objects for each row restart the ids at 1, which the expected messages and calls rely
    // on.
    MissionManager manager;
    Client client;
    MissionExecutor executor(manager);
    pendingCancelAndQueuedMission(manager);
    client.setDispatchThrows(c.dispatch_throws);
    client.setCancelThrows(c.cancel_throws);
    executor.setNavigationClient(&client);
    log_.clear();
    executor.step();
    // The same two calls are expected in every row, because the client records a call even when it
    // then throws.
    EXPECT_THAT(client.calls(), ElementsAre(Client::cancelled(1), Client::dispatched(2)));
    EXPECT_THAT(errors(), ElementsAre(c.error));
    EXPECT_EQ(manager.state(), c.state);
  }
}

TEST_F(MissionExecutorTest, WorkerSurvivesAThrowingClient) {
  // An exception leaving a thread's function ends the whole process through std::terminate, so the
  // worker has to catch even types not derived from std::exception.
  client_.setDispatchThrows(Client::Throw::OTHER);
  executor_.setNavigationClient(&client_);
  executor_.start();
  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForDispatches(1));

  client_.setDispatchThrows(Client::Throw::NOTHING);
  manager_.submit(batchOf(1));
  ASSERT_TRUE(client_.waitForDispatches(2));
  executor_.stop();
  EXPECT_THAT(client_.dispatchedIds(), ElementsAre(1u, 2u));
  EXPECT_EQ(manager_.state(), MissionState::RUNNING);
  EXPECT_EQ(manager_.currentMissionId(), 2u);
}

// The client may call back into the executor and the manager from inside dispatch: no lock is held.
TEST_F(MissionExecutorTest, ClientMayCallBackFromInsideDispatch) {
  // Reports each mission done before its own dispatch has returned. The worker thus runs through
  // missions 1, 2 and 3 without help from the test, and the late return of dispatch must not undo
  // the completion.
  client_.setHook([this](const Client::Call& call) {
    if (call.kind != Client::CallKind::DISPATCH) return;
    executor_.setNavigationClient(&client_);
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
  // The two steps run on either side of the clock change: the first prepares the manager, the
  // second is the operation that notifies the worker.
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
    // The previous row left the clock at 1011, so each row sets it back.
    robot::Time::setSimulatedTime(robot::Time(1000.0));
    MissionManager manager;
    Client client;
    MissionExecutor executor(manager);
    manager.setConfig(config(10.0));
    executor.setNavigationClient(&client);
    executor.start();
    manager.submit(batchOf(1));
    ASSERT_TRUE(client.waitForDispatches(1));

    log_.clear();
    c.before_advance(manager);
    // Mission 1 was dispatched at 1000 with a limit of 10, so at 1011 it is overdue by one second.
    // The resume row shows that a pause does not extend the limit.
    robot::Time::advanceSimulatedTime(robot::Duration(11.0));
    c.after_advance(manager);
    ASSERT_TRUE(client.waitForCalls(2));
    executor.stop();
    EXPECT_THAT(client.calls(), ElementsAre(Client::dispatched(1), Client::cancelled(1)));
    EXPECT_THAT(log_.texts(LogLevel::WARNING),
                ElementsAre("MissionManager: mission 1 exceeded 10.000 [s] — cancelling the leg"));
    EXPECT_EQ(manager.state(), MissionState::FAILED);
  }
}

// Every operation that makes work for a worker asleep in waitForWork wakes it at once. Each case first
// runs mission 1 through the client (the hook learns the worker's thread), brings the manager to the
// case's state, makes sure the worker sleeps, and then gives it work.
TEST_F(MissionExecutorTest, EveryOperationThatMakesWorkWakesABlockedWorker) {
  // setup runs while the worker may still react; operation is the single step under test and must
  // cause exactly the listed calls.
  struct Case {
    const char* what;
    MissionConfig config;
    std::function<void(MissionManager&, Client&)> setup;
    std::function<void(MissionManager&)> operation;
    std::vector<Client::Call> calls;  // after the setup's
  };
  const auto none = [](MissionManager&, Client&) {};
  const Case cases[] = {
      {"submit replaces the running mission",
       config(0.0),
       none,
       [](MissionManager& m) { m.submit(batchOf(1)); },
       {Client::cancelled(1), Client::dispatched(2)}},
      {"append after completion",
       config(0.0),
       [](MissionManager& m, Client&) { m.onNavigationDone(1); },
       [](MissionManager& m) { m.append(batchOf(1)); },
       {Client::dispatched(2)}},
      {"failed report that keeps the queue",
       config(0.0, false),
       [](MissionManager& m, Client&) { m.append(batchOf(1)); },
       [](MissionManager& m) { m.onNavigationFailed(1); },
       {Client::dispatched(2)}},
      {"emergency cancels the running mission",
       config(0.0),
       none,
       [](MissionManager& m) { m.emergency(); },
       {Client::cancelled(1)}},
      {"submit while paused cancels without waiting for resume",
       config(0.0),
       [](MissionManager& m, Client&) { m.pause(); },
       [](MissionManager& m) { m.submit(batchOf(1)); },
       {Client::cancelled(1)}},
      {"resume with a queued mission",
       config(0.0),
       [](MissionManager& m, Client& client) {
         // While paused, the replacement sends the cancellation of mission 1 but holds mission 2
         // back. Waiting for that second call puts it into the baseline, so resume is left with
         // dispatched(2) alone.
         m.pause();
         m.submit(batchOf(1));
         ASSERT_TRUE(client.waitForCalls(2));  // the cancellation of 1 went out while paused
       },
       [](MissionManager& m) { m.resume(); },
       {Client::dispatched(2)}},
      {"setConfig re-evaluates an overdue deadline",
       config(30.0),
       [](MissionManager&, Client&) { robot::Time::advanceSimulatedTime(robot::Duration(31.0)); },
       [](MissionManager& m) { m.setConfig(config(30.0)); },
       {Client::cancelled(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    robot::Time::setSimulatedTime(robot::Time(1000.0));
    MissionManager manager;
    Client client;
    // Declared before the executor, like the manager and the client, so it outlives the worker
    // whose hook writes to it.
    std::atomic<pid_t> worker{0};
    client.setHook([&worker](const Client::Call&) { worker = tavrel_test::currentThreadId(); });
    MissionExecutor executor(manager);
    manager.setConfig(c.config);
    executor.setNavigationClient(&client);
    executor.start();
    manager.submit(batchOf(1));
    ASSERT_TRUE(client.waitForDispatches(1));
    // Asleep in waitForWork (the only futex wait the worker has while a client is set), before the setup
    // and again after it.
    ASSERT_TRUE(tavrel_test::waitUntilBlockedInFutex(worker, Client::kDefaultWait));
    c.setup(manager, client);
    // Number of calls made before the operation. For the resume row it is 2, dispatched(1) and
    // cancelled(1), so the test then waits for a third.
    const std::size_t before = client.calls().size();
    ASSERT_TRUE(tavrel_test::waitUntilBlockedInFutex(worker, Client::kDefaultWait));
    // Checked after the worker is seen asleep again: a call made late because of the setup would
    // otherwise be counted as the operation's.
    ASSERT_EQ(client.calls().size(), before);

    c.operation(manager);
    // EXPECT lets the test go on after a missing wake-up, so the comparison below still shows
    // which calls did arrive.
    EXPECT_TRUE(client.waitForCalls(before + c.calls.size()));
    executor.stop();
    const std::vector<Client::Call> calls = client.calls();
    EXPECT_EQ(std::vector<Client::Call>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              c.calls);
  }
}

}  // namespace
