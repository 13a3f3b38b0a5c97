/*
 * Validates a zone set and answers which rule holds where zones of two types overlap. checkZoneSet
 * walks the zones in order, passing each through identity, type, polygon and parameter checks, and
 * stops at the first fault, which travels up unchanged as an optional ZoneSetFault; an empty
 * optional means the check passed. The pairwise overlap check runs last, because it relies on
 * known types and simple polygons. It takes its rule from zoneOverlap, the same table that callers
 * query directly. Nothing is kept between calls; the one piece of state shared across zones is the
 * set of zoneIds seen so far, which lives for a single checkZoneSet call.
 */
#include "zones/zone_set_rules.h"

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace tavrel::vda5050 {

using zone_rules::Zone;
using zone_rules::ZoneAction;
using zone_rules::ZoneSet;

namespace {

std::string zonePath(std::size_t index) { return "zoneSet.zones[" + std::to_string(index) + "]"; }

std::string zoneName(const Zone& zone) { return "zone '" + zone.zoneId + "' (" + zone.zoneType + ")"; }

// Stream formatting keeps messages short: 1.5 reads "1.5", where std::to_string would give
// "1.500000".
std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

bool isOneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* name : allowed) {
    if (value == name) return true;
  }
  return false;
}

std::string listed(std::initializer_list<const char*> allowed) {
  std::string text;
  // The separator goes in front of every name but the first, so SOFT and RESTRICTED give "SOFT,
  // RESTRICTED".
  for (const char* name : allowed) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

// Accepts everything because numberFault itself tests for finiteness; it serves fields such as
// direction that have no range of their own.
bool isAnyNumber(double) { return true; }
bool isPositive(double value) { return value > 0.0; }
bool isFactor(double value) { return value >= 0.0 && value <= 1.0; }

// A finite number the zone's type requires, and the range it must lie in (`range` says it in words).
std::optional<ZoneSetFault> numberFault(const Zone& zone, const std::optional<double>& value,
                                        const std::string& path, const char* field, bool (*inRange)(double),
                                        const char* range) {
  const std::string where = path + "." + field;
  if (!value) return ZoneSetFault{where, zoneName(zone) + " has no " + field};
  // Finiteness is tested apart from the range, since infinity would pass isPositive and both NaN
  // and infinity would pass isAnyNumber.
  if (!std::isfinite(*value) || !inRange(*value)) {
    return ZoneSetFault{where, zoneName(zone) + ": " + field + " " + numberText(*value) + " is not " + range};
  }
  return std::nullopt;
}

// A text of a fixed set of values; absent only where `required` is false.
std::optional<ZoneSetFault> enumFault(const Zone& zone, const std::optional<std::string>& value,
                                      const std::string& path, const char* field,
                                      std::initializer_list<const char*> allowed, bool required) {
  const std::string where = path + "." + field;
  if (!value) {
    // An absent optional text passes, but one that is present must still match the list, so an
    // empty string is a fault even when `required` is false.
    if (!required) return std::nullopt;
    return ZoneSetFault{where, zoneName(zone) + " has no " + field};
  }
  if (isOneOf(*value, allowed)) return std::nullopt;
  return ZoneSetFault{where,
                      zoneName(zone) + ": " + field + " '" + *value + "' is none of " + listed(allowed)};
}

// `path` already names the array, so a bad second entry action of zone 0 is reported at
// "zoneSet.zones[0].entryActions[1].blockingType". An empty list has no fault, hence an ACTION
// zone without any actions passes.
std::optional<ZoneSetFault> actionsFault(const Zone& zone, const std::vector<ZoneAction>& actions,
                                         const std::string& path) {
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const std::string where = path + "[" + std::to_string(i) + "]";
    if (actions[i].actionType.empty()) {
      return ZoneSetFault{where + ".actionType", zoneName(zone) + ": a zone action has an empty actionType"};
    }
    // One list feeds both the test and the message, so the two cannot drift apart.
    const std::initializer_list<const char*> blocking = {"NONE", "SINGLE", "SOFT", "HARD"};
    if (!isOneOf(actions[i].blockingType, blocking)) {
      return ZoneSetFault{where + ".blockingType",
                          zoneName(zone) + ": blockingType '" + actions[i].blockingType + "' of action '" +
                              actions[i].actionType + "' is none of " + listed(blocking)};
    }
  }
  return std::nullopt;
}

