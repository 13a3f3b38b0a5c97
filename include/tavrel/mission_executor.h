#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tavrel/mission_manager.h"
#include "tavrel/types.h"

namespace tavrel {

// The worker that hands queued missions to the host's navigation client: in each pass it forwards a
// pending cancellation first, then dispatches the next mission; a refused dispatch counts as a
// navigation failure. While no client is set the worker sleeps until one is set or stop() is called;
// a pass run by another thread (step) then does nothing and returns.
class MissionExecutor {
 public:
  explicit MissionExecutor(MissionManager& manager);
  ~MissionExecutor();
  MissionExecutor(const MissionExecutor&) = delete;
  MissionExecutor& operator=(const MissionExecutor&) = delete;

  // Null allowed; takes effect at the next pass. The client must outlive its use by the worker.
  void setNavigationClient(NavigationClient* client);
  // A thread that cannot be created is logged and leaves the executor stopped, so start() may be retried.
  void start();
  void stop();

  void step();
  void spin();

 private:
  bool waitForClient();

  NavigationClient* client_ = nullptr;
  MissionManager& manager_;
  std::mutex client_mutex_;
  std::condition_variable client_cv_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace tavrel
