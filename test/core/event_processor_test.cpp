/*
 * Runs an EventProcessor against a real MissionManager and PluginRegistry with scripted adapters,
 * and judges it by the manager's state and the exact log lines. The test thread posts events; a
 * worker takes them from the bus, has an adapter validate and convert each request, and passes the
 * batch to the manager. Two devices make this repeatable: a gate holds the worker inside an
 * adapter call while events pile up, and drain waits for the log line of a marker request queued
 * last. The processor is started before events are posted, because start discards what is already
 * queued.
 */
#include "tavrel/event_processor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_source_adapter.h"
#include "support/log_capture.h"
#include "support/thread_probes.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"

namespace tavrel {
namespace {

using tavrel_test::actionOnlyMission;
using tavrel_test::FakeSourceAdapter;
using tavrel_test::goalMission;
using tavrel_test::LogCapture;

constexpr auto kDeadline = std::chrono::seconds(20);
constexpr const char* kFakeSchema = "test.fake";
constexpr const char* kGateSchema = "test.gate";
// Unlike lines about the gate schema, those naming this one are not filtered out by
// withoutTestLines, so tests that use it list its rejection among the expected lines.
constexpr const char* kHoldSchema = "test.hold";

MissionRequest requestFor(const std::string& schema) {
  MissionRequest request;
  request.schema = schema;
  return request;
}

// Holds the worker inside an adapter call until the test opens it, so that the test can queue events
// behind a known point.
class Gate {
 public:
  // Announces the arrival first, which releases waitUntilEntered, then blocks with no time limit
  // until open. Neither flag is ever lowered, so a gate holds once: after open, later callers pass
  // straight through.
  void passThrough() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    // One condition variable serves both directions, so all waiters are woken and each checks its
    // own flag.
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // Returns false if nobody arrives within the deadline, and true at once if somebody has already
  // been here.
  bool waitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [this] { return entered_; });
  }
  // May come before anyone arrives: the flag is remembered, and the fixture's destructor relies on
  // that for gates a test did not use.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

// Refuses every request after holding the worker at a gate, and keeps no copy of the request, so that
// the event on the bus is the last owner of the request's payload.
class HoldingAdapter : public MissionSourceAdapter {
 public:
  explicit HoldingAdapter(Gate& gate) : gate_(gate) {}
  bool configure(const std::string&, robot::NodeHandle&) override { return true; }
  std::string schema() const override { return kHoldSchema; }
  bool validate(const MissionRequest&, std::string& reason) const override {
    gate_.passThrough();
    reason = "held";
    return false;
  }
  // Required by the interface; validate refuses every request, so no batch is expected from here.
  ConversionResult convert(const MissionRequest&) override { return {}; }

 private:
  // Being a reference, it lets the const validate call the non-const passThrough.
  Gate& gate_;
};

// Connects one processor to three adapters: a fake one that each test scripts, one that stops the
// worker at gate_, and the holding one. Tests post events, call drain, then look at the manager
// and the filtered log.
class EventProcessorTest : public ::testing::Test {
 protected:
  EventProcessorTest() : processor_(manager_, registry_) {
    registry_.registerAdapter(adapter_);
    // Runs on the worker, inside validate. Together with the refusal set below, a gate request
    // stops the worker but leaves no mission behind, just a log line that the filter removes.
    gate_adapter_->setValidateHook([this] { gate_.passThrough(); });
    gate_adapter_->setValidateResult(false, "held at the gate");
    registry_.registerAdapter(gate_adapter_);
    registry_.registerAdapter(std::make_shared<HoldingAdapter>(validating_));
  }
  // A worker left waiting at a gate by a failed assertion must not block the processor's stop.
  ~EventProcessorTest() override {
    // A destructor's body runs before the members are destroyed, so the gates are open by the time
    // processor_ has to join its worker.
    gate_.open();
    validating_.open();
    freeing_.open();
  }

  // A request for the holding adapter whose payload, when the worker frees it, holds the worker at
  // `freeing_`.
  MissionRequest heldRequest() {
    MissionRequest request = requestFor(kHoldSchema);
    // The deleter captures this reference and so refers to the fixture's gate itself; it stays
    // valid after the function has returned.
    Gate& freeing = freeing_;
    // The deleter runs on whichever thread drops the last reference. Tests pass the returned
    // request straight on and keep no copy, which leaves that to the worker.
    request.order.reset(new robot_protocol_msgs::Order, [&freeing](robot_protocol_msgs::Order* order) {
      freeing.passThrough();
      delete order;
    });
    return request;
  }

  // Queues a request that no adapter serves and waits for the worker's line about it; everything
  // queued before has then been processed.
  void drain() {
    // A new number for each call keeps a wait from being satisfied by the line of an earlier
    // barrier, and the closing quote in the expected text keeps barrier-1 from matching
    // barrier-10. Call it only while the worker is free to run; with a gate closed the line cannot
    // appear and the wait runs into the deadline.
    const std::string schema = "barrier-" + std::to_string(++barriers_);
    processor_.submitRequest(requestFor(schema));
    ASSERT_TRUE(waitForLine("EventProcessor: no source declares schema '" + schema + "'"));
  }

  bool waitForLine(const std::string& text) const { return log_.waitFor(text, kDeadline); }

  // Queues a request for the gate adapter and waits until the worker is held inside it.
  void holdWorker() {
    // Once this returns, whatever the test posts stays queued until gate_.open(). It can hold the
    // worker once per test, because the gate does not close again.
    processor_.submitRequest(requestFor(kGateSchema));
    ASSERT_TRUE(gate_.waitUntilEntered());
  }

  // The log (or its lines at one level) without the lines of the test's own barriers and gate.
  std::vector<std::string> lines() const { return withoutTestLines(log_.texts()); }
  std::vector<std::string> lines(robot::LogLevel level) const { return withoutTestLines(log_.texts(level)); }

