// The JSON mapping of VDA 5050 3.0.0 for the vehicle's state and visualization; the records they share
// with the order are in mapping_v3.h.
#include "field_reader.h"
#include "field_writer.h"
#include "mapping_v3.h"
#include "mappings.h"

namespace tavrel::vda5050::wire {

namespace {

// A status outside this list does not fit the choice in ActionState, so a new one has to be added
// here before it can be exchanged.
const Enumeration kActionStatuses{"WAITING",   "INITIALIZING", "RUNNING", "PAUSED",
                                  "RETRIABLE", "FINISHED",     "FAILED"};
const Enumeration kOperatingModes{"STARTUP", "AUTOMATIC", "SEMIAUTOMATIC", "INTERVENED",
                                  "MANUAL",  "SERVICE",   "TEACH_IN"};
// NONE is a value of its own, which lets activeEmergencyStop be required even when no stop is
// active.
const Enumeration kEmergencyStops{"MANUAL", "REMOTE", "NONE"};
const Enumeration kErrorLevels{"WARNING", "URGENT", "CRITICAL", "FATAL"};
const Enumeration kInfoLevels{"INFO", "DEBUG"};
// Maps and zone sets share this list; a status added for one is accepted for the other as well.
const Enumeration kStatuses{"ENABLED", "DISABLED"};
const Enumeration kZoneRequestTypes{"ACCESS", "REPLANNING"};
// With a single entry the key still has to be present and spelled exactly so. Zone requests have
// their own list, so ACCESS does not pass for an edge.
const Enumeration kEdgeRequestTypes{"CORRIDOR"};
// Used for zone and edge requests alike. REQUESTED and EXPIRED are states of the request itself
// and have no counterpart among the grant types of a Response.
const Enumeration kRequestStatuses{"REQUESTED", "GRANTED", "REVOKED", "EXPIRED"};

}  // namespace

template <class V>
void describe(V3, V& v, Ref<V, Map>& map) {
  v.text("mapId", map.mapId, kRequired, StringKind::kId);
  v.text("mapVersion", map.mapVersion, kRequired);
  v.text("mapDescriptor", map.mapDescription, kOptional);
  v.choice("mapStatus", map.mapStatus, kRequired, kStatuses);
}

// The state names a zone set and its status only; the zones themselves travel in the zoneSet
// message.
template <class V>
void describe(V3, V& v, Ref<V, StateZoneSet>& zoneSet) {
  v.text("zoneSetId", zoneSet.zoneSetId, kRequired, StringKind::kId);
  v.text("mapId", zoneSet.mapId, kRequired, StringKind::kId);
  v.choice("zoneSetStatus", zoneSet.zoneSetStatus, kRequired, kStatuses);
}

template <class V>
void describe(V3, V& v, Ref<V, NodeStatePosition>& position) {
  v.number("x", position.x, kRequired);
  v.number("y", position.y, kRequired);
  // Unlike in the order's NodePosition, no has-flag goes along: the member itself has to tell a
  // missing angle from 0.0. The same holds for the other fields in this file that are passed
  // without a flag or a Need.
  v.number("theta", position.theta, v3::kAngle);
  v.text("mapId", position.mapId, kRequired, StringKind::kId);
}

template <class V>
void describe(V3, V& v, Ref<V, NodeState>& node) {
  v.text("nodeId", node.nodeId, kRequired, StringKind::kId);
  v.integer("sequenceId", node.sequenceId, kRequired);
  v.text("nodeDescriptor", node.nodeDescription, kOptional);
  v.boolean("released", node.released, kRequired);
  // A node state may come without a position, but once nodePosition is there, its x, y and mapId
  // are required.
  v.object("nodePosition", node.nodePosition);
}

template <class V>
void describe(V3, V& v, Ref<V, EdgeState>& edge) {
  v.text("edgeId", edge.edgeId, kRequired, StringKind::kId);
  v.integer("sequenceId", edge.sequenceId, kRequired);
  v.text("edgeDescriptor", edge.edgeDescription, kOptional);
  v.boolean("released", edge.released, kRequired);
  v.object("trajectory", edge.trajectory);
}

template <class V>
void describe(V3, V& v, Ref<V, Load>& load) {
  // No field of a load is required, so an empty object still describes one. The id has its own
  // StringKind, kLoadId, and is not held to the rules of kId.
  v.text("loadId", load.loadId, kOptional, StringKind::kLoadId);
  v.text("loadType", load.loadType, kOptional);
  v.text("loadPosition", load.loadPosition, kOptional);
  v.object("boundingBoxReference", load.boundingBoxReference);
  v.object("loadDimensions", load.loadDimensions);
  v.number("weight", load.weight, kNonNegative);
}

template <class V>
void describe(V3, V& v, Ref<V, ZoneRequest>& request) {
  v.text("requestId", request.requestId, kRequired, StringKind::kId);
  v.choice("requestType", request.requestType, kRequired, kZoneRequestTypes);
  v.text("zoneId", request.zoneId, kRequired, StringKind::kId);
  v.text("zoneSetId", request.zoneSetId, kRequired, StringKind::kId);
  v.choice("requestStatus", request.requestStatus, kRequired, kRequestStatuses);
  // The trajectory is not tied to requestType: neither ACCESS nor REPLANNING makes it required
  // here.
  v.object("trajectory", request.trajectory);
}

template <class V>
void describe(V3, V& v, Ref<V, EdgeRequest>& request) {
  v.text("requestId", request.requestId, kRequired, StringKind::kId);
  v.choice("requestType", request.requestType, kRequired, kEdgeRequestTypes);
  v.text("edgeId", request.edgeId, kRequired, StringKind::kId);
  // The sequenceId is needed beside the edgeId because a route may use the same edge more than
  // once, and the request means one of those passes.
  v.integer("sequenceId", request.sequenceId, kRequired);
  v.choice("requestStatus", request.requestStatus, kRequired, kRequestStatuses);
}

template <class V>
void describe(V3, V& v, Ref<V, ActionState>& action) {
  v.text("actionId", action.actionId, kRequired, StringKind::kId);
  v.text("actionType", action.actionType, kOptional);
  v.text("actionDescriptor", action.actionDescription, kOptional);
  v.choice("actionStatus", action.actionStatus, kRequired, kActionStatuses);
  // The key actionResult fills resultDescription, just as actionDescriptor fills
  // actionDescription; look for the key, not the member, when comparing with a message.
  v.text("actionResult", action.resultDescription, kOptional);
}

// powerSupply: stateOfCharge is batteryCharge, range is reach.
template <class V>
void describe(V3, V& v, Ref<V, BatteryState>& power) {
  v.number("stateOfCharge", power.batteryCharge, kRequired, kPercent);
  // Voltage and current are given no range, so a negative current is not refused here, while
  // batteryHealth is held to kPercent like the state of charge.
  v.number("batteryVoltage", power.batteryVoltage);
  v.number("batteryCurrent", power.batteryCurrent);
  v.number("batteryHealth", power.batteryHealth, kPercent);
  v.boolean("charging", power.charging, kRequired);
  v.number("range", power.reach, kNonNegative);
}

template <class V>
void describe(V3, V& v, Ref<V, ErrorReference>& reference) {
  v.text("referenceKey", reference.referenceKey, kRequired);
  v.text("referenceValue", reference.referenceValue, kRequired);
}

template <class V>
void describe(V3, V& v, Ref<V, Translation>& translation) {
  v.text("translationKey", translation.translationKey, kRequired);
  v.text("translationValue", translation.translationValue, kRequired);
}

template <class V>
void describe(V3, V& v, Ref<V, Error>& error) {
  v.text("errorType", error.errorType, kRequired);
  // The references have a limit from MaxArrayLens; the two translation arrays below are passed
  // without one.
  v.array("errorReferences", error.errorReferences, kOptional, v.lens().errorErrorReferences);
  v.text("errorDescription", error.errorDescription, kOptional);
  v.array("errorDescriptionTranslations", error.errorDescriptionTranslations, kOptional);
  v.text("errorHint", error.errorHint, kOptional);
  v.array("errorHintTranslations", error.errorHintTranslations, kOptional);
  v.choice("errorLevel", error.errorLevel, kRequired, kErrorLevels);
}

template <class V>
void describe(V3, V& v, Ref<V, Information>& information) {
  v.text("infoType", information.infoType, kRequired);
  v.array("infoReferences", information.infoReferences, kOptional, v.lens().informationInfoReferences);
  // The key ends in Descriptor but the member in Description, whereas for Error both are
  // errorDescription.
  v.text("infoDescriptor", information.infoDescription, kOptional);
  v.choice("infoLevel", information.infoLevel, kRequired, kInfoLevels);
}

template <class V>
void describe(V3, V& v, Ref<V, SafetyState>& safety) {
  v.choice("activeEmergencyStop", safety.eStop, kRequired, kEmergencyStops);
  v.boolean("fieldViolation", safety.fieldViolation, kRequired);
}

// mobileRobotPosition is agvPosition, powerSupply batteryState.
template <class V>
void describe(V3, V& v, Ref<V, State>& state) {
  // Bound once, as many arrays below take their limit from it. Arrays without a limit argument,
  // such as maps or zoneRequests, have no entry passed for them.
  const MaxArrayLens& lens = v.lens();
  v.header(state, kRequired, kRequired);
  v.array("maps", state.maps, kOptional);
  v.array("zoneSets", state.zoneSets, kOptional);
  v.text("orderId", state.orderId, kRequired, StringKind::kId);
  v.integer("orderUpdateId", state.orderUpdateId, kRequired);
  v.text("lastNodeId", state.lastNodeId, kRequired, StringKind::kId);
  v.integer("lastNodeSequenceId", state.lastNodeSequenceId, kRequired);
  v.array("nodeStates", state.nodeStates, kRequired, lens.stateNodeStates);
  v.array("edgeStates", state.edgeStates, kRequired, lens.stateEdgeStates);
  // The paths, the position and the velocity may each be missing, so a state without a known
  // position can still be exchanged.
  v.object("plannedPath", state.plannedPath);
  v.object("intermediatePath", state.intermediatePath);
  v.object("mobileRobotPosition", state.agvPosition);
  v.object("velocity", state.velocity);
  // The third argument is the limit and no Need is given, so presence is left to the member. That
  // keeps a missing list apart from an empty one, which says that the vehicle carries nothing.
  v.array("loads", state.loads, lens.stateLoads);
  v.boolean("driving", state.driving, kRequired);
  v.boolean("paused", state.paused);
  v.boolean("newBaseRequest", state.newBaseRequest);
  v.array("zoneRequests", state.zoneRequests, kOptional);
  v.array("edgeRequests", state.edgeRequests, kOptional);
  v.number("distanceSinceLastNode", state.distanceSinceLastNode);
  // The three lists of action states have separate limits. The first two keys are required, while
  // zoneActionStates may be left out.
  v.array("actionStates", state.actionStates, kRequired, lens.stateActionStates);
  v.array("instantActionStates", state.instantActionStates, kRequired, lens.stateInstantActionStates);
  v.array("zoneActionStates", state.zoneActionStates, lens.stateZoneActionStates);
  // Required as a whole, and inside it stateOfCharge and charging are required too, so a state
  // can't be complete without them.
  v.object("powerSupply", state.batteryState, kRequired);
  v.choice("operatingMode", state.operatingMode, kRequired, kOperatingModes);
  v.array("errors", state.errors, kRequired, lens.stateErrors);
  v.array("information", state.information, kOptional, lens.stateInformation);
  v.object("safetyState", state.safetyState, kRequired);
}

template <class V>
void describe(V3, V& v, Ref<V, Visualization>& visualization) {
  v.header(visualization, kRequired, kRequired);
  // Ties the visualization to the state message with that headerId; it is required, while the four
  // objects below may be missing.
  v.integer("referenceStateHeaderId", visualization.referenceStateHeaderId, kRequired);
  v.object("plannedPath", visualization.plannedPath);
  v.object("intermediatePath", visualization.intermediatePath);
  v.object("mobileRobotPosition", visualization.agvPosition);
  v.object("velocity", visualization.velocity);
}

// decodeWith walks the same description that encodeWith walks for writing, so a key or range
// changed above changes both directions at once.
bool read(V3, Reader& reader, dom::element root, State& state) { return decodeWith<V3>(reader, root, state); }
bool read(V3, Reader& reader, dom::element root, Visualization& visualization) {
  return decodeWith<V3>(reader, root, visualization);
}

std::string write(V3, const State& state) { return encodeWith<V3>(state, ProtocolVersion::V3_0_0); }
std::string write(V3, const Visualization& visualization) {
  return encodeWith<V3>(visualization, ProtocolVersion::V3_0_0);
}

}  // namespace tavrel::vda5050::wire
