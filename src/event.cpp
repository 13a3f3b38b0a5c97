#include "tavrel/event.h"

#include <utility>

namespace tavrel {

void EventBus::push(Event event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    event.seq = next_seq_++;
    queue_.push_back(std::move(event));
  }
  cv_.notify_one();
}

void EventBus::pushEmergency(Event event) {
  // Raised before the event is queued: a consumer that sees the event also sees the flag.
  emergency_.store(true, std::memory_order_release);
  push(std::move(event));
}

bool EventBus::pop(Event& out) {
  // Takes the event `out` held (perhaps a large order) and frees it after the lock is released, so
  // producers never wait for it.
  Event previous;
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
  if (stopped_ || queue_.empty()) return false;
  previous = std::move(out);
  out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void EventBus::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

void EventBus::reset() {
  std::deque<Event> dropped;  // freed after the lock is released
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
    next_seq_ = 0;
    dropped.swap(queue_);
  }
  emergency_.store(false, std::memory_order_release);
}

bool EventBus::emergencyPending() const { return emergency_.load(std::memory_order_acquire); }

bool EventBus::takeEmergency() { return emergency_.exchange(false, std::memory_order_acq_rel); }

}  // namespace tavrel
