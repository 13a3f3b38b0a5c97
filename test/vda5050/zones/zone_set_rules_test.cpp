/*
 * Checks the rules a zone set must keep and what holds where zones overlap. The checkZoneSet()
 * tests build a fresh valid set for each case, apply one small change and look at the result: no
 * fault, or the exact path and description of the first one. Their cases address zones by index
 * and by coordinates, so they depend on the order and spacing that validZoneSet() lays out. The
 * remaining tests compare the type names, isContourBased() and zoneOverlap() with tables written
 * out here.
 */
#include "zones/zone_set_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavrel::vda5050 {

// Failures name the rule, not its bytes.
void PrintTo(ZoneOverlapRule rule, std::ostream* out) {
  // The rule's numeric value indexes this list, so the names must keep the enum's order, and a new
  // rule needs an entry here.
  const char* const names[] = {
      "NO_CONFLICT",          "PREVAILS",    "ACTION_CONFLICT_POSSIBLE", "ALL_REPLANNING_GRANTED",
      "LOWEST_MAXIMUM_SPEED", "ALL_ACTIONS", "MOST_RESTRICTIVE_FACTOR",  "FORBIDDEN"};
  *out << names[static_cast<int>(rule)];
}

// googletest finds PrintTo by the argument's namespace, so these overloads have to stay in
// tavrel::vda5050 rather than in the unnamed namespace below.
void PrintTo(ZoneType type, std::ostream* out) { *out << zoneTypeName(type); }

}  // namespace tavrel::vda5050