  // Drops lines by the quoted schema they mention, so a test compares the rest with its complete
  // expected log, and an unexpected extra line fails it.
  static std::vector<std::string> withoutTestLines(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) {
      if (text.find("'barrier-") != std::string::npos) continue;
      // Both quotes are part of the search text, so a longer schema that merely contains this name
      // would be kept.
      if (text.find(std::string("'") + kGateSchema + "'") != std::string::npos) continue;
      out.push_back(text);
    }
    return out;
  }

  // Declared first, so it is in place before the other members are built and outlives them.
  LogCapture log_;
  MissionManager manager_;
  PluginRegistry registry_;
  std::shared_ptr<FakeSourceAdapter> adapter_ = std::make_shared<FakeSourceAdapter>(kFakeSchema);
  std::shared_ptr<FakeSourceAdapter> gate_adapter_ = std::make_shared<FakeSourceAdapter>(kGateSchema);
  Gate gate_;
  Gate validating_;  // the holding adapter's validate
  Gate freeing_;     // the payload of heldRequest() being freed
  // Declared after the manager, the registry, the adapters and the gates: it is built from the
  // first two, and it is destroyed, joining its worker, while all of them still exist.
  EventProcessor processor_;
  int barriers_ = 0;
};

using Lines = std::vector<std::string>;

TEST_F(EventProcessorTest, EventsQueuedBeforeStartAreNeverProcessed) {
  adapter_->setBatch({goalMission()});
  // None of these events may leave a trace: a surviving emergency would show as state EMERGENCY, a
  // surviving request as a call of validate.
  processor_.pauseEvent();
  processor_.emergencyEvent();
  processor_.submitRequest(requestFor(kFakeSchema));
  processor_.navFailedEvent(1);
  processor_.cancelEvent();

  processor_.start();
  drain();
  EXPECT_EQ(manager_.state(), MissionState::IDLE);
  EXPECT_EQ(adapter_->validateCalls(), 0);
  EXPECT_EQ(lines(), Lines{});
}

TEST_F(EventProcessorTest, SecondStartKeepsTheWorkerAndTheQueue) {
  processor_.start();
  holdWorker();
  // Still waiting in the queue when start is called again, as the worker is held. If the second
  // start emptied the bus, the pause would be lost and the state would end as IDLE.
  processor_.pauseEvent();
  processor_.start();
  gate_.open();
  drain();
  EXPECT_EQ(manager_.state(), MissionState::PAUSED);
  EXPECT_EQ(lines(), Lines{"MissionManager: IDLE -> PAUSED (pause, mission 0)"});
}

TEST_F(EventProcessorTest, StartAfterStopDiscardsWhatWasQueuedMeanwhile) {
  adapter_->setBatch({goalMission()});
  processor_.start();
  drain();
  processor_.stop();
  processor_.stop();  // a second stop is harmless

  // Posting to a stopped processor is allowed; the events are held and then thrown away by the
  // next start.
  processor_.submitRequest(requestFor(kFakeSchema));
  processor_.emergencyEvent();
  processor_.start();
  drain();
  EXPECT_EQ(manager_.state(), MissionState::IDLE);
  EXPECT_EQ(adapter_->validateCalls(), 0);

  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  EXPECT_EQ(manager_.state(), MissionState::QUEUED) << "the restarted worker processes new events";
}

TEST_F(EventProcessorTest, EmergencyOvertakesTwoQueuedRequests) {
  adapter_->setBatch({goalMission()});
  processor_.start();
  holdWorker();
  // The queue behind the gate becomes request, request, emergency. The emergency is applied first,
  // then both requests are converted and refused. Its own queue entry, reached last, adds no
  // second transition to the log.
  processor_.submitRequest(requestFor(kFakeSchema));
  processor_.submitRequest(requestFor(kFakeSchema));
  processor_.emergencyEvent();
  gate_.open();
  drain();

  EXPECT_EQ(manager_.state(), MissionState::EMERGENCY);
  EXPECT_FALSE(manager_.hasMission());
  EXPECT_EQ(adapter_->convertCalls(), 2) << "both requests were converted, then refused by the manager";
  EXPECT_EQ(lines(), (Lines{"MissionManager: IDLE -> EMERGENCY (emergency, mission 0)",
                            "MissionManager: rejecting submit while in EMERGENCY",
                            "MissionManager: rejecting submit while in EMERGENCY"}));
}

TEST_F(EventProcessorTest, EmergencyStopsTheRunningMission) {
  adapter_->setBatch({goalMission(), goalMission()});
  processor_.start();
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  // Takes mission 1 as the executor would, so the emergency meets one running mission and one
  // still queued. Both must go, but just the running one needs a cancel.
  ASSERT_TRUE(manager_.nextMission());
  processor_.emergencyEvent();
  drain();

  EXPECT_EQ(manager_.state(), MissionState::EMERGENCY);
  EXPECT_FALSE(manager_.hasMission());
  // MissionExecutor::step fetches the id the same way and passes it to cancelActive, which is how
  // the emergency gets to the navigation client.
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
}

TEST_F(EventProcessorTest, EmergencyThenClearEmergencyEndsCleared) {
  processor_.start();
  // The worker is not held, so it may wake between the two calls or after both; the outcome has to
  // be the same.
  processor_.emergencyEvent();
  processor_.clearEmergencyEvent();
  drain();
  EXPECT_EQ(manager_.state(), MissionState::CLEAR_EMERGENCY);
  EXPECT_EQ(lines(), (Lines{"MissionManager: IDLE -> EMERGENCY (emergency, mission 0)",
                            "MissionManager: EMERGENCY -> CLEAR_EMERGENCY (clear_emergency, mission 0)"}));
}

