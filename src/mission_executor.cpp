#include "tavrel/mission_executor.h"

#include <exception>

#include "robot/log.h"

namespace tavrel {

MissionExecutor::MissionExecutor(MissionManager& manager) : manager_(manager) {}

MissionExecutor::~MissionExecutor() { stop(); }

void MissionExecutor::setNavigationClient(NavigationClient* client) {
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    client_ = client;
  }
  client_cv_.notify_all();
}

void MissionExecutor::start() {
  if (running_) return;
  // Raised before the thread exists, since the loop tests it first; lowered again when there is none.
  running_ = true;
  try {
    thread_ = std::thread(&MissionExecutor::spin, this);
  } catch (const std::exception& error) {
    running_ = false;
    robot::log_error("MissionExecutor: could not start the worker thread — %s", error.what());
  }
}

void MissionExecutor::stop() {
  {
    // Cleared under the client mutex so that a worker waiting for a client cannot miss it.
    std::lock_guard<std::mutex> lock(client_mutex_);
    running_ = false;
  }
  client_cv_.notify_all();
  manager_.wakeUp();
  if (thread_.joinable()) thread_.join();
}

void MissionExecutor::step() {
  NavigationClient* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    client = client_;
  }
  if (client == nullptr) return;

  const std::uint64_t cancel_id = manager_.takePendingCancel();
  if (cancel_id != kInvalidMissionId) {
    try {
      client->cancelActive(cancel_id);
    } catch (const std::exception& error) {
      robot::log_error("MissionExecutor: cancelActive of mission %lu threw — %s",
                       static_cast<unsigned long>(cancel_id), error.what());
    } catch (...) {
      robot::log_error("MissionExecutor: cancelActive of mission %lu threw — unknown exception",
                       static_cast<unsigned long>(cancel_id));
    }
  }

  const std::shared_ptr<const Mission> mission = manager_.nextMission();
  if (!mission) return;
  const unsigned long id = static_cast<unsigned long>(mission->id);
  bool accepted = false;
  try {
    accepted = client->dispatch(mission);
    if (!accepted) robot::log_error("MissionExecutor: navigation rejected mission %lu", id);
  } catch (const std::exception& error) {
    robot::log_error("MissionExecutor: dispatch of mission %lu threw — %s", id, error.what());
  } catch (...) {
    robot::log_error("MissionExecutor: dispatch of mission %lu threw — unknown exception", id);
  }
  if (!accepted) manager_.onNavigationFailed(mission->id);
}

void MissionExecutor::spin() {
  while (running_) {
    if (manager_.waitForWork() && waitForClient()) step();
  }
}

// Pending work without a client would make every pass return at once; the worker sleeps until a client
// is set (true) or it is stopped (false).
bool MissionExecutor::waitForClient() {
  std::unique_lock<std::mutex> lock(client_mutex_);
  client_cv_.wait(lock, [this] { return client_ != nullptr || !running_; });
  return running_;
}

}  // namespace tavrel
