#include "release_gate.h"

#include <algorithm>

namespace tavrel::drivers {

ReleaseGate::ReleaseGate(double answer_timeout_seconds) : tracker_(answer_timeout_seconds) {}

ReleaseGate::Entry ReleaseGate::mayEnter(const std::vector<std::string>& zones, const ZoneGuard& guard,
                                         robot::Time now, std::string& refused) {
  tracker_.update(now);
  // Every zone entered here is asked for at once, and entered only when all are granted (§6.4.3).
  Entry entry = Entry::GO;
  for (const auto& zone : zones) {
    auto found = request_of_zone_.find(zone);
    if (found == request_of_zone_.end()) {
      const std::string id =
          tracker_.requestZoneAccess(guard.zoneSetId(), zone, guard.releaseLossBehavior(zone), now);
      found = request_of_zone_.emplace(zone, id).first;
    }
    const auto permission = tracker_.permission(found->second);
    if (permission == vda5050::RequestPermission::REFUSED) {
      refused = zone;
      tracker_.release(found->second);
      request_of_zone_.erase(found);
      return Entry::REFUSED;
    }
    if (permission != vda5050::RequestPermission::GRANTED) entry = Entry::WAIT;
  }
  if (entry != Entry::GO) return entry;
  for (const auto& zone : zones) {
    inside_.insert(zone);
    tracker_.setInside(request_of_zone_.at(zone), true);
  }
  return Entry::GO;
}

void ReleaseGate::left(const std::vector<std::string>& zones) {
  for (const auto& zone : zones) {
    inside_.erase(zone);
    const auto found = request_of_zone_.find(zone);
    if (found == request_of_zone_.end()) continue;
    tracker_.release(found->second);
    request_of_zone_.erase(found);
  }
}

void ReleaseGate::withdrawOutside() {
  leftCorridor();
  for (auto it = request_of_zone_.begin(); it != request_of_zone_.end();) {
    if (inside_.count(it->first) != 0) {
      ++it;
      continue;
    }
    tracker_.release(it->second);
    it = request_of_zone_.erase(it);
  }
}

void ReleaseGate::keepZonesOf(const ZoneGuard& guard) {
  for (auto it = request_of_zone_.begin(); it != request_of_zone_.end();) {
    if (!guard.releaseZones({it->first}).empty()) {
      ++it;
      continue;
    }
    tracker_.release(it->second);
    inside_.erase(it->first);
    it = request_of_zone_.erase(it);
  }
}

void ReleaseGate::askForCorridor(const vda5050::Edge& edge, robot::Time now) {
  update(now);
  if (corridor_ && corridor_->edgeId == edge.edgeId && corridor_->sequenceId == edge.sequenceId) return;
  leftCorridor();
  const std::string id =
      tracker_.requestCorridor(edge.edgeId, edge.sequenceId, edge.corridor.releaseLossBehavior, now);
  corridor_ = CorridorRequest{edge.edgeId, edge.sequenceId, id};
}

void ReleaseGate::followCorridor() {
  if (!corridor_ || corridor_->requestId.empty()) return;
  switch (tracker_.permission(corridor_->requestId)) {
    case vda5050::RequestPermission::GRANTED:
      // From the grant on the vehicle counts as using the corridor, so that a loss acts.
      tracker_.setInside(corridor_->requestId, true);
      break;
    case vda5050::RequestPermission::REFUSED:
      tracker_.release(corridor_->requestId);
      corridor_->requestId.clear();
      break;
    case vda5050::RequestPermission::WAITING:
    case vda5050::RequestPermission::STOPPED:
      break;
  }
}

void ReleaseGate::leftCorridor() {
  if (corridor_ && !corridor_->requestId.empty()) tracker_.release(corridor_->requestId);
  corridor_.reset();
}

void ReleaseGate::respond(const vda5050::Responses& responses, robot::Time now) {
  tracker_.respond(responses, now);
  followCorridor();
}

// Losses are reported through errors() and acted on through holdsVehicle(), so their list is not needed.
void ReleaseGate::update(robot::Time now) {
  tracker_.update(now);
  followCorridor();
}

bool ReleaseGate::holdsVehicle() const {
  const auto stopped = [this](const std::string& id) {
    return tracker_.permission(id) == vda5050::RequestPermission::STOPPED;
  };
  if (corridor_ && !corridor_->requestId.empty() && stopped(corridor_->requestId)) return true;
  return std::any_of(inside_.begin(), inside_.end(), [&](const std::string& zone) {
    const auto found = request_of_zone_.find(zone);
    return found != request_of_zone_.end() && stopped(found->second);
  });
}

}  // namespace tavrel::drivers