TEST_F(EventProcessorTest, EmergencyThenClearEmergencyEndsClearedWhateverWasQueuedBefore) {
  adapter_->setBatch({goalMission()});
  processor_.start();
  holdWorker();
  // Queued behind the gate are request, pause, emergency and clear. The emergency jumps ahead, the
  // request is refused, the pause logs nothing, and the clear takes effect because no emergency
  // was posted after it.
  processor_.submitRequest(requestFor(kFakeSchema));
  processor_.pauseEvent();
  processor_.emergencyEvent();
  processor_.clearEmergencyEvent();
  gate_.open();
  drain();

  EXPECT_EQ(manager_.state(), MissionState::CLEAR_EMERGENCY);
  EXPECT_EQ(lines(), (Lines{"MissionManager: IDLE -> EMERGENCY (emergency, mission 0)",
                            "MissionManager: rejecting submit while in EMERGENCY",
                            "MissionManager: EMERGENCY -> CLEAR_EMERGENCY (clear_emergency, mission 0)"}));
}

TEST_F(EventProcessorTest, EmergencyPostedLastWinsOverAnOlderQueuedClear) {
  processor_.start();
  processor_.emergencyEvent();
  drain();
  ASSERT_EQ(manager_.state(), MissionState::EMERGENCY);
  // Forgets the first emergency's transition, so the expected list below covers the second round
  // alone.
  log_.clear();

  holdWorker();
  // Posted before the second emergency, which overtakes it. Applied afterwards, this older clear
  // would undo a newer stop, so it is dropped. The second emergency logs no transition because the
  // manager is already in EMERGENCY.
  processor_.clearEmergencyEvent();
  processor_.emergencyEvent();
  gate_.open();
  drain();

  EXPECT_EQ(manager_.state(), MissionState::EMERGENCY);
  EXPECT_EQ(lines(), (Lines{"EventProcessor: dropping CLEAR_EMERGENCY — an emergency was posted after it"}));
}

// The host clears the emergency, sends work and raises the emergency again: the emergency goes first,
// and the clear queued before it must not lift it for the work in between.
TEST_F(EventProcessorTest, WorkQueuedBetweenAClearAndALaterEmergencyNeverReachesTheQueue) {
  adapter_->setBatch({goalMission()});
  processor_.start();
  processor_.emergencyEvent();
  drain();
  log_.clear();

  holdWorker();
  // Without the drop this clear would run after the overtaking emergency and lift it, and the
  // request behind it would then be queued as a mission.
  processor_.clearEmergencyEvent();
  processor_.submitRequest(requestFor(kFakeSchema));
  processor_.emergencyEvent();
  gate_.open();
  drain();

  EXPECT_EQ(manager_.state(), MissionState::EMERGENCY);
  EXPECT_FALSE(manager_.hasMission());
  EXPECT_EQ(lines(), (Lines{"EventProcessor: dropping CLEAR_EMERGENCY — an emergency was posted after it",
                            "MissionManager: rejecting submit while in EMERGENCY"}));

  processor_.clearEmergencyEvent();  // a clear posted after the emergency still lifts it
  drain();
  EXPECT_EQ(manager_.state(), MissionState::CLEAR_EMERGENCY);
}

// A conversion takes seconds for a large order; an emergency raised meanwhile must reach the manager
// before the converted batch, or the robot would start a leg after the emergency stop.
TEST_F(EventProcessorTest, EmergencyRaisedDuringConvertGoesBeforeTheBatch) {
  adapter_->setBatch({goalMission()});
  processor_.start();
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  // Puts mission 1 in the running state, so that an emergency arriving late would let the new
  // batch replace it first and log a different transition.
  ASSERT_TRUE(manager_.nextMission());
  log_.clear();

  // The hook runs on the worker in the middle of convert, so the emergency is certain to be posted
  // after validation and before the batch is handed over; no gate is needed.
  adapter_->setConvertHook([this] { processor_.emergencyEvent(); });
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  EXPECT_EQ(lines(), (Lines{"MissionManager: RUNNING -> EMERGENCY (emergency, mission 1)",
                            "MissionManager: rejecting submit while in EMERGENCY"}));
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
  EXPECT_FALSE(manager_.hasMission());
}

// The first check of the loop: an emergency raised while an event is processed reaches the manager
// before the worker goes back to the bus, where freeing that event (a large order) takes time.
TEST_F(EventProcessorTest, EmergencyRaisedDuringAnEventGoesOutBeforeTheWorkerReturnsToTheBus) {
  processor_.start();
  processor_.submitRequest(heldRequest());
  ASSERT_TRUE(validating_.waitUntilEntered());
  // Posted while the worker is inside validate, so it is already waiting when the worker finishes
  // the request.
  processor_.emergencyEvent();
  validating_.open();
  ASSERT_TRUE(freeing_.waitUntilEntered());
  // The worker is still stuck freeing the payload, which happens inside the next pop. The state
  // can therefore have changed only before it went back to the bus.
  EXPECT_EQ(manager_.state(), MissionState::EMERGENCY);
  freeing_.open();
  drain();
  EXPECT_EQ(lines(), (Lines{"EventProcessor: rejecting request schema 'test.hold' — held",
                            "MissionManager: IDLE -> EMERGENCY (emergency, mission 0)"}));
}