namespace {

using tavrel::vda5050::checkZoneSet;
using tavrel::vda5050::isContourBased;
using tavrel::vda5050::kMaximumZoneVertices;
using tavrel::vda5050::kZoneTypes;
using tavrel::vda5050::Polygon;
using tavrel::vda5050::zoneOverlap;
using tavrel::vda5050::ZoneOverlapRule;
using tavrel::vda5050::ZoneType;
using tavrel::vda5050::zoneTypeName;
using tavrel::vda5050::zoneTypeNamed;
using tavrel::vda5050::zone_rules::Zone;
using tavrel::vda5050::zone_rules::ZoneAction;
using tavrel::vda5050::zone_rules::ZoneSet;

// Every ordered comparison with NaN is false, so a test such as "value <= 0" would let it pass.
// The cases below require it to be refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = std::acos(-1.0);

// A unit square, counter-clockwise, `column` squares to the right of the origin.
Polygon squareAt(double column) { return {{column, 0}, {column + 1, 0}, {column + 1, 1}, {column, 1}}; }

// Fills only what the types have in common. Fields that belong to one type, such as maximumSpeed,
// stay unset for the caller to add.
Zone zoneOf(const std::string& id, const std::string& type, double column) {
  Zone zone;
  zone.zoneId = id;
  zone.zoneType = type;
  zone.vertices = squareAt(column);
  return zone;
}

// One valid zone of each type, side by side, in the order of kZoneTypes: zones[i] is of kZoneTypes[i]
// (BLOCKED, RELEASE, LINE_GUIDED, COORDINATED_REPLANNING, SPEED_LIMIT, ACTION, PRIORITY, PENALTY, DIRECTED,
// BIDIRECTED).
ZoneSet validZoneSet() {
  ZoneSet set;
  set.mapId = "hall-1";
  set.zoneSetId = "hall-1-zones-7";
  double column = 0;
  for (const ZoneType type : kZoneTypes) {
    set.zones.push_back(zoneOf(std::string("z-") + zoneTypeName(type), zoneTypeName(type), column));
    // A step of two leaves a gap one unit wide between squares, so zones[i] spans x from 2i to 2i
    // + 1. DIRECTED (zones[8]) thus covers 16 to 17 and BIDIRECTED (zones[9]) 18 to 19, which the
    // overlap cases below build on.
    column += 2;
  }
  // From here on, indices follow kZoneTypes; reordering that list would put these fields on the
  // wrong types.
  set.zones[1].releaseLossBehavior = "EVACUATE";
  set.zones[4].maximumSpeed = 0.3;
  set.zones[5].entryActions = {{"startSignal", "NONE"}};
  set.zones[5].duringActions = {{"beep", "SINGLE"}};
  set.zones[5].exitActions = {{"stopSignal", "NONE"}, {"report", "SOFT"}};
  // The two factors sit on the ends of the allowed range, 1 here and 0 for the penalty, so the
  // valid set also shows that [0, 1] includes both.
  set.zones[6].priorityFactor = 1.0;
  set.zones[7].penaltyFactor = 0.0;
  set.zones[8].direction = -3.1;
  set.zones[8].directedLimitation = "STRICT";
  set.zones[9].direction = 1.5;
  set.zones[9].bidirectedLimitation = "RESTRICTED";
  return set;
}

// Borderline sets that must pass, so that a stricter check does not start refusing usable zone
// sets.
TEST(ZoneSetRules, AcceptsValidZoneSets) {
  struct Case {
    const char* name;
    std::function<void(ZoneSet&)> change;
  };
  // Touching is not overlapping: squareAt(17) puts BIDIRECTED on x 17 to 18, sharing only the edge
  // x = 17 with DIRECTED. An empty mapId passes, while an empty zoneSetId is a fault in the next
  // test.
  const Case cases[] = {{"one zone of each type", [](ZoneSet&) {}},
                        {"no zones", [](ZoneSet& set) { set.zones.clear(); }},
                        {"empty mapId", [](ZoneSet& set) { set.mapId.clear(); }},
                        {"RELEASE without releaseLossBehavior (it means STOP)",
                         [](ZoneSet& set) { set.zones[1].releaseLossBehavior.reset(); }},
                        {"ACTION without actions", [](ZoneSet& set) { set.zones[5].exitActions.clear(); }},
                        {"a concave zone with a vertex on a straight side",
                         [](ZoneSet& set) {
                           // Vertex (0.5, 0) lies on the straight side from (0, 0) to (1, 0), and
                           // (0.5, 0.5) dents the top inwards. Neither makes the outline cross
                           // itself.
                           set.zones[0].vertices = {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0.5, 0.5}, {0, 1}};
                         }},
                        {"DIRECTED and BIDIRECTED neighbours along an edge",
                         [](ZoneSet& set) { set.zones[9].vertices = squareAt(17); }},
                        {"a circle of as many vertices as a zone may have",
                         [](ZoneSet& set) {
                           // Exactly the maximum number of vertices, which is still allowed. The
                           // angle grows with i, so the outline runs counter-clockwise, and it
                           // stops one step short of a full turn, so the last vertex does not
                           // repeat the first. Centred on x = -10 with radius 1, it stays clear of
                           // the other zones.
                           Polygon circle;
                           for (std::size_t i = 0; i < kMaximumZoneVertices; ++i) {
                             const double angle = 2 * kPi * static_cast<double>(i) / kMaximumZoneVertices;
                             circle.push_back({-10 + std::cos(angle), std::sin(angle)});
                           }
                           set.zones[0].vertices = circle;
                         }},
                        {"overlapping zones of types that may overlap", [](ZoneSet& set) {
                           // Puts all zones on one square, then drops the last one, BIDIRECTED,
                           // because it may not overlap DIRECTED. The remaining types may share
                           // the same ground.
                           for (Zone& zone : set.zones) zone.vertices = squareAt(0);
                           set.zones.pop_back();
                         }}};
  for (const Case& c : cases) {
    // Built anew for each case, so no change carries over into the next one.
    ZoneSet set = validZoneSet();
    c.change(set);
    const auto fault = checkZoneSet(set);
    // The message after the expectation is evaluated only when it fails, so fault is dereferenced
    // only when it holds a value.
    EXPECT_FALSE(fault.has_value()) << c.name << ": " << fault->path << ": " << fault->description;
  }
}

