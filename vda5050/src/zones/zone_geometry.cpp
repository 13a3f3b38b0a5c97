#include "zones/zone_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace tavrel::vda5050 {
namespace {

// How far outside [0, 1] a meeting along an edge still counts: a vertex path that hits a zone's corner must
// not slip between the corner's two edges by rounding. An event too many only splits an interval.
constexpr double kFractionSlack = 1e-9;
// Below this relative sine two directions count as parallel.
constexpr double kParallelSine = 1e-12;
// A piece of edge lying on another polygon's edge runs along it within this sine.
constexpr double kAlongSine = 1e-6;

Point2 operator+(Point2 a, Point2 b) { return {a.x + b.x, a.y + b.y}; }
Point2 operator-(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }
Point2 operator*(Point2 a, double factor) { return {a.x * factor, a.y * factor}; }
double dot(Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; }
double cross(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }
double length(Point2 a) { return std::hypot(a.x, a.y); }

bool isFinite(Point2 point) { return std::isfinite(point.x) && std::isfinite(point.y); }

struct Segment {
  Point2 start;
  Point2 end;
};

// The polygon's edges, the last one closing it. A single point has none.
std::vector<Segment> edgesOf(const Polygon& polygon) {
  std::vector<Segment> edges;
  if (polygon.size() < 2) return edges;
  edges.reserve(polygon.size());
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    edges.push_back({polygon[i], polygon[(i + 1) % polygon.size()]});
  }
  return edges;
}

double distanceToSegment(Point2 point, const Segment& segment) {
  const Point2 direction = segment.end - segment.start;
  const double squared = dot(direction, direction);
  const double along =
      squared > 0.0 ? std::clamp(dot(point - segment.start, direction) / squared, 0.0, 1.0) : 0.0;
  return length(point - (segment.start + direction * along));
}

bool strictlyOpposite(double a, double b) { return (a > 0.0 && b < 0.0) || (a < 0.0 && b > 0.0); }

bool segmentsProperlyCross(const Segment& p, const Segment& q) {
  const Point2 dp = p.end - p.start;
  const Point2 dq = q.end - q.start;
  return strictlyOpposite(cross(dp, q.start - p.start), cross(dp, q.end - p.start)) &&
         strictlyOpposite(cross(dq, p.start - q.start), cross(dq, p.end - q.start));
}

bool segmentsTouch(const Segment& p, const Segment& q) {
  // Most pairs lie far apart; their bounds tell so without a square root.
  if (std::min(p.start.x, p.end.x) > std::max(q.start.x, q.end.x) + kBoundaryTolerance ||
      std::min(q.start.x, q.end.x) > std::max(p.start.x, p.end.x) + kBoundaryTolerance ||
      std::min(p.start.y, p.end.y) > std::max(q.start.y, q.end.y) + kBoundaryTolerance ||
      std::min(q.start.y, q.end.y) > std::max(p.start.y, p.end.y) + kBoundaryTolerance) {
    return false;
  }
  if (segmentsProperlyCross(p, q)) return true;
  const double nearest = std::min({distanceToSegment(p.start, q), distanceToSegment(p.end, q),
                                   distanceToSegment(q.start, p), distanceToSegment(q.end, p)});
  return nearest <= kBoundaryTolerance;
}

bool onBoundary(const std::vector<Segment>& edges, Point2 point) {
  return std::any_of(edges.begin(), edges.end(), [&](const Segment& edge) {
    return distanceToSegment(point, edge) <= kBoundaryTolerance;
  });
}

// Even-odd ray casting; boundary points are the caller's.
bool strictlyContains(const Polygon& polygon, Point2 point) {
  bool inside = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Point2 a = polygon[i];
    const Point2 b = polygon[j];
    if ((a.y > point.y) == (b.y > point.y)) continue;
    const double crossing_x = a.x + (point.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (point.x < crossing_x) inside = !inside;
  }
  return inside;
}

// Closed polygons (or a single point) that share at least a point.
bool polygonsTouch(const Polygon& a, const Polygon& b) {
  const std::vector<Segment> edges_a = edgesOf(a);
  const std::vector<Segment> edges_b = edgesOf(b);
  for (const Segment& p : edges_a) {
    for (const Segment& q : edges_b) {
      if (segmentsTouch(p, q)) return true;
    }
  }
  return containsPoint(b, a.front()) || containsPoint(a, b.front());
}

void addFraction(double fraction, std::vector<double>& fractions) {
  if (fraction < -kFractionSlack || fraction > 1.0 + kFractionSlack) return;
  fractions.push_back(std::clamp(fraction, 0.0, 1.0));
}