// The second check: an emergency raised while the worker is already inside pop overtakes the event that
// pop returns. Meanwhile the host's entry point does not wait for the worker freeing the previous event.
TEST_F(EventProcessorTest, EmergencyRaisedDuringPopOvertakesThePoppedEvent) {
  processor_.start();
  processor_.submitRequest(heldRequest());
  ASSERT_TRUE(validating_.waitUntilEntered());
  // Gives the pop that follows an event to return, so there is something for the emergency to
  // overtake.
  processor_.pauseEvent();
  validating_.open();
  ASSERT_TRUE(freeing_.waitUntilEntered());  // past the first check, freeing the held event

  // Posted from another thread so that an entry point blocked on the bus shows as a timeout
  // instead of hanging the test.
  auto raised = std::async(std::launch::async, [this] { processor_.emergencyEvent(); });
  EXPECT_EQ(raised.wait_for(kDeadline), std::future_status::ready)
      << "the entry point waited for the worker to free an event";
  // Opened before get(): if the entry point were waiting for the worker, calling get() first would
  // block for good.
  freeing_.open();
  raised.get();
  drain();
  EXPECT_EQ(lines(), (Lines{"EventProcessor: rejecting request schema 'test.hold' — held",
                            "MissionManager: IDLE -> EMERGENCY (emergency, mission 0)"}));
  EXPECT_EQ(manager_.state(), MissionState::EMERGENCY) << "the pause came too late to change anything";
}

// The emergency posted while stopped is dropped with the queue, and so must be its count: else every
// later clear would look overtaken by it.
TEST_F(EventProcessorTest, StartForgetsTheEmergenciesPostedWhileStopped) {
  processor_.start();
  processor_.stop();
  // If this one were still counted, the clear below would look older than the latest emergency, be
  // dropped, and leave the state in EMERGENCY.
  processor_.emergencyEvent();
  processor_.start();
  processor_.emergencyEvent();
  processor_.clearEmergencyEvent();
  drain();
  EXPECT_EQ(manager_.state(), MissionState::CLEAR_EMERGENCY);
  EXPECT_EQ(lines(), (Lines{"MissionManager: IDLE -> EMERGENCY (emergency, mission 0)",
                            "MissionManager: EMERGENCY -> CLEAR_EMERGENCY (clear_emergency, mission 0)"}));
}

TEST_F(EventProcessorTest, StartThatCannotCreateItsThreadLeavesTheProcessorStartable) {
  std::thread([] {}).join();  // the sanitizers' own helper threads exist before creation fails
  {
    // Confined to this block, so that the start further down can create its thread again.
    const tavrel_test::ThreadCreationFails no_threads;
    processor_.start();
  }
  EXPECT_EQ(lines(robot::LogLevel::ERROR),
            Lines{"EventProcessor: could not start the worker thread — Resource temporarily unavailable"});

  adapter_->setBatch({goalMission()});
  // Works only if the failed start did not leave the processor marked as running; otherwise this
  // call would be ignored as a second start.
  processor_.start();
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
}

// A batch for the fake adapter to return, with the complete log it must cause and whether it ends
// up in the manager.
struct ScreeningCase {
  const char* name;
  std::vector<std::shared_ptr<Mission>> batch;
  Lines expected;
  bool reaches_manager;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ScreeningCase& c, std::ostream* out) { *out << c.name; }

// Has nothing for the robot to do: the goal is switched off and no action is added.
std::shared_ptr<Mission> neitherGoalNorAction() {
  auto mission = std::make_shared<Mission>();
  mission->has_goal = false;
  return mission;
}

// Shared by the table below and LogLevelsOfTheProcessorsLines, so the wording is kept in one
// place.
const std::string kNullMissionLine =
    "EventProcessor: adapter for schema 'test.fake' returned a null mission — dropping the whole batch";
const std::string kNeitherLine =
    "EventProcessor: adapter for schema 'test.fake' produced a mission with neither goal nor action "
    "— dropping the whole batch";

class BatchScreeningTest : public EventProcessorTest, public ::testing::WithParamInterface<ScreeningCase> {};

// One bad mission condemns its neighbours: goal, null, goal must log one line and leave the
// manager IDLE, although two of the three could have run.
TEST_P(BatchScreeningTest, BatchIsAllOrNothing) {
  const ScreeningCase& c = GetParam();
  adapter_->setBatch(c.batch);
  processor_.start();
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();

  EXPECT_EQ(lines(), c.expected);
  EXPECT_EQ(manager_.hasMission(), c.reaches_manager);
  EXPECT_EQ(manager_.state(), c.reaches_manager ? MissionState::QUEUED : MissionState::IDLE);
}

// Ids count from 1 and the submit line names the last mission of the batch, so two goals log
// mission 2. With two faults in one batch, the first in batch order is the one reported. The
// lambda turns each case name into part of the test name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Batches, BatchScreeningTest,
    ::testing::Values(
        ScreeningCase{
            "NullPointerInTheMiddle", {goalMission(), nullptr, goalMission()}, {kNullMissionLine}, false},
        ScreeningCase{"NullPointerAlone", {nullptr}, {kNullMissionLine}, false},
        ScreeningCase{"NeitherGoalNorActionLast",
                      {goalMission(), actionOnlyMission(), neitherGoalNorAction()},
                      {kNeitherLine},
                      false},
        ScreeningCase{"FirstFaultOnlyIsReported", {neitherGoalNorAction(), nullptr}, {kNeitherLine}, false},
        ScreeningCase{"ActionWithoutGoalPasses",
                      {actionOnlyMission()},
                      {"MissionManager: IDLE -> QUEUED (submit, mission 1)"},
                      true},
        ScreeningCase{"GoalWithoutActionPasses",
                      {goalMission(), goalMission()},
                      {"MissionManager: IDLE -> QUEUED (submit, mission 2)"},
                      true},
        ScreeningCase{"EmptyBatchLeavesTheQueue",
                      {},
                      {"EventProcessor: request schema 'test.fake' produced no mission — the queue is left "
                       "untouched"},
                      false}),
    [](const ::testing::TestParamInfo<ScreeningCase>& info) { return std::string(info.param.name); });

