#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "leg_plan.h"
#include "robot/time.h"
#include "zone_guard.h"
#include "zones/zone_request_tracker.h"

namespace tavrel::drivers {

// The simulated vehicle's side of RELEASE zones (VDA 5050 §6.4.3): before its outline enters one it states
// a zoneRequest ACCESS and waits at the boundary until it is GRANTED (QUEUED keeps it waiting; REJECTED or
// no answer in time: it does not enter); the request is withdrawn once the vehicle has left. A release
// lost inside shows as REVOKED or EXPIRED and acts as the zone's releaseLossBehavior says: STOP holds the
// vehicle until it is granted again, CONTINUE lets it go on, EVACUATE has it leave (update() names the zone).
// To leave, it keeps the way it came into each zone it is inside (the motions since its outline entered),
// so that it can back out along it. The simulated vehicle owns one under its lock and reports what it states.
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
  // The order was cleared (VDA 5050 §6.6.7), or the vehicle is out of the fleet controller's hands (VDA
  // 5050 3.0.0 Table 11, INTERVENED): every request is withdrawn. The zones the vehicle stands in and the
  // ways it came into them are still known, so that it asks again before it moves on.
  void withdrawAll();

  // The vehicle sets off onto `edge`, whose corridor needs a release: the first call for that edge asks for
  // it, withdrawing the request of the edge before.
  void askForCorridor(const vda5050::Edge& edge, robot::Time now);
  // The vehicle has reached the end node of the edge: its corridor is no longer needed.
  void leftCorridor();

  // The zones changed: requests for zones that are no longer RELEASE zones of `guard` are withdrawn, there
  // being nothing left to wait for or to leave.
  void keepZonesOf(const ZoneGuard& guard);

  void respond(const vda5050::Responses& responses, robot::Time now);
  // Applies leases and answer timeouts that are due; the RELEASE zones whose release was lost inside under
  // EVACUATE since the last call.
  std::vector<std::string> update(robot::Time now);
  std::optional<robot::Time> nextDeadline() const { return tracker_.nextDeadline(); }
  // A release was lost inside a zone or on an edge whose behaviour is STOP, and is not granted again.
  bool holdsVehicle() const;

  // The vehicle ended `motion` of a leg: it is part of the way back out of every zone it is inside.
  void moved(const Motion& motion);
  // How many motions back out of `zone`; 0 when the vehicle stands where it entered, or is not inside.
  std::size_t stepsBack(const std::string& zone) const;
  // The motion that undoes the last one into `zone`: the same line or turn the other way, at its speed.
  std::optional<Motion> stepBack(const std::string& zone) const;
  // The vehicle has undone its last motion: it leaves every way back; the zones whose way back it has
  // come to the end of, where their outline entered.
  std::vector<std::string> steppedBack();
  // The vehicle was put somewhere else: the ways back are no longer known.
  void forgetWaysBack();

  std::vector<vda5050::ZoneRequest> zoneRequests() const { return tracker_.zoneRequests(); }
  std::vector<vda5050::EdgeRequest> edgeRequests() const { return tracker_.edgeRequests(); }
  std::vector<vda5050::Error> errors() const { return tracker_.errors(); }

 private:
  // Takes in what the tracker has due, keeping the zones to evacuate.
  void collect(robot::Time now);
  // Once the corridor's request is granted the vehicle uses it; once refused, it is withdrawn.
  void followCorridor();
  void forget(const std::string& zone);

  vda5050::ZoneRequestTracker tracker_;
  std::map<std::string, std::string> request_of_zone_;  // zoneId to requestId
  std::set<std::string> inside_;                        // zoneIds
  std::map<std::string, std::vector<Motion>> way_in_;   // of each zone inside: the motions since entry
  std::vector<std::string> to_evacuate_;                // zoneIds, for update()

  // The corridor asked for the edge being driven.
  struct CorridorRequest {
    std::string edgeId;
    std::uint32_t sequenceId = 0;
    std::string requestId;  // empty once refused: the edge is driven line-guided
  };
  std::optional<CorridorRequest> corridor_;
};

}  // namespace tavrel::drivers
