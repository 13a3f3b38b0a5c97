/*
 * Tells where a rectangular vehicle outline meets the zones it was given, whether it drives
 * straight, turns in place or stands. The zones and the footprint are the state that the queries
 * read, so both have to be set before the answers mean anything. The checks for BLOCKED zones
 * differ only in the outline and the end points they pass on to one common search. The other zones
 * cut a drive into stretches, each with its speed cap and the zones entered and left at its ends.
 */
#include "zone_guard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrel::drivers {
namespace {

using vda5050::Point2;
using vda5050::Polygon;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
// Sides of the polygon standing in for the circle a turning vehicle sweeps.
constexpr int kTurnSides = 16;

// A regular polygon around the circle of this radius, so that it holds the whole circle.
Polygon circleOutline(double radius) {
  // Corners on the circle itself would leave the sides cutting inside it. Dividing by the cosine
  // moves them out by about 2 %, so that the sides touch the circle at their middles: a radius of
  // 0.583 m gives corners at about 0.595 m.
  const double outer = radius / std::cos(kPi / kTurnSides);
  Polygon outline;
  for (int i = 0; i < kTurnSides; ++i) {
    const double angle = 2.0 * kPi * i / kTurnSides;
    outline.push_back({outer * std::cos(angle), outer * std::sin(angle)});
  }
  return outline;
}

bool touches(const Polygon& contour, Point2 from, Point2 to, const Polygon& zone) {
  const auto crossings = vda5050::contourCrossings(contour, from, to, zone);
  // A crossing the geometry refuses to compute counts as a contact: the safe reading for a BLOCKED zone.
  return !crossings || !crossings->empty();
}

}  // namespace

std::vector<std::string> ZoneGuard::supportedZones() {
  return {"BLOCKED", "RELEASE", "SPEED_LIMIT", "ACTION"};
}

// Replaces all zones kept before, so pointers handed out by actionZone end here.
void ZoneGuard::setZones(const vda5050::ZoneSet& zoneSet) {
  zone_set_id_ = zoneSet.zoneSetId;
  zones_.clear();
  for (const auto& zone : zoneSet.zones) {
    Kept kept;
    kept.zone_id = zone.zoneId;
    if (zone.zoneType == "BLOCKED") {
      kept.kind = Kind::BLOCKED;
    } else if (zone.zoneType == "RELEASE") {
      kept.kind = Kind::RELEASE;
      kept.release_loss_behavior = zone.releaseLossBehavior;
    } else if (zone.zoneType == "ACTION") {
      kept.kind = Kind::ACTION;
      // Only an ACTION zone keeps its full record, as its action lists are needed later; for the
      // other kinds the field stays empty.
      kept.zone = zone;
    } else if (zone.zoneType == "SPEED_LIMIT" && zone.maximumSpeed && *zone.maximumSpeed > 0.0) {
      kept.kind = Kind::SPEED_LIMIT;
      kept.maximum_speed = *zone.maximumSpeed;
    } else {
      // A SPEED_LIMIT zone without a positive maximumSpeed ends up here as well, so every cap kept
      // is above zero.
      continue;
    }
    for (const auto& vertex : zone.vertices) kept.polygon.push_back({vertex.x, vertex.y});
    zones_.push_back(std::move(kept));
  }
}

// Keeps the order of `zoneIds` and drops unknown ids and those of other kinds.
std::vector<std::string> ZoneGuard::releaseZones(const std::vector<std::string>& zoneIds) const {
  std::vector<std::string> out;
  for (const auto& id : zoneIds) {
    if (std::any_of(zones_.begin(), zones_.end(),
                    [&](const Kept& zone) { return zone.kind == Kind::RELEASE && zone.zone_id == id; })) {
      out.push_back(id);
    }
  }
  return out;
}

// The pointer leads into the kept zones and holds only until the next setZones.
const vda5050::Zone* ZoneGuard::actionZone(const std::string& zoneId) const {
  for (const auto& zone : zones_) {
    if (zone.kind == Kind::ACTION && zone.zone_id == zoneId) return &zone.zone;
  }
  return nullptr;
}

