/*
 * Tracks requests for zone access and edge corridors from the moment they are stated until the
 * vehicle releases them. Answers arrive through respond, while deadlines and leases are applied by
 * applyDue, which runs on both respond and update; no timer runs here, so the caller has to call
 * update, with nextDeadline saying when. Each request carries a status for the state message and a
 * permission for the vehicle, and the two can differ. When a grant is lost with the vehicle
 * inside, loseGrant yields a loss that waits in losses_ for the next update.
 */
#include "zones/zone_request_tracker.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>

#include "robot/log.h"

namespace tavrel::vda5050 {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(int year, unsigned month, unsigned day) {
  // Years are counted from March, so that a leap day comes last and January and February belong to
  // the year before. For 1970-01-01 that gives year 1969, era 4, year 369 of the era and day 306
  // of the year; 4 * 146097 + 135080 - 719468 is 0.
  year -= month <= 2 ? 1 : 0;
  // Division rounds toward zero, so negative years are shifted first to round down: year -1 gives
  // -400 / 400 = -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // Gives the days before the month, counted from March: April is month 1, and (153 + 2) / 5 = 31,
  // the length of March.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

}  // namespace

// Returns nothing for text it cannot read; answer relies on that to tell a bad lease from a
// missing one.
std::optional<robot::Time> parseTimestamp(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  // The date and time must fill exactly 19 characters, as 2024-05-01T10:00:00 does, so a one-digit
  // month is refused. Second 60 is let through for leap seconds and becomes second 0 of the next
  // minute.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &used) != 6 ||
      used != 19 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t nanoseconds = 0;
  if (at < text.size() && text[at] == '.') {
    // Each digit is worth a tenth of the one before: .25 gives 200000000 + 50000000 nanoseconds.
    // After nine digits scale is 0, so further digits are read but add nothing.
    std::int64_t scale = 100000000;
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
      nanoseconds += (text[at] - '0') * scale;
      scale /= 10;
    }
  }
  std::int64_t offset_seconds = 0;
  const std::string zone = text.substr(at);
  int offset_hours = 0, offset_minutes = 0;
  // A time without a zone is taken as UTC, the same as Z.
  if (zone == "Z" || zone.empty()) {
  } else if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 6 &&
             std::sscanf(zone.c_str() + 1, "%2d:%2d", &offset_hours, &offset_minutes) == 2) {
    // The offset is subtracted from the local time below: 10:00:00+02:00 gives 7200 seconds and so
    // 08:00:00 UTC.
    offset_seconds = (zone[0] == '+' ? 1 : -1) * (offset_hours * 3600 + offset_minutes * 60);
  } else {
    return std::nullopt;
  }
  const std::int64_t seconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  return robot::Time::fromNSec(seconds * 1000000000 + nanoseconds);
}

ZoneRequestTracker::ZoneRequestTracker(double answer_timeout_seconds)
    : answer_timeout_seconds_(answer_timeout_seconds) {}

// The returned requestId is the caller's handle for permission, setInside and release; the request
// stays here until release is called with it.
std::string ZoneRequestTracker::requestZoneAccess(const std::string& zoneSetId, const std::string& zoneId,
                                                  const std::string& releaseLossBehavior, robot::Time now) {
  Request request;
  request.zone.requestType = "ACCESS";
  request.zone.zoneId = zoneId;
  request.zone.zoneSetId = zoneSetId;
  // No behaviour given means STOP (VDA 5050 §6.4.1.1).
  request.loss_behavior = releaseLossBehavior.empty() ? "STOP" : releaseLossBehavior;
  return add(std::move(request), now);
}

std::string ZoneRequestTracker::requestCorridor(const std::string& edgeId, std::uint32_t sequenceId,
                                                const std::string& releaseLossBehavior, robot::Time now) {
  Request request;
  request.corridor = true;
  request.edge.requestType = "CORRIDOR";
  request.edge.edgeId = edgeId;
  request.edge.sequenceId = sequenceId;
  request.loss_behavior = releaseLossBehavior.empty() ? "STOP" : releaseLossBehavior;
  return add(std::move(request), now);
}

std::string ZoneRequestTracker::add(Request request, robot::Time now) {
  // One counter for zone and edge requests: a requestId is unique across both (VDA 5050 §6.6.10).
  request.requestId = "request-" + std::to_string(next_id_++);
  // Counts only while the request is unanswered; a QUEUED answer lifts this deadline.
  request.answer_due = now + robot::Duration(answer_timeout_seconds_);
  robot::log_info("ZoneRequestTracker: %s stated for %s", request.requestId.c_str(),
                  subject(request).c_str());
  // The request is moved from here, so the id is read back from the stored one.
  requests_.push_back(std::move(request));
  return requests_.back().requestId;
}

