#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "tavrel/event.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/types.h"

namespace tavrel {

// The single entry point of the mission core. Every entry point only queues an event; one worker
// drains the queue in order, converts requests through the adapter of their schema and drives the
// manager. An emergency overtakes everything queued before it.
class EventProcessor {
 public:
  EventProcessor(MissionManager& manager, PluginRegistry& registry);
  ~EventProcessor();
  EventProcessor(const EventProcessor&) = delete;
  EventProcessor& operator=(const EventProcessor&) = delete;

  // A thread that cannot be created is logged and leaves the processor stopped, so start() may be retried.
  void start();
  void stop();

  void orderEvent(const robot_protocol_msgs::Order& order);
  void goalEvent(const robot_geometry_msgs::PoseStamped& pose);
  void submitRequest(const MissionRequest& request);
  void pauseEvent();
  void resumeEvent();
  void cancelEvent();
  void navDoneEvent(std::uint64_t id);
  void navFailedEvent(std::uint64_t id);
  void emergencyEvent();
  void clearEmergencyEvent();

 private:
  void spin();
  void process(const Event& event);
  void handleRequest(const MissionRequest& request);
  void handlePendingEmergency();
  void takeQueuedEmergency();

  EventBus bus_;
  MissionManager& manager_;
  PluginRegistry& registry_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  // EMERGENCY events posted and not yet processed; a CLEAR_EMERGENCY queued before one of them is void.
  std::atomic<std::uint64_t> emergencies_queued_{0};
};

}  // namespace tavrel