TEST_F(EventProcessorTest, LogLevelsOfTheProcessorsLines) {
  processor_.start();
  // Three requests take three ways out: a null mission is logged as an error, while an empty batch
  // and a refusal are warnings.
  adapter_->setBatch({nullptr});
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  adapter_->setBatch({});
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  adapter_->setValidateResult(false, "nope");
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();

  EXPECT_EQ(lines(robot::LogLevel::ERROR), Lines{kNullMissionLine});
  EXPECT_EQ(
      lines(robot::LogLevel::WARNING),
      (Lines{"EventProcessor: request schema 'test.fake' produced no mission — the queue is left untouched",
             "EventProcessor: rejecting request schema 'test.fake' — nope"}));
  // Read without the filter, so the barriers' own lines are covered too.
  EXPECT_EQ(log_.texts(robot::LogLevel::INFO), Lines{});
}

TEST_F(EventProcessorTest, RefusedRequestIsNeitherConvertedNorQueued) {
  // A valid batch is ready, so going on after the refusal would show up as a converted and queued
  // mission.
  adapter_->setBatch({goalMission()});
  adapter_->setValidateResult(false, "the order has no nodes");
  processor_.start();
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();

  EXPECT_EQ(adapter_->validateCalls(), 1);
  EXPECT_EQ(adapter_->convertCalls(), 0);
  EXPECT_EQ(manager_.state(), MissionState::IDLE);
  EXPECT_EQ(lines(), Lines{"EventProcessor: rejecting request schema 'test.fake' — the order has no nodes"});
}

TEST_F(EventProcessorTest, RequestOfUnknownSchemaIsDropped) {
  processor_.start();
  // The same path that drain uses for its barriers, but with a name that the filter lets through,
  // so text and level can be checked.
  processor_.submitRequest(requestFor("nobody.serves.this"));
  drain();
  EXPECT_EQ(lines(), Lines{"EventProcessor: no source declares schema 'nobody.serves.this'"});
  EXPECT_EQ(lines(robot::LogLevel::ERROR),
            Lines{"EventProcessor: no source declares schema 'nobody.serves.this'"});
}

TEST_F(EventProcessorTest, AppendAndReplaceGoToTheirManagerOperations) {
  processor_.start();
  // Appending to an idle manager queues the batch just as a submit does; the word append in the
  // log line tells the two operations apart.
  adapter_->setBatch({goalMission()}, APPEND);
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  EXPECT_EQ(lines(), Lines{"MissionManager: IDLE -> QUEUED (append, mission 1)"});

  // Mission 1 runs; an appended batch keeps it, a replacing one cancels it.
  ASSERT_TRUE(manager_.nextMission());
  log_.clear();
  // Becomes missions 2 and 3 behind the running one. The state stays RUNNING, so there is no
  // transition to log.
  adapter_->setBatch({goalMission(), goalMission()}, APPEND);
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  EXPECT_EQ(manager_.state(), MissionState::RUNNING);
  EXPECT_EQ(manager_.currentMissionId(), 1u);
  EXPECT_EQ(manager_.takePendingCancel(), kInvalidMissionId);
  EXPECT_EQ(lines(), Lines{});

  // Numbered 4, since the waiting missions 2 and 3 have used up their ids although they never ran.
  // They are discarded, and mission 1 is left as a pending cancel.
  adapter_->setBatch({goalMission()}, REPLACE);
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  EXPECT_EQ(manager_.state(), MissionState::QUEUED);
  EXPECT_EQ(manager_.currentMissionId(), kInvalidMissionId);
  EXPECT_EQ(manager_.takePendingCancel(), 1u);
  EXPECT_EQ(lines(), Lines{"MissionManager: RUNNING -> QUEUED (submit, mission 4)"});
}

TEST_F(EventProcessorTest, ModeOutsideTheEnumerationIsTreatedAsReplace) {
  processor_.start();
  // The log line has to say submit, the operation for replacing batches, and not append.
  adapter_->setBatch({goalMission()}, static_cast<BatchMode>(7));
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  EXPECT_EQ(lines(), Lines{"MissionManager: IDLE -> QUEUED (submit, mission 1)"});
}

TEST_F(EventProcessorTest, EmptySchemaIsRefusedAtTheEntryPoint) {
  const std::string refused = "EventProcessor: request declares no schema";
  // Sent before start, so no worker exists that could have written the line.
  processor_.submitRequest(MissionRequest{});
  EXPECT_EQ(log_.texts(robot::LogLevel::ERROR), Lines{refused})
      << "logged by the caller, before any worker runs";

  processor_.start();
  holdWorker();
  processor_.submitRequest(MissionRequest{});
  EXPECT_EQ(log_.texts(robot::LogLevel::ERROR), (Lines{refused, refused}))
      << "logged by the caller while the worker is held";
  gate_.open();
  drain();
  // Had the request been queued, the worker would have looked for an adapter of schema ''.
  EXPECT_EQ(lines(), (Lines{refused, refused}));
}

// Says which adapter call throws and what kind of exception. The two kinds differ in the log: a
// standard one adds its what() text, a non-standard one has none to offer.
struct ThrowCase {
  const char* name;
  bool in_validate;
  FakeSourceAdapter::Throw kind;
  std::string expected;
};

void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.name; }

class ThrowingAdapterTest : public EventProcessorTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ThrowingAdapterTest, RequestIsDroppedAndTheWorkerGoesOn) {
  const ThrowCase& c = GetParam();
  adapter_->setBatch({goalMission()});
  if (c.in_validate) {
    adapter_->setValidateThrow(c.kind, "bad payload");
  } else {
    adapter_->setConvertThrow(c.kind, "bad payload");
  }
  processor_.start();
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();