// Deadlines are applied before the answers: with a request due at 105, a grant handled at 106
// finds it already refused and is ignored, so the vehicle never gets a permission it has been told
// it lacks.
void ZoneRequestTracker::respond(const Responses& responses, robot::Time now) {
  applyDue(now);
  for (const Response& response : responses.responses) {
    Request* request = find(response.requestId);
    // A refused request stays refused: after a rejection, a timeout or a grant lost outside, the
    // vehicle has to state a new one. A request lost while inside is not refused, so a new grant
    // can still reach it.
    if (request == nullptr || !request->listed || request->permission == RequestPermission::REFUSED) {
      robot::log_warning("ZoneRequestTracker: ignoring a %s answer to '%s', which is no open request",
                         response.grantType.c_str(), response.requestId.c_str());
      continue;
    }
    answer(*request, response);
  }
  // A lease that had already passed when it was granted ends at once.
  applyDue(now);
}

void ZoneRequestTracker::answer(Request& request, const Response& response) {
  const std::string& grant = response.grantType;
  if (grant == "QUEUED") {
    // The status stays REQUESTED; the flag only takes the request out of the timeout, since the
    // fleet controller has shown that it knows of it.
    request.queued = true;
  } else if (grant == "GRANTED") {
    // An earlier lease must not outlive a new grant: one that comes without leaseExpiry holds
    // without a time limit.
    request.lease_expiry.reset();
    if (!response.leaseExpiry.empty()) {
      request.lease_expiry = parseTimestamp(response.leaseExpiry);
      // An unreadable lease could be any length: the safe reading is one that has passed.
      if (!request.lease_expiry) request.lease_expiry = robot::Time();
    }
    request.status = "GRANTED";
    request.permission = RequestPermission::GRANTED;
    // Ends the reported error and lets a later loss of this new grant be noticed again.
    request.loss_error.reset();
  } else if (grant == "REJECTED") {
    // Taken out of the state but kept in requests_, so that permission goes on answering REFUSED
    // until release.
    request.listed = false;
    request.permission = RequestPermission::REFUSED;
    robot::log_info("ZoneRequestTracker: %s for %s rejected", request.requestId.c_str(),
                    subject(request).c_str());
  } else if (grant == "REVOKED") {
    if (auto loss = loseGrant(request, "REVOKED")) losses_.push_back(*loss);
  } else {
    robot::log_warning("ZoneRequestTracker: ignoring the answer '%s' to '%s'", grant.c_str(),
                       request.requestId.c_str());
  }
}

// Hands over each loss once. The swap leaves losses_ empty, so the caller has to act on what it
// receives.
std::vector<ReleaseLoss> ZoneRequestTracker::update(robot::Time now) {
  applyDue(now);
  std::vector<ReleaseLoss> out;
  out.swap(losses_);
  return out;
}

// A deadline has passed only when now is beyond it, not at the same instant. Unlisted requests are
// already settled and are skipped.
void ZoneRequestTracker::applyDue(robot::Time now) {
  for (Request& request : requests_) {
    if (!request.listed) continue;
    if (request.status == "REQUESTED" && !request.queued && request.answer_due < now) {
      request.listed = false;
      request.permission = RequestPermission::REFUSED;
      robot::log_warning(
          "ZoneRequestTracker: %s for %s got no answer in time; %s", request.requestId.c_str(),
          subject(request).c_str(),
          request.corridor ? "the vehicle keeps to the edge's trajectory" : "the vehicle does not enter");
    } else if (request.status == "GRANTED" && request.lease_expiry && *request.lease_expiry < now &&
               !request.loss_error) {
      if (auto loss = loseGrant(request, "EXPIRED")) losses_.push_back(*loss);
    }
  }
}

// Returns a loss only if the vehicle is inside and has something to act on; the callers put it
// into losses_.
std::optional<ReleaseLoss> ZoneRequestTracker::loseGrant(Request& request, const char* status) {
  // Lost once, acted on once: a second REVOKED changes nothing.
  if (request.inside && request.status != "GRANTED") return std::nullopt;
  // Outside, withdrawing the permission is enough: the vehicle just does not enter. The request
  // stays listed with its new status, and no error is raised.
  if (!request.inside) {
    request.status = status;
    request.permission = RequestPermission::REFUSED;
    return std::nullopt;
  }
  // Behaviours other than STOP leave the permission GRANTED although the status says the grant is
  // gone, so that the vehicle may move on instead of standing in the zone.
  const bool stop = request.loss_behavior == "STOP";
  request.status = status;
  // Under STOP it stands where it is until a new grant of the same request; the others move on.
  if (stop) request.permission = RequestPermission::STOPPED;
  Error error;
  error.errorType = "RELEASE_LOST";
  error.errorLevel = stop ? "CRITICAL" : "WARNING";
  error.errorDescription = "the release of " + subject(request) + " was " +
                           (std::string(status) == "REVOKED" ? "revoked" : "lost: its lease expired") +
                           " while the vehicle was inside; " + request.loss_behavior;
  error.errorReferences.push_back(request.corridor ? ErrorReference{"edgeId", request.edge.edgeId}
                                                   : ErrorReference{"zoneId", request.zone.zoneId});
  // Kept with the request, because errors lists it for as long as the vehicle is inside and no new
  // grant has come.
  request.loss_error = error;
  robot::log_warning("ZoneRequestTracker: %s", error.errorDescription.c_str());
  return ReleaseLoss{request.requestId, request.loss_behavior};
}

