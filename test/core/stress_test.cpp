// The running core under load: host threads call every entry point of the event processor at random
// while a reporter thread answers the dispatched missions, and the test thread raises emergencies at
// points where the manager's id counter is known exactly. Afterwards the navigation client's record and
// the manager's log must show ids handed out in order and never reused, no mission dispatched twice, no
// mission numbered before an emergency dispatched after it, and workers that stop promptly.
// A failure names its seed; TAVREL_STRESS_SEED=<seed> repeats the same operation sequences.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "robot/time.h"
#include "support/fake_source_adapter.h"
#include "support/log_capture.h"
#include "support/recording_navigation_client.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using tavrel_test::actionOnlyMission;
using tavrel_test::FakeSourceAdapter;
using tavrel_test::goalMission;
using tavrel_test::LogCapture;
using tavrel_test::LogLine;
using tavrel_test::RecordingNavigationClient;
using Call = RecordingNavigationClient::Call;
using CallKind = RecordingNavigationClient::CallKind;

constexpr int kHostThreads = 4;
constexpr int kOperationsPerThread = 6000;
constexpr int kProbes = 10;
// Each host thread waits for its previous pace request every kPaceEvery operations, so that pushing
// overlaps with processing instead of racing far ahead of the worker.
constexpr int kPaceEvery = 4;
// Bound of every wait; only a hang reaches it. The host threads wait longer, so that a hang is named by
// the test thread's more specific wait (a stop, a barrier) where there is one.
constexpr auto kBound = 15s;
constexpr auto kHostBound = 2 * kBound;
constexpr double kMissionTimeout = 1.0;  // simulated seconds; the host threads move the clock
constexpr double kClockStep = 0.4;
constexpr double kFinalGoalX = 4242.0;  // host goals stay within +-50

constexpr const char* kAppendSchema = "test.append";
constexpr const char* kRefusedSchema = "test.refused";
constexpr const char* kNullSchema = "test.null";
constexpr const char* kHollowSchema = "test.hollow";
constexpr const char* kBarrierSchema = "test.barrier";
const std::string kPaceSchema = "test.pace.";
// Requests that must never reach the manager: refused, broken batches, no adapter, no schema.
const std::vector<std::string> kBadSchemas = {kRefusedSchema, kNullSchema, kHollowSchema, "test.unknown", ""};

std::uint64_t chooseSeed() {
  const char* fixed = std::getenv("TAVREL_STRESS_SEED");
  if (fixed != nullptr && *fixed != '\0') return std::strtoull(fixed, nullptr, 10);
  return std::random_device{}();
}

// A wait that reaches its bound is a deadlock. The stuck thread can be neither joined nor left behind
// safely, so the process ends here, naming the seed.
[[noreturn]] void abortOnHang(std::uint64_t seed, const std::string& what) {
  std::fprintf(stderr, "stress seed %llu: %s in time — deadlock\n", static_cast<unsigned long long>(seed),
               what.c_str());
  std::abort();
}

void awaitBounded(std::future<void>& done, std::uint64_t seed, const std::string& what) {
  if (done.wait_for(kBound) != std::future_status::ready) abortOnHang(seed, what + " did not return");
  done.get();
}

void runBounded(std::uint64_t seed, const std::string& what, const std::function<void()>& work) {
  std::future<void> done = std::async(std::launch::async, work);
  awaitBounded(done, seed, what);
}

MissionRequest requestFor(const std::string& schema) {
  MissionRequest request;
  request.schema = schema;
  return request;
}

robot_geometry_msgs::PoseStamped goalPose(double x, double y, bool usable) {
  robot_geometry_msgs::PoseStamped pose;
  pose.header.frame_id = "map";
  pose.pose.position.x = x;
  pose.pose.position.y = usable ? y : std::numeric_limits<double>::quiet_NaN();
  pose.pose.orientation.w = 1.0;
  return pose;
}

// Operations done by the host threads, so that the probes spread over the run.
class Progress {
 public:
  void advance() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++done_;
    }
    cv_.notify_all();
  }
  bool waitFor(int target) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 2 * kHostBound, [&] { return done_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int done_ = 0;
};

