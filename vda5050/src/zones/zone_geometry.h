#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Plane geometry of VDA 5050 zones (§6.4): polygons given by their vertices, and where a vehicle's kinematic
// center or its contour meets them along a straight stretch of its path. The zone set checks use the polygon
// tests; the vehicle agent and the simulated vehicle ask where on an edge a zone is entered and left.
//
// Conventions:
// - A polygon is its vertex list, implicitly closed; zones list theirs counter-clockwise.
// - Polygons are closed sets: a point on the boundary is inside, and a contour that only touches a zone's
//   boundary is in contact with it. For BLOCKED and RELEASE zones this is the safe reading.
// - Points closer than kBoundaryTolerance (a nanometre) to a boundary count as on it, so that coordinates
// such
//   as 0.1, which binary doubles do not hold exactly, give the answer their decimal values give.
// - Crossings come in closed form from the events where a vertex of one polygon meets an edge of the other;
//   the motion is never sampled, so no contact is missed however short.
namespace tavrel::vda5050 {

struct Point2 {
  double x = 0.0;
  double y = 0.0;
};

using Polygon = std::vector<Point2>;

inline constexpr double kBoundaryTolerance = 1e-9;

// The area enclosed (the shoelace formula), positive when the vertices run counter-clockwise.
double signedArea(const Polygon& polygon);
bool isCounterClockwise(const Polygon& polygon);

// Why a vertex list is no simple polygon.
struct PolygonFault {
  std::optional<std::size_t> vertex;  // the vertex at fault, where one is; else the list as a whole
  std::string reason;
};

// The first fault found, in this order: fewer than three vertices; a coordinate that is not finite; a vertex
// repeated; an edge doubling back along its neighbour; two other edges that meet. Degenerate polygons (no
// area, all vertices on one line) fail as edges doubling back. Nothing for a simple polygon, whichever its
// orientation.
std::optional<PolygonFault> simplePolygonFault(const Polygon& polygon);
bool isSimplePolygon(const Polygon& polygon);

// Inside or on the boundary of any polygon with at least one edge.
bool containsPoint(const Polygon& polygon, Point2 point);

// Whether the interiors of two simple polygons share an area; polygons that only share boundary (neighbouring
// zones along a common edge) do not overlap.
bool interiorsOverlap(const Polygon& a, const Polygon& b);

// One stretch of a straight motion in contact with a polygon, as fractions of the motion: 0 its start, 1 its
// end. A contact of one instant (a touched vertex) has entry == exit.
struct Crossing {
  double entry = 0.0;
  double exit = 0.0;
};

// Where the straight segment from `from` to `to` is inside `zone`, in order of the motion and disjoint. A
// segment starting inside gives a first entry of 0; one of zero length is inside throughout or not at all.
// Nothing (refused) when the zone is no simple polygon or a point is not finite.
std::optional<std::vector<Crossing>> segmentCrossings(Point2 from, Point2 to, const Polygon& zone);

// The outline of a vehicle of this length and width, centred on its kinematic center and turned by theta
// (the length along theta), relative to the kinematic center. A length or width of zero or less is no outline
// and gives a degenerate polygon, which contourCrossings refuses.
Polygon rectangleFootprint(double length, double width, double theta);

// Where a contour (relative to the kinematic center, already turned to the vehicle's heading) is in contact
// with `zone` while the kinematic center moves straight from `from` to `to` without turning. The first
// crossing's entry is where any part of the contour first touches the zone, its exit where the contour has
// left it again; a concave zone may be entered more than once. Nothing (refused) when the zone or the contour
// is no simple polygon or a point is not finite.
std::optional<std::vector<Crossing>> contourCrossings(const Polygon& contour, Point2 from, Point2 to,
                                                      const Polygon& zone);

}  // namespace tavrel::vda5050