// The whole path and description are compared, so a change of wording in checkZoneSet() needs the
// same change here.
TEST(ZoneSetRules, NamesThePathOfTheFirstFault) {
  struct Case {
    const char* name;
    std::function<void(ZoneSet&)> change;
    const char* path;
    const char* description;
  };
  // Indices in a path count from 0. A description names a zone by its id and type, but by its id
  // alone while the type itself is the fault. Most cases break a single rule, so the expected
  // fault does not depend on the order of the checks.
  const Case cases[] = {
      {"empty zoneSetId", [](ZoneSet& set) { set.zoneSetId.clear(); }, "zoneSet.zoneSetId",
       "the zone set has an empty zoneSetId"},
      {"empty zoneId", [](ZoneSet& set) { set.zones[3].zoneId.clear(); }, "zoneSet.zones[3].zoneId",
       "a zone has an empty zoneId"},
      {"zoneId repeated", [](ZoneSet& set) { set.zones[6].zoneId = "z-BLOCKED"; }, "zoneSet.zones[6].zoneId",
       "zoneId 'z-BLOCKED' is not unique in the zone set"},
      {"unknown zoneType", [](ZoneSet& set) { set.zones[2].zoneType = "FAST_LANE"; },
       "zoneSet.zones[2].zoneType", "zone 'z-LINE_GUIDED': zoneType 'FAST_LANE' is unknown"},
      {"zoneType in the wrong case", [](ZoneSet& set) { set.zones[0].zoneType = "blocked"; },
       "zoneSet.zones[0].zoneType", "zone 'z-BLOCKED': zoneType 'blocked' is unknown"},
      {"two vertices", [](ZoneSet& set) { set.zones[0].vertices.resize(2); }, "zoneSet.zones[0].vertices",
       "zone 'z-BLOCKED' (BLOCKED) is no simple polygon: 2 vertices, fewer than three"},
      {"clockwise",
       [](ZoneSet& set) {
         // The very square zones[3] already has, at x 6 to 7, listed the other way round, so
         // direction is the only difference.
         set.zones[3].vertices = {{6, 0}, {6, 1}, {7, 1}, {7, 0}};
       },
       "zoneSet.zones[3].vertices",
       "zone 'z-COORDINATED_REPLANNING' (COORDINATED_REPLANNING) lists its vertices clockwise, not "
       "counter-clockwise"},
      {"self-intersecting",
       [](ZoneSet& set) {
         // A bow tie: the edge from (0, 0) to (1, 1) crosses the edge from (1, 0) to (0, 1) at
         // (0.5, 0.5). Its signed area is zero, so it has no direction to judge, and the crossing
         // is what must be reported.
         set.zones[2].vertices = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
       },
       "zoneSet.zones[2].vertices",
       "zone 'z-LINE_GUIDED' (LINE_GUIDED) is no simple polygon: the edge from vertex 0 meets the edge from "
       "vertex 2"},
      {"repeated vertex",
       [](ZoneSet& set) {
         // Repeats the square's first corner, as formats with explicitly closed rings do. Here the
         // last vertex joins the first by itself, so the repetition is a fault, reported at the
         // added vertex, index 4.
         set.zones[1].vertices.push_back({2, 0});
       },
       "zoneSet.zones[1].vertices[4]", "zone 'z-RELEASE' (RELEASE) is no simple polygon: repeats vertex 0"},
      {"vertex not finite", [](ZoneSet& set) { set.zones[1].vertices[1].y = kNaN; },
       "zoneSet.zones[1].vertices[1]",
       "zone 'z-RELEASE' (RELEASE) is no simple polygon: a coordinate is not a finite number"},
      {"more vertices than a zone may have",
       [](ZoneSet& set) {
         // One vertex above the limit: i runs up to and including the maximum, which gives 1001.
         // Dividing by that same count spaces them evenly over one turn, so the polygon is simple
         // and counter-clockwise and only the number of vertices is wrong.
         Polygon circle;
         for (std::size_t i = 0; i <= kMaximumZoneVertices; ++i) {
           const double angle = 2 * kPi * static_cast<double>(i) / (kMaximumZoneVertices + 1);
           circle.push_back({std::cos(angle), std::sin(angle)});
         }
         set.zones[0].vertices = circle;
       },
       "zoneSet.zones[0].vertices", "zone 'z-BLOCKED' (BLOCKED) has 1001 vertices, more than 1000"},
      {"SPEED_LIMIT without maximumSpeed", [](ZoneSet& set) { set.zones[4].maximumSpeed.reset(); },
       "zoneSet.zones[4].maximumSpeed", "zone 'z-SPEED_LIMIT' (SPEED_LIMIT) has no maximumSpeed"},
      {"SPEED_LIMIT of zero", [](ZoneSet& set) { set.zones[4].maximumSpeed = 0.0; },
       "zoneSet.zones[4].maximumSpeed", "zone 'z-SPEED_LIMIT' (SPEED_LIMIT): maximumSpeed 0 is not above 0"},
      {"SPEED_LIMIT negative", [](ZoneSet& set) { set.zones[4].maximumSpeed = -0.5; },
       "zoneSet.zones[4].maximumSpeed",
       "zone 'z-SPEED_LIMIT' (SPEED_LIMIT): maximumSpeed -0.5 is not above 0"},
      {"SPEED_LIMIT not a number", [](ZoneSet& set) { set.zones[4].maximumSpeed = kNaN; },
       "zoneSet.zones[4].maximumSpeed",
       "zone 'z-SPEED_LIMIT' (SPEED_LIMIT): maximumSpeed nan is not above 0"},
      {"RELEASE with an unknown releaseLossBehavior",
       [](ZoneSet& set) { set.zones[1].releaseLossBehavior = "WAIT"; },
       "zoneSet.zones[1].releaseLossBehavior",
       "zone 'z-RELEASE' (RELEASE): releaseLossBehavior 'WAIT' is none of STOP, CONTINUE, EVACUATE"},
      {"ACTION with an empty actionType",
       [](ZoneSet& set) { set.zones[5].duringActions[0].actionType.clear(); },
       "zoneSet.zones[5].duringActions[0].actionType",
       "zone 'z-ACTION' (ACTION): a zone action has an empty actionType"},
      {"ACTION with an unknown blockingType",
       [](ZoneSet& set) { set.zones[5].exitActions[1].blockingType = "FULL"; },
       "zoneSet.zones[5].exitActions[1].blockingType",
       "zone 'z-ACTION' (ACTION): blockingType 'FULL' of action 'report' is none of NONE, SINGLE, SOFT, "
       "HARD"},
      {"PRIORITY without priorityFactor", [](ZoneSet& set) { set.zones[6].priorityFactor.reset(); },
       "zoneSet.zones[6].priorityFactor", "zone 'z-PRIORITY' (PRIORITY) has no priorityFactor"},
      {"PRIORITY above 1", [](ZoneSet& set) { set.zones[6].priorityFactor = 1.5; },
       "zoneSet.zones[6].priorityFactor",
       "zone 'z-PRIORITY' (PRIORITY): priorityFactor 1.5 is not within [0, 1]"},
      {"PENALTY below 0", [](ZoneSet& set) { set.zones[7].penaltyFactor = -0.1; },
       "zoneSet.zones[7].penaltyFactor",
       "zone 'z-PENALTY' (PENALTY): penaltyFactor -0.1 is not within [0, 1]"},
      {"DIRECTED without direction", [](ZoneSet& set) { set.zones[8].direction.reset(); },
       "zoneSet.zones[8].direction", "zone 'z-DIRECTED' (DIRECTED) has no direction"},
      {"DIRECTED with an infinite direction",
       [](ZoneSet& set) { set.zones[8].direction = std::numeric_limits<double>::infinity(); },
       "zoneSet.zones[8].direction", "zone 'z-DIRECTED' (DIRECTED): direction inf is not a finite number"},
      {"DIRECTED without directedLimitation", [](ZoneSet& set) { set.zones[8].directedLimitation.reset(); },
       "zoneSet.zones[8].directedLimitation", "zone 'z-DIRECTED' (DIRECTED) has no directedLimitation"},
      {"BIDIRECTED with STRICT, which only DIRECTED has",
       [](ZoneSet& set) { set.zones[9].bidirectedLimitation = "STRICT"; },
       "zoneSet.zones[9].bidirectedLimitation",
       "zone 'z-BIDIRECTED' (BIDIRECTED): bidirectedLimitation 'STRICT' is none of SOFT, RESTRICTED"},
      {"DIRECTED and BIDIRECTED overlapping",
       [](ZoneSet& set) {
         // Shares the patch x 16.5 to 17, y 0.5 to 1 with the DIRECTED square. The fault is
         // reported on the later zone of the pair, and the earlier one is named in the text.
         set.zones[9].vertices = {{16.5, 0.5}, {18, 0.5}, {18, 2}, {16.5, 2}};
       },
       "zoneSet.zones[9].vertices",
       "zone 'z-BIDIRECTED' (BIDIRECTED) overlaps zone 'z-DIRECTED' (DIRECTED); zones of these types shall "
       "not overlap"},
      {"two DIRECTED zones overlapping",
       [](ZoneSet& set) {
         // The copy keeps the direction and limitation a DIRECTED zone needs, and its own zoneId
         // avoids the uniqueness fault, so the overlap is all that is left. The triangle reaches
         // into the square at x 16 to 17.
         set.zones.push_back(set.zones[8]);
         set.zones.back().zoneId = "z-DIRECTED-2";
         set.zones.back().vertices = {{16.5, 0}, {17.5, 0}, {17, 1}};
       },
       "zoneSet.zones[10].vertices",
       "zone 'z-DIRECTED-2' (DIRECTED) overlaps zone 'z-DIRECTED' (DIRECTED); zones of these types shall not "
       "overlap"},
      {"the first of two faults",
       [](ZoneSet& set) {
         // The faults are planted in reverse: the repeated id at index 7 first, then the missing
         // speed at index 4. The answer must follow the order of the zones in the set, so index 4
         // is named.
         set.zones[7].zoneId = "z-BLOCKED";
         set.zones[4].maximumSpeed.reset();
       },
       "zoneSet.zones[4].maximumSpeed", "zone 'z-SPEED_LIMIT' (SPEED_LIMIT) has no maximumSpeed"},
  };
  for (const Case& c : cases) {
    ZoneSet set = validZoneSet();
    c.change(set);
    const auto fault = checkZoneSet(set);
    // An ASSERT, because the lines after it dereference fault. The first case without a fault
    // therefore ends the whole test.
    ASSERT_TRUE(fault.has_value()) << c.name;
    EXPECT_EQ(c.path, fault->path) << c.name;
    EXPECT_EQ(c.description, fault->description) << c.name;
  }
}