// Hands the dispatched ids from the navigation client (executor's thread) to the reporter thread.
class ReportQueue {
 public:
  void push(std::uint64_t id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ids_.push_back(id);
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // The next id; false once closed and drained.
  bool pop(std::uint64_t& id) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return closed_ || !ids_.empty(); });
    if (ids_.empty()) return false;
    id = ids_.front();
    ids_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::uint64_t> ids_;
  bool closed_ = false;
};

// --- reading the records ------------------------------------------------------------------------------

struct Transition {
  std::size_t line = 0;
  std::string cause;
  std::uint64_t mission = kInvalidMissionId;
};

// The manager writes its transition lines under its own mutex, so their order in the log is the order
// in which its operations ran.
std::vector<Transition> transitions(const std::vector<LogLine>& lines) {
  static const std::string kPrefix = "MissionManager: ";
  static const std::string kMission = ", mission ";
  std::vector<Transition> found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    if (text.compare(0, kPrefix.size(), kPrefix) != 0 || text.back() != ')') continue;
    const auto arrow = text.find(" -> ", kPrefix.size());
    const auto open = text.find(" (", arrow == std::string::npos ? text.size() : arrow);
    const auto mission = text.rfind(kMission);
    if (arrow == std::string::npos || open == std::string::npos || mission == std::string::npos ||
        mission < open) {
      continue;
    }
    found.push_back(
        {i, text.substr(open + 2, mission - open - 2), std::stoull(text.substr(mission + kMission.size()))});
  }
  return found;
}

std::vector<Transition> withCause(const std::vector<Transition>& all, const std::set<std::string>& causes) {
  std::vector<Transition> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out),
               [&](const Transition& transition) { return causes.count(transition.cause) > 0; });
  return out;
}

std::vector<std::uint64_t> idsOf(const std::vector<Transition>& found) {
  std::vector<std::uint64_t> ids;
  for (const auto& transition : found) ids.push_back(transition.mission);
  return ids;
}

std::vector<std::uint64_t> dispatchedIds(const std::vector<Call>& calls) {
  std::vector<std::uint64_t> ids;
  for (const auto& call : calls) {
    if (call.kind == CallKind::DISPATCH) ids.push_back(call.mission_id);
  }
  return ids;
}

// The first id that is 0 or not above the one before it; empty when there is none.
std::string orderViolation(const std::vector<std::uint64_t>& ids, const std::string& what) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == kInvalidMissionId) return what + " #" + std::to_string(i) + " carries id 0";
    if (i > 0 && ids[i] <= ids[i - 1]) {
      return what + " #" + std::to_string(i) + ": id " + std::to_string(ids[i]) + " after " +
             std::to_string(ids[i - 1]);
    }
  }
  return "";
}

// A cancellation names a mission that was dispatched before it, and no mission is cancelled twice.
std::string cancelViolation(const std::vector<Call>& calls) {
  std::set<std::uint64_t> dispatched;
  std::set<std::uint64_t> cancelled;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::uint64_t id = calls[i].mission_id;
    if (calls[i].kind == CallKind::DISPATCH) {
      dispatched.insert(id);
      continue;
    }
    if (dispatched.count(id) == 0) {
      return "call #" + std::to_string(i) + " cancels undispatched " + std::to_string(id);
    }
    if (!cancelled.insert(id).second) {
      return "call #" + std::to_string(i) + " cancels " + std::to_string(id) + " again";
    }
  }
  return "";
}

// Every dispatched mission ends exactly once: by an applied outcome (its nav_done or nav_failed line) or
// by a cancellation towards the client (replaced, cancelled, emergency, timeout). Missing means lost,
// twice means a stale report or cancellation hit the wrong mission.
std::string endingViolation(const std::vector<Call>& calls, const std::vector<Transition>& all) {
  std::map<std::uint64_t, int> endings;
  for (const auto& call : calls) endings[call.mission_id] += call.kind == CallKind::CANCEL ? 1 : 0;
  for (const auto& outcome : withCause(all, {"nav_done", "nav_failed"})) ++endings[outcome.mission];
  for (const auto& entry : endings) {
    if (entry.second != 1) {
      return "mission " + std::to_string(entry.first) + " ended " + std::to_string(entry.second) + " times";
    }
  }
  return "";
}

