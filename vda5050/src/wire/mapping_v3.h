#pragma once

// The JSON mapping of VDA 5050 3.0.0, part shared by its message families: the records the order, the
// state, the zone set and the visualization all hold. The messages' own descriptions are in
// mapping_v3_messages.cpp (the fleet controller's messages and connection), mapping_v3_state.cpp (state
// and visualization) and mapping_v3_factsheet.cpp.
//
// Where 3.0.0's text and schemas part ways (the standard's own list of them, read as it says):
// - the edge's rotation limit: maxRotationSpeed in the schema, maximumRotationSpeed in the text; the
//   schema's name is written, both are read;
// - the answer to a request is grantType (the text's §6.4.3 says responseType);
// - a zone request with a trajectory is requestType REPLANNING;
// - the fields a zone needs by its zoneType are required as the schema's conditions say.
// 3.0.0 renamed many 2.x fields; the records keep the 2.x names (records.h), and each description here
// says which member a renamed field lands in.
#include <cstdint>
#include <limits>

#include "field_spec.h"

namespace tavrel::vda5050::wire {

namespace v3 {

constexpr Range kAngle{-3.14159265359, 3.14159265359,
                       "expected a number from -3.14159265359 to 3.14159265359"};
constexpr Range kHalfAngle{-1.570796327, 1.570796327, "expected a number from -1.570796327 to 1.570796327"};

const Enumeration kBlockingTypes{"NONE", "SOFT", "SINGLE", "HARD"};
// Instant actions run beside everything else; 2.x let them block, so a refusal says what changed.
const Enumeration kInstantBlockingTypes{"NONE"};
constexpr const char* kInstantBlockingRule = "instant actions must have blockingType NONE at VDA 5050 3.0.0";

// The fields every action has; `actionId` is left to the caller, since a zone's actions have none.
template <class V, class A>
void actionBody(V& v, A& action, Enumeration blockingTypes, const char* blockingRule = nullptr) {
  v.text("actionDescriptor", action.actionDescription, kOptional);
  v.choice("blockingType", action.blockingType, kRequired, blockingTypes, blockingRule);
  v.array("actionParameters", action.actionParameters, kOptional, v.lens().actionsActionsParameters);
}

// An instant action: blocking type NONE only, never retriable.
template <class V, class A>
void instantAction(V& v, A& action) {
  v.text("actionType", action.actionType, kRequired);
  v.text("actionId", action.actionId, kRequired, StringKind::kId);
  actionBody(v, action, kInstantBlockingTypes, kInstantBlockingRule);
}

// A zone's action: no actionId.
template <class V, class A>
void zoneAction(V& v, A& action) {
  v.text("actionType", action.actionType, kRequired);
  actionBody(v, action, kBlockingTypes);
  v.boolean("retriable", action.retriable, action.hasRetriable);
}

}  // namespace v3

template <class V>
void describe(V3, V& v, Ref<V, ActionParameter>& parameter) {
  v.text("key", parameter.key, kRequired);
  v.parameterValue("value", parameter.value, parameter.valueIsJson);
}

// An action of a node or an edge.
template <class V>
void describe(V3, V& v, Ref<V, Action>& action) {
  v.text("actionType", action.actionType, kRequired);
  v.text("actionId", action.actionId, kRequired, StringKind::kId);
  v3::actionBody(v, action, v3::kBlockingTypes);
  v.boolean("retriable", action.retriable, action.hasRetriable);
}

template <class V>
void describe(V3, V& v, Ref<V, ControlPoint>& point) {
  v.number("x", point.x, kRequired);
  v.number("y", point.y, kRequired);
  v.numberOr("weight", point.weight, 1.0, kNonNegative);  // the standard's default
}

template <class V>
void describe(V3, V& v, Ref<V, Trajectory>& trajectory) {
  v.integerOr("degree", trajectory.degree, 1, 1, std::numeric_limits<std::int32_t>::max());  // default 1
  v.numbers("knotVector", trajectory.knotVector, kOptional, v.lens().trajectoryKnotVector, kFraction);
  v.array("controlPoints", trajectory.controlPoints, kRequired, v.lens().trajectoryControlPoints);
}

template <class V>
void describe(V3, V& v, Ref<V, BoundingBoxReference>& box) {
  v.number("x", box.x, kRequired);
  v.number("y", box.y, kRequired);
  v.number("z", box.z, kRequired);
  v.number("theta", box.theta);
}

template <class V>
void describe(V3, V& v, Ref<V, LoadDimensions>& dimensions) {
  v.number("length", dimensions.length, kRequired, kNonNegative);
  v.number("width", dimensions.width, kRequired, kNonNegative);
  v.number("height", dimensions.height, kNonNegative);
}

template <class V>
void describe(V3, V& v, Ref<V, PolygonPoint>& point) {
  v.number("x", point.x, kRequired);
  v.number("y", point.y, kRequired);
}

// 3.0.0's mobileRobotPosition.
template <class V>
void describe(V3, V& v, Ref<V, AgvPosition>& position) {
  v.number("x", position.x, kRequired);
  v.number("y", position.y, kRequired);
  v.number("theta", position.theta, kRequired, v3::kAngle);
  v.text("mapId", position.mapId, kRequired, StringKind::kId);
  v.boolean("localized", position.positionInitialized, kRequired);
  v.number("localizationScore", position.localizationScore, kFraction);
  v.number("deviationRange", position.deviationRange, kNonNegative);
}

template <class V>
void describe(V3, V& v, Ref<V, Velocity>& velocity) {
  v.number("vx", velocity.vx, kOptional);
  v.number("vy", velocity.vy, kOptional);
  v.number("omega", velocity.omega, kOptional);
}

template <class V>
void describe(V3, V& v, Ref<V, PlannedPath>& path) {
  v.object("trajectory", path.trajectory, kRequired);
  v.texts("traversedNodes", path.traversedNodes, kOptional);
}

template <class V>
void describe(V3, V& v, Ref<V, PolylinePoint>& point) {
  v.number("x", point.x, kRequired);
  v.number("y", point.y, kRequired);
  v.number("theta", point.theta, v3::kAngle);
  v.text("eta", point.eta, kRequired);
}

template <class V>
void describe(V3, V& v, Ref<V, IntermediatePath>& path) {
  v.array("polyline", path.polyline, kRequired);
}

}  // namespace tavrel::vda5050::wire
