#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "robot/time.h"
#include "tavrel/vda5050/records.h"

// The requests a vehicle states before it enters a RELEASE zone (zoneRequests, ACCESS) or leaves an edge's
// line into a corridor that needs a release (edgeRequests, CORRIDOR), and what the fleet controller's
// answers on `responses` make of them (VDA 5050 §6.4.3, §6.6.10, §6.9). Whoever moves the vehicle asks
// (requestZoneAccess, requestCorridor), says when it is inside, asks permission(...) before it enters and
// release(...)s the request after it has left; the agent hands over each Responses message and lists
// zoneRequests(), edgeRequests() and errors() in every state. Time comes in as `now` on each call, so a test
// drives it with a simulated clock. Not locked: one thread (the agent's) calls it.
//
// Life cycle of a request, as its requestStatus shows it:
// - REQUESTED when stated; a QUEUED answer keeps it so and waits without limit, no answer within
//   `answer_timeout_seconds` refuses it (removed from the state; the vehicle does not enter the zone, or
//   keeps to the edge's trajectory);
// - GRANTED: the vehicle may enter; a leaseExpiry limits it, a later GRANTED answer extends it;
// - REJECTED: removed from the state, refused as an unanswered one;
// - REVOKED by the fleet controller, or EXPIRED when its lease has passed, the status shows it whatever
//   follows (VDA 5050 3.0.0 §6.9, Figure 16): outside, the vehicle does not enter; inside, the loss
//   behaviour applies (RELEASE zones STOP, CONTINUE, EVACUATE; corridors STOP, RETURN) and the request stays
//   listed until the mover releases it. STOP reports RELEASE_LOST (CRITICAL) and holds the vehicle until the
//   same request is granted again; the others report it as a WARNING and let the vehicle move.
namespace tavrel::vda5050 {

// STOPPED: a release lost inside under STOP; the vehicle stands until it is granted again.
enum class RequestPermission { WAITING, GRANTED, STOPPED, REFUSED };

// A release lost while the vehicle was inside: what the mover has to do.
struct ReleaseLoss {
  std::string requestId;
  std::string behavior;  // the zone's releaseLossBehavior ("STOP" when it names none) or the corridor's
};

class ZoneRequestTracker {
 public:
  explicit ZoneRequestTracker(double answer_timeout_seconds = 10.0);

  // Each returns the new request's requestId, unique for the tracker's lifetime.
  std::string requestZoneAccess(const std::string& zoneSetId, const std::string& zoneId,
                                const std::string& releaseLossBehavior, robot::Time now);
  std::string requestCorridor(const std::string& edgeId, std::uint32_t sequenceId,
                              const std::string& releaseLossBehavior, robot::Time now);

  // The fleet controller's answers; one for an unknown requestId is logged and ignored.
  void respond(const Responses& responses, robot::Time now);
  // Applies leases and answer timeouts that are due; returns the releases lost inside since the last call.
  std::vector<ReleaseLoss> update(robot::Time now);

  // The next time an answer timeout or a lease is due; nothing when none is.
  std::optional<robot::Time> nextDeadline() const;

  // Whether the vehicle may enter (or move on inside) now; REFUSED is final for that request.
  RequestPermission permission(const std::string& requestId) const;
  void setInside(const std::string& requestId, bool inside);
  // The vehicle no longer needs the request (it has left, or gave up): removed from the state.
  void release(const std::string& requestId);

  std::vector<ZoneRequest> zoneRequests() const;
  std::vector<EdgeRequest> edgeRequests() const;
  // RELEASE_LOST for each lost release the vehicle is still inside.
  std::vector<Error> errors() const;

 private:
  struct Request {
    std::string requestId;
    bool corridor = false;
    ZoneRequest zone;  // requestType, zoneId and zoneSetId of a zone request
    EdgeRequest edge;  // edgeId and sequenceId of an edge request
    std::string status = "REQUESTED";
    std::string loss_behavior;
    robot::Time answer_due;
    bool queued = false;
    std::optional<robot::Time> lease_expiry;
    bool inside = false;
    bool listed = true;  // in the state
    RequestPermission permission = RequestPermission::WAITING;
    std::optional<Error> loss_error;
  };

  std::string add(Request request, robot::Time now);
  Request* find(const std::string& requestId);
  const Request* find(const std::string& requestId) const;
  void answer(Request& request, const Response& response);
  // Answer timeouts and leases that are due; the losses wait in losses_ for update().
  void applyDue(robot::Time now);
  // The release of a granted request ends (`status` REVOKED or EXPIRED); a ReleaseLoss when it was inside.
  std::optional<ReleaseLoss> loseGrant(Request& request, const char* status);
  static std::string subject(const Request& request);

  double answer_timeout_seconds_;
  std::uint64_t next_id_ = 1;
  std::vector<Request> requests_;
  std::vector<ReleaseLoss> losses_;
};

// A VDA 5050 timestamp ("2026-12-20T13:00:00.000Z", a "+hh:mm" offset or none also read) as a time since the
// epoch; nothing for any other text.
std::optional<robot::Time> parseTimestamp(const std::string& text);

}  // namespace tavrel::vda5050