TEST(ZoneSetRules, ZoneTypesByTheStandardsNamesAndWhatDecidesEntry) {
  // True for the types where isContourBased() must hold. Written out by hand rather than derived,
  // so a type that changes sides shows up here.
  const std::map<std::string, bool> contour_based = {
      {"BLOCKED", true},     {"LINE_GUIDED", true}, {"RELEASE", true},   {"COORDINATED_REPLANNING", true},
      {"SPEED_LIMIT", true}, {"ACTION", true},      {"PRIORITY", false}, {"PENALTY", false},
      {"DIRECTED", false},   {"BIDIRECTED", false}};
  // Catches a type added to kZoneTypes but not to this table; the loop alone would pass over it.
  ASSERT_EQ(contour_based.size(), std::size(kZoneTypes));
  for (const auto& [name, contour] : contour_based) {
    // Name to type and back must give the same text, so the two functions cannot drift apart.
    const auto type = zoneTypeNamed(name);
    ASSERT_TRUE(type.has_value()) << name;
    EXPECT_EQ(name, zoneTypeName(*type));
    EXPECT_EQ(contour, isContourBased(*type)) << name;
  }
  // Names match exactly: an empty string or a trailing space finds no type.
  EXPECT_FALSE(zoneTypeNamed("").has_value());
  EXPECT_FALSE(zoneTypeNamed("SPEED_LIMIT ").has_value());
}

