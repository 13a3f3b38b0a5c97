// The JSON mapping of VDA 5050 3.0.0 for the messages of the fleet controller (order, instantActions,
// zoneSet, responses) and for connection; the records they share with the state are in mapping_v3.h.
#include "field_reader.h"
#include "field_writer.h"
#include "mapping_v3.h"
#include "mappings.h"

namespace tavrel::vda5050::wire {

namespace {

// The upper bound is pi rounded up at the ninth decimal, about 4e-10 above it, so a deviation of
// pi held as a double still lies inside. The message repeats both bounds and has to change with
// them.
constexpr Range kDeviationTheta{0.0, 3.141592654, "expected a number from 0 to 3.141592654"};

const Enumeration kCorridorReferencePoints{"KINEMATIC_CENTER", "CONTOUR"};
const Enumeration kCorridorReleaseLossBehaviors{"STOP", "RETURN"};
const Enumeration kOrientationTypes{"GLOBAL", "TANGENTIAL"};
// These are the answers a Response can carry. QUEUED and REJECTED have no counterpart in
// kRequestStatuses of the state mapping, so one list can't serve both messages.
const Enumeration kGrantTypes{"GRANTED", "QUEUED", "REVOKED", "REJECTED"};
// The mapping of Zone compares zoneType with literals it hands to neededBy. A spelling changed
// here alone still compiles, but leaves the fields of that type optional. BLOCKED, LINE_GUIDED and
// COORDINATED_REPLANNING stand in no such list and demand no extra field.
const Enumeration kZoneTypes{"BLOCKED",     "LINE_GUIDED", "RELEASE",  "COORDINATED_REPLANNING",
                             "SPEED_LIMIT", "ACTION",      "PRIORITY", "PENALTY",
                             "DIRECTED",    "BIDIRECTED"};
// Kept apart from the corridor list although both serve a key named releaseLossBehavior: the two
// share STOP, while RETURN is for corridors and CONTINUE and EVACUATE are for zones.
const Enumeration kZoneReleaseLossBehaviors{"STOP", "CONTINUE", "EVACUATE"};
const Enumeration kDirectedLimitations{"SOFT", "RESTRICTED", "STRICT"};
const Enumeration kBidirectedLimitations{"SOFT", "RESTRICTED"};
const Enumeration kConnectionStates{"ONLINE", "OFFLINE", "HIBERNATING", "CONNECTION_BROKEN"};

// Fewer than three corners enclose no area. simplePolygonFault in zone_geometry.cpp draws the same
// line, so the two limits belong together.
constexpr std::size_t kMinimumVertices = 3;

// Required for the zone types named, absent from the others.
Need neededBy(const std::string& zoneType, std::initializer_list<std::string_view> types) {
  // The match is exact and case-sensitive. For BIDIRECTED against {DIRECTED, BIDIRECTED} the first
  // comparison fails and the second returns kRequired.
  for (const std::string_view& type : types) {
    if (zoneType == type) return kRequired;
  }
  // An empty or unknown zone type also ends here, so a bad zoneType does not bring demands for
  // type-specific fields with it.
  return kOptional;
}

}  // namespace

// --- order (VDA 5050 §6.6) ---

template <class V>
void describe(V3, V& v, Ref<V, DeviationEllipse>& ellipse) {
  v.number("a", ellipse.a, kRequired, kNonNegative);
  v.number("b", ellipse.b, kRequired, kNonNegative);
  v.number("theta", ellipse.theta, kRequired, v3::kHalfAngle);
}

template <class V>
void describe(V3, V& v, Ref<V, NodePosition>& position) {
  v.number("x", position.x, kRequired);
  v.number("y", position.y, kRequired);
  // An optional value of the order travels with its has-flag, because a plain number can't tell an
  // angle of 0.0 from an angle that was left out.
  v.number("theta", position.theta, position.hasTheta, v3::kAngle);
  v.object("allowedDeviationXY", position.allowedDeviationEllipse, position.hasAllowedDeviationEllipse);
  v.number("allowedDeviationTheta", position.allowedDeviationTheta, position.hasAllowedDeviationTheta,
           kDeviationTheta);
  v.text("mapId", position.mapId, kRequired, StringKind::kId);
}

template <class V>
void describe(V3, V& v, Ref<V, Node>& node) {
  v.text("nodeId", node.nodeId, kRequired, StringKind::kId);
  v.integer("sequenceId", node.sequenceId, kRequired);
  v.text("nodeDescriptor", node.nodeDescription, kOptional);
  v.boolean("released", node.released, kRequired);
  v.object("nodePosition", node.nodePosition, node.hasNodePosition);
  // The limit comes from MaxArrayLens and is the one for a node's actions; an edge's actions have
  // their own, edgeActions.
  v.array("actions", node.actions, kRequired, v.lens().nodeActions);
}

template <class V>
void describe(V3, V& v, Ref<V, Corridor>& corridor) {
  v.number("leftWidth", corridor.leftWidth, kRequired, kNonNegative);
  v.number("rightWidth", corridor.rightWidth, kRequired, kNonNegative);
  v.choice("corridorReferencePoint", corridor.corridorRefPoint, kOptional, kCorridorReferencePoints);
  v.boolean("releaseRequired", corridor.releaseRequired, corridor.hasReleaseRequired);
  v.choice("releaseLossBehavior", corridor.releaseLossBehavior, kOptional, kCorridorReleaseLossBehaviors);
}

// An edge joins the nodes before and after it by sequenceId: startNodeId and endNodeId stay empty.
template <class V>
void describe(V3, V& v, Ref<V, Edge>& edge) {
  v.text("edgeId", edge.edgeId, kRequired, StringKind::kId);
  v.integer("sequenceId", edge.sequenceId, kRequired);
  v.text("edgeDescriptor", edge.edgeDescription, kOptional);
  v.boolean("released", edge.released, kRequired);
  // This key and the two height keys are longer than the members they fill: maxSpeed, maxHeight
  // and minHeight. No range is passed for the three, unlike for the corridor widths.
  v.number("maximumSpeed", edge.maxSpeed, edge.hasMaxSpeed);
  v.number("maximumMobileRobotHeight", edge.maxHeight, edge.hasMaxHeight);
  v.number("minimumLoadHandlingDeviceHeight", edge.minHeight, edge.hasMinHeight);
  v.number("orientation", edge.orientation, edge.hasOrientation, v3::kAngle);
  v.choice("orientationType", edge.orientationType, kOptional, kOrientationTypes);
  v.text("direction", edge.direction, kOptional);
  v.boolean("reachOrientationBeforeEntering", edge.reachOrientationBeforeEntering,
            edge.hasReachOrientationBeforeEntering);
  v.number(Key("maxRotationSpeed", "maximumRotationSpeed"), edge.maxRotationSpeed, edge.hasMaxRotationSpeed);
  v.object("trajectory", edge.trajectory, edge.hasTrajectory);
  v.number("length", edge.length, edge.hasLength);
  v.object("corridor", edge.corridor, edge.hasCorridor);
  v.array("actions", edge.actions, kRequired, v.lens().edgeActions);
}

template <class V>
void describe(V3, V& v, Ref<V, Order>& order) {
  v.header(order, kRequired, kRequired);
  v.text("orderId", order.orderId, kRequired, StringKind::kId);
  v.integer("orderUpdateId", order.orderUpdateId, kRequired);
  v.text("orderDescription", order.orderDescription, kOptional);
  // Nodes and edges are two separate arrays whose common order lies in sequenceId. Nothing in this
  // description compares one array with the other, so a successful read does not prove that the
  // route joins up.
  v.array("nodes", order.nodes, kRequired, v.lens().orderNodes);
  v.array("edges", order.edges, kRequired, v.lens().orderEdges);
}

// --- instantActions (VDA 5050 §6.9) ---

template <class V>
void describe(V3, V& v, Ref<V, InstantActions>& message) {
  v.header(message, kRequired, kRequired);
  // arrayOf is told how to describe an element, where array leaves that to the describe overload
  // of the element's type. The lambda is generic because auto& has to bind to a mutable action on
  // reading and to a const one on writing.
  v.arrayOf("actions", message.actions, kRequired, v.lens().instantActions,
            [](auto& visitor, auto& action) { v3::instantAction(visitor, action); });
}

// --- zoneSet ---

template <class V>
void describe(V3, V& v, Ref<V, Vertex>& vertex) {
  v.number("x", vertex.x, kRequired);
  v.number("y", vertex.y, kRequired);
}

template <class V>
void describe(V3, V& v, Ref<V, Zone>& zone) {
  // One description serves the entry, during and exit actions below, so the three lists can't
  // drift apart in form.
  const auto zoneAction = [](auto& visitor, auto& action) { v3::zoneAction(visitor, action); };
  v.text("zoneId", zone.zoneId, kRequired, StringKind::kId);
  v.choice("zoneType", zone.zoneType, kRequired, kZoneTypes);
  // This must follow the zoneType line: on reading, the member is filled there, and neededBy would
  // otherwise see an empty type and make every type-specific field optional. With SPEED_LIMIT,
  // maximumSpeed becomes required and releaseLossBehavior stays optional.
  const std::string& type = zone.zoneType;
  v.text("zoneDescriptor", zone.zoneDescriptor, kOptional);
  v.array("vertices", zone.vertices, kRequired);
  // The size means something only once the array above has been read. Two vertices fall short of
  // kMinimumVertices, three pass; whether the outline crosses itself is not looked at here.
  v.atLeast("vertices", zone.vertices.size(), kMinimumVertices);
  v.choice("releaseLossBehavior", zone.releaseLossBehavior, neededBy(type, {"RELEASE"}),
           kZoneReleaseLossBehaviors);
  v.number("maximumSpeed", zone.maximumSpeed, kNonNegative, neededBy(type, {"SPEED_LIMIT"}));
  // An ACTION zone needs all three action keys, not just one of them. The 0 fills the place where
  // instantActions passes its array limit, since the lambda has to come after it.
  v.arrayOf("entryActions", zone.entryActions, neededBy(type, {"ACTION"}), 0, zoneAction);
  v.arrayOf("duringActions", zone.duringActions, neededBy(type, {"ACTION"}), 0, zoneAction);
  v.arrayOf("exitActions", zone.exitActions, neededBy(type, {"ACTION"}), 0, zoneAction);
  v.number("priorityFactor", zone.priorityFactor, kFraction, neededBy(type, {"PRIORITY"}));
  v.number("penaltyFactor", zone.penaltyFactor, kFraction, neededBy(type, {"PENALTY"}));
  // Both directional types need a direction, but each has its own limitation field below.
  // kAnyNumber sets no narrower range and holds the place before the Need.
  v.number("direction", zone.direction, kAnyNumber, neededBy(type, {"DIRECTED", "BIDIRECTED"}));
  v.choice("directedLimitation", zone.directedLimitation, neededBy(type, {"DIRECTED"}), kDirectedLimitations);
  v.choice("bidirectedLimitation", zone.bidirectedLimitation, neededBy(type, {"BIDIRECTED"}),
           kBidirectedLimitations);
}

template <class V>
void describe(V3, V& v, Ref<V, ZoneSet>& zoneSet) {
  v.text("mapId", zoneSet.mapId, kRequired, StringKind::kId);
  v.text("zoneSetId", zoneSet.zoneSetId, kRequired, StringKind::kId);
  v.text("zoneSetDescriptor", zoneSet.zoneSetDescriptor, kOptional);
  v.array("zones", zoneSet.zones, kRequired, v.lens().zoneSetZones);
}

template <class V>
void describe(V3, V& v, Ref<V, ZoneSetMessage>& message) {
  v.header(message, kRequired, kRequired);
  v.object("zoneSet", message.zoneSet, kRequired);
}

// --- responses ---

template <class V>
void describe(V3, V& v, Ref<V, Response>& response) {
  // The id ties the answer to the ZoneRequest or EdgeRequest in the vehicle's state that carries
  // the same requestId.
  v.text("requestId", response.requestId, kRequired, StringKind::kId);
  v.choice("grantType", response.grantType, kRequired, kGrantTypes);
  // Optional whatever the grantType says; no rule like neededBy links the two fields here.
  v.text("leaseExpiry", response.leaseExpiry, kOptional);
}

template <class V>
void describe(V3, V& v, Ref<V, Responses>& message) {
  v.header(message, kRequired, kRequired);
  v.array("responses", message.responses, kRequired);
}

// --- connection (VDA 5050 §6.14) ---

template <class V>
void describe(V3, V& v, Ref<V, Connection>& connection) {
  v.header(connection, kRequired, kRequired);
  v.choice("connectionState", connection.connectionState, kRequired, kConnectionStates);
}

// --- the messages ---

bool read(V3, Reader& reader, dom::element root, Order& order) { return decodeWith<V3>(reader, root, order); }
// These plain functions instantiate the describe templates inside this source file, so callers
// need only the declarations in mappings.h. A new field goes into describe, and reading and
// writing both follow.
bool read(V3, Reader& reader, dom::element root, InstantActions& message) {
  return decodeWith<V3>(reader, root, message);
}
bool read(V3, Reader& reader, dom::element root, ZoneSetMessage& message) {
  return decodeWith<V3>(reader, root, message);
}
bool read(V3, Reader& reader, dom::element root, Responses& message) {
  return decodeWith<V3>(reader, root, message);
}
bool read(V3, Reader& reader, dom::element root, Connection& connection) {
  return decodeWith<V3>(reader, root, connection);
}

std::string write(V3, const Order& order) { return encodeWith<V3>(order, ProtocolVersion::V3_0_0); }
std::string write(V3, const InstantActions& message) {
  return encodeWith<V3>(message, ProtocolVersion::V3_0_0);
}
std::string write(V3, const ZoneSetMessage& message) {
  return encodeWith<V3>(message, ProtocolVersion::V3_0_0);
}
std::string write(V3, const Responses& message) { return encodeWith<V3>(message, ProtocolVersion::V3_0_0); }
std::string write(V3, const Connection& connection) {
  return encodeWith<V3>(connection, ProtocolVersion::V3_0_0);
}

}  // namespace tavrel::vda5050::wire
