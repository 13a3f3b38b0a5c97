#pragma once

#include <condition_variable>
#include <cstdint>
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
  MissionManager() = default;
  MissionManager(const MissionManager&) = delete;
  MissionManager& operator=(const MissionManager&) = delete;

  void setConfig(const MissionConfig& config);

  void submit(const std::vector<std::shared_ptr<Mission>>& batch);
  void append(const std::vector<std::shared_ptr<Mission>>& batch);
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
  void expireCurrentLocked();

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
};

}  // namespace tavrel
