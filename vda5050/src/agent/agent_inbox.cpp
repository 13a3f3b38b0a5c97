/*
 * Hands work and readings from other threads to the agent's thread, with one mutex over both.
 * post() queues entries and take() waits for them; the readings bypass the lanes, each store
 * replacing the last value. The inbox starts closed, so post() refuses entries until open() has
 * run, while the stores work either way.
 */
#include "agent/agent_inbox.h"

#include <utility>

namespace tavrel::vda5050 {

void AgentInbox::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  // latest_ is left alone, so readings from before a close() stay.
  for (auto& lane : lanes_) lane.clear();
  refused_ = 0;
  open_ = true;
}

void AgentInbox::close() {
  // The dropped entries are destroyed after the lock is released, so that what they hold may call
  // the inbox on its way out without a deadlock.
  std::deque<Entry> dropped[3];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    for (int i = 0; i < 3; ++i) dropped[i].swap(lanes_[i]);
  }
  cv_.notify_all();
}

bool AgentInbox::post(Lane lane, Entry entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    if (lane == MESSAGES && lanes_[MESSAGES].size() >= kMessageLimit) {
      ++refused_;
      return false;
    }
    lanes_[lane].push_back(std::move(entry));
  }
  // Held entries would not be taken: the outcome that ends the hold wakes the thread for them.
  if (lane == FREE || !holding_.load(std::memory_order_relaxed)) cv_.notify_one();
  return true;
}

// Relaxed order is enough, as the taking thread sets this before it locks mutex_ in take(): a
// poster that locks later sees the new value, and the entry of one that locked earlier is found by
// take() itself.
void AgentInbox::hold(bool on) { holding_.store(on, std::memory_order_relaxed); }

bool AgentInbox::takeableLocked() const {
  if (!lanes_[FREE].empty()) return true;
  if (holding_.load(std::memory_order_relaxed)) return false;
  return !lanes_[EVENTS].empty() || !lanes_[MESSAGES].empty();
}

AgentInbox::Wait AgentInbox::take(Entry& out, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (open_ && !takeableLocked()) {
    const bool timed_out = cv_.wait_until(lock, deadline) == std::cv_status::timeout;
    ++wake_ups_;
    if (timed_out && open_ && !takeableLocked()) return TIMEOUT;
  }
  if (!open_) return CLOSED;
  // Index order is the lanes' priority. During a hold takeableLocked() has made sure of a FREE
  // entry, so the loop returns before it reaches a held one.
  for (auto& lane : lanes_) {
    if (lane.empty()) continue;
    out = std::move(lane.front());
    lane.pop_front();
    return ENTRY;
  }
  return TIMEOUT;  // not reached: takeableLocked() held
}

std::uint64_t AgentInbox::takeRefusedCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t count = refused_;
  refused_ = 0;
  return count;
}

bool AgentInbox::storePosition(const AgvPosition& position) {
  bool first = false;
  bool news = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = !latest_.position;
    // Compared before the overwrite; a mere change of pose is stored but is no news.
    news = first || latest_.position->mapId != position.mapId ||
           latest_.position->positionInitialized != position.positionInitialized;
    latest_.position = position;
  }
  if (first) position_cv_.notify_all();
  return news;
}

void AgentInbox::storeVelocity(const Velocity& velocity) {
  std::lock_guard<std::mutex> lock(mutex_);
  latest_.velocity = velocity;
}

void AgentInbox::storeBattery(const BatteryState& battery) {
  std::lock_guard<std::mutex> lock(mutex_);
  latest_.battery = battery;
}

bool AgentInbox::storePaths(const std::optional<PlannedPath>& planned,
                            const std::optional<IntermediatePath>& intermediate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One planned path replacing another is no news, nor is any change of the intermediate path.
  const bool news = latest_.planned_path.has_value() != planned.has_value();
  latest_.planned_path = planned;
  latest_.intermediate_path = intermediate;
  return news;
}

AgentInbox::Latest AgentInbox::latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

// close() does not end this wait early: only a position or the bound does.
bool AgentInbox::waitForPosition(std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return position_cv_.wait_for(lock, bound, [this] { return latest_.position.has_value(); });
}

}  // namespace tavrel::vda5050
