/*
 * Holds the polygon predicates and the crossing computations to results worked out by hand, then
 * checks the crossings against positions sampled along random motions. Most tests walk a table of
 * named cases, and the segment and contour cases run as parameterized tests through one shared
 * comparison helper. A crossing is a pair of fractions of the way from start to end, 0 at the
 * start and 1 at the end. An absent result means the input was refused, while an empty list means
 * a valid motion that meets nothing. The sampled test builds its own contact check from the
 * segment and point functions, so it tests the contour computation by a second route.
 */
#include "zones/zone_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using tavrel::vda5050::containsPoint;
using tavrel::vda5050::contourCrossings;
using tavrel::vda5050::Crossing;
using tavrel::vda5050::interiorsOverlap;
using tavrel::vda5050::isCounterClockwise;
using tavrel::vda5050::Point2;
using tavrel::vda5050::Polygon;
using tavrel::vda5050::rectangleFootprint;
using tavrel::vda5050::segmentCrossings;
using tavrel::vda5050::signedArea;
using tavrel::vda5050::simplePolygonFault;

// Non-finite coordinates for the refusal cases: NaN fails every ordered comparison and infinity
// passes some, so both are tried.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// How far a corner of a 1 x 1 square lies from its center, about 0.7071. A unit footprint turned
// by 45 degrees reaches this far ahead and to the side, instead of 0.5.
const double kHalfDiagonal = std::sqrt(0.5);
const double kPi = std::acos(-1.0);

// Vertices run counter-clockwise from the lower left corner, provided that low is less than high.
// Swapping the two would still run counter-clockwise but start at the upper right, which matters
// to cases that count on vertex order.
Polygon square(double low, double high) { return {{low, low}, {high, low}, {high, high}, {low, high}}; }

// [0, 3] x [0, 3] with the notch [1, 2] x [1, 3] cut from the top: two arms joined at the bottom.
const Polygon kU = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
// [0, 2] x [0, 2] without its upper right quarter.
const Polygon kL = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

// Refusal and "no crossing" are kept apart: a case that expects an empty list still fails if the
// optional holds no value. The assertions return from this helper only, not from the calling test,
// so a caller should do nothing afterwards that relies on them having passed.
void expectCrossings(const std::vector<Crossing>& expected,
                     const std::optional<std::vector<Crossing>>& actual) {
  ASSERT_TRUE(actual.has_value());
  // Must come before the loop, which indexes the actual list by the expected size.
  ASSERT_EQ(expected.size(), actual->size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Fractions such as 2/3 come out of divisions and trigonometry, so they are compared within
    // 1e-9 of the motion rather than exactly.
    EXPECT_NEAR(expected[i].entry, (*actual)[i].entry, 1e-9) << "crossing " << i;
    EXPECT_NEAR(expected[i].exit, (*actual)[i].exit, 1e-9) << "crossing " << i;
  }
}

TEST(ZoneGeometry, SignedAreaIsPositiveForCounterClockwiseVertices) {
  struct Case {
    const char* name;
    Polygon polygon;
    double area;
  };
  // The areas follow from the outlines: the U is 3 x 3 less a notch of 1 x 2, so 9 - 2 = 7, and
  // the L is 2 x 2 less 1 x 1, so 3. The clockwise square has the same outline as the first one,
  // and only the sign of its area changes.
  const Case cases[] = {
      {"unit square", square(0, 1), 1.0},
      {"unit square clockwise", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, -1.0},
      {"triangle", {{0, 0}, {4, 0}, {0, 3}}, 6.0},
      {"concave U", kU, 7.0},
      {"concave L", kL, 3.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.area, signedArea(c.polygon)) << c.name;
    // The orientation has to agree with the sign of the area in each row, including the concave
    // shapes, where single corners turn the other way.
    EXPECT_EQ(c.area > 0.0, isCounterClockwise(c.polygon)) << c.name;
  }
}

