#include "release_gate.h"

namespace tavrel::drivers {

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
    if (permission == vda5050::RequestPermission::WAITING) entry = Entry::WAIT;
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
  for (auto it = request_of_zone_.begin(); it != request_of_zone_.end();) {
    if (inside_.count(it->first) != 0) {
      ++it;
      continue;
    }
    tracker_.release(it->second);
    it = request_of_zone_.erase(it);
  }
}

void ReleaseGate::respond(const vda5050::Responses& responses, robot::Time now) {
  tracker_.respond(responses, now);
}

// Losses are reported through errors() and acted on through holdsVehicle(), so their list is not needed.
void ReleaseGate::update(robot::Time now) { tracker_.update(now); }

bool ReleaseGate::holdsVehicle() const {
  for (const auto& zone : inside_) {
    const auto found = request_of_zone_.find(zone);
    if (found != request_of_zone_.end() &&
        tracker_.permission(found->second) == vda5050::RequestPermission::WAITING) {
      return true;
    }
  }
  return false;
}

}  // namespace tavrel::drivers