  // Comparing the whole log also rules out a refusal line or a manager transition following the
  // exception.
  EXPECT_EQ(lines(), Lines{c.expected});
  EXPECT_EQ(lines(robot::LogLevel::ERROR), Lines{c.expected});
  EXPECT_EQ(manager_.state(), MissionState::IDLE);
  EXPECT_FALSE(manager_.hasMission());
  // An exception from validate ends the request before convert is reached, hence 0 calls; one from
  // convert means it was entered once.
  EXPECT_EQ(adapter_->convertCalls(), c.in_validate ? 0 : 1);

  // The same worker handles the next request.
  adapter_->setValidateThrow(FakeSourceAdapter::Throw::NOTHING);
  adapter_->setConvertThrow(FakeSourceAdapter::Throw::NOTHING);
  processor_.submitRequest(requestFor(kFakeSchema));
  // PAUSED together with a mission shows that the worker has handled both the new request and the
  // event behind it.
  processor_.pauseEvent();
  drain();
  EXPECT_EQ(manager_.state(), MissionState::PAUSED);
  EXPECT_TRUE(manager_.hasMission());
}

INSTANTIATE_TEST_SUITE_P(
    Throws, ThrowingAdapterTest,
    ::testing::Values(
        ThrowCase{
            "ValidateStandard", true, FakeSourceAdapter::Throw::STANDARD,
            "EventProcessor: adapter for schema 'test.fake' threw from validate() — dropping the request: "
            "bad payload"},
        ThrowCase{
            "ValidateNonStandard", true, FakeSourceAdapter::Throw::NON_STANDARD,
            "EventProcessor: adapter for schema 'test.fake' threw a non-standard exception from validate() — "
            "dropping the request"},
        ThrowCase{
            "ConvertStandard", false, FakeSourceAdapter::Throw::STANDARD,
            "EventProcessor: adapter for schema 'test.fake' threw from convert() — dropping the request: "
            "bad payload"},
        ThrowCase{
            "ConvertNonStandard", false, FakeSourceAdapter::Throw::NON_STANDARD,
            "EventProcessor: adapter for schema 'test.fake' threw a non-standard exception from convert() — "
            "dropping the request"}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

// --- request outcomes ---

struct OutcomeCase {
  const char* name;
  // A function rather than a ready adapter, because the case table exists apart from the fixture,
  // whose adapter is made anew for each test.
  std::function<void(FakeSourceAdapter&)> setup;
  std::string schema;
  RequestOutcome::Kind kind;
  std::string reason;
  std::vector<std::uint64_t> ids;
  // Compared for accepted requests alone; in the other cases REPLACE is just a filler.
  BatchMode mode;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

// Every outcome a request can have, each told exactly once, from the worker, with no lock held.
class RequestOutcomeTest : public EventProcessorTest, public ::testing::WithParamInterface<OutcomeCase> {
 protected:
  // Builds a request whose callback records the outcome, the calling thread and the manager's
  // state. It runs on the worker, so the records are guarded by mutex_.
  MissionRequest observed(const std::string& schema) {
    MissionRequest request = requestFor(schema);
    request.on_outcome = [this](const RequestOutcome& outcome) {
      // A lock of the manager still held here would hang this call and fail the bounded wait below.
      const MissionState state = manager_.state();
      // Taken after the manager has been asked, so that the two locks are not nested.
      std::lock_guard<std::mutex> lock(mutex_);
      // The three vectors grow together, so one index describes the same callback in each of them.
      outcomes_.push_back(outcome);
      threads_.push_back(std::this_thread::get_id());
      states_.push_back(state);
      cv_.notify_all();
    };
    return request;
  }
  // Waits for at least count outcomes; a surplus has to be looked for separately, after a drain.
  bool waitForOutcomes(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return outcomes_.size() >= count; });
  }

  // These members are destroyed before the base class stops its worker. A test must therefore have
  // all its callbacks behind it when it ends, which is why tests wait for the outcomes and drain.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RequestOutcome> outcomes_;
  std::vector<std::thread::id> threads_;
  std::vector<MissionState> states_;
};

std::vector<std::uint64_t> idsOf(const RequestOutcome& outcome) {
  std::vector<std::uint64_t> ids;
  for (const auto& mission : outcome.missions) ids.push_back(mission->id);
  return ids;
}

TEST_P(RequestOutcomeTest, IsToldOnceFromTheWorker) {
  const OutcomeCase& c = GetParam();
  c.setup(*adapter_);
  processor_.start();
  processor_.submitRequest(observed(c.schema));
  ASSERT_TRUE(waitForOutcomes(1));
  // Gives a wrongly repeated callback time to arrive; without it the size check could pass too
  // early.
  drain();

  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(outcomes_.size(), 1u);
  // Holds for the request without a schema as well: its log line is written by the caller, but its
  // callback still comes from the worker.
  EXPECT_NE(threads_[0], std::this_thread::get_id());
  EXPECT_EQ(outcomes_[0].kind, c.kind);
  EXPECT_EQ(outcomes_[0].reason, c.reason);
  EXPECT_EQ(idsOf(outcomes_[0]), c.ids);
  // Only an adapter that made nothing of the request says there is no new work; no text is matched.
  EXPECT_EQ(outcomes_[0].no_mission, std::string(c.name) == "NoMission");
  if (c.kind == RequestOutcome::ACCEPTED) {
    EXPECT_EQ(outcomes_[0].mode, c.mode);
    EXPECT_EQ(states_[0], MissionState::QUEUED) << "told after the batch reached the manager";
  }
}

// The reasons carry the bare cause, without the prefix of the log line. REFUSED stands for the
// adapter's own no, DROPPED for the other failures. The case called NoMission must keep its name,
// because the test uses it to decide when no_mission has to be set.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RequestOutcomeTest,
    ::testing::Values(
        OutcomeCase{"AcceptedReplace",
                    [](FakeSourceAdapter& a) {
                      a.setBatch({goalMission(), goalMission()});
                    },
                    kFakeSchema,
                    RequestOutcome::ACCEPTED,
                    "",
                    {1, 2},
                    REPLACE},
        OutcomeCase{"AcceptedAppend",
                    [](FakeSourceAdapter& a) { a.setBatch({actionOnlyMission()}, APPEND); },
                    kFakeSchema,
                    RequestOutcome::ACCEPTED,
                    "",
                    {1},
                    APPEND},
        OutcomeCase{"RefusedWithTheAdaptersReason",
                    [](FakeSourceAdapter& a) { a.setValidateResult(false, "the order has no nodes"); },
                    kFakeSchema,
                    RequestOutcome::REFUSED,
                    "the order has no nodes",
                    {},
                    REPLACE},
        OutcomeCase{"UnknownSchema",
                    [](FakeSourceAdapter&) {},
                    "nobody.serves.this",
                    RequestOutcome::DROPPED,
                    "no source declares schema 'nobody.serves.this'",
                    {},
                    REPLACE},
        OutcomeCase{"NoSchema",
                    [](FakeSourceAdapter&) {},
                    "",
                    RequestOutcome::DROPPED,
                    "request declares no schema",
                    {},
                    REPLACE},
        OutcomeCase{
            "ValidateThrew",
            [](FakeSourceAdapter& a) { a.setValidateThrow(FakeSourceAdapter::Throw::STANDARD, "bad"); },
            kFakeSchema,
            RequestOutcome::DROPPED,
            "the adapter threw from validate(): bad",
            {},
            REPLACE},
        OutcomeCase{"ConvertThrewNonStandard",
                    [](FakeSourceAdapter& a) { a.setConvertThrow(FakeSourceAdapter::Throw::NON_STANDARD); },
                    kFakeSchema,
                    RequestOutcome::DROPPED,
                    "the adapter threw from convert()",
                    {},
                    REPLACE},
        OutcomeCase{"NullMission",
                    [](FakeSourceAdapter& a) {
                      // The goal in front is valid, yet the outcome lists no ids because the batch
                      // falls as a whole.
                      a.setBatch({goalMission(), nullptr});
                    },
                    kFakeSchema,
                    RequestOutcome::DROPPED,
                    "the adapter returned a null mission",
                    {},
                    REPLACE},
        OutcomeCase{"NeitherGoalNorAction",
                    [](FakeSourceAdapter& a) { a.setBatch({neitherGoalNorAction()}); },
                    kFakeSchema,
                    RequestOutcome::DROPPED,
                    "the adapter produced a mission with neither goal nor action",
                    {},
                    REPLACE},
        OutcomeCase{"NoMission",
                    [](FakeSourceAdapter& a) { a.setBatch({}); },
                    kFakeSchema,
                    RequestOutcome::DROPPED,
                    "produced no mission",
                    {},
                    REPLACE}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST_F(RequestOutcomeTest, BatchRejectedInEmergencyIsDropped) {
  adapter_->setBatch({goalMission()});
  processor_.start();
  processor_.emergencyEvent();
  // Passes validation and conversion and is turned away by the manager, so the outcome is DROPPED,
  // not REFUSED, and carries no missions.
  processor_.submitRequest(observed(kFakeSchema));
  ASSERT_TRUE(waitForOutcomes(1));
  drain();

  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].kind, RequestOutcome::DROPPED);
  EXPECT_EQ(outcomes_[0].reason, "rejected while in EMERGENCY");
  EXPECT_TRUE(outcomes_[0].missions.empty());
}