// The first position where the manager's dequeues and the client's dispatches part; empty when none.
std::string dequeueDispatchMismatch(const std::vector<std::uint64_t>& dequeued,
                                    const std::vector<std::uint64_t>& dispatched) {
  const auto parted = std::mismatch(dequeued.begin(), dequeued.end(), dispatched.begin(), dispatched.end());
  if (parted.first == dequeued.end() && parted.second == dispatched.end()) return "";
  const auto at = std::to_string(parted.first - dequeued.begin());
  const auto show = [](auto it, auto end) {
    return it == end ? std::string("nothing") : std::to_string(*it);
  };
  return "#" + at + ": dequeued " + show(parted.first, dequeued.end()) + ", dispatched " +
         show(parted.second, dispatched.end());
}

std::string lineContaining(const std::vector<LogLine>& lines, const std::string& part) {
  for (const auto& line : lines) {
    if (line.text.find(part) != std::string::npos) return line.text;
  }
  return "";
}

// --- the fixture ---------------------------------------------------------------------------------------

class StressTest : public ::testing::Test {
 protected:
  // Where an emergency took hold: the client calls and log lines recorded before it, and the lowest id
  // that a mission numbered after it can carry.
  struct Boundary {
    std::size_t calls = 0;
    std::size_t lines = 0;
    std::uint64_t first_id = kInvalidMissionId;
  };

  enum class Operation {
    ORDER,
    APPEND,
    GOAL,
    BAD_GOAL,
    BAD_REQUEST,
    PAUSE,
    RESUME,
    CANCEL,
    EMERGENCY,
    CLEAR_EMERGENCY,
    DONE,
    FAILED,
    STALE_REPORT,
    CLOCK,
    REFUSALS,
  };

  void SetUp() override {
    robot::Time::useSimulatedTime(robot::Time(1000.0));
    std::string error;
    ASSERT_TRUE(robot::loadParameterText(std::string("stress: {mission_sources: [{type: GoalSourceAdapter, "
                                                     "name: goal_pose}]}\n"
                                                     "GoalSourceAdapter: {library_path: \"") +
                                             TAVREL_POSEFEED_PATH + "\"}\n",
                                         error))
        << error;
    robot::NodeHandle node;
    ASSERT_TRUE(registry_.loadFromConfig(node, "stress"));
    ASSERT_NO_FATAL_FAILURE(registerFakes());

    MissionConfig config;
    config.mission_timeout = kMissionTimeout;
    config.clear_queue_on_failure = seed_ % 2 == 0;
    manager_.setConfig(config);
    client_.setHook([this](const Call& call) {
      if (call.kind != CallKind::DISPATCH) return;
      last_dispatched_ = call.mission_id;
      reports_.push(call.mission_id);
    });
    executor_.setNavigationClient(&client_);
    processor_.start();
    executor_.start();
    reporter_ = std::async(std::launch::async, [this] { reportOutcomes(); });
  }

  void TearDown() override {
    reports_.close();
    robot::Time::useSystemTime();
    robot::clearParameters();
  }

  void registerFakes() {
    order_adapter_->setBatch({goalMission(), actionOnlyMission("pick"), goalMission()}, REPLACE);
    append_adapter_->setBatch({actionOnlyMission("drop"), goalMission()}, APPEND);
    refused_adapter_->setValidateResult(false, "refused under load");
    null_adapter_->setBatch({goalMission(), nullptr});
    auto hollow = goalMission();
    hollow->has_goal = false;
    hollow_adapter_->setBatch({goalMission(), hollow});
    barrier_adapter_->setValidateResult(false, "barrier");
    for (int i = 0; i < kHostThreads; ++i) {
      pace_adapters_.push_back(std::make_shared<FakeSourceAdapter>(kPaceSchema + std::to_string(i)));
      pace_adapters_.back()->setValidateResult(false, "pace");
      ASSERT_TRUE(registry_.registerAdapter(pace_adapters_.back()));
    }
    for (const auto& adapter : {order_adapter_, append_adapter_, refused_adapter_, null_adapter_,
                                hollow_adapter_, barrier_adapter_}) {
      ASSERT_TRUE(registry_.registerAdapter(adapter));
    }
  }

  // --- load -----------------------------------------------------------------------------------------

