#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "tavrel/types.h"

namespace tavrel {

enum class EventType : std::uint32_t {
  REQUEST = 0,
  NAV_DONE = 1,
  NAV_FAILED = 2,
  PAUSE = 3,
  RESUME = 4,
  CANCEL = 5,
  EMERGENCY = 6,
  CLEAR_EMERGENCY = 7,
};

struct Event {
  EventType type = EventType::REQUEST;
  std::uint64_t seq = 0;  // stamped by EventBus::push
  std::uint64_t mission_id = kInvalidMissionId;
  MissionRequest request;
};

// Blocking FIFO of events with one consumer (the event processor's worker) and any number of
// producers. An emergency is flagged on an atomic besides being queued, so that the consumer can act
// on it before any event queued earlier.
class EventBus {
 public:
  EventBus() = default;
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  void push(Event event);
  void pushEmergency(Event event);
  // Waits for an event or for stop(); false when stopped, even with events still queued.
  bool pop(Event& out);
  void stop();
  // Drops all queued events and clears the stop flag, the sequence counter and the emergency flag.
  void reset();
  bool emergencyPending() const;
  // Clears the emergency flag; true for exactly one caller per raised flag.
  bool takeEmergency();

 private:
  std::mutex mutex_;
  std::deque<Event> queue_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::uint64_t next_seq_ = 0;
  std::atomic<bool> emergency_{false};
};

}  // namespace tavrel