// The fractions t in [0, 1] at which start + t * motion meets the segment. Along a parallel segment these are
// where its ends lie abeam, which on a common line is where contact begins and ends.
void addMeetings(Point2 start, Point2 motion, const Segment& segment, std::vector<double>& fractions) {
  const double squared = dot(motion, motion);
  if (squared == 0.0) return;
  const Point2 direction = segment.end - segment.start;
  const double denominator = cross(motion, direction);
  if (std::fabs(denominator) > kParallelSine * std::sqrt(squared * dot(direction, direction))) {
    const Point2 offset = segment.start - start;
    const double along_segment = cross(offset, motion) / denominator;
    if (along_segment < -kFractionSlack || along_segment > 1.0 + kFractionSlack) return;
    addFraction(cross(offset, direction) / denominator, fractions);
    return;
  }
  addFraction(dot(segment.start - start, motion) / squared, fractions);
  addFraction(dot(segment.end - start, motion) / squared, fractions);
}

Polygon translated(const Polygon& polygon, Point2 offset) {
  Polygon moved;
  moved.reserve(polygon.size());
  for (const Point2& vertex : polygon) moved.push_back(vertex + offset);
  return moved;
}

struct Box {
  Point2 low;
  Point2 high;
};

Box boundsOf(const Polygon& polygon) {
  Box box{polygon.front(), polygon.front()};
  for (const Point2& vertex : polygon) {
    box.low = {std::min(box.low.x, vertex.x), std::min(box.low.y, vertex.y)};
    box.high = {std::max(box.high.x, vertex.x), std::max(box.high.y, vertex.y)};
  }
  return box;
}

bool boxesApart(const Box& a, const Box& b) {
  return a.low.x > b.high.x + kBoundaryTolerance || b.low.x > a.high.x + kBoundaryTolerance ||
         a.low.y > b.high.y + kBoundaryTolerance || b.low.y > a.high.y + kBoundaryTolerance;
}

// The fractions where the contour's contact with the zone can change: a contour vertex meets a zone edge or a
// zone vertex meets a contour edge. Between two of them contact holds throughout or not at all.
std::vector<double> contactEvents(const Polygon& contour, Point2 from, Point2 motion, const Polygon& zone) {
  std::vector<double> events{0.0, 1.0};
  const std::vector<Segment> zone_edges = edgesOf(zone);
  const std::vector<Segment> contour_edges = edgesOf(translated(contour, from));
  for (const Point2& vertex : contour) {
    for (const Segment& edge : zone_edges) addMeetings(from + vertex, motion, edge, events);
  }
  for (const Point2& vertex : zone) {
    for (const Segment& edge : contour_edges) addMeetings(vertex, motion * -1.0, edge, events);
  }
  std::sort(events.begin(), events.end());
  events.erase(std::unique(events.begin(), events.end()), events.end());
  return events;
}

std::vector<Crossing> sweep(const Polygon& contour, Point2 from, Point2 to, const Polygon& zone) {
  const Point2 motion = to - from;
  Polygon at_both_ends = translated(contour, from);
  for (const Point2& vertex : translated(contour, to)) at_both_ends.push_back(vertex);
  if (boxesApart(boundsOf(at_both_ends), boundsOf(zone))) return {};

  const auto touchesAt = [&](double fraction) {
    return polygonsTouch(translated(contour, from + motion * fraction), zone);
  };
  const std::vector<double> events = contactEvents(contour, from, motion, zone);
  std::vector<bool> between(events.size() - 1);
  for (std::size_t i = 0; i + 1 < events.size(); ++i)
    between[i] = touchesAt((events[i] + events[i + 1]) / 2.0);

  std::vector<Crossing> crossings;
  bool open = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const bool before = i > 0 && between[i - 1];
    const bool after = i < between.size() && between[i];
    // Contact is a closed set: the end of an interval in contact is in contact, whatever rounding says.
    const bool touching = before || after || touchesAt(events[i]);
    if (touching && open) crossings.back().exit = events[i];
    if (touching && !open) crossings.push_back({events[i], events[i]});
    open = touching && after;
  }
  return crossings;
}

// Whether some part of a's boundary runs through b's interior, or along b's boundary with both interiors on
// the same side. Each edge of a is cut where b's edges meet it, so that each piece is wholly inside, outside
// or on b's boundary, and its middle tells which.
bool boundaryEntersInterior(const Polygon& a, const Polygon& b) {
  const double side_a = signedArea(a) > 0.0 ? 1.0 : -1.0;
  const double side_b = signedArea(b) > 0.0 ? 1.0 : -1.0;
  const std::vector<Segment> edges_b = edgesOf(b);
  for (const Segment& edge : edgesOf(a)) {
    const Point2 direction = edge.end - edge.start;
    std::vector<double> cuts{0.0, 1.0};
    for (const Segment& other : edges_b) addMeetings(edge.start, direction, other, cuts);
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      if (cuts[i + 1] - cuts[i] <= kFractionSlack) continue;
      const Point2 middle = edge.start + direction * ((cuts[i] + cuts[i + 1]) / 2.0);
      if (!onBoundary(edges_b, middle)) {
        if (strictlyContains(b, middle)) return true;
        continue;
      }
      for (const Segment& other : edges_b) {
        const Point2 other_direction = other.end - other.start;
        const bool along = std::fabs(cross(direction, other_direction)) <=
                           kAlongSine * length(direction) * length(other_direction);
        if (along && distanceToSegment(middle, other) <= kBoundaryTolerance &&
            dot(direction * side_a, other_direction * side_b) > 0.0) {
          return true;
        }
      }
    }
  }
  return false;
}

