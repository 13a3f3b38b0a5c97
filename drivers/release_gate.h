#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "robot/time.h"
#include "zone_guard.h"
#include "zones/zone_request_tracker.h"

namespace tavrel::drivers {

// The simulated vehicle's side of RELEASE zones (VDA 5050 §6.4.3): before its outline enters one it states
// a zoneRequest ACCESS and waits at the boundary until it is GRANTED (QUEUED keeps it waiting; REJECTED or
// no answer in time: it does not enter); a release lost inside shows as REVOKED or EXPIRED, stops it when
// the zone's releaseLossBehavior is STOP (until it is granted again) and lets it go on otherwise; the
// request is withdrawn once the vehicle has left. The simulated vehicle owns one under its lock and reports
// what it states. EVACUATE is taken as CONTINUE: the vehicle leaves the zone along its path, which is the
// way out it knows.
//
// Corridors that need a release (VDA 5050 §6.6.10) are asked for one edge at a time: the vehicle states an
// edgeRequest CORRIDOR as it sets off onto the edge, as one that may have to avoid an obstacle there, and
// drives on along the edge's trajectory meanwhile, which needs no release; granted, it may use the corridor;
// refused or unanswered, the request is withdrawn. The request is withdrawn at the edge's end node. A
// release lost on the edge holds the vehicle under STOP (until granted again); RETURN needs nothing more,
// the vehicle being on its trajectory, and warns until the edge is driven.
class ReleaseGate {
 public:
  enum class Entry { GO, WAIT, REFUSED };

  explicit ReleaseGate(double answer_timeout_seconds);

  // Whether the outline may enter `zones` now; asks for those not asked yet. `refused` names the zone of
  // a REFUSED answer.
  Entry mayEnter(const std::vector<std::string>& zones, const ZoneGuard& guard, robot::Time now,
                 std::string& refused);
  // The outline has left these zones: their requests are withdrawn.
  void left(const std::vector<std::string>& zones);
  // The leg ended: requests for zones the vehicle is not inside are withdrawn, and the corridor's.
  void withdrawOutside();

  // The vehicle sets off onto `edge`, whose corridor needs a release: the first call for that edge asks for
  // it, withdrawing the request of the edge before.
  void askForCorridor(const vda5050::Edge& edge, robot::Time now);
  // The vehicle has reached the end node of the edge: its corridor is no longer needed.
  void leftCorridor();

  // The zones changed: requests for zones that are no longer RELEASE zones of `guard` are withdrawn, there
  // being nothing left to wait for or to leave.
  void keepZonesOf(const ZoneGuard& guard);

  void respond(const vda5050::Responses& responses, robot::Time now);
  void update(robot::Time now);
  std::optional<robot::Time> nextDeadline() const { return tracker_.nextDeadline(); }
  // A release was lost inside a zone or on an edge whose behaviour is STOP, and is not granted again.
  bool holdsVehicle() const;

  std::vector<vda5050::ZoneRequest> zoneRequests() const { return tracker_.zoneRequests(); }
  std::vector<vda5050::EdgeRequest> edgeRequests() const { return tracker_.edgeRequests(); }
  std::vector<vda5050::Error> errors() const { return tracker_.errors(); }

 private:
  // Once the corridor's request is granted the vehicle uses it; once refused, it is withdrawn.
  void followCorridor();

  vda5050::ZoneRequestTracker tracker_;
  std::map<std::string, std::string> request_of_zone_;  // zoneId to requestId
  std::set<std::string> inside_;                        // zoneIds

  // The corridor asked for the edge being driven.
  struct CorridorRequest {
    std::string edgeId;
    std::uint32_t sequenceId = 0;
    std::string requestId;  // empty once refused: the edge is driven line-guided
  };
  std::optional<CorridorRequest> corridor_;
};

}  // namespace tavrel::drivers
