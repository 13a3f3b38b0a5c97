/*
 * Ties the requests for RELEASE zones and for one edge corridor to the tracker that issues their
 * ids, and turns its answers into go, wait, refused, hold or evacuate. Calls that take a time pass
 * it to the tracker through collect(), which also stores the zones to evacuate until update()
 * hands them over. A zone is entered through mayEnter(), then gathers the finished motions from
 * moved(), and steppedBack() takes them off again from the end. Nothing here locks, so the owner
 * has to serialise the calls.
 */
#include "release_gate.h"

#include <algorithm>

namespace tavrel::drivers {

ReleaseGate::ReleaseGate(double answer_timeout_seconds) : tracker_(answer_timeout_seconds) {}

ReleaseGate::Entry ReleaseGate::mayEnter(const std::vector<std::string>& zones, const ZoneGuard& guard,
                                         robot::Time now, std::string& refused) {
  collect(now);
  // Every zone entered here is asked for at once, and entered only when all are granted (§6.4.3).
  Entry entry = Entry::GO;
  // A zone that is still waiting does not end the loop, so one call states the requests for all of
  // them. A refusal ends it at once, and requests already stated for other zones stay until a
  // later call or a withdrawal.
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
      // Dropping the id lets a later call ask for this zone afresh instead of reading the old
      // refusal again.
      request_of_zone_.erase(found);
      return Entry::REFUSED;
    }
    if (permission != vda5050::RequestPermission::GRANTED) entry = Entry::WAIT;
  }
  if (entry != Entry::GO) return entry;
  for (const auto& zone : zones) {
    // A zone it is inside already (its order was cleared there) keeps the way it came in.
    if (inside_.insert(zone).second) way_in_[zone].clear();
    tracker_.setInside(request_of_zone_.at(zone), true);
  }
  return Entry::GO;
}

void ReleaseGate::left(const std::vector<std::string>& zones) {
  for (const auto& zone : zones) forget(zone);
}

void ReleaseGate::forget(const std::string& zone) {
  inside_.erase(zone);
  way_in_.erase(zone);
  const auto found = request_of_zone_.find(zone);
  if (found == request_of_zone_.end()) return;
  tracker_.release(found->second);
  request_of_zone_.erase(found);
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

void ReleaseGate::withdrawAll() {
  leftCorridor();
  for (const auto& entry : request_of_zone_) tracker_.release(entry.second);
  request_of_zone_.clear();
  to_evacuate_.clear();
}

void ReleaseGate::keepZonesOf(const ZoneGuard& guard) {
  // left() erases from the containers walked here, so the names are gathered first. A zone both
  // asked for and inside is listed twice, and the second forget() finds nothing to do.
  std::vector<std::string> gone;
  for (const auto& entry : request_of_zone_) {
    if (guard.releaseZones({entry.first}).empty()) gone.push_back(entry.first);
  }
  for (const auto& zone : inside_) {
    if (guard.releaseZones({zone}).empty()) gone.push_back(zone);
  }
  left(gone);
}

void ReleaseGate::askForCorridor(const vda5050::Edge& edge, robot::Time now) {
  collect(now);
  // Repeated calls for one edge state one request. This holds after a refusal too, since
  // followCorridor() then empties requestId but keeps corridor_.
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
  collect(now);
}

std::vector<std::string> ReleaseGate::update(robot::Time now) {
  collect(now);
  std::vector<std::string> out;
  out.swap(to_evacuate_);
  return out;
}

// Losses under STOP act through holdsVehicle() and all are reported through errors(); EVACUATE needs the
// vehicle to move, so those zones are kept for update().
void ReleaseGate::collect(robot::Time now) {
  for (const auto& loss : tracker_.update(now)) {
    if (loss.behavior != "EVACUATE") continue;
    for (const auto& [zone, id] : request_of_zone_) {
      // Kept in a member because mayEnter(), askForCorridor() and respond() can bring a loss to
      // light before update() is next called.
      if (id == loss.requestId) to_evacuate_.push_back(zone);
    }
  }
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

void ReleaseGate::moved(const Motion& motion) {
  // The drive that enters a zone is recorded as well, since mayEnter() opens the way before that
  // drive starts.
  for (auto& [zone, way] : way_in_) way.push_back(motion);
}

std::size_t ReleaseGate::stepsBack(const std::string& zone) const {
  const auto found = way_in_.find(zone);
  return found == way_in_.end() ? 0 : found->second.size();
}

std::optional<Motion> ReleaseGate::stepBack(const std::string& zone) const {
  const auto found = way_in_.find(zone);
  if (found == way_in_.end() || found->second.empty()) return std::nullopt;
  const Motion& last = found->second.back();
  Motion back;
  back.turn = last.turn;
  back.to = last.from;
  // A drive from x = 2 to x = 5 at 0.5 m/s becomes one to x = 2 at -0.5 m/s. Edge and node stay
  // -1, so the way back counts for no edge and reaches no node.
  back.vx = -last.vx;
  return back;
}

std::vector<std::string> ReleaseGate::steppedBack() {
  std::vector<std::string> out;
  for (auto& [zone, way] : way_in_) {
    // moved() added the last motion to each open way, so one step back takes one off each. With 3
    // motions recorded for one zone and 1 for another, the first keeps 2 and the second is
    // returned as left.
    if (!way.empty()) way.pop_back();
    // Where its way back ends the outline just touched the zone on the way in: it has left.
    if (way.empty()) out.push_back(zone);
  }
  left(out);
  return out;
}

// inside_ stays as it is, so stepsBack() gives 0 and moved() records nothing for these zones until
// they are left and entered again.
void ReleaseGate::forgetWaysBack() { way_in_.clear(); }

}  // namespace tavrel::drivers