std::optional<ZoneSetFault> actionZoneFault(const Zone& zone, const std::string& path) {
  if (auto fault = actionsFault(zone, zone.entryActions, path + ".entryActions")) return fault;
  if (auto fault = actionsFault(zone, zone.duringActions, path + ".duringActions")) return fault;
  return actionsFault(zone, zone.exitActions, path + ".exitActions");
}

std::optional<ZoneSetFault> directionFault(const Zone& zone, const std::string& path) {
  return numberFault(zone, zone.direction, path, "direction", isAnyNumber, "a finite number");
}

// Looks only at the parameters belonging to the zone's own type; a maximumSpeed on a PRIORITY
// zone, for example, is not examined. Types without parameters to check end in the default branch
// and pass.
std::optional<ZoneSetFault> parametersFault(const Zone& zone, ZoneType type, const std::string& path) {
  switch (type) {
    case ZoneType::SPEED_LIMIT:
      return numberFault(zone, zone.maximumSpeed, path, "maximumSpeed", isPositive, "above 0");
    case ZoneType::RELEASE:
      return enumFault(zone, zone.releaseLossBehavior, path, "releaseLossBehavior",
                       {"STOP", "CONTINUE", "EVACUATE"}, false);
    case ZoneType::ACTION:
      return actionZoneFault(zone, path);
    case ZoneType::PRIORITY:
      return numberFault(zone, zone.priorityFactor, path, "priorityFactor", isFactor, "within [0, 1]");
    case ZoneType::PENALTY:
      return numberFault(zone, zone.penaltyFactor, path, "penaltyFactor", isFactor, "within [0, 1]");
    case ZoneType::DIRECTED:
      // The direction is checked before the limitation, so a zone lacking both is reported for its
      // direction.
      if (auto fault = directionFault(zone, path)) return fault;
      return enumFault(zone, zone.directedLimitation, path, "directedLimitation",
                       {"SOFT", "RESTRICTED", "STRICT"}, true);
    case ZoneType::BIDIRECTED:
      if (auto fault = directionFault(zone, path)) return fault;
      return enumFault(zone, zone.bidirectedLimitation, path, "bidirectedLimitation", {"SOFT", "RESTRICTED"},
                       true);
    default:
      return std::nullopt;
  }
}

std::optional<ZoneSetFault> verticesFault(const Zone& zone, const std::string& path) {
  std::string where = path + ".vertices";
  // The count comes first because it bounds the work of the polygon check below, whose time grows
  // with the square of the count.
  if (zone.vertices.size() > kMaximumZoneVertices) {
    return ZoneSetFault{where, zoneName(zone) + " has " + std::to_string(zone.vertices.size()) +
                                   " vertices, more than " + std::to_string(kMaximumZoneVertices)};
  }
  if (const auto fault = simplePolygonFault(zone.vertices)) {
    // The path narrows to a single vertex only when the geometry check names one; otherwise it
    // keeps pointing at the whole array.
    if (fault->vertex) where += "[" + std::to_string(*fault->vertex) + "]";
    return ZoneSetFault{where, zoneName(zone) + " is no simple polygon: " + fault->reason};
  }
  // Tested after simplicity, as the winding of a polygon is only well defined once its edges do
  // not cross.
  if (!isCounterClockwise(zone.vertices)) {
    return ZoneSetFault{where, zoneName(zone) + " lists its vertices clockwise, not counter-clockwise"};
  }
  return std::nullopt;
}