std::string ZoneGuard::releaseLossBehavior(const std::string& zoneId) const {
  for (const auto& zone : zones_) {
    if (zone.kind == Kind::RELEASE && zone.zone_id == zoneId) return zone.release_loss_behavior;
  }
  return "";
}

void ZoneGuard::setFootprint(double length, double width) {
  length_ = length;
  width_ = width;
}

// First means first in the zone set, not first along the way: if A is listed before B, A is named
// even when the drive meets B earlier.
std::string ZoneGuard::firstBlocked(const Polygon& contour, Point2 from, Point2 to) const {
  for (const auto& zone : zones_) {
    if (zone.kind == Kind::BLOCKED && touches(contour, from, to, zone.polygon)) return zone.zone_id;
  }
  return "";
}

std::string ZoneGuard::blockedAlong(Point2 from, Point2 to, double heading) const {
  return firstBlocked(vda5050::rectangleFootprint(length_, width_, heading), from, to);
}

std::string ZoneGuard::blockedTurning(Point2 at) const {
  // Half the diagonal is the distance from the center to a corner, the farthest point of the
  // outline. The full circle is tested however small the turn is.
  return firstBlocked(circleOutline(std::hypot(length_, width_) / 2.0), at, at);
}

std::string ZoneGuard::blockedAt(Point2 at, double heading) const { return blockedAlong(at, at, heading); }

std::vector<ZoneGuard::Stretch> ZoneGuard::stretchesAlong(Point2 from, Point2 to, double heading) const {
  const Polygon contour = vda5050::rectangleFootprint(length_, width_, heading);
  struct Interval {
    double entry;
    double exit;
    const Kept* zone;
  };
  std::vector<Interval> intervals;
  std::vector<double> cuts = {0.0, 1.0};
  for (const auto& zone : zones_) {
    if (zone.kind == Kind::BLOCKED) continue;
    const auto crossings = vda5050::contourCrossings(contour, from, to, zone.polygon);
    if (!crossings) {
      // Where the geometry cannot say, the zone holds throughout: the safe reading.
      intervals.push_back({0.0, 1.0, &zone});
      continue;
    }
    for (const auto& crossing : *crossings) {
      intervals.push_back({crossing.entry, crossing.exit, &zone});
      cuts.push_back(crossing.entry);
      cuts.push_back(crossing.exit);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  // Exact comparison is enough here and below, because the cuts are copies of the very values the
  // intervals hold.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Stretch> stretches;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    // Each stretch lies wholly inside or outside each interval, so its middle tells; the stretch that
    // begins at an entry is limited from its start, so the limit holds from the instant of entry.
    const double middle = (cuts[i] + cuts[i + 1]) / 2.0;
    // Infinity is the neutral start for the minimum, so a stretch without a limit keeps it.
    Stretch stretch{cuts[i], cuts[i + 1], kInfinity, {}, {}};
    for (const auto& interval : intervals) {
      if (interval.zone->kind == Kind::RELEASE || interval.zone->kind == Kind::ACTION) {
        if (interval.entry == cuts[i]) stretch.entering.push_back(interval.zone->zone_id);
        // An exit at 1 means that the outline is still in the zone when the drive ends, so it is
        // not counted as leaving.
        if (interval.exit == cuts[i + 1] && interval.exit < 1.0)
          stretch.leaving.push_back(interval.zone->zone_id);
      } else if (interval.entry <= middle && middle <= interval.exit) {
        stretch.maximum_speed = std::min(stretch.maximum_speed, interval.zone->maximum_speed);
      }
    }
    Stretch* last = stretches.empty() ? nullptr : &stretches.back();
    // Joins neighbours when nothing happens at the border between them. A 1.0 m/s zone inside a
    // 0.5 m/s zone adds cuts but leaves the cap at 0.5, so the pieces become one again; a zone
    // entered or left at the border keeps them apart.
    if (last && last->maximum_speed == stretch.maximum_speed && last->leaving.empty() &&
        stretch.entering.empty()) {
      last->to = stretch.to;
      last->leaving = stretch.leaving;
    } else {
      stretches.push_back(std::move(stretch));
    }
  }
  return stretches;
}

}  // namespace tavrel::drivers