TEST(ZoneGeometry, SimplePolygonFaultNamesTheFirstFaultAndItsVertex) {
  struct Case {
    const char* name;
    Polygon polygon;
    bool simple;
    // Set when the fault belongs to one vertex. It stays empty when there are too few vertices, or
    // when two edges meet and the reason names both.
    std::optional<std::size_t> vertex;
    const char* reason;
  };
  // The faults are told apart by small differences. The bow tie's halves cancel to area 0, but the
  // lopsided one has area -1, so area alone can't reveal a crossing. A vertex at (1, 0) on a
  // straight side is accepted because the outline goes on forward, while (2, 0) in the collinear
  // case turns straight back. The notch tip (3, 0) lies on the bottom edge, and the edge from
  // vertex 3 is the first to arrive there. For a repeated vertex the later index is reported, here
  // 3.
  const Case cases[] = {
      {"triangle", {{0, 0}, {4, 0}, {0, 3}}, true, std::nullopt, ""},
      {"clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, true, std::nullopt, ""},
      {"concave U", kU, true, std::nullopt, ""},
      {"a vertex on a straight side", {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, true, std::nullopt, ""},
      {"two vertices", {{0, 0}, {1, 0}}, false, std::nullopt, "2 vertices, fewer than three"},
      {"no vertices", {}, false, std::nullopt, "0 vertices, fewer than three"},
      {"NaN", {{0, 0}, {1, kNaN}, {0, 1}}, false, 1, "a coordinate is not a finite number"},
      {"infinity", {{0, 0}, {1, 0}, {kInfinity, 1}}, false, 2, "a coordinate is not a finite number"},
      {"repeated vertex", {{0, 0}, {2, 0}, {2, 2}, {0, 0}, {0, 2}}, false, 3, "repeats vertex 0"},
      {"collinear", {{0, 0}, {1, 0}, {2, 0}}, false, 2, "an edge doubles back at vertex 2"},
      {"sliver a tenth of a nanometre high",
       {{0, 0}, {1, 0}, {2, 1e-10}},
       false,
       2,
       "an edge doubles back at vertex 2"},
      {"bow tie",
       {{0, 0}, {1, 1}, {1, 0}, {0, 1}},
       false,
       std::nullopt,
       "the edge from vertex 0 meets the edge from vertex 2"},
      {"lopsided bow tie",
       {{0, 0}, {2, 2}, {2, 0}, {0, 1}},
       false,
       std::nullopt,
       "the edge from vertex 0 meets the edge from vertex 2"},
      {"spike back along an edge",
       {{0, 0}, {2, 0}, {2, 2}, {2, 1}},
       false,
       2,
       "an edge doubles back at vertex 2"},
      {"notch tip on the opposite edge",
       {{0, 0}, {6, 0}, {6, 6}, {4, 6}, {3, 0}, {2, 6}, {0, 6}},
       false,
       std::nullopt,
       "the edge from vertex 0 meets the edge from vertex 3"},
  };
  for (const Case& c : cases) {
    const auto fault = simplePolygonFault(c.polygon);
    // The expectation is negated because a fault is present exactly when the polygon is not
    // simple. A mismatch ends the test at that row.
    ASSERT_EQ(!c.simple, fault.has_value()) << c.name;
    // Simple polygons have no fault to read, so the vertex and reason in their rows are
    // placeholders that are not compared.
    if (!fault) continue;
    EXPECT_EQ(c.vertex, fault->vertex) << c.name;
    EXPECT_EQ(c.reason, fault->reason) << c.name;
  }
}

TEST(ZoneGeometry, ContainsPointCountsTheBoundaryAsInside) {
  struct Case {
    const char* name;
    Polygon polygon;
    Point2 point;
    bool inside;
  };
  // The boundary has a thickness: 1e-10 outside still counts as inside and 1e-6 does not, so the
  // tolerance lies between them. It also absorbs rounding in the decimal square, as 0.1 and 0.3
  // have no exact binary form. The point (2, 2.5) is on the line of the right edge but past its
  // end, so distance must be taken to the segment, not to the line. At (2.5, 1) a horizontal ray
  // to the left runs through both notch corners, where counting edge crossings easily goes wrong.
  const Case cases[] = {
      {"square: centre", square(0, 2), {1, 1}, true},
      {"square: outside", square(0, 2), {3, 1}, false},
      {"square: on an edge", square(0, 2), {2, 1}, true},
      {"square: on a vertex", square(0, 2), {0, 0}, true},
      {"square: beside a vertex, on the edge's line", square(0, 2), {2, 2.5}, false},
      {"square: within a nanometre outside", square(0, 2), {2 + 1e-10, 1}, true},
      {"square: a micrometre outside", square(0, 2), {2 + 1e-6, 1}, false},
      {"decimal square: on its edge", square(0.1, 0.3), {0.3, 0.2}, true},
      {"U: in an arm", kU, {0.5, 2.5}, true},
      {"U: in the notch", kU, {1.5, 2}, false},
      {"U: on the notch's floor", kU, {1.5, 1}, true},
      {"U: level with the notch's corners", kU, {2.5, 1}, true},
      {"L: in the missing quarter", kL, {1.5, 1.5}, false},
      {"L: at the reflex corner", kL, {1, 1}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.inside, containsPoint(c.polygon, c.point)) << c.name;
}

TEST(ZoneGeometry, InteriorsOverlapOnlyWhereTheyShareArea) {
  struct Case {
    const char* name;
    Polygon a;
    Polygon b;
    bool overlap;
  };
  // The outline of square(0, 2) in reverse order, to show that the answer doesn't depend on the
  // direction of the vertices.
  const Polygon clockwise = {{0, 0}, {0, 2}, {2, 2}, {2, 0}};
  // Neither vertices nor edge crossings alone decide these cases. Two equal squares have no vertex
  // strictly inside the other and no edges that properly cross, yet they overlap. The square in
  // the notch touches the U on three sides and shares no area. The one across the arm shares [2,
  // 2.5] x [1.5, 2.5], an area of 0.5.
  const Case cases[] = {
      {"the same square", square(0, 2), square(0, 2), true},
      {"the same square, once clockwise", square(0, 2), clockwise, true},
      {"partly overlapping", square(0, 2), square(1, 3), true},
      {"one inside the other", square(0, 4), square(1, 2), true},
      {"inside, sharing a corner and two sides", square(0, 4), square(0, 2), true},
      {"neighbours along an edge", square(0, 2), {{2, 0}, {4, 0}, {4, 2}, {2, 2}}, false},
      {"neighbours along part of an edge", square(0, 2), {{2, 1}, {3, 1}, {3, 3}, {2, 3}}, false},
      {"touching at a corner", square(0, 2), square(2, 4), false},
      {"apart", square(0, 1), square(2, 3), false},
      {"square in the U's notch", kU, {{1, 1}, {2, 1}, {2, 3}, {1, 3}}, false},
      {"square across the U's arm", kU, {{1.5, 1.5}, {2.5, 1.5}, {2.5, 2.5}, {1.5, 2.5}}, true},
      {"square in the L's missing quarter", kL, square(1, 2), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.overlap, interiorsOverlap(c.a, c.b)) << c.name;
    // Asked both ways round because containment is lopsided: with one polygon inside the other,
    // only the inner one has vertices within its partner.
    EXPECT_EQ(c.overlap, interiorsOverlap(c.b, c.a)) << c.name << ", swapped";
  }
}

// One straight motion of a point and the stretches of it expected inside the zone, in the order
// travelled.
struct SegmentCase {
  const char* name;
  Polygon zone;
  Point2 from;
  Point2 to;
  std::vector<Crossing> crossings;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it a failure would show the raw bytes of the parameter instead of the case's
// name.
void PrintTo(const SegmentCase& c, std::ostream* out) { *out << c.name; }

class SegmentCrossings : public ::testing::TestWithParam<SegmentCase> {};

// Touching counts as being inside, so a stretch may have no length, with entry equal to exit.
TEST_P(SegmentCrossings, AreTheStretchesInsideInOrder) {
  const SegmentCase& c = GetParam();
  expectCrossings(c.crossings, segmentCrossings(c.from, c.to, c.zone));
}

// Fractions come from solving for the boundary. In U_through_both_arms x = -1 + 5f, which reaches
// 0, 1, 2 and 3 at 0.2, 0.4, 0.6 and 0.8, giving two stretches. One unit lower, the motion runs
// along the notch floor, which is boundary, so the stretches join into 0.2 to 0.8. Touching a
// corner gives a stretch of no length, such as 0.5 to 0.5. A motion of no length yields the whole
// range 0 to 1 or nothing. Case names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ZoneGeometry, SegmentCrossings,
    ::testing::Values(
        SegmentCase{"square_through", square(0, 2), {-1, 1}, {3, 1}, {{0.25, 0.75}}},
        SegmentCase{"square_starting_inside", square(0, 2), {1, 1}, {3, 1}, {{0.0, 0.5}}},
        SegmentCase{"square_ending_inside", square(0, 2), {-2, 1}, {1, 1}, {{2.0 / 3.0, 1.0}}},
        SegmentCase{"square_inside_throughout", square(0, 2), {0.5, 0.5}, {1.5, 1.5}, {{0.0, 1.0}}},
        SegmentCase{"square_missed", square(0, 2), {-1, 3}, {3, 3}, {}},
        SegmentCase{"square_along_an_edge", square(0, 2), {-1, 0}, {3, 0}, {{0.25, 0.75}}},
        SegmentCase{"square_through_a_corner", square(0, 2), {-1, 1}, {1, 3}, {{0.5, 0.5}}},
        SegmentCase{"square_ending_on_an_edge", square(0, 2), {-2, 1}, {0, 1}, {{1.0, 1.0}}},
        SegmentCase{"square_diagonal_corner_to_corner", square(0, 2), {-1, -1}, {3, 3}, {{0.25, 0.75}}},
        SegmentCase{"decimal_square_along_an_edge", square(0.1, 0.3), {0.0, 0.1}, {0.4, 0.1}, {{0.25, 0.75}}},
        SegmentCase{"U_through_both_arms", kU, {-1, 2}, {4, 2}, {{0.2, 0.4}, {0.6, 0.8}}},
        SegmentCase{"U_along_the_notch_floor", kU, {-1, 1}, {4, 1}, {{0.2, 0.8}}},
        SegmentCase{"U_down_an_arm_and_out", kU, {0.5, 4}, {0.5, -1}, {{0.2, 0.8}}},
        SegmentCase{"U_from_the_notch_into_an_arm", kU, {1.5, 2}, {2.5, 2}, {{0.5, 1.0}}},
        SegmentCase{
            "L_touching_two_corners", kL, {0, 3}, {3, 0}, {{1.0 / 3.0, 1.0 / 3.0}, {2.0 / 3.0, 2.0 / 3.0}}},
        SegmentCase{"L_from_the_missing_quarter_through_the_reflex_corner", kL, {2, 2}, {0, 0}, {{0.5, 1.0}}},
        SegmentCase{"standing_inside", square(0, 2), {1, 1}, {1, 1}, {{0.0, 1.0}}},
        SegmentCase{"standing_outside", square(0, 2), {3, 3}, {3, 3}, {}}),
    [](const ::testing::TestParamInfo<SegmentCase>& info) { return std::string(info.param.name); });

// The contour is given relative to the kinematic center and is carried along without turning,
// while from and to are positions of that center. The heading is already worked into the contour's
// vertices.
struct ContourCase {
  const char* name;
  Polygon contour;
  Polygon zone;
  Point2 from;
  Point2 to;
  std::vector<Crossing> crossings;
};

// Needed beside the overload for the segment cases, since each parameter type is looked up
// separately.
void PrintTo(const ContourCase& c, std::ostream* out) { *out << c.name; }

class ContourCrossings : public ::testing::TestWithParam<ContourCase> {};

TEST_P(ContourCrossings, StartWithTheFirstTouchAndEndWhenTheContourHasLeft) {
  const ContourCase& c = GetParam();
  expectCrossings(c.crossings, contourCrossings(c.contour, c.from, c.to, c.zone));
}

// A tiny triangle beside the kinematic center's path, within the contour's reach; no edge of it parallel to
// the motion, so that only its vertices meeting the contour's edges tell where contact begins.
const Polygon kGrain = {{-0.01, 0.3}, {0.01, 0.31}, {-0.005, 0.32}};
// A diamond of 0.1 m across, its corners on the axes through (0.05, 0.05).
const Polygon kSmallDiamond = {{0.05, 0}, {0.1, 0.05}, {0.05, 0.1}, {0, 0.05}};

// The center's x is mostly -5 + 10f, and the contour's reach shifts both ends. Crosswise the reach
// is 0.5, so contact runs from x = -0.5 to 2.5, or 0.45 to 0.75. The grain meets the front at x =
// -1.01 and leaves the rear at 1.01, hence 0.399 and 0.601. The diamond lies wholly within the 4 m
// contour for a while with no edges meeting, yet this stays one crossing. The 2 m contour spans
// the 1 m notch, so no gap appears. Around the post, the floor arrives at y = 0.4 and the back
// leaves at 1.6: 0.54 and 0.66.
INSTANTIATE_TEST_SUITE_P(
    ZoneGeometry, ContourCrossings,
    ::testing::Values(
        // A 2 m x 1 m vehicle: the front touches 1 m before the center, the rear leaves 1 m after it.
        ContourCase{"lengthwise_through_a_square",
                    rectangleFootprint(2, 1, 0),
                    square(0, 2),
                    {-5, 1},
                    {5, 1},
                    {{0.4, 0.8}}},
        ContourCase{"crosswise_through_a_square",
                    rectangleFootprint(2, 1, kPi / 2),
                    square(0, 2),
                    {-5, 1},
                    {5, 1},
                    {{0.45, 0.75}}},
        ContourCase{"turned_45_degrees",
                    rectangleFootprint(1, 1, kPi / 4),
                    square(0, 2),
                    {-5, 1},
                    {5, 1},
                    {{(5 - kHalfDiagonal) / 10, (7 + kHalfDiagonal) / 10}}},
        ContourCase{
            "starting_inside", rectangleFootprint(2, 1, 0), square(0, 2), {1, 1}, {5, 1}, {{0.0, 0.5}}},
        ContourCase{"sliding_along_an_edge",
                    rectangleFootprint(2, 1, 0),
                    square(0, 2),
                    {-5, -0.5},
                    {5, -0.5},
                    {{0.4, 0.8}}},
        ContourCase{"corner_sliding_along_an_edge",
                    rectangleFootprint(1, 1, kPi / 4),
                    square(0, 2),
                    {-2, 2 + kHalfDiagonal},
                    {4, 2 + kHalfDiagonal},
                    {{1.0 / 3.0, 2.0 / 3.0}}},
        ContourCase{
            "passing_a_hair_apart", rectangleFootprint(2, 1, 0), square(0, 2), {-5, -0.501}, {5, -0.501}, {}},
        ContourCase{
            "grain_beside_the_path", rectangleFootprint(2, 1, 0), kGrain, {-5, 0}, {5, 0}, {{0.399, 0.601}}},
        ContourCase{"zone_inside_the_contour",
                    rectangleFootprint(4, 4, 0),
                    kSmallDiamond,
                    {-5, 0.05},
                    {5, 0.05},
                    {{0.3, 0.71}}},
        ContourCase{"narrow_contour_through_both_U_arms",
                    rectangleFootprint(0.5, 0.5, 0),
                    kU,
                    {-1, 2},
                    {4, 2},
                    {{0.15, 0.45}, {0.55, 0.85}}},
        ContourCase{"long_contour_bridging_the_U_notch",
                    rectangleFootprint(2, 0.5, 0),
                    kU,
                    {-3, 2},
                    {6, 2},
                    {{2.0 / 9.0, 7.0 / 9.0}}},
        // The U as the contour, its notch open ahead: a post passes between the arms until it meets the
        // notch's floor, which the contour's convex hull would meet at once.
        ContourCase{"concave_contour_around_a_post",
                    {{-1.5, -1.5},
                     {1.5, -1.5},
                     {1.5, 1.5},
                     {0.5, 1.5},
                     {0.5, -0.5},
                     {-0.5, -0.5},
                     {-0.5, 1.5},
                     {-1.5, 1.5}},
                    {{0, -0.1}, {0.1, 0}, {0, 0.1}, {-0.1, 0}},
                    {0, -5},
                    {0, 5},
                    {{0.54, 0.66}}},
        ContourCase{"standing_overlapping",
                    rectangleFootprint(2, 1, 0),
                    square(0, 2),
                    {-0.5, 1},
                    {-0.5, 1},
                    {{0.0, 1.0}}},
        ContourCase{"standing_apart", rectangleFootprint(2, 1, 0), square(0, 2), {-1.5, 1}, {-1.5, 1}, {}}),
    [](const ::testing::TestParamInfo<ContourCase>& info) { return std::string(info.param.name); });

// Whether the fraction lies in one of the crossings, or within `margin` of one's ends.
bool inCrossings(const std::vector<Crossing>& crossings, double fraction, double margin) {
  for (const Crossing& crossing : crossings) {
    // A negative margin shrinks the crossing instead: with -0.005 the crossing 0.25 to 0.75
    // accepts only 0.255 to 0.745, and one shorter than 0.01 accepts nothing.
    if (fraction >= crossing.entry - margin && fraction <= crossing.exit + margin) return true;
  }
  return false;
}

// Contact of a placed contour with a zone, from the public tests alone: an edge of the contour reaches into
// the zone, or the zone lies within the contour.
bool contourTouches(const Polygon& contour, Point2 at, const Polygon& zone) {
  for (std::size_t i = 0; i < contour.size(); ++i) {
    const Point2 start{at.x + contour[i].x, at.y + contour[i].y};
    // The remainder closes the outline by joining the last vertex to the first.
    const Point2 end{at.x + contour[(i + 1) % contour.size()].x, at.y + contour[(i + 1) % contour.size()].y};
    // Dereferenced without a check, so callers must pass a simple zone and finite coordinates. An
    // empty optional here would be undefined behaviour.
    if (!segmentCrossings(start, end, zone)->empty()) return true;
  }
  // Reached only when no edge of the contour touches the zone. The zone is in one piece, so it
  // then lies either wholly inside the contour or wholly outside, and testing a single vertex
  // settles which.
  Polygon placed;
  for (const Point2& vertex : contour) placed.push_back({at.x + vertex.x, at.y + vertex.y});
  return containsPoint(placed, zone.front());
}

// Random motions across the concave zones, each checked at 200 positions: a position is in contact exactly
// when it lies in a crossing (up to a hair at the crossings' ends, where the two readings meet).
TEST(ZoneGeometry, CrossingsAgreeWithPositionsAlongTheMotion) {
  // The fixed seed draws the same motions on each run with a given standard library, so a failure
  // can be repeated from the motion number in its message.
  std::mt19937 random(5050);
  // Reaches 1 m beyond the U, which ends at 3, so motions start and end both inside and outside
  // the zones.
  std::uniform_real_distribution<double> coordinate(-1.0, 4.0);
  std::uniform_real_distribution<double> heading(-kPi, kPi);
  constexpr int kSamples = 200;
  // One sampling step, 0.005 of the motion.
  const double margin = 1.0 / kSamples;
  for (const Polygon& zone : {kU, kL}) {
    for (int motion = 0; motion < 50; ++motion) {
      const Point2 from{coordinate(random), coordinate(random)};
      const Point2 to{coordinate(random), coordinate(random)};
      // The heading is drawn apart from the direction of travel, so the rectangle also moves
      // sideways and askew.
      const Polygon contour = rectangleFootprint(0.6, 0.3, heading(random));
      const auto center = segmentCrossings(from, to, zone);
      const auto outline = contourCrossings(contour, from, to, zone);
      // Both results are dereferenced in the loop below, so a refusal has to stop the test here.
      ASSERT_TRUE(center && outline);
      // Includes both ends, 0 and 1, which makes 201 positions.
      for (int sample = 0; sample <= kSamples; ++sample) {
        const double fraction = static_cast<double>(sample) / kSamples;
        const Point2 at{from.x + (to.x - from.x) * fraction, from.y + (to.y - from.y) * fraction};
        if (containsPoint(zone, at)) {
          // No slack in this direction: a position that counts as inside must be covered by a
          // crossing.
          EXPECT_TRUE(inCrossings(*center, fraction, 0.0))
              << "center, motion " << motion << " at " << fraction;
        } else {
          // Slack is needed in this direction, because a position just off the boundary may still
          // fall within a crossing's end. With a crossing from 0.25 to 0.75, an outside position
          // at 0.252 passes and one at 0.26 fails.
          EXPECT_FALSE(inCrossings(*center, fraction, -margin))
              << "center, motion " << motion << " at " << fraction;
        }
        if (contourTouches(contour, at, zone)) {
          EXPECT_TRUE(inCrossings(*outline, fraction, 0.0))
              << "contour, motion " << motion << " at " << fraction;
        } else {
          // The same slack as for the center, applied to the contour's own crossings.
          EXPECT_FALSE(inCrossings(*outline, fraction, -margin))
              << "contour, motion " << motion << " at " << fraction;
        }
      }
    }
  }
}

TEST(ZoneGeometry, TheKinematicCenterMissesWhatTheContourTouches) {
  // The path runs along y = 0 while the grain starts at y = 0.3. The 1 m wide footprint reaches
  // 0.5 to each side and so covers it.
  const auto center = segmentCrossings({-5, 0}, {5, 0}, kGrain);
  ASSERT_TRUE(center.has_value());
  EXPECT_TRUE(center->empty());
  const auto contour = contourCrossings(rectangleFootprint(2, 1, 0), {-5, 0}, {5, 0}, kGrain);
  ASSERT_TRUE(contour.has_value());
  EXPECT_EQ(1u, contour->size());
}

TEST(ZoneGeometry, RectangleFootprintIsTurnedAroundTheKinematicCenterCounterClockwise) {
  const Polygon turned = rectangleFootprint(2, 1, kPi / 2);
  // The unturned rectangle starts at its rear right corner (-1, -0.5). A quarter turn maps (x, y)
  // to (-y, x), which gives (0.5, -1) as the first vertex. The order of the vertices is part of
  // the check.
  const Polygon expected = {{0.5, -1}, {0.5, 1}, {-0.5, 1}, {-0.5, -1}};
  ASSERT_EQ(expected.size(), turned.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The cosine of the computed quarter turn is tiny rather than exactly zero, hence the
    // tolerance.
    EXPECT_NEAR(expected[i].x, turned[i].x, 1e-12) << i;
    EXPECT_NEAR(expected[i].y, turned[i].y, 1e-12) << i;
  }
  EXPECT_TRUE(isCounterClockwise(turned));
  EXPECT_TRUE(simplePolygonFault(rectangleFootprint(0, 1, 0)).has_value());
  // A rectangle merely mirrored by the negative length would be a simple clockwise polygon and
  // pass as valid, so a fault has to be found here as well.
  EXPECT_TRUE(simplePolygonFault(rectangleFootprint(-2, 1, 0)).has_value());
}

TEST(ZoneGeometry, DegenerateInputIsRefused) {
  const Polygon bow_tie = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
  // A width of 0 folds the rectangle onto a line. Building it raises no error, and it is the
  // crossing function that refuses it.
  const Polygon flat_footprint = rectangleFootprint(2, 0, 0);
  // The motion passes straight through the middle of the bow tie, so an absent value can't be
  // confused with a miss.
  EXPECT_FALSE(segmentCrossings({-1, 0.5}, {2, 0.5}, bow_tie).has_value());
  EXPECT_FALSE(segmentCrossings({-1, 0.5}, {2, 0.5}, {{0, 0}, {1, 0}}).has_value());
  EXPECT_FALSE(segmentCrossings({kNaN, 0.5}, {2, 0.5}, square(0, 1)).has_value());
  EXPECT_FALSE(segmentCrossings({0, 0.5}, {kInfinity, 0.5}, square(0, 1)).has_value());
  EXPECT_FALSE(contourCrossings(flat_footprint, {-1, 0.5}, {2, 0.5}, square(0, 1)).has_value());
  EXPECT_FALSE(contourCrossings(rectangleFootprint(1, 1, 0), {-1, 0.5}, {2, 0.5}, bow_tie).has_value());
  EXPECT_FALSE(contourCrossings(rectangleFootprint(1, 1, 0), {-1, kNaN}, {2, 0.5}, square(0, 1)).has_value());
  // This function returns a plain bool, so refusal looks the same as no overlap. The bow tie does
  // cover part of the unit square, which means false can only come from refusing it.
  EXPECT_FALSE(interiorsOverlap(bow_tie, square(0, 1)));
}

}  // namespace