std::optional<ZoneSetFault> zoneFault(const Zone& zone, std::size_t index, std::set<std::string>& seen_ids) {
  const std::string path = zonePath(index);
  if (zone.zoneId.empty()) return ZoneSetFault{path + ".zoneId", "a zone has an empty zoneId"};
  // insert returns false in `second` when the id is already there, so of two zones sharing an id
  // the later one is reported.
  if (!seen_ids.insert(zone.zoneId).second) {
    return ZoneSetFault{path + ".zoneId", "zoneId '" + zone.zoneId + "' is not unique in the zone set"};
  }
  // The type is resolved before the geometry and parameter checks: parametersFault needs it to
  // choose its fields, and forbiddenOverlapFault later dereferences the same lookup without
  // testing it.
  const std::optional<ZoneType> type = zoneTypeNamed(zone.zoneType);
  if (!type) {
    return ZoneSetFault{path + ".zoneType",
                        "zone '" + zone.zoneId + "': zoneType '" + zone.zoneType + "' is unknown"};
  }
  if (auto fault = verticesFault(zone, path)) return fault;
  return parametersFault(zone, *type, path);
}

// Run once every zone passed its own checks, so that types are known and polygons simple.
std::optional<ZoneSetFault> forbiddenOverlapFault(const std::vector<Zone>& zones) {
  std::vector<ZoneType> types;
  types.reserve(zones.size());
  for (const Zone& zone : zones) types.push_back(*zoneTypeNamed(zone.zoneType));
  // Visits each unordered pair once, with the later zone as j. If zones 0 and 3 as well as 1 and 2
  // overlap forbiddenly, the fault names zone 2, because j reaches 2 before 3.
  for (std::size_t j = 1; j < zones.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      // The cheap type lookup precedes the geometry, so polygons are compared only for pairs that
      // may not overlap.
      if (zoneOverlap(types[i], types[j]).rule != ZoneOverlapRule::FORBIDDEN) continue;
      if (!interiorsOverlap(zones[i].vertices, zones[j].vertices)) continue;
      return ZoneSetFault{zonePath(j) + ".vertices", zoneName(zones[j]) + " overlaps " + zoneName(zones[i]) +
                                                         "; zones of these types shall not overlap"};
    }
  }
  return std::nullopt;
}

// The matrix's upper triangle, `first` not after `second` in the order of ZoneType (the matrix's order).
ZoneOverlap upperTriangle(ZoneType first, ZoneType second) {
  const ZoneOverlap no_conflict{ZoneOverlapRule::NO_CONFLICT, std::nullopt};
  const ZoneOverlap line_guided{ZoneOverlapRule::PREVAILS, ZoneType::LINE_GUIDED};
  const ZoneOverlap action_conflict{ZoneOverlapRule::ACTION_CONFLICT_POSSIBLE, std::nullopt};
  // Each case handles only partners at or after `first` in the enum, so BLOCKED is never seen as
  // `second` under another type. Reordering ZoneType would change which pairs reach which case.
  switch (first) {
    case ZoneType::BLOCKED:
      return {ZoneOverlapRule::PREVAILS, ZoneType::BLOCKED};
    case ZoneType::LINE_GUIDED:
      switch (second) {
        case ZoneType::COORDINATED_REPLANNING:
        case ZoneType::PRIORITY:
        case ZoneType::PENALTY:
        case ZoneType::DIRECTED:
          return line_guided;
        case ZoneType::ACTION:
          return action_conflict;
        default:
          return no_conflict;
      }
    case ZoneType::COORDINATED_REPLANNING:
      if (second == ZoneType::COORDINATED_REPLANNING)
        return {ZoneOverlapRule::ALL_REPLANNING_GRANTED, std::nullopt};
      return second == ZoneType::ACTION ? action_conflict : no_conflict;
    case ZoneType::SPEED_LIMIT:
      return second == ZoneType::SPEED_LIMIT
                 ? ZoneOverlap{ZoneOverlapRule::LOWEST_MAXIMUM_SPEED, std::nullopt}
                 : no_conflict;
    case ZoneType::ACTION:
      return second == ZoneType::ACTION ? ZoneOverlap{ZoneOverlapRule::ALL_ACTIONS, std::nullopt}
                                        : no_conflict;
    case ZoneType::PRIORITY:
    case ZoneType::PENALTY:
      return second == ZoneType::PRIORITY || second == ZoneType::PENALTY
                 ? ZoneOverlap{ZoneOverlapRule::MOST_RESTRICTIVE_FACTOR, std::nullopt}
                 : no_conflict;
    case ZoneType::DIRECTED:
    case ZoneType::BIDIRECTED:
      // Needs no look at `second`: from DIRECTED onwards only DIRECTED and BIDIRECTED can follow.
      return {ZoneOverlapRule::FORBIDDEN, std::nullopt};
    default:  // RELEASE
      return no_conflict;
  }
}

}  // namespace