  void runHost(int index) {
    std::mt19937_64 rng(seed_ * 7919 + static_cast<std::uint64_t>(index) + 1);
    // Weights in the order of Operation: mostly work and reports, emergencies rare, resumes and clears
    // more frequent than pauses and emergencies so that missions keep flowing.
    std::discrete_distribution<int> pick({4, 10, 4, 2, 4, 1, 4, 1, 1, 6, 12, 3, 6, 6, 1});
    int paces = 0;
    for (int i = 0; i < kOperationsPerThread; ++i) {
      if (i % kPaceEvery == 0) pace(index, paces);
      perform(static_cast<Operation>(pick(rng)), rng);
      progress_.advance();
    }
  }

  // Waits until the worker has reached this thread's previous pace request, then, once no probe holds
  // requests back, queues the next one. A probe drains every admitted request before it restarts the
  // worker, so none of them is lost.
  void pace(int index, int& paces) {
    FakeSourceAdapter& adapter = *pace_adapters_[static_cast<std::size_t>(index)];
    if (!adapter.waitForValidateCalls(paces, kHostBound)) {
      abortOnHang(seed_, "a pace request was not processed");
    }
    std::shared_lock<std::shared_mutex> lock(admission_mutex_);
    if (!admission_cv_.wait_for(lock, kHostBound, [this] { return !admission_closed_; })) {
      abortOnHang(seed_, "a probe did not reopen the gate");
    }
    processor_.submitRequest(requestFor(kPaceSchema + std::to_string(index)));
    ++paces;
  }

  void perform(Operation operation, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
    switch (operation) {
      case Operation::ORDER:
        return admit([&] { processor_.orderEvent(robot_protocol_msgs::Order()); });
      case Operation::APPEND:
        return admit([&] { processor_.submitRequest(requestFor(kAppendSchema)); });
      case Operation::GOAL:
        return admit([&] { processor_.goalEvent(goalPose(coordinate(rng), coordinate(rng), true)); });
      case Operation::BAD_GOAL:
        return admit([&] { processor_.goalEvent(goalPose(coordinate(rng), coordinate(rng), false)); });
      case Operation::BAD_REQUEST:
        return admit([&] { processor_.submitRequest(requestFor(kBadSchemas[rng() % kBadSchemas.size()])); });
      case Operation::PAUSE:
        return processor_.pauseEvent();
      case Operation::RESUME:
        return processor_.resumeEvent();
      case Operation::CANCEL:
        return processor_.cancelEvent();
      case Operation::EMERGENCY:
        return processor_.emergencyEvent();
      case Operation::CLEAR_EMERGENCY:
        return admit([&] { processor_.clearEmergencyEvent(); });
      case Operation::DONE:
        return processor_.navDoneEvent(last_dispatched_);
      case Operation::FAILED:
        return processor_.navFailedEvent(last_dispatched_);
      case Operation::STALE_REPORT:
        return reportStale(rng);
      case Operation::CLOCK:
        return robot::Time::advanceSimulatedTime(robot::Duration(kClockStep));
      case Operation::REFUSALS:
        return client_.setAccept(rng() % 4 != 0);
    }
  }

  // Ids of missions long gone, not yet dispatched, never to exist, or 0.
  void reportStale(std::mt19937_64& rng) {
    const std::uint64_t last = last_dispatched_;
    std::uint64_t id = kInvalidMissionId;
    switch (rng() % 4) {
      case 0:
        id = last > 3 ? last - 1 - rng() % 3 : kInvalidMissionId;
        break;
      case 1:
        id = last + 1 + rng() % 3;
        break;
      case 2:
        id = std::numeric_limits<std::uint64_t>::max();
        break;
      default:
        break;
    }
    if (rng() % 2 == 0) {
      processor_.navDoneEvent(id);
    } else {
      processor_.navFailedEvent(id);
    }
  }

  // Answers every dispatched mission as a navigation stack would, with now and then a duplicate or a
  // report that never comes (the timeout or a host report ends those missions).
  void reportOutcomes() {
    std::mt19937_64 rng(seed_ ^ 0x5eedULL);
    std::uint64_t id = kInvalidMissionId;
    while (reports_.pop(id)) {
      const auto roll = rng() % 10;
      if (roll < 6) {
        processor_.navDoneEvent(id);
      } else if (roll < 8) {
        processor_.navFailedEvent(id);
      } else if (roll < 9) {
        processor_.navDoneEvent(id);
        processor_.navFailedEvent(id);
      }
    }
  }

