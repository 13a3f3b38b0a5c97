#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "tavrel/vda5050/records.h"

// Everything that reaches the vehicle agent's thread from other threads (vehicle_agent.cpp is its one
// user). Queued entries come in three lanes, taken in this order: reports that may run at any time
// (FREE: outcomes of requests, driving, e-stop, driver errors), reports that keep their place relative to
// an order being judged (EVENTS: the core's transitions, nodes reached, action changes, legs ended), and
// the fleet controller's messages (MESSAGES). Reports never wait behind a flood of messages, and at most
// kMessageLimit messages wait: more are refused and counted. The continuous reports (pose, velocity,
// battery) are not queued: the latest of each is kept for the agent to read when it builds a message.
namespace tavrel::vda5050 {

class AgentInbox {
 public:
  using Clock = std::chrono::steady_clock;
  using Entry = std::function<void()>;
  enum Lane { FREE, EVENTS, MESSAGES };
  enum Wait { ENTRY, TIMEOUT, CLOSED };
  static constexpr std::size_t kMessageLimit = 2048;

  // The continuous reports as last told.
  struct Latest {
    std::optional<AgvPosition> position;
    std::optional<Velocity> velocity;
    BatteryState battery;
    std::optional<PlannedPath> planned_path;
    std::optional<IntermediatePath> intermediate_path;
  };

  void open();   // empties the lanes and takes entries again
  void close();  // drops what is queued; take() returns CLOSED
  // False when closed, or for a message beyond kMessageLimit (then counted as refused).
  bool post(Lane lane, Entry entry);
  // While on (set by the taking thread), take() hands out FREE entries only.
  void hold(bool on);
  // The next entry, or TIMEOUT at `deadline`.
  Wait take(Entry& out, Clock::time_point deadline);
  // The messages refused since the last call.
  std::uint64_t takeRefusedCount();
  std::uint64_t wakeUps() const { return wake_ups_.load(); }

  // True when the position is the first one, or its map or its positionInitialized changed: an event
  // worth a state. The other stores never are.
  bool storePosition(const AgvPosition& position);
  void storeVelocity(const Velocity& velocity);
  void storeBattery(const BatteryState& battery);
  // True when a planned path appeared or went: the agent may be waiting for the first one of a leg.
  bool storePaths(const std::optional<PlannedPath>& planned,
                  const std::optional<IntermediatePath>& intermediate);
  Latest latest() const;
  // Until the first position is stored, at most `bound`; true when there is one.
  bool waitForPosition(std::chrono::milliseconds bound) const;

 private:
  bool takeableLocked() const;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  // Apart from cv_, so that the continuous reports never wake the agent's thread.
  mutable std::condition_variable position_cv_;
  std::deque<Entry> lanes_[3];
  bool open_ = false;
  std::atomic<bool> holding_{false};
  std::uint64_t refused_ = 0;
  std::atomic<std::uint64_t> wake_ups_{0};
  Latest latest_;
};

}  // namespace tavrel::vda5050
