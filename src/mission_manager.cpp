/*
 * Runs a state machine around a queue of missions and the one mission in hand, guarded by one
 * mutex. Orders enter through submit(), which replaces everything, or append(), which adds. The
 * consumer sleeps in waitForWork(), collects a cancel request with takePendingCancel() and a
 * mission with nextMission(), and hands the result back by id through onNavigationDone() or
 * onNavigationFailed(). Methods whose names end in Locked rely on the caller holding the mutex.
 * State changes go through setStateLocked(), which logs them and calls the listener.
 */
#include "tavrel/mission_manager.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "robot/log.h"

namespace tavrel {

namespace {

// Sends the notification on every way out of an operation; declared after the lock guard, so it fires
// while the mutex is still held.
class NotifyOnExit {
 public:
  explicit NotifyOnExit(std::condition_variable& cv) : cv_(cv) {}
  ~NotifyOnExit() { cv_.notify_all(); }
  NotifyOnExit(const NotifyOnExit&) = delete;
  NotifyOnExit& operator=(const NotifyOnExit&) = delete;

 private:
  std::condition_variable& cv_;
};

// Keeps the deadline arithmetic (nanoseconds in 64 bits) and the timed wait in range for absurdly long
// timeouts; a mission still expires after more than 30 years.
constexpr double kLongestTimeoutSeconds = 1e9;

}  // namespace

// What an operation drops from the manager. Declared before the lock, so that a large order is freed
// after the mutex is released and never delays the executor or the next event.
struct MissionManager::Dropped {
  std::queue<std::shared_ptr<const Mission>> queue;
  std::shared_ptr<const Mission> current;
};

void MissionManager::setConfig(const MissionConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A waiter may be asleep until a deadline worked out from the old timeout, so it is woken to
  // compute it again.
  NotifyOnExit notify(cv_);
  config_.mission_timeout = config.mission_timeout;
  config_.clear_queue_on_failure = config.clear_queue_on_failure;
}

void MissionManager::setTransitionListener(TransitionListener listener) {
  // Swapped under the lock, so that no call of the old listener runs past this; freed outside it.
  std::lock_guard<std::mutex> lock(mutex_);
  listener_.swap(listener);
}

bool MissionManager::submit(const std::vector<std::shared_ptr<Mission>>& batch) {
  // An empty batch is accepted before any state is looked at: it cancels nothing, keeps the queue
  // and returns true even in EMERGENCY.
  if (batch.empty()) return true;
  Dropped dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyOnExit notify(cv_);
  if (state_ == MissionState::EMERGENCY) {
    robot::log_warning("MissionManager: rejecting submit while in EMERGENCY");
    return false;
  }
  dropped.current = requestCancelOfCurrentLocked();
  dropped.queue.swap(queue_);
  for (const auto& mission : batch) {
    if (!mission) continue;
    // Ids come from one counter under the lock, so they rise in queue order: with next_id_ at 5,
    // the batch {A, null, B} queues A as 5 and B as 6. The id is written into the caller's own
    // object.
    mission->id = next_id_++;
    queue_.push(mission);
  }
  if (queue_.empty()) return true;
  // While PAUSED the batch only waits in the queue; resume() finds no current mission and moves to
  // QUEUED itself.
  if (state_ != MissionState::PAUSED) setStateLocked(MissionState::QUEUED, "submit", queue_.back()->id);
  return true;
}

bool MissionManager::append(const std::vector<std::shared_ptr<Mission>>& batch) {
  if (batch.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyOnExit notify(cv_);
  if (state_ == MissionState::EMERGENCY) {
    robot::log_warning("MissionManager: rejecting append while in EMERGENCY");
    return false;
  }
  for (const auto& mission : batch) {
    if (!mission) continue;
    mission->id = next_id_++;
    queue_.push(mission);
  }
  if (queue_.empty()) return true;
  switch (state_) {
    case MissionState::IDLE:
    case MissionState::COMPLETED:
    case MissionState::FAILED:
    case MissionState::CANCELLED:
    case MissionState::CLEAR_EMERGENCY:
      setStateLocked(MissionState::QUEUED, "append", queue_.back()->id);
      break;
    default:
      break;
  }
  return true;
}

// Hands out a mission only in QUEUED, so a second call while one is RUNNING gets null and there is
// one current mission at a time.
std::shared_ptr<const Mission> MissionManager::nextMission() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != MissionState::QUEUED) return nullptr;
  if (queue_.empty()) {
    setStateLocked(MissionState::IDLE, "queue is empty", kInvalidMissionId);
    return nullptr;
  }
  current_ = queue_.front();
  queue_.pop();
  setStateLocked(MissionState::RUNNING, "dequeue", current_->id);
  // Taken after the transition, so that time spent in the listener does not count towards the
  // mission's timeout.
  started_ = robot::Time::now();
  return current_;
}

