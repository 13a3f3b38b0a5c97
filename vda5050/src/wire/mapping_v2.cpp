// The JSON mapping of VDA 5050 2.0.0 and 2.1.0: one description per record, in the order the fields go
// on the wire. The field reader walks it to decode (what either version may send), the field writer to
// encode (what the version spoken has).
//
// Where the 2.x schemas and text part ways, and what this mapping does about it:
// - 2.0.0's schema spells allowedDeviationXy; 2.1.0 allowedDeviationXY. Both are read, each version
//   gets its own spelling.
// - 2.0.0's schema has batteryHealth and reach as integers, and requires theta in a node state's
//   position: written so when speaking 2.0.0.
// - 1.1 named the instant actions' array instantActions; still read when actions is absent.
// - corridor, errorHint, the state's maps and the factsheet's vehicleConfig came with 2.1.0: read from
//   any message, written only when speaking 2.1.0.
#include <array>
#include <utility>

#include "field_reader.h"
#include "field_writer.h"
#include "mappings.h"

namespace tavrel::vda5050::wire {

namespace {

// Both limits round pi up, so a double holding pi itself lies within them. They differ in the last
// digits: 3.1415926538 is outside kAngle but inside kAngleDeviation. The text repeats the numbers
// for the error message, so the two must be changed together.
constexpr Range kAngle{-3.14159265359, 3.14159265359,
                       "expected a number from -3.14159265359 to 3.14159265359"};
constexpr Range kAngleDeviation{-3.141592654, 3.141592654,
                                "expected a number from -3.141592654 to 3.141592654"};

// The words are the wire spellings. One list can serve a single value (choice) and an array of
// them (choices): this one is used for an action's blockingType and for the factsheet's
// blockingTypes.
const Enumeration kBlockingTypes{"NONE", "SOFT", "HARD"};
const Enumeration kCorridorRefPoints{"KINEMATICCENTER", "CONTOUR"};
const Enumeration kActionStatuses{"WAITING", "INITIALIZING", "RUNNING", "PAUSED", "FINISHED", "FAILED"};
const Enumeration kOperatingModes{"AUTOMATIC", "SEMIAUTOMATIC", "MANUAL", "SERVICE", "TEACHIN"};
const Enumeration kEStops{"AUTOACK", "MANUAL", "REMOTE", "NONE"};
const Enumeration kErrorLevels{"WARNING", "FATAL"};
const Enumeration kInfoLevels{"INFO", "DEBUG"};
const Enumeration kMapStatuses{"ENABLED", "DISABLED"};
const Enumeration kConnectionStates{"ONLINE", "OFFLINE", "CONNECTIONBROKEN"};
const Enumeration kAgvKinematics{"DIFF", "OMNI", "THREEWHEEL"};
const Enumeration kAgvClasses{"FORKLIFT", "CONVEYOR", "TUGGER", "CARRIER"};
const Enumeration kLocalizationTypes{"NATURAL", "REFLECTOR", "RFID", "DMC", "SPOT", "GRID"};
const Enumeration kNavigationTypes{"PHYSICAL_LINE_GUIDED", "VIRTUAL_LINE_GUIDED", "AUTONOMOUS"};
const Enumeration kSupports{"SUPPORTED", "REQUIRED"};
const Enumeration kActionScopes{"INSTANT", "NODE", "EDGE"};
const Enumeration kValueDataTypes{"BOOL", "NUMBER", "INTEGER", "FLOAT", "STRING", "OBJECT", "ARRAY"};
const Enumeration kWheelTypes{"DRIVE", "CASTER", "FIXED", "MECANUM"};

// Descriptions ask two questions with these: writes(k2_0) holds only while encoding for 2.0.0,
// allows(k2_1) while encoding for 2.1.0 and while decoding any message. A condition must not hang
// on a message's contents: the key table is built once per description and the n-th read uses slot
// n, so decoding has to make the same calls in the same order each time.
constexpr ProtocolVersion k2_0 = ProtocolVersion::V2_0_0;
constexpr ProtocolVersion k2_1 = ProtocolVersion::V2_1_0;

}  // namespace

// --- order and instantActions (VDA 5050 §6.6, §6.9) ---

template <class V>
void describe(V2, V& v, Ref<V, ActionParameter>& parameter) {
  v.text("key", parameter.key, kRequired);
  // Takes two members, the value and the flag that marks it as JSON text, and no requirement
  // argument, as a parameter's value need not be a string.
  v.parameterValue("value", parameter.value, parameter.valueIsJson);
}

// The order of the calls is also the order of the key table, whose findFrom first tries the keys
// after the last match; keys that arrive in this order are found without hashing. Naming a key
// twice makes KeyTable::add throw.
template <class V>
void describe(V2, V& v, Ref<V, Action>& action) {
  v.text("actionType", action.actionType, kRequired);
  // kId holds the text to maxStringLens.idLen, which Reader::stringLimit looks up.
  v.text("actionId", action.actionId, kRequired, StringKind::kId);
  v.text("actionDescription", action.actionDescription, kOptional);
  v.choice("blockingType", action.blockingType, kRequired, kBlockingTypes);
  // The last argument is the array's length limit, a member of MaxArrayLens, the record that the
  // factsheet describes further down.
  v.array("actionParameters", action.actionParameters, kOptional, v.lens().actionsActionsParameters);
}

template <class V>
void describe(V2, V& v, Ref<V, NodePosition>& position) {
  // While decoding, writes(k2_0) is false, so the key with both spellings is used and a message of
  // either version is understood. Encoding for 2.0.0 takes the first branch; for 2.1.0 the second,
  // whose first name is the one written.
  const Key deviationXY =
      v.writes(k2_0) ? Key("allowedDeviationXy") : Key("allowedDeviationXY", "allowedDeviationXy");
  v.number("x", position.x, kRequired);
  v.number("y", position.y, kRequired);
  // An optional number here comes with a has-flag, which tells an absent theta from a theta of 0.
  v.number("theta", position.theta, position.hasTheta, kAngle);
  v.number(deviationXY, position.allowedDeviationXY, position.hasAllowedDeviationXY, kNonNegative);
  v.number("allowedDeviationTheta", position.allowedDeviationTheta, position.hasAllowedDeviationTheta,
           kAngleDeviation);
  v.text("mapId", position.mapId, kRequired, StringKind::kId);
  v.text("mapDescription", position.mapDescription, kOptional);
}

// nodePosition and actions are nested records, walked by the descriptions of NodePosition and
// Action. The position carries a has-flag because a node may come without one, while the actions
// array must be present.
template <class V>
void describe(V2, V& v, Ref<V, Node>& node) {
  v.text("nodeId", node.nodeId, kRequired, StringKind::kId);
  v.integer("sequenceId", node.sequenceId, kRequired);
  v.text("nodeDescription", node.nodeDescription, kOptional);
  v.boolean("released", node.released, kRequired);
  v.object("nodePosition", node.nodePosition, node.hasNodePosition);
  v.array("actions", node.actions, kRequired, v.lens().nodeActions);
}

template <class V>
void describe(V2, V& v, Ref<V, ControlPoint>& point) {
  v.number("x", point.x, kRequired);
  v.number("y", point.y, kRequired);
  // No has-flag is passed, so a weight left out and a weight sent as 1.0 give the same record.
  v.numberOr("weight", point.weight, 1.0, kNonNegative);  // the standard's default
}

template <class V>
void describe(V2, V& v, Ref<V, Trajectory>& trajectory) {
  // Bounded on both sides, unlike the other integers of this mapping: a degree of 0 is refused,
  // and the upper bound is the largest signed 32-bit value.
  v.integer("degree", trajectory.degree, kRequired, 1, std::numeric_limits<std::int32_t>::max());
  v.numbers("knotVector", trajectory.knotVector, kRequired, v.lens().trajectoryKnotVector, kFraction);
  v.array("controlPoints", trajectory.controlPoints, kRequired, v.lens().trajectoryControlPoints);
}

// Needs no version check of its own, since Edge calls for it only behind allows(k2_1). The widths
// may be 0 but not negative; the reference point may be left out.
template <class V>
void describe(V2, V& v, Ref<V, Corridor>& corridor) {
  v.number("leftWidth", corridor.leftWidth, kRequired, kNonNegative);
  v.number("rightWidth", corridor.rightWidth, kRequired, kNonNegative);
  v.choice("corridorRefPoint", corridor.corridorRefPoint, kOptional, kCorridorRefPoints);
}

// The optional numbers and rotationAllowed each have a flag, so an edge without maxSpeed is not
// mistaken for one with a limit of 0. orientationType and direction are plain text, with no list
// of words to match.
template <class V>
void describe(V2, V& v, Ref<V, Edge>& edge) {
  v.text("edgeId", edge.edgeId, kRequired, StringKind::kId);
  v.integer("sequenceId", edge.sequenceId, kRequired);
  v.text("edgeDescription", edge.edgeDescription, kOptional);
  v.boolean("released", edge.released, kRequired);
  v.text("startNodeId", edge.startNodeId, kRequired, StringKind::kId);
  v.text("endNodeId", edge.endNodeId, kRequired, StringKind::kId);
  v.number("maxSpeed", edge.maxSpeed, edge.hasMaxSpeed);
  v.number("maxHeight", edge.maxHeight, edge.hasMaxHeight);
  v.number("minHeight", edge.minHeight, edge.hasMinHeight);
  v.number("orientation", edge.orientation, edge.hasOrientation, kAngle);
  v.text("orientationType", edge.orientationType, kOptional);
  v.text("direction", edge.direction, kOptional);
  v.boolean("rotationAllowed", edge.rotationAllowed, edge.hasRotationAllowed);
  v.number("maxRotationSpeed", edge.maxRotationSpeed, edge.hasMaxRotationSpeed);
  v.object("trajectory", edge.trajectory, edge.hasTrajectory);
  v.number("length", edge.length, edge.hasLength);
  // Decoding takes a corridor from any message, encoding for 2.0.0 leaves it out. The line's
  // place, between length and actions, is also the key's place on the wire.
  if (v.allows(k2_1)) v.object("corridor", edge.corridor, edge.hasCorridor);
  v.array("actions", edge.actions, kRequired, v.lens().edgeActions);
}

// The two requirements passed to header() vary by message: both are required here, both optional
// for a visualization, and only the second is required for a factsheet.
template <class V>
void describe(V2, V& v, Ref<V, Order>& order) {
  v.header(order, kRequired, kRequired);
  v.text("orderId", order.orderId, kRequired, StringKind::kId);
  v.integer("orderUpdateId", order.orderUpdateId, kRequired);
  v.text("zoneSetId", order.zoneSetId, kOptional, StringKind::kId);
  v.array("nodes", order.nodes, kRequired, v.lens().orderNodes);
  v.array("edges", order.edges, kRequired, v.lens().orderEdges);
}

template <class V>
void describe(V2, V& v, Ref<V, InstantActions>& message) {
  v.header(message, kRequired, kRequired);
  // The first name is the one written, for either version; the second is only an alternative for
  // decoding.
  v.array(Key("actions", "instantActions"), message.actions, kRequired, v.lens().instantActions);
}

// --- state (VDA 5050 §6.10) ---

template <class V>
void describe(V2, V& v, Ref<V, ErrorReference>& reference) {
  v.text("referenceKey", reference.referenceKey, kRequired);
  v.text("referenceValue", reference.referenceValue, kRequired);
}

template <class V>
void describe(V2, V& v, Ref<V, Error>& error) {
  v.text("errorType", error.errorType, kRequired);
  v.array("errorReferences", error.errorReferences, kOptional, v.lens().errorErrorReferences);
  v.text("errorDescription", error.errorDescription, kOptional);
  if (v.allows(k2_1)) v.text("errorHint", error.errorHint, kOptional);
  v.choice("errorLevel", error.errorLevel, kRequired, kErrorLevels);
}

// Close to Error but not interchangeable with it: the level comes from kInfoLevels, so WARNING
// does not fit here, and the references have a limit of their own.
template <class V>
void describe(V2, V& v, Ref<V, Information>& information) {
  v.text("infoType", information.infoType, kRequired);
  v.array("infoReferences", information.infoReferences, kOptional, v.lens().informationInfoReferences);
  v.text("infoDescription", information.infoDescription, kOptional);
  v.choice("infoLevel", information.infoLevel, kRequired, kInfoLevels);
}

template <class V>
void describe(V2, V& v, Ref<V, NodeStatePosition>& position) {
  v.number("x", position.x, kRequired);
  v.number("y", position.y, kRequired);
  // Any number is taken, while the order's theta is held to kAngle. kRequired is passed only when
  // encoding for 2.0.0; decoding passes kOptional, so a 2.0.0 message without theta is still
  // accepted.
  v.number("theta", position.theta, kAnyNumber, v.writes(k2_0) ? kRequired : kOptional);
  v.text("mapId", position.mapId, kRequired, StringKind::kId);
}

// The state's form of a node: the position is passed without a has-flag, and there is no actions
// key, since the progress of actions is reported in the state's actionStates.
template <class V>
void describe(V2, V& v, Ref<V, NodeState>& node) {
  v.text("nodeId", node.nodeId, kRequired, StringKind::kId);
  v.integer("sequenceId", node.sequenceId, kRequired);
  v.text("nodeDescription", node.nodeDescription, kOptional);
  v.boolean("released", node.released, kRequired);
  v.object("nodePosition", node.nodePosition);
}

template <class V>
void describe(V2, V& v, Ref<V, EdgeState>& edge) {
  v.text("edgeId", edge.edgeId, kRequired, StringKind::kId);
  v.integer("sequenceId", edge.sequenceId, kRequired);
  v.text("edgeDescription", edge.edgeDescription, kOptional);
  v.boolean("released", edge.released, kRequired);
  v.object("trajectory", edge.trajectory);
}

// theta has no range here, so a report of 3.2 passes where an order with it would be refused. Of
// the numbers only localizationScore is bounded.
template <class V>
void describe(V2, V& v, Ref<V, AgvPosition>& position) {
  v.number("x", position.x, kRequired);
  v.number("y", position.y, kRequired);
  v.number("theta", position.theta, kRequired);
  v.text("mapId", position.mapId, kRequired, StringKind::kId);
  v.text("mapDescription", position.mapDescription, kOptional);
  v.boolean("positionInitialized", position.positionInitialized, kRequired);
  v.number("localizationScore", position.localizationScore, kFraction);
  v.number("deviationRange", position.deviationRange);
}

// Since each member is optional, an empty object is accepted as a velocity.
template <class V>
void describe(V2, V& v, Ref<V, Velocity>& velocity) {
  v.number("vx", velocity.vx, kOptional);
  v.number("vy", velocity.vy, kOptional);
  v.number("omega", velocity.omega, kOptional);
}

// A load in the state and a load set in the factsheet both hold a box under this name, so a change
// here alters both messages.
template <class V>
void describe(V2, V& v, Ref<V, BoundingBoxReference>& box) {
  v.number("x", box.x, kRequired);
  v.number("y", box.y, kRequired);
  v.number("z", box.z, kRequired);
  v.number("theta", box.theta);
}

template <class V>
void describe(V2, V& v, Ref<V, LoadDimensions>& dimensions) {
  v.number("length", dimensions.length, kRequired);
  v.number("width", dimensions.width, kRequired);
  v.number("height", dimensions.height);
}

// loadId has its own kind and so its own limit, loadIdLen rather than idLen. No member is marked
// as required, so a load of which nothing more is known can be an empty object.
template <class V>
void describe(V2, V& v, Ref<V, Load>& load) {
  v.text("loadId", load.loadId, kOptional, StringKind::kLoadId);
  v.text("loadType", load.loadType, kOptional);
  v.text("loadPosition", load.loadPosition, kOptional);
  v.object("boundingBoxReference", load.boundingBoxReference);
  v.object("loadDimensions", load.loadDimensions);
  v.number("weight", load.weight, kNonNegative);
}

// actionType is optional here though required in Action: the actionId already ties the state to
// the action that was sent.
template <class V>
void describe(V2, V& v, Ref<V, ActionState>& action) {
  v.text("actionId", action.actionId, kRequired, StringKind::kId);
  v.text("actionType", action.actionType, kOptional);
  v.text("actionDescription", action.actionDescription, kOptional);
  v.choice("actionStatus", action.actionStatus, kRequired, kActionStatuses);
  v.text("resultDescription", action.resultDescription, kOptional);
}

template <class V>
void describe(V2, V& v, Ref<V, BatteryState>& battery) {
  v.number("batteryCharge", battery.batteryCharge, kRequired);
  v.number("batteryVoltage", battery.batteryVoltage);
  // Decoding goes to the else branch, so a fraction is accepted from a 2.0.0 message too. Just one
  // branch runs, so the key is named once and keeps its place; reach below works the same way.
  if (v.writes(k2_0)) {
    v.wholeNumber("batteryHealth", battery.batteryHealth, kPercent);
  } else {
    v.number("batteryHealth", battery.batteryHealth, kPercent);
  }
  v.boolean("charging", battery.charging, kRequired);
  if (v.writes(k2_0)) {
    v.wholeNumber("reach", battery.reach, kNonNegative);
  } else {
    v.number("reach", battery.reach, kNonNegative);
  }
}

// Both members are required: that no stop is active has to be said with NONE, not by leaving eStop
// out.
template <class V>
void describe(V2, V& v, Ref<V, SafetyState>& safety) {
  v.choice("eStop", safety.eStop, kRequired, kEStops);
  v.boolean("fieldViolation", safety.fieldViolation, kRequired);
}

// Reached through the state's maps, which stand behind allows(k2_1), so no version check is needed
// here.
template <class V>
void describe(V2, V& v, Ref<V, Map>& map) {
  v.text("mapId", map.mapId, kRequired, StringKind::kId);
  v.text("mapVersion", map.mapVersion, kRequired);
  v.text("mapDescription", map.mapDescription, kOptional);
  v.choice("mapStatus", map.mapStatus, kRequired, kMapStatuses);
}

template <class V>
void describe(V2, V& v, Ref<V, State>& state) {
  const MaxArrayLens& lens = v.lens();
  v.header(state, kRequired, kRequired);
  // kArrayLenKeys has no entry for maps, so no length limit is passed, unlike for the state's
  // other arrays.
  if (v.allows(k2_1)) v.array("maps", state.maps, kOptional);
  v.text("orderId", state.orderId, kRequired, StringKind::kId);
  v.integer("orderUpdateId", state.orderUpdateId, kRequired);
  v.text("zoneSetId", state.zoneSetId, kOptional, StringKind::kId);
  v.text("lastNodeId", state.lastNodeId, kRequired, StringKind::kId);
  v.integer("lastNodeSequenceId", state.lastNodeSequenceId, kRequired);
  v.boolean("driving", state.driving, kRequired);
  v.boolean("paused", state.paused);
  v.boolean("newBaseRequest", state.newBaseRequest);
  v.number("distanceSinceLastNode", state.distanceSinceLastNode);
  v.choice("operatingMode", state.operatingMode, kRequired, kOperatingModes);
  v.array("nodeStates", state.nodeStates, kRequired, lens.stateNodeStates);
  v.array("edgeStates", state.edgeStates, kRequired, lens.stateEdgeStates);
  v.object("agvPosition", state.agvPosition);
  v.object("velocity", state.velocity);
  // loads is passed without a requirement, where information has kOptional. VDA 5050 gives a
  // missing array (load state unknown) and an empty one (no load) different meanings, so the two
  // must not be merged here.
  v.array("loads", state.loads, lens.stateLoads);
  v.array("actionStates", state.actionStates, kRequired, lens.stateActionStates);
  v.object("batteryState", state.batteryState, kRequired);
  v.array("errors", state.errors, kRequired, lens.stateErrors);
  v.array("information", state.information, kOptional, lens.stateInformation);
  v.object("safetyState", state.safetyState, kRequired);
}

// --- visualization and connection (VDA 5050 §6.13, §6.14) ---

template <class V>
void describe(V2, V& v, Ref<V, Visualization>& visualization) {
  v.header(visualization, kOptional, kOptional);
  v.object("agvPosition", visualization.agvPosition);
  v.object("velocity", visualization.velocity);
}

template <class V>
void describe(V2, V& v, Ref<V, Connection>& connection) {
  // CONNECTIONBROKEN is what the MQTT broker publishes for the vehicle as its last will, so that
  // message is encoded ahead of time, when the vehicle connects.
  v.header(connection, kRequired, kRequired);
  v.choice("connectionState", connection.connectionState, kRequired, kConnectionStates);
}

// --- factsheet (VDA 5050 §6.15) ---

template <class V>
void describe(V2, V& v, Ref<V, TypeSpecification>& type) {
  v.text("seriesName", type.seriesName, kRequired);
  v.text("seriesDescription", type.seriesDescription, kOptional);
  v.choice("agvKinematic", type.agvKinematic, kRequired, kAgvKinematics);
  v.choice("agvClass", type.agvClass, kRequired, kAgvClasses);
  v.number("maxLoadMass", type.maxLoadMass, kRequired, kNonNegative);
  v.choices("localizationTypes", type.localizationTypes, kRequired, kLocalizationTypes);
  v.choices("navigationTypes", type.navigationTypes, kRequired, kNavigationTypes);
}

// No ranges are given, so the numbers' signs are not restricted. heightMin is the one member that
// may be left out.
template <class V>
void describe(V2, V& v, Ref<V, PhysicalParameters>& physical) {
  v.number("speedMin", physical.speedMin, kRequired);
  v.number("speedMax", physical.speedMax, kRequired);
  v.number("accelerationMax", physical.accelerationMax, kRequired);
  v.number("decelerationMax", physical.decelerationMax, kRequired);
  v.number("heightMin", physical.heightMin);
  v.number("heightMax", physical.heightMax, kRequired);
  v.number("width", physical.width, kRequired);
  v.number("length", physical.length, kRequired);
}

// The reader's own limits use the same field names: Reader::stringLimit picks idLen, loadIdLen,
// topicSerialLen or topicElemLen by StringKind. Each member is optional, so a vehicle states only
// the limits it has.
template <class V>
void describe(V2, V& v, Ref<V, MaxStringLens>& lens) {
  v.integer("msgLen", lens.msgLen, kOptional);
  v.integer("topicSerialLen", lens.topicSerialLen, kOptional);
  v.integer("topicElemLen", lens.topicElemLen, kOptional);
  v.integer("idLen", lens.idLen, kOptional);
  v.boolean("idNumericalOnly", lens.idNumericalOnly, kOptional);
  v.integer("enumLen", lens.enumLen, kOptional);
  v.integer("loadIdLen", lens.loadIdLen, kOptional);
}

namespace {

// The wire keys of maxArrayLens beside their fields.
const std::array<std::pair<const char*, std::uint32_t MaxArrayLens::*>, 16> kArrayLenKeys{{
    {"order.nodes", &MaxArrayLens::orderNodes},
    {"order.edges", &MaxArrayLens::orderEdges},
    {"node.actions", &MaxArrayLens::nodeActions},
    {"edge.actions", &MaxArrayLens::edgeActions},
    {"actions.actionsParameters", &MaxArrayLens::actionsActionsParameters},
    {"instantActions", &MaxArrayLens::instantActions},
    {"trajectory.knotVector", &MaxArrayLens::trajectoryKnotVector},
    {"trajectory.controlPoints", &MaxArrayLens::trajectoryControlPoints},
    {"state.nodeStates", &MaxArrayLens::stateNodeStates},
    {"state.edgeStates", &MaxArrayLens::stateEdgeStates},
    {"state.loads", &MaxArrayLens::stateLoads},
    {"state.actionStates", &MaxArrayLens::stateActionStates},
    {"state.errors", &MaxArrayLens::stateErrors},
    {"state.information", &MaxArrayLens::stateInformation},
    {"error.errorReferences", &MaxArrayLens::errorErrorReferences},
    {"information.infoReferences", &MaxArrayLens::informationInfoReferences},
}};

}  // namespace

template <class V>
void describe(V2, V& v, Ref<V, MaxArrayLens>& lens) {
  // The dots are part of the keys: order.nodes is one flat key, not an object within an object,
  // and an error there has the path protocolLimits.maxArrayLens.order.nodes. Each pass describes
  // one key, in the table's order, so an entry added to kArrayLenKeys is both read and written.
  // The key table keeps only views of the names, which is enough for string literals.
  for (const auto& [key, member] : kArrayLenKeys) v.integer(key, lens.*member, kOptional);
}

template <class V>
void describe(V2, V& v, Ref<V, Timing>& timing) {
  v.number("minOrderInterval", timing.minOrderInterval, kRequired);
  v.number("minStateInterval", timing.minStateInterval, kRequired);
  v.number("defaultStateInterval", timing.defaultStateInterval);
  v.number("visualizationInterval", timing.visualizationInterval);
}

// The three objects must be there, but maxStringLens and maxArrayLens may be empty ones, as their
// members are optional; timing may not, because of its two minimum intervals.
template <class V>
void describe(V2, V& v, Ref<V, ProtocolLimits>& limits) {
  v.object("maxStringLens", limits.maxStringLens, kRequired);
  v.object("maxArrayLens", limits.maxArrayLens, kRequired);
  v.object("timing", limits.timing, kRequired);
}

// The parameter is named in plain text, so a name this mapping does not know can still be kept;
// only support is held to a list.
template <class V>
void describe(V2, V& v, Ref<V, OptionalParameter>& parameter) {
  v.text("parameter", parameter.parameter, kRequired);
  v.choice("support", parameter.support, kRequired, kSupports);
  v.text("description", parameter.description, kOptional);
}

// Declares a parameter rather than carrying one: valueDataType names the type that the value of a
// matching ActionParameter is to have.
template <class V>
void describe(V2, V& v, Ref<V, ActionParameterDefinition>& parameter) {
  v.text("key", parameter.key, kRequired);
  v.choice("valueDataType", parameter.valueDataType, kRequired, kValueDataTypes);
  v.text("description", parameter.description, kOptional);
  v.boolean("isOptional", parameter.isOptional);
}

// actionScopes must be given, blockingTypes may be left out. The parameters here are definitions,
// and their array has no length limit, unlike the one in Action.
template <class V>
void describe(V2, V& v, Ref<V, AgvAction>& action) {
  v.text("actionType", action.actionType, kRequired);
  v.text("actionDescription", action.actionDescription, kOptional);
  v.choices("actionScopes", action.actionScopes, kRequired, kActionScopes);
  v.array("actionParameters", action.actionParameters, kOptional);
  v.text("resultDescription", action.resultDescription, kOptional);
  v.choices("blockingTypes", action.blockingTypes, kOptional, kBlockingTypes);
}

// Both arrays are required, so a vehicle with nothing to list has to send empty ones.
template <class V>
void describe(V2, V& v, Ref<V, ProtocolFeatures>& features) {
  v.array("optionalParameters", features.optionalParameters, kRequired);
  v.array("agvActions", features.agvActions, kRequired);
}

template <class V>
void describe(V2, V& v, Ref<V, WheelPosition>& position) {
  v.number("x", position.x, kRequired);
  v.number("y", position.y, kRequired);
  v.number("theta", position.theta);
}

// The two flags are required and separate from type, so a DRIVE wheel must still say whether it is
// driven. constraints is free text.
template <class V>
void describe(V2, V& v, Ref<V, WheelDefinition>& wheel) {
  v.choice("type", wheel.type, kRequired, kWheelTypes);
  v.boolean("isActiveDriven", wheel.isActiveDriven, kRequired);
  v.boolean("isActiveSteered", wheel.isActiveSteered, kRequired);
  v.object("position", wheel.position, kRequired);
  v.number("diameter", wheel.diameter, kRequired);
  v.number("width", wheel.width, kRequired);
  v.number("centerDisplacement", wheel.centerDisplacement);
  v.text("constraints", wheel.constraints, kOptional);
}

template <class V>
void describe(V2, V& v, Ref<V, PolygonPoint>& point) {
  v.number("x", point.x, kRequired);
  v.number("y", point.y, kRequired);
}

template <class V>
void describe(V2, V& v, Ref<V, Envelope2d>& envelope) {
  v.text("set", envelope.set, kRequired);
  v.array("polygonPoints", envelope.polygonPoints, kRequired);
  v.text("description", envelope.description, kOptional);
}

template <class V>
void describe(V2, V& v, Ref<V, Envelope3d>& envelope) {
  v.text("set", envelope.set, kRequired);
  v.text("format", envelope.format, kRequired);
  // The layout inside data depends on the format, so it has no description of its own and is kept
  // as the JSON text of an object.
  v.jsonObject("data", envelope.data);
  v.text("url", envelope.url, kOptional);
  v.text("description", envelope.description, kOptional);
}

// The object itself is required in a factsheet but its three arrays are not, so an empty object is
// enough.
template <class V>
void describe(V2, V& v, Ref<V, AgvGeometry>& geometry) {
  v.array("wheelDefinitions", geometry.wheelDefinitions, kOptional);
  v.array("envelopes2d", geometry.envelopes2d, kOptional);
  v.array("envelopes3d", geometry.envelopes3d, kOptional);
}

template <class V>
void describe(V2, V& v, Ref<V, LoadSet>& set) {
  v.text("setName", set.setName, kRequired);
  v.text("loadType", set.loadType, kRequired);
  v.texts("loadPositions", set.loadPositions, kOptional);
  v.object("boundingBoxReference", set.boundingBoxReference);
  v.object("loadDimensions", set.loadDimensions);
  v.number("maxWeight", set.maxWeight);
  // The lower-case h in Loadhandling is the wire spelling. Keys are compared byte for byte, so
  // minLoadHandlingHeight would be taken for an unknown key.
  v.number("minLoadhandlingHeight", set.minLoadhandlingHeight);
  v.number("maxLoadhandlingHeight", set.maxLoadhandlingHeight);
  v.number("minLoadhandlingDepth", set.minLoadhandlingDepth);
  v.number("maxLoadhandlingDepth", set.maxLoadhandlingDepth);
  v.number("minLoadhandlingTilt", set.minLoadhandlingTilt);
  v.number("maxLoadhandlingTilt", set.maxLoadhandlingTilt);
  v.number("agvSpeedLimit", set.agvSpeedLimit);
  v.number("agvAccelerationLimit", set.agvAccelerationLimit);
  v.number("agvDecelerationLimit", set.agvDecelerationLimit);
  v.number("pickTime", set.pickTime);
  v.number("dropTime", set.dropTime);
  v.text("description", set.description, kOptional);
}

// loadPositions also occurs inside each LoadSet; that is no repeat, as keys are compared only
// within one object.
template <class V>
void describe(V2, V& v, Ref<V, LoadSpecification>& specification) {
  v.texts("loadPositions", specification.loadPositions, kOptional);
  v.array("loadSets", specification.loadSets, kOptional);
}

template <class V>
void describe(V2, V& v, Ref<V, VersionInfo>& version) {
  v.text("key", version.key, kRequired);
  v.text("value", version.value, kRequired);
}

template <class V>
void describe(V2, V& v, Ref<V, Network>& network) {
  v.texts("dnsServers", network.dnsServers, kOptional);
  v.text("localIpAddress", network.localIpAddress, kOptional);
  v.texts("ntpServers", network.ntpServers, kOptional);
  v.text("netmask", network.netmask, kOptional);
  v.text("defaultGateway", network.defaultGateway, kOptional);
}

// Came with 2.1.0 as a whole. The version check stands in Factsheet, where this object is called
// for, so neither this description nor those of its members ask again.
template <class V>
void describe(V2, V& v, Ref<V, VehicleConfig>& config) {
  v.array("versions", config.versions, kOptional);
  v.object("network", config.network);
}

template <class V>
void describe(V2, V& v, Ref<V, Factsheet>& factsheet) {
  v.header(factsheet, kOptional, kRequired);
  v.object("typeSpecification", factsheet.typeSpecification, kRequired);
  v.object("physicalParameters", factsheet.physicalParameters, kRequired);
  v.object("protocolLimits", factsheet.protocolLimits, kRequired);
  v.object("protocolFeatures", factsheet.protocolFeatures, kRequired);
  v.object("agvGeometry", factsheet.agvGeometry, kRequired);
  v.object("loadSpecification", factsheet.loadSpecification, kRequired);
  // Skipped when encoding for 2.0.0, together with the versions and network inside it.
  if (v.allows(k2_1)) v.object("vehicleConfig", factsheet.vehicleConfig);
}

// --- the messages ---

bool read(V2, Reader& reader, dom::element root, Order& order) { return decodeWith<V2>(reader, root, order); }
// The V2 tag picks this mapping by overload. No version is passed, because one decoding accepts
// what either version sends. After a false result the reader holds the first error, or its list of
// problems if it was given one.
bool read(V2, Reader& reader, dom::element root, InstantActions& message) {
  return decodeWith<V2>(reader, root, message);
}
bool read(V2, Reader& reader, dom::element root, State& state) { return decodeWith<V2>(reader, root, state); }
bool read(V2, Reader& reader, dom::element root, Connection& connection) {
  return decodeWith<V2>(reader, root, connection);
}
bool read(V2, Reader& reader, dom::element root, Factsheet& factsheet) {
  return decodeWith<V2>(reader, root, factsheet);
}
bool read(V2, Reader& reader, dom::element root, Visualization& visualization) {
  return decodeWith<V2>(reader, root, visualization);
}

std::string write(V2, const Order& order, ProtocolVersion version) { return encodeWith<V2>(order, version); }
// writes() and allows() answer from this version, so the same unchanged record can be encoded for
// a 2.0.0 partner and for a 2.1.0 one.
std::string write(V2, const InstantActions& message, ProtocolVersion version) {
  return encodeWith<V2>(message, version);
}
std::string write(V2, const State& state, ProtocolVersion version) { return encodeWith<V2>(state, version); }
std::string write(V2, const Connection& connection, ProtocolVersion version) {
  return encodeWith<V2>(connection, version);
}
std::string write(V2, const Factsheet& factsheet, ProtocolVersion version) {
  return encodeWith<V2>(factsheet, version);
}
std::string write(V2, const Visualization& visualization, ProtocolVersion version) {
  return encodeWith<V2>(visualization, version);
}

}  // namespace tavrel::vda5050::wire