  // Requests and clears pass here. A probe closes the gate, so that nothing numbers missions or leaves
  // EMERGENCY behind its back; operations held back are skipped.
  template <typename Push>
  void admit(Push push) {
    std::shared_lock<std::shared_mutex> lock(admission_mutex_);
    if (!admission_closed_) push();
  }

  void setAdmission(bool open) {
    {
      std::unique_lock<std::shared_mutex> lock(admission_mutex_);
      admission_closed_ = !open;
    }
    admission_cv_.notify_all();
  }

  // --- probes ---------------------------------------------------------------------------------------

  // Returns once the worker has handled everything queued before this call.
  void drain() {
    processor_.submitRequest(requestFor(kBarrierSchema));
    if (!barrier_adapter_->waitForValidateCalls(++barriers_, kBound)) {
      abortOnHang(seed_, "the processor's worker did not reach a barrier");
    }
  }

  // With requests and clears held back (those admitted before are drained) and the worker stopped,
  // nothing else numbers missions: a probe appended directly takes the highest id so far and drops
  // nothing that is queued. The emergency then comes through the processor while the host threads go
  // on; the barrier behind it returns once it has been applied, and with no clear admitted (the restart
  // emptied the bus) the manager stays in EMERGENCY up to the snapshot. So every mission numbered before
  // the emergency has an id up to the probe's, and every one numbered after it a greater one.
  Boundary raiseEmergencyAtKnownId() {
    setAdmission(false);
    drain();
    runBounded(seed_, "EventProcessor::stop under load", [this] { processor_.stop(); });
    if (manager_.state() == MissionState::EMERGENCY) manager_.clearEmergency();
    const auto probe = goalMission();
    manager_.append({probe});
    processor_.start();
    processor_.emergencyEvent();
    drain();
    const Boundary boundary{client_.calls().size(), log_.lines().size(), probe->id + 1};
    EXPECT_NE(probe->id, kInvalidMissionId);
    EXPECT_EQ(manager_.state(), MissionState::EMERGENCY);

    runBounded(seed_, "MissionExecutor::stop under load", [this] { executor_.stop(); });
    executor_.start();
    setAdmission(true);
    return boundary;
  }

  // With the host threads done, one more goal must still go all the way through and end: a wedged
  // manager, a lost report or a stuck worker shows here.
  void finishWithOneMoreGoal() {
    client_.setAccept(true);
    processor_.clearEmergencyEvent();
    processor_.resumeEvent();
    processor_.goalEvent(goalPose(kFinalGoalX, 0.0, true));
    const std::uint64_t id = waitForFinalDispatch();
    ASSERT_NE(id, kInvalidMissionId) << "the final goal was never dispatched";
    processor_.navDoneEvent(id);
    drain();
    const MissionState state = manager_.state();
    EXPECT_TRUE(state == MissionState::COMPLETED || state == MissionState::FAILED) << toString(state);
    EXPECT_FALSE(manager_.hasMission());
  }

  std::uint64_t waitForFinalDispatch() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto missions = client_.missions();
      for (; seen < missions.size(); ++seen) {
        if (missions[seen]->goal.pose.position.x == kFinalGoalX) return missions[seen]->id;
      }
      client_.waitForDispatches(seen + 1, deadline - std::chrono::steady_clock::now());
    }
    return kInvalidMissionId;
  }

  const std::uint64_t seed_ = chooseSeed();
  LogCapture log_;
  PluginRegistry registry_;
  std::shared_ptr<FakeSourceAdapter> order_adapter_ =
      std::make_shared<FakeSourceAdapter>(schema::kVda5050Order);
  std::shared_ptr<FakeSourceAdapter> append_adapter_ = std::make_shared<FakeSourceAdapter>(kAppendSchema);
  std::shared_ptr<FakeSourceAdapter> refused_adapter_ = std::make_shared<FakeSourceAdapter>(kRefusedSchema);
  std::shared_ptr<FakeSourceAdapter> null_adapter_ = std::make_shared<FakeSourceAdapter>(kNullSchema);
  std::shared_ptr<FakeSourceAdapter> hollow_adapter_ = std::make_shared<FakeSourceAdapter>(kHollowSchema);
  std::shared_ptr<FakeSourceAdapter> barrier_adapter_ = std::make_shared<FakeSourceAdapter>(kBarrierSchema);
  std::vector<std::shared_ptr<FakeSourceAdapter>> pace_adapters_;
  MissionManager manager_;
  RecordingNavigationClient client_;
  ReportQueue reports_;
  Progress progress_;
  std::atomic<std::uint64_t> last_dispatched_{kInvalidMissionId};
  std::shared_mutex admission_mutex_;
  std::condition_variable_any admission_cv_;
  bool admission_closed_ = false;
  int barriers_ = 0;
  EventProcessor processor_{manager_, registry_};
  MissionExecutor executor_{manager_};
  // Declared last: joined (TearDown closed its queue) while the processor it reports to still exists.
  std::future<void> reporter_;
};