bool MissionManager::onNavigationDone(std::uint64_t id) {
  Dropped dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyOnExit notify(cv_);
  if (state_ != MissionState::RUNNING || !current_) return false;
  // A report can arrive after its mission was replaced: if 4 was cancelled by a submit and 5 now
  // runs, a late report for 4 must not complete 5.
  if (id != current_->id) {
    robot::log_warning("MissionManager: dropping NAV_DONE of mission %lu (currently running %lu)",
                       static_cast<unsigned long>(id), static_cast<unsigned long>(current_->id));
    return false;
  }
  dropped.current = std::move(current_);
  setStateLocked(queue_.empty() ? MissionState::COMPLETED : MissionState::QUEUED, "nav_done", id);
  return true;
}

bool MissionManager::onNavigationFailed(std::uint64_t id) {
  Dropped dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyOnExit notify(cv_);
  if (state_ != MissionState::RUNNING || !current_) return false;
  if (id != current_->id) {
    robot::log_warning("MissionManager: dropping NAV_FAILED of mission %lu (currently running %lu)",
                       static_cast<unsigned long>(id), static_cast<unsigned long>(current_->id));
    return false;
  }
  dropped.current = std::move(current_);
  // Emptying the queue first decides the next state: with two missions waiting the result is
  // QUEUED, but with clear_queue_on_failure set it is FAILED.
  if (config_.clear_queue_on_failure) dropped.queue.swap(queue_);
  setStateLocked(queue_.empty() ? MissionState::FAILED : MissionState::QUEUED, "nav_failed", id);
  return true;
}

void MissionManager::cancel() {
  Dropped dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyOnExit notify(cv_);
  // Read before requestCancelOfCurrentLocked() empties current_, or the transition would carry
  // kInvalidMissionId.
  const std::uint64_t id = currentIdLocked();
  dropped.current = requestCancelOfCurrentLocked();
  dropped.queue.swap(queue_);
  // Cancelling does not lift an EMERGENCY; only clearEmergency() leads out of it.
  if (state_ != MissionState::EMERGENCY) setStateLocked(MissionState::CANCELLED, "cancel", id);
}

void MissionManager::emergency() {
  Dropped dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyOnExit notify(cv_);
  const std::uint64_t id = currentIdLocked();
  dropped.current = requestCancelOfCurrentLocked();
  dropped.queue.swap(queue_);
  setStateLocked(MissionState::EMERGENCY, "emergency", id);
}

void MissionManager::clearEmergency() {
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyOnExit notify(cv_);
  if (state_ == MissionState::EMERGENCY) {
    setStateLocked(MissionState::CLEAR_EMERGENCY, "clear_emergency", kInvalidMissionId);
  }
}

void MissionManager::pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyOnExit notify(cv_);
  switch (state_) {
    case MissionState::IDLE:
    case MissionState::QUEUED:
    case MissionState::RUNNING:
      // current_ is kept, and because timeoutArmedLocked() asks for RUNNING, no mission expires
      // while paused.
      setStateLocked(MissionState::PAUSED, "pause", currentIdLocked());
      break;
    default:
      break;
  }
}

void MissionManager::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyOnExit notify(cv_);
  if (state_ != MissionState::PAUSED) return;
  // The mission in hand at the pause runs on without passing through nextMission() again; if a
  // submit() replaced it meanwhile, the new queue decides.
  if (current_) {
    setStateLocked(MissionState::RUNNING, "resume", current_->id);
  } else if (!queue_.empty()) {
    setStateLocked(MissionState::QUEUED, "resume", kInvalidMissionId);
  } else {
    setStateLocked(MissionState::IDLE, "resume", kInvalidMissionId);
  }
}