// Two adjacent edges (from, shared) and (shared, to) meet elsewhere than at `shared` only when one doubles
// back along the other.
bool doublesBack(Point2 from, Point2 shared, Point2 to) {
  return distanceToSegment(to, {from, shared}) <= kBoundaryTolerance ||
         distanceToSegment(from, {shared, to}) <= kBoundaryTolerance;
}

std::optional<PolygonFault> edgeFault(const Polygon& polygon) {
  const std::size_t count = polygon.size();
  const std::vector<Segment> edges = edgesOf(polygon);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t next = (i + 1) % count;
    if (doublesBack(polygon[i], polygon[next], polygon[(i + 2) % count])) {
      return PolygonFault{next, "an edge doubles back at vertex " + std::to_string(next)};
    }
    for (std::size_t j = i + 2; j < count; ++j) {
      if (i == 0 && j == count - 1) continue;  // adjacent through the closing edge
      if (segmentsTouch(edges[i], edges[j])) {
        return PolygonFault{std::nullopt, "the edge from vertex " + std::to_string(i) +
                                              " meets the edge from vertex " + std::to_string(j)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

double signedArea(const Polygon& polygon) {
  double sum = 0.0;
  for (const Segment& edge : edgesOf(polygon)) sum += cross(edge.start, edge.end);
  return sum / 2.0;
}

bool isCounterClockwise(const Polygon& polygon) { return signedArea(polygon) > 0.0; }

std::optional<PolygonFault> simplePolygonFault(const Polygon& polygon) {
  if (polygon.size() < 3) {
    return PolygonFault{std::nullopt, std::to_string(polygon.size()) + " vertices, fewer than three"};
  }
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    if (!isFinite(polygon[i])) return PolygonFault{i, "a coordinate is not a finite number"};
  }
  for (std::size_t j = 1; j < polygon.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      const Point2 apart = polygon[j] - polygon[i];
      if (dot(apart, apart) <= kBoundaryTolerance * kBoundaryTolerance) {
        return PolygonFault{j, "repeats vertex " + std::to_string(i)};
      }
    }
  }
  // Vertices all on one line need no check of their own: at the outermost one both edges leave the same
  // way, and the shorter doubles back along the longer.
  return edgeFault(polygon);
}

bool isSimplePolygon(const Polygon& polygon) { return !simplePolygonFault(polygon); }

bool containsPoint(const Polygon& polygon, Point2 point) {
  if (polygon.size() < 2) return false;
  return onBoundary(edgesOf(polygon), point) || strictlyContains(polygon, point);
}

bool interiorsOverlap(const Polygon& a, const Polygon& b) {
  if (a.empty() || b.empty() || boxesApart(boundsOf(a), boundsOf(b))) return false;
  if (!isSimplePolygon(a) || !isSimplePolygon(b)) return false;
  return boundaryEntersInterior(a, b) || boundaryEntersInterior(b, a);
}

std::optional<std::vector<Crossing>> segmentCrossings(Point2 from, Point2 to, const Polygon& zone) {
  if (!isFinite(from) || !isFinite(to) || !isSimplePolygon(zone)) return std::nullopt;
  return sweep(Polygon{Point2{}}, from, to, zone);
}

Polygon rectangleFootprint(double length, double width, double theta) {
  const double half_length = std::max(length, 0.0) / 2.0;
  const double half_width = std::max(width, 0.0) / 2.0;
  const double cosine = std::cos(theta);
  const double sine = std::sin(theta);
  Polygon outline;
  for (const Point2 corner : {Point2{-half_length, -half_width}, Point2{half_length, -half_width},
                              Point2{half_length, half_width}, Point2{-half_length, half_width}}) {
    outline.push_back({corner.x * cosine - corner.y * sine, corner.x * sine + corner.y * cosine});
  }
  return outline;
}

std::optional<std::vector<Crossing>> contourCrossings(const Polygon& contour, Point2 from, Point2 to,
                                                      const Polygon& zone) {
  if (!isFinite(from) || !isFinite(to) || !isSimplePolygon(contour) || !isSimplePolygon(zone)) {
    return std::nullopt;
  }
  return sweep(contour, from, to, zone);
}

}  // namespace tavrel::vda5050
