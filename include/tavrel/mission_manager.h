#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "robot/time.h"
#include "tavrel/types.h"

namespace tavrel {

// Owns the mission queue, the running mission and the manager's state. The event processor's worker
// feeds it (batches, outcomes, commands); the executor's worker drains it and, inside waitForWork,
// expires a mission that runs past the configured timeout. Every state change is one log line.
class MissionManager {
 public:
  // One state change, as its log line tells it: from, to, the cause ("submit", "nav_done",
  // "mission_timeout", ...) and the mission it concerns (kInvalidMissionId when none).
  struct Transition {
    MissionState from;
    MissionState to;
    const char* reason;
    std::uint64_t mission;
  };
  // Called for every transition, in order, with the manager's lock held: it must only queue, and
  // must never call back into the manager.
  using TransitionListener = std::function<void(const Transition&)>;

  MissionManager() = default;
  MissionManager(const MissionManager&) = delete;
  MissionManager& operator=(const MissionManager&) = delete;

  void setConfig(const MissionConfig& config);
  // Replaces the listener (null removes it); once this returns, the previous one is never called again.
  void setTransitionListener(TransitionListener listener);

  // False when the batch was rejected (in EMERGENCY); true when it was taken, even if empty.
  bool submit(const std::vector<std::shared_ptr<Mission>>& batch);
  bool append(const std::vector<std::shared_ptr<Mission>>& batch);
  std::shared_ptr<const Mission> nextMission();

  bool onNavigationDone(std::uint64_t id);
  bool onNavigationFailed(std::uint64_t id);

  void cancel();
  void emergency();
  void clearEmergency();
  void pause();
  void resume();

  MissionState state() const;
  bool hasMission() const;
  std::uint64_t currentMissionId() const;

  std::uint64_t takePendingCancel();
  // Blocks until there is work (true) or wakeUp was called (false).
  bool waitForWork();
  void wakeUp();

 private:
  bool hasWorkLocked() const;
  bool timeoutArmedLocked() const;
  double remainingSecondsLocked() const;
  std::uint64_t currentIdLocked() const;
  void setStateLocked(MissionState next, const char* cause, std::uint64_t mission);
  // Records the running mission as the pending cancellation; returns it for the caller to drop.
  std::shared_ptr<const Mission> requestCancelOfCurrentLocked();
  // What an operation drops, freed by its caller after the lock is released.
  struct Dropped;
  void expireCurrentLocked(Dropped& dropped);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool wake_requested_ = false;
  MissionState state_ = MissionState::IDLE;
  std::queue<std::shared_ptr<const Mission>> queue_;
  std::shared_ptr<const Mission> current_;
  std::uint64_t pending_cancel_ = kInvalidMissionId;
  robot::Time started_;
  MissionConfig config_;
  std::uint64_t next_id_ = 1;
  TransitionListener listener_;
};

}  // namespace tavrel