TEST_F(RequestOutcomeTest, LogLinesStayAsWithoutACallback) {
  adapter_->setValidateResult(false, "nope");
  processor_.start();
  // The line of a request without schema is the caller's, written before anything is queued.
  processor_.submitRequest(observed(""));
  processor_.submitRequest(observed(kFakeSchema));
  processor_.submitRequest(observed("nobody.serves.this"));
  // The request without a schema counts too: although refused at the entry point, it still gets
  // its outcome.
  ASSERT_TRUE(waitForOutcomes(3));
  drain();
  EXPECT_EQ(lines(), (Lines{"EventProcessor: request declares no schema",
                            "EventProcessor: rejecting request schema 'test.fake' — nope",
                            "EventProcessor: no source declares schema 'nobody.serves.this'"}));
}

TEST_F(RequestOutcomeTest, ThrowingCallbackLeavesTheWorkerRunning) {
  adapter_->setBatch({goalMission()});
  processor_.start();
  MissionRequest request = requestFor(kFakeSchema);
  // Thrown on the worker's thread, where an exception that nobody caught would end the whole
  // process.
  request.on_outcome = [](const RequestOutcome&) { throw std::runtime_error("callback exploded"); };
  processor_.submitRequest(request);
  // Queued behind the throwing callback: reaching PAUSED shows that the worker survived and went
  // on.
  processor_.pauseEvent();
  drain();
  EXPECT_EQ(manager_.state(), MissionState::PAUSED);
  EXPECT_EQ(lines(robot::LogLevel::ERROR),
            Lines{"EventProcessor: the outcome callback of a request threw — ignored"});
}