// Uses the same conditions as applyDue and must change along with them, or the caller would sleep
// past a deadline. With an answer due at 105 and a lease ending at 103 it gives 103; with nothing
// pending, nothing.
std::optional<robot::Time> ZoneRequestTracker::nextDeadline() const {
  std::optional<robot::Time> next;
  const auto consider = [&](robot::Time due) {
    if (!next || due < *next) next = due;
  };
  for (const Request& request : requests_) {
    if (!request.listed) continue;
    if (request.status == "REQUESTED" && !request.queued) consider(request.answer_due);
    if (request.status == "GRANTED" && request.lease_expiry && !request.loss_error)
      consider(*request.lease_expiry);
  }
  return next;
}

RequestPermission ZoneRequestTracker::permission(const std::string& requestId) const {
  const Request* request = find(requestId);
  // An unknown or released id reads as REFUSED, so a stale handle never lets the vehicle in.
  return request == nullptr ? RequestPermission::REFUSED : request->permission;
}

// The caller must keep this up to date, as it decides whether a lost grant is acted on as a loss
// or merely bars entry. Unknown ids are ignored.
void ZoneRequestTracker::setInside(const std::string& requestId, bool inside) {
  if (Request* request = find(requestId)) request->inside = inside;
}

// Also drops the request's loss error. A loss still waiting in losses_ is not removed, so update
// may return an id that is no longer known here.
void ZoneRequestTracker::release(const std::string& requestId) {
  requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                 [&](const Request& request) { return request.requestId == requestId; }),
                  requests_.end());
}

std::vector<ZoneRequest> ZoneRequestTracker::zoneRequests() const {
  std::vector<ZoneRequest> out;
  for (const Request& request : requests_) {
    if (request.corridor || !request.listed) continue;
    // Id and status live in the Request and are filled in on a copy, so the stored record does not
    // have to follow each change of status.
    ZoneRequest listed = request.zone;
    listed.requestId = request.requestId;
    listed.requestStatus = request.status;
    out.push_back(std::move(listed));
  }
  return out;
}

std::vector<EdgeRequest> ZoneRequestTracker::edgeRequests() const {
  std::vector<EdgeRequest> out;
  for (const Request& request : requests_) {
    if (!request.corridor || !request.listed) continue;
    EdgeRequest listed = request.edge;
    listed.requestId = request.requestId;
    listed.requestStatus = request.status;
    out.push_back(std::move(listed));
  }
  return out;
}

std::vector<Error> ZoneRequestTracker::errors() const {
  std::vector<Error> out;
  for (const Request& request : requests_) {
    // The error vanishes from the state once the vehicle has left, even if the request has not
    // been released yet.
    if (request.loss_error && request.inside) out.push_back(*request.loss_error);
  }
  return out;
}

// The pointer leads into requests_, so it is for immediate use and must not be kept across a call
// that adds or releases requests.
ZoneRequestTracker::Request* ZoneRequestTracker::find(const std::string& requestId) {
  for (Request& request : requests_) {
    if (request.requestId == requestId) return &request;
  }
  return nullptr;
}

const ZoneRequestTracker::Request* ZoneRequestTracker::find(const std::string& requestId) const {
  // The search itself changes nothing, so constness is cast away for the shared lookup and
  // restored by the return type.
  return const_cast<ZoneRequestTracker*>(this)->find(requestId);
}

// Names the request for log lines and error descriptions. The sequenceId is given with the edge,
// so that requests for the same edgeId at different places of an order can be told apart.
std::string ZoneRequestTracker::subject(const Request& request) {
  if (request.corridor) {
    return "the corridor of edge '" + request.edge.edgeId + "' (" + std::to_string(request.edge.sequenceId) +
           ")";
  }
  return "zone '" + request.zone.zoneId + "' of zone set '" + request.zone.zoneSetId + "'";
}

}  // namespace tavrel::vda5050