TEST_F(StressTest, RandomEventsKeepIdsInOrderEmergenciesFinalAndWorkersStoppable) {
  SCOPED_TRACE("stress seed " + std::to_string(seed_) + " (TAVREL_STRESS_SEED repeats it)");
  std::vector<std::future<void>> hosts;
  for (int i = 0; i < kHostThreads; ++i) {
    hosts.push_back(std::async(std::launch::async, [this, i] { runHost(i); }));
  }
  std::vector<Boundary> boundaries;
  for (int probe = 1; probe <= kProbes; ++probe) {
    if (!progress_.waitFor(probe * kHostThreads * kOperationsPerThread / (kProbes + 1))) {
      abortOnHang(seed_, "the host threads made no progress");
    }
    boundaries.push_back(raiseEmergencyAtKnownId());
  }
  for (auto& host : hosts) awaitBounded(host, seed_, "a host thread");
  ASSERT_NO_FATAL_FAILURE(finishWithOneMoreGoal());
  reports_.close();
  awaitBounded(reporter_, seed_, "the reporter thread");
  runBounded(seed_, "MissionExecutor::stop", [this] { executor_.stop(); });
  runBounded(seed_, "EventProcessor::stop", [this] { processor_.stop(); });

  const std::vector<Call> calls = client_.calls();
  const std::vector<LogLine> lines = log_.lines();
  const std::vector<Transition> all = transitions(lines);
  const std::vector<Transition> dequeues = withCause(all, {"dequeue"});
  const std::vector<std::uint64_t> dispatched = dispatchedIds(calls);

  EXPECT_EQ(orderViolation(dispatched, "dispatch"), "");
  EXPECT_EQ(orderViolation(idsOf(withCause(all, {"submit", "append"})), "batch line"), "");
  EXPECT_EQ(dequeueDispatchMismatch(idsOf(dequeues), dispatched), "")
      << "every dequeued mission is dispatched once, in order";
  std::set<const Mission*> objects;
  for (const auto& mission : client_.missions()) objects.insert(mission.get());
  EXPECT_EQ(objects.size(), dispatched.size()) << "the same mission object dispatched twice";
  EXPECT_EQ(cancelViolation(calls), "");
  EXPECT_EQ(endingViolation(calls, all), "");

  for (std::size_t b = 0; b < boundaries.size(); ++b) {
    const Boundary& boundary = boundaries[b];
    SCOPED_TRACE("emergency probe " + std::to_string(b) + ", first id after it " +
                 std::to_string(boundary.first_id));
    for (const auto& dequeue : dequeues) {
      if (dequeue.line < boundary.lines) continue;
      ASSERT_GE(dequeue.mission, boundary.first_id)
          << "dequeued after the emergency: " << lines[dequeue.line].text;
    }
    // Only the mission that the executor had taken before the emergency may reach the client after
    // the snapshot, and only as its very next call.
    for (std::size_t i = boundary.calls + 1; i < calls.size(); ++i) {
      if (calls[i].kind != CallKind::DISPATCH) continue;
      ASSERT_GE(calls[i].mission_id, boundary.first_id) << "client call #" << i << ": " << calls[i];
    }
  }

  EXPECT_EQ(lineContaining(lines, " threw"), "");
  EXPECT_EQ(lineContaining(lines, "event of unknown type"), "");
  std::printf("stress seed %llu: %zu dispatches, %zu cancellations, %zu emergencies, %zu timeouts\n",
              static_cast<unsigned long long>(seed_), dispatched.size(), calls.size() - dispatched.size(),
              withCause(all, {"emergency"}).size(), withCause(all, {"mission_timeout"}).size());
}

}  // namespace
}  // namespace tavrel