TEST_F(EventProcessorTest, CommandsAndOutcomesReachTheManager) {
  adapter_->setBatch({goalMission(), goalMission()});
  processor_.start();
  processor_.submitRequest(requestFor(kFakeSchema));
  drain();
  ASSERT_TRUE(manager_.nextMission());  // the test plays the executor
  processor_.pauseEvent();
  processor_.resumeEvent();
  processor_.navDoneEvent(1);
  // The manager must have seen the end of mission 1 before the test asks for the next one, so the
  // queue is worked off first.
  drain();
  ASSERT_TRUE(manager_.nextMission());
  processor_.navDoneEvent(1);  // stale: mission 2 runs
  processor_.navFailedEvent(2);
  drain();
  // By now mission 2 has failed and nothing runs, so the cancel is logged with mission 0.
  processor_.cancelEvent();
  drain();

  EXPECT_EQ(manager_.state(), MissionState::CANCELLED);
  EXPECT_EQ(lines(), (Lines{"MissionManager: IDLE -> QUEUED (submit, mission 2)",
                            "MissionManager: QUEUED -> RUNNING (dequeue, mission 1)",
                            "MissionManager: RUNNING -> PAUSED (pause, mission 1)",
                            "MissionManager: PAUSED -> RUNNING (resume, mission 1)",
                            "MissionManager: RUNNING -> QUEUED (nav_done, mission 1)",
                            "MissionManager: QUEUED -> RUNNING (dequeue, mission 2)",
                            "MissionManager: dropping NAV_DONE of mission 1 (currently running 2)",
                            "MissionManager: RUNNING -> FAILED (nav_failed, mission 2)",
                            "MissionManager: FAILED -> CANCELLED (cancel, mission 0)"}));
}

TEST_F(EventProcessorTest, OrderAndGoalEventsQueueACopyUnderTheirSchema) {
  auto order_adapter = std::make_shared<FakeSourceAdapter>(schema::kVda5050Order);
  auto pose_adapter = std::make_shared<FakeSourceAdapter>(schema::kPoseStamped);
  order_adapter->setBatch({goalMission()});
  // Set to append so that the goal's batch joins the order's; a replacing batch would log a second
  // submit.
  pose_adapter->setBatch({goalMission()}, APPEND);
  // Both adapters are registered before start, while no worker is looking anything up in the
  // registry.
  ASSERT_TRUE(registry_.registerAdapter(order_adapter));
  ASSERT_TRUE(registry_.registerAdapter(pose_adapter));
  processor_.start();

  robot_protocol_msgs::Order order;
  order.orderId = "order-7";
  robot_geometry_msgs::PoseStamped pose;
  pose.pose.position.x = 4.5;
  // Keeps the adapters from seeing the requests until the originals have been changed. Without the
  // hold, the worker might validate first, and a request that merely pointed at the caller's
  // message would go unnoticed.
  holdWorker();
  processor_.orderEvent(order);
  processor_.goalEvent(pose);
  order.orderId = "changed after the call";
  pose.pose.position.x = -1.0;
  gate_.open();
  drain();

  const auto orders = order_adapter->validatedRequests();
  ASSERT_EQ(orders.size(), 1u);
  // Written out instead of using the constant, so that a changed schema text fails here.
  EXPECT_EQ(orders[0].schema, "vda5050.order");
  ASSERT_TRUE(orders[0].order);
  EXPECT_EQ(orders[0].order->orderId, "order-7");
  EXPECT_FALSE(orders[0].pose);

  const auto poses = pose_adapter->validatedRequests();
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_EQ(poses[0].schema, "geometry.pose_stamped");
  ASSERT_TRUE(poses[0].pose);
  EXPECT_EQ(poses[0].pose->pose.position.x, 4.5);
  EXPECT_FALSE(poses[0].order);

  EXPECT_EQ(lines(), Lines{"MissionManager: IDLE -> QUEUED (submit, mission 1)"})
      << "the goal's batch is appended behind the order's";
  EXPECT_TRUE(manager_.hasMission());
}

TEST_F(EventProcessorTest, SubmitRequestCarriesTheRequestUnchanged) {
  processor_.start();
  MissionRequest request = requestFor(kFakeSchema);
  request.tag = "from the host";
  request.order = std::make_shared<robot_protocol_msgs::Order>();
  processor_.submitRequest(request);
  drain();
  const auto seen = adapter_->validatedRequests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tag, "from the host");
  // Comparing shared pointers compares addresses, so an equal but separate order would fail.
  EXPECT_EQ(seen[0].order, request.order) << "the payload is shared, not copied";
}

TEST_F(EventProcessorTest, EntryPointsMayBeCalledFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kRequestsPerThread = 50;
  adapter_->setBatch({goalMission()});
  processor_.start();

  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([this] {
      for (int i = 0; i < kRequestsPerThread; ++i) {
        processor_.submitRequest(requestFor(kFakeSchema));
        processor_.pauseEvent();
        processor_.resumeEvent();
        // No mission is ever taken for execution here, so these ids match nothing that runs. They
        // must not remove a waiting mission, which the final hasMission checks.
        processor_.navDoneEvent(static_cast<std::uint64_t>(i));
      }
    });
  }
  // Joined before the drain, so that the barrier is queued behind everything the producers posted.
  for (auto& producer : producers) producer.join();
  drain();

  // 4 threads with 50 requests each make 200: none may be lost or handled twice.
  EXPECT_EQ(adapter_->validateCalls(), kThreads * kRequestsPerThread);
  EXPECT_EQ(adapter_->convertCalls(), kThreads * kRequestsPerThread);
  EXPECT_TRUE(manager_.hasMission());
}

TEST_F(EventProcessorTest, DestructorStopsAWorkerBlockedOnTheBus) {
  // A processor of its own, so the test decides when it is destroyed. It shares the manager and
  // the registry with the fixture's processor, which is not started here.
  auto processor = std::make_unique<EventProcessor>(manager_, registry_);
  processor->start();
  processor->pauseEvent();
  // Destroyed on another thread, so a destructor that never returns shows as a timeout.
  auto destroyed = std::async(std::launch::async, [&processor] { processor.reset(); });
  ASSERT_EQ(destroyed.wait_for(kDeadline), std::future_status::ready)
      << "the destructor must join the worker";
  destroyed.get();
}

}  // namespace
}  // namespace tavrel