// The interaction matrix of VDA 5050 §6.4.4 (Table 8) as the standard prints it: row by row, the cells from
// the diagonal on, in the column order BLOCKED ... BIDIRECTED (the No Zone and EDGE-PROPERTIES columns left
// out). A type's name means that type's rule prevails; (n) is the numbered note.
const char* const kStandardMatrix[10][10] = {
    {"BLOCKED", "BLOCKED", "BLOCKED", "BLOCKED", "BLOCKED", "BLOCKED", "BLOCKED", "BLOCKED", "BLOCKED",
     "BLOCKED"},
    {"No Conflict", "No Conflict", "No Conflict", "No Conflict", "No Conflict", "No Conflict", "No Conflict",
     "No Conflict", "No Conflict"},
    {"No conflict", "LINE_GUIDED", "No Conflict", "(1)", "LINE_GUIDED", "LINE_GUIDED", "LINE_GUIDED",
     "No conflict"},
    {"(2)", "No conflict", "(1)", "No conflict", "No conflict", "No conflict", "No conflict"},
    {"(4)", "No conflict", "No conflict", "No conflict", "No conflict", "No conflict"},
    {"(5)", "No conflict", "No conflict", "No conflict", "No conflict"},
    {"(6)", "(6)", "No conflict", "No conflict"},
    {"(6)", "No conflict", "No conflict"},
    {"(8)", "(8)"},
    {"(8)"},
};

