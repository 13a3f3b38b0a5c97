#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "zones/zone_geometry.h"

// The checks of a VDA 5050 zone set (§6.4, §7.6) before a vehicle stores it, and the rules of overlapping
// zone types (§6.4.4). The vehicle agent runs checkZoneSet on each zone set it receives on the zoneSet topic
// or by downloadZoneSet and refuses the set with a VALIDATION_FAILURE naming the first fault; the agent and
// the simulated vehicle ask zoneOverlap what holds where two zones overlap.
namespace tavrel::vda5050 {

// In the order of the interaction matrix (§6.4.4).
enum class ZoneType {
  BLOCKED,
  RELEASE,
  LINE_GUIDED,
  COORDINATED_REPLANNING,
  SPEED_LIMIT,
  ACTION,
  PRIORITY,
  PENALTY,
  DIRECTED,
  BIDIRECTED,
};

inline constexpr ZoneType kZoneTypes[] = {
    ZoneType::BLOCKED,     ZoneType::RELEASE,   ZoneType::LINE_GUIDED, ZoneType::COORDINATED_REPLANNING,
    ZoneType::SPEED_LIMIT, ZoneType::ACTION,    ZoneType::PRIORITY,    ZoneType::PENALTY,
    ZoneType::DIRECTED,    ZoneType::BIDIRECTED};

// The type of the standard's name (`zoneType`), nothing for any other text.
std::optional<ZoneType> zoneTypeNamed(const std::string& name);
const char* zoneTypeName(ZoneType type);
// Whether the vehicle's contour (with its load) decides entry and exit, as against its kinematic center
// (§6.4.1.1 and §6.4.1.2).
bool isContourBased(ZoneType type);

// The input of the checks: a zone set as the codec reads it, fields named as in the standard. Arrays the
// message leaves out are empty, numbers and texts it leaves out are absent. In a namespace of their own, as
// the records of the wire format (records.h) use the same names; the zone keeper maps the one onto the other.
namespace zone_rules {

struct ZoneAction {
  std::string actionType;
  std::string blockingType;
};

struct Zone {
  std::string zoneId;
  std::string zoneType;
  Polygon vertices;
  std::optional<double> maximumSpeed;               // SPEED_LIMIT
  std::optional<std::string> releaseLossBehavior;   // RELEASE
  std::vector<ZoneAction> entryActions;             // ACTION
  std::vector<ZoneAction> duringActions;            // ACTION
  std::vector<ZoneAction> exitActions;              // ACTION
  std::optional<double> priorityFactor;             // PRIORITY
  std::optional<double> penaltyFactor;              // PENALTY
  std::optional<double> direction;                  // DIRECTED, BIDIRECTED
  std::optional<std::string> directedLimitation;    // DIRECTED
  std::optional<std::string> bidirectedLimitation;  // BIDIRECTED
};

struct ZoneSet {
  std::string mapId;
  std::string zoneSetId;
  std::vector<Zone> zones;
};

}  // namespace zone_rules

// The most vertices a zone may have: the polygon checks take time growing with the square of the count, and
// a zone set must not hold up the vehicle agent. Zones in practice have a handful; a circle needs a hundred.
inline constexpr std::size_t kMaximumZoneVertices = 1000;

// The first fault of a zone set: the JSON path of the faulty value in the zoneSet message (e.g.
// "zoneSet.zones[2].vertices[4]") and what is wrong with it.
struct ZoneSetFault {
  std::string path;
  std::string description;
};

// The first fault, zone by zone and within a zone field by field, then the overlaps the standard forbids;
// nothing for a zone set to store. The checks:
// - zoneSetId is not empty (mapId may be: a vehicle without maps reports an empty one);
// - each zoneId is not empty and unique within the set; zoneType is one of the standard's;
// - vertices form a simple polygon (at least three finite vertices, none repeated, no edges meeting but
//   neighbours at their shared vertex), listed counter-clockwise, of at most kMaximumZoneVertices;
// - the parameters of the zone's type: SPEED_LIMIT a maximumSpeed above zero; RELEASE a releaseLossBehavior
//   of STOP, CONTINUE or EVACUATE where one is given (none means STOP, §6.4.1.1); ACTION zone actions with
//   an actionType and a blockingType of NONE, SINGLE, SOFT or HARD; PRIORITY and PENALTY a factor in
//   [0, 1]; DIRECTED and BIDIRECTED a finite direction and their limitation of the standard's values;
// - no two zones whose types must not overlap (DIRECTED and BIDIRECTED, §6.4.4 note 8) share area.
std::optional<ZoneSetFault> checkZoneSet(const zone_rules::ZoneSet& zoneSet);

// What holds where zones of two types overlap: a cell of the interaction matrix of §6.4.4, by its notes.
enum class ZoneOverlapRule {
  NO_CONFLICT,               // both zones' rules hold
  PREVAILS,                  // the rule of `prevailing` overrules the other's
  ACTION_CONFLICT_POSSIBLE,  // (1) an action against the other zone's rule: ZONE_ACTION_CONFLICT, stop
  ALL_REPLANNING_GRANTED,    // (2) a planned trajectory granted for every COORDINATED_REPLANNING zone
  LOWEST_MAXIMUM_SPEED,      // (4) the lowest maximumSpeed applies
  ALL_ACTIONS,               // (5) the actions of all zones run
  MOST_RESTRICTIVE_FACTOR,   // (6) lowest priorityFactor, highest penaltyFactor
  FORBIDDEN,                 // (8) such zones shall not overlap
};

struct ZoneOverlap {
  ZoneOverlapRule rule = ZoneOverlapRule::NO_CONFLICT;
  std::optional<ZoneType> prevailing;  // for PREVAILS
};

// Symmetric in its arguments, as the matrix is.
ZoneOverlap zoneOverlap(ZoneType a, ZoneType b);

}  // namespace tavrel::vda5050