// Matches exactly, including case, by comparing against zoneTypeName for each entry of kZoneTypes.
// A new type therefore needs both an array entry and a case in zoneTypeName before its name is
// recognised.
std::optional<ZoneType> zoneTypeNamed(const std::string& name) {
  for (const ZoneType type : kZoneTypes) {
    if (name == zoneTypeName(type)) return type;
  }
  return std::nullopt;
}

const char* zoneTypeName(ZoneType type) {
  switch (type) {
    case ZoneType::BLOCKED:
      return "BLOCKED";
    case ZoneType::LINE_GUIDED:
      return "LINE_GUIDED";
    case ZoneType::RELEASE:
      return "RELEASE";
    case ZoneType::COORDINATED_REPLANNING:
      return "COORDINATED_REPLANNING";
    case ZoneType::SPEED_LIMIT:
      return "SPEED_LIMIT";
    case ZoneType::ACTION:
      return "ACTION";
    case ZoneType::PRIORITY:
      return "PRIORITY";
    case ZoneType::PENALTY:
      return "PENALTY";
    case ZoneType::DIRECTED:
      return "DIRECTED";
    case ZoneType::BIDIRECTED:
      return "BIDIRECTED";
  }
  // Reached only for a value outside the listed enumerators; leaving out a default label lets
  // compilers warn when a new type has no case.
  return "";
}

bool isContourBased(ZoneType type) {
  switch (type) {
    case ZoneType::PRIORITY:
    case ZoneType::PENALTY:
    case ZoneType::DIRECTED:
    case ZoneType::BIDIRECTED:
      return false;
    // A type added to the enum counts as contour-based unless it is listed above.
    default:
      return true;
  }
}

std::optional<ZoneSetFault> checkZoneSet(const ZoneSet& zoneSet) {
  if (zoneSet.zoneSetId.empty())
    return ZoneSetFault{"zoneSet.zoneSetId", "the zone set has an empty zoneSetId"};
  std::set<std::string> seen_ids;
  for (std::size_t i = 0; i < zoneSet.zones.size(); ++i) {
    if (auto fault = zoneFault(zoneSet.zones[i], i, seen_ids)) return fault;
  }
  // Runs only when every zone passed alone, so a fault inside any zone is reported ahead of an
  // overlap. A set without zones passes.
  return forbiddenOverlapFault(zoneSet.zones);
}

ZoneOverlap zoneOverlap(ZoneType a, ZoneType b) {
  // Ordering the pair is what makes the result symmetric. (ACTION, LINE_GUIDED) becomes
  // (LINE_GUIDED, ACTION) and yields ACTION_CONFLICT_POSSIBLE; unswapped, it would fall into the
  // ACTION case and yield NO_CONFLICT.
  if (b < a) std::swap(a, b);
  return upperTriangle(a, b);
}

}  // namespace tavrel::vda5050