// What a matrix cell asks of zoneOverlap(). A prevailing type goes with PREVAILS only; the other
// rules leave it empty.
struct Expected {
  ZoneOverlapRule rule;
  std::optional<ZoneType> prevailing;
};

// Reads a cell in three steps: no conflict, in both of the spellings the table uses, then a
// numbered note, and otherwise the name of a type that prevails. "(4)" gives LOWEST_MAXIMUM_SPEED
// with no type, and "LINE_GUIDED" gives PREVAILS with LINE_GUIDED.
Expected expectedOf(const std::string& cell) {
  if (cell == "No Conflict" || cell == "No conflict") return {ZoneOverlapRule::NO_CONFLICT, std::nullopt};
  // Each note number used in the matrix needs an entry here, or its cell would be taken for a type
  // name.
  const std::map<std::string, ZoneOverlapRule> notes = {
      {"(1)", ZoneOverlapRule::ACTION_CONFLICT_POSSIBLE}, {"(2)", ZoneOverlapRule::ALL_REPLANNING_GRANTED},
      {"(4)", ZoneOverlapRule::LOWEST_MAXIMUM_SPEED},     {"(5)", ZoneOverlapRule::ALL_ACTIONS},
      {"(6)", ZoneOverlapRule::MOST_RESTRICTIVE_FACTOR},  {"(8)", ZoneOverlapRule::FORBIDDEN}};
  if (const auto note = notes.find(cell); note != notes.end()) return {note->second, std::nullopt};
  return {ZoneOverlapRule::PREVAILS, zoneTypeNamed(cell)};
}

// Ten types make 55 unordered pairs, and each is asked in both orders, since an overlap has no
// first or second zone.
TEST(ZoneSetRules, ZoneOverlapFollowsTheStandardsMatrixInBothOrders) {
  const std::size_t count = std::size(kZoneTypes);
  for (std::size_t row = 0; row < count; ++row) {
    for (std::size_t column = row; column < count; ++column) {
      // Each row starts at the diagonal, so the cell is found at column - row: LINE_GUIDED (row 2)
      // with ACTION (column 5) is entry 3, "(1)". Starting column at row also keeps the lookup off
      // the unfilled ends of the shorter rows, which are null pointers.
      const Expected expected = expectedOf(kStandardMatrix[row][column - row]);
      const ZoneType a = kZoneTypes[row];
      const ZoneType b = kZoneTypes[column];
      for (const auto& overlap : {zoneOverlap(a, b), zoneOverlap(b, a)}) {
        EXPECT_EQ(expected.rule, overlap.rule) << zoneTypeName(a) << " with " << zoneTypeName(b);
        // The prevailing type must be the same type in both orders, not merely the first argument.
        EXPECT_EQ(expected.prevailing, overlap.prevailing) << zoneTypeName(a) << " with " << zoneTypeName(b);
      }
    }
  }
}

}  // namespace
