#include "tavrel/event_processor.h"

#include <exception>
#include <string>
#include <utility>

#include "robot/log.h"

namespace tavrel {

namespace {

Event makeEvent(EventType type, std::uint64_t mission_id = kInvalidMissionId) {
  Event event;
  event.type = type;
  event.mission_id = mission_id;
  return event;
}

// One screening pass over the batch; logs, says why in `fault` and returns false at the first mission
// that spoils it.
bool batchIsSound(const ConversionResult& result, const std::string& schema, std::string& fault) {
  for (const auto& mission : result.missions) {
    if (!mission) {
      robot::log_error(
          "EventProcessor: adapter for schema '%s' returned a null mission — dropping the whole batch",
          schema.c_str());
      fault = "the adapter returned a null mission";
      return false;
    }
    if (!mission->has_goal && mission->actions.empty()) {
      robot::log_error(
          "EventProcessor: adapter for schema '%s' produced a mission with neither goal nor action "
          "— dropping the whole batch",
          schema.c_str());
      fault = "the adapter produced a mission with neither goal nor action";
      return false;
    }
  }
  return true;
}

// Tells the request's outcome, if it asked for it; whatever the callback throws stays here.
void tell(const MissionRequest& request, RequestOutcome::Kind kind, std::string reason,
          const ConversionResult* result = nullptr) {
  if (!request.on_outcome) return;
  RequestOutcome outcome;
  outcome.kind = kind;
  outcome.reason = std::move(reason);
  if (result != nullptr) {
    outcome.mode = result->mode;
    outcome.missions.assign(result->missions.begin(), result->missions.end());
    outcome.no_mission = kind == RequestOutcome::DROPPED && result->missions.empty();
  }
  try {
    request.on_outcome(outcome);
  } catch (...) {
    robot::log_error("EventProcessor: the outcome callback of a request threw — ignored");
  }
}

}  // namespace

EventProcessor::EventProcessor(MissionManager& manager, PluginRegistry& registry)
    : manager_(manager), registry_(registry) {}

EventProcessor::~EventProcessor() { stop(); }

void EventProcessor::start() {
  if (running_) return;
  // Raised before the thread exists, since the loop tests it first; lowered again when there is none.
  running_ = true;
  bus_.reset();
  emergencies_queued_ = 0;
  try {
    thread_ = std::thread(&EventProcessor::spin, this);
  } catch (const std::exception& error) {
    running_ = false;
    robot::log_error("EventProcessor: could not start the worker thread — %s", error.what());
  }
}

void EventProcessor::stop() {
  running_ = false;
  bus_.stop();
  if (thread_.joinable()) thread_.join();
}

void EventProcessor::orderEvent(const robot_protocol_msgs::Order& order) {
  submitRequest(MissionRequest::fromOrder(order));
}

void EventProcessor::goalEvent(const robot_geometry_msgs::PoseStamped& pose) {
  submitRequest(MissionRequest::fromPose(pose));
}

void EventProcessor::submitRequest(const MissionRequest& request) {
  if (request.schema.empty()) {
    robot::log_error("EventProcessor: request declares no schema");
    // Its outcome is told from the worker, as every other.
    if (!request.on_outcome) return;
  }
  Event event = makeEvent(EventType::REQUEST);
  event.request = request;
  bus_.push(std::move(event));
}

void EventProcessor::pauseEvent() { bus_.push(makeEvent(EventType::PAUSE)); }

void EventProcessor::resumeEvent() { bus_.push(makeEvent(EventType::RESUME)); }

void EventProcessor::cancelEvent() { bus_.push(makeEvent(EventType::CANCEL)); }

void EventProcessor::navDoneEvent(std::uint64_t id) { bus_.push(makeEvent(EventType::NAV_DONE, id)); }

void EventProcessor::navFailedEvent(std::uint64_t id) { bus_.push(makeEvent(EventType::NAV_FAILED, id)); }

void EventProcessor::emergencyEvent() {
  ++emergencies_queued_;
  bus_.pushEmergency(makeEvent(EventType::EMERGENCY));
}

void EventProcessor::clearEmergencyEvent() { bus_.push(makeEvent(EventType::CLEAR_EMERGENCY)); }

void EventProcessor::spin() {
  Event event;
  while (running_) {
    handlePendingEmergency();
    if (!bus_.pop(event)) continue;
    // An emergency raised while the worker was blocked, or together with this event, goes first.
    handlePendingEmergency();
    process(event);
  }
}

void EventProcessor::process(const Event& event) {
  switch (event.type) {
    case EventType::REQUEST:
      handleRequest(event.request);
      return;
    case EventType::NAV_DONE:
      manager_.onNavigationDone(event.mission_id);
      return;
    case EventType::NAV_FAILED:
      manager_.onNavigationFailed(event.mission_id);
      return;
    case EventType::PAUSE:
      manager_.pause();
      return;
    case EventType::RESUME:
      manager_.resume();
      return;
    case EventType::CANCEL:
      manager_.cancel();
      return;
    case EventType::EMERGENCY:
      takeQueuedEmergency();
      manager_.emergency();
      return;
    case EventType::CLEAR_EMERGENCY:
      // An emergency posted after this clear wins anyway; lifting the emergency now would let work
      // queued in between reach the robot until that emergency's own event comes up.
      if (emergencies_queued_ > 0) {
        robot::log_warning("EventProcessor: dropping CLEAR_EMERGENCY — an emergency was posted after it");
        return;
      }
      manager_.clearEmergency();
      return;
  }
  robot::log_error("EventProcessor: event of unknown type");
}

void EventProcessor::handleRequest(const MissionRequest& request) {
  const std::string& schema = request.schema;
  if (schema.empty()) {
    tell(request, RequestOutcome::DROPPED, "request declares no schema");
    return;
  }
  MissionSourceAdapter* adapter = registry_.find(schema);
  if (!adapter) {
    robot::log_error("EventProcessor: no source declares schema '%s'", schema.c_str());
    tell(request, RequestOutcome::DROPPED, "no source declares schema '" + schema + "'");
    return;
  }

  // The adapter is foreign code: whatever it throws ends this request, never the worker.
  const char* stage = "validate";
  ConversionResult result;
  try {
    std::string reason;
    if (!adapter->validate(request, reason)) {
      robot::log_warning("EventProcessor: rejecting request schema '%s' — %s", schema.c_str(),
                         reason.c_str());
      tell(request, RequestOutcome::REFUSED, reason);
      return;
    }
    stage = "convert";
    result = adapter->convert(request);
  } catch (const std::exception& e) {
    robot::log_error("EventProcessor: adapter for schema '%s' threw from %s() — dropping the request: %s",
                     schema.c_str(), stage, e.what());
    tell(request, RequestOutcome::DROPPED,
         std::string("the adapter threw from ") + stage + "(): " + e.what());
    return;
  } catch (...) {
    robot::log_error(
        "EventProcessor: adapter for schema '%s' threw a non-standard exception from %s() "
        "— dropping the request",
        schema.c_str(), stage);
    tell(request, RequestOutcome::DROPPED, std::string("the adapter threw from ") + stage + "()");
    return;
  }
  // An emergency raised during a long conversion reaches the manager before the batch does.
  handlePendingEmergency();

  std::string fault;
  if (!batchIsSound(result, schema, fault)) {
    tell(request, RequestOutcome::DROPPED, fault);
    return;
  }
  if (result.missions.empty()) {
    robot::log_warning(
        "EventProcessor: request schema '%s' produced no mission — the queue is left untouched",
        schema.c_str());
    tell(request, RequestOutcome::DROPPED, "produced no mission", &result);
    return;
  }
  const bool taken =
      result.mode == APPEND ? manager_.append(result.missions) : manager_.submit(result.missions);
  if (taken) {
    tell(request, RequestOutcome::ACCEPTED, "", &result);
  } else {
    tell(request, RequestOutcome::DROPPED, "rejected while in EMERGENCY");
  }
}

// Never below zero: an emergency posted while start() dropped the queue may have been counted off.
void EventProcessor::takeQueuedEmergency() {
  std::uint64_t queued = emergencies_queued_.load();
  while (queued > 0 && !emergencies_queued_.compare_exchange_weak(queued, queued - 1)) {
  }
}

void EventProcessor::handlePendingEmergency() {
  if (bus_.takeEmergency()) manager_.emergency();
}

}  // namespace tavrel