MissionState MissionManager::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool MissionManager::hasMission() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_ != nullptr || !queue_.empty();
}

std::uint64_t MissionManager::currentMissionId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentIdLocked();
}

// Reads and clears the request in one step, so it is handed out once. There is room for a single
// id, so the consumer should take it before nextMission() makes another mission cancellable.
std::uint64_t MissionManager::takePendingCancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t id = pending_cancel_;
  pending_cancel_ = kInvalidMissionId;
  return id;
}

// Returns true for a pending cancel or a queued mission and false after wakeUp(), whose flag is
// tested first and used up. The waiting thread also enforces the timeout, so a mission expires
// only while some thread is in here.
bool MissionManager::waitForWork() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (wake_requested_) {
      wake_requested_ = false;
      return false;
    }
    if (hasWorkLocked()) return true;
    if (!timeoutArmedLocked()) {
      cv_.wait(lock);
      continue;
    }
    const double remaining = remainingSecondsLocked();
    if (remaining <= 0.0) {
      Dropped dropped;
      expireCurrentLocked(dropped);
      // The expired objects are freed without the lock. The state may change meanwhile, so the
      // loop checks everything again; normally the new cancel request then ends the wait.
      lock.unlock();
      dropped = {};
      lock.lock();
      continue;
    }
    // The middleware clock may be simulated; the loop re-checks it after every wait.
    cv_.wait_for(lock, std::chrono::duration<double>(remaining));
  }
}

void MissionManager::wakeUp() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_requested_ = true;
  }
  cv_.notify_all();
}

bool MissionManager::hasWorkLocked() const {
  return pending_cancel_ != kInvalidMissionId || (state_ == MissionState::QUEUED && !queue_.empty());
}

bool MissionManager::timeoutArmedLocked() const {
  return config_.mission_timeout > 0.0 && state_ == MissionState::RUNNING && current_ != nullptr;
}

// In whole nanoseconds of the middleware clock, so a clock standing exactly on the deadline expires.
double MissionManager::remainingSecondsLocked() const {
  // A timeout of 1e12 s is cut to 1e9 s, which is 1e18 ns and fits a signed 64-bit number (about
  // 9.2e18).
  const robot::Duration timeout(std::min(config_.mission_timeout, kLongestTimeoutSeconds));
  return ((started_ + timeout) - robot::Time::now()).toSec();
}

std::uint64_t MissionManager::currentIdLocked() const { return current_ ? current_->id : kInvalidMissionId; }

// Setting the state it already has is silent. Otherwise state_ changes before the listener runs,
// so an exception from it cannot undo the transition. The listener runs with mutex_ held: calling
// back into a method that locks would deadlock.
void MissionManager::setStateLocked(MissionState next, const char* cause, std::uint64_t mission) {
  if (next == state_) return;
  robot::log_info("MissionManager: %s -> %s (%s, mission %lu)", toString(state_), toString(next), cause,
                  static_cast<unsigned long>(mission));
  const MissionState previous = state_;
  state_ = next;
  if (!listener_) return;
  try {
    listener_({previous, next, cause, mission});
  } catch (...) {
    robot::log_error("MissionManager: the transition listener threw — ignored");
  }
}

// The move leaves current_ null. With nothing current the earlier pending_cancel_ stays, so a
// cancel() right after a submit() does not wipe the id the submit left behind.
std::shared_ptr<const Mission> MissionManager::requestCancelOfCurrentLocked() {
  if (current_) pending_cancel_ = current_->id;
  return std::move(current_);
}

// Ends the mission as a failure and, unlike onNavigationFailed(), also asks for its cancellation,
// because nobody has reported it as ended. What is dropped goes to the caller, who frees it after
// unlocking.
void MissionManager::expireCurrentLocked(Dropped& dropped) {
  if (!current_) return;
  robot::log_warning("MissionManager: mission %lu exceeded %.3f [s] — cancelling the leg",
                     static_cast<unsigned long>(current_->id), config_.mission_timeout);
  const std::uint64_t id = current_->id;
  dropped.current = requestCancelOfCurrentLocked();
  if (config_.clear_queue_on_failure) dropped.queue.swap(queue_);
  setStateLocked(queue_.empty() ? MissionState::FAILED : MissionState::QUEUED, "mission_timeout", id);
}

}  // namespace tavrel
