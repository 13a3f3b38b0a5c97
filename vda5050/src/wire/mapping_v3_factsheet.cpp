// The JSON mapping of VDA 5050 3.0.0 for the factsheet. 3.0.0 renamed most of its fields (agv* to
// mobileRobot*, max*/min* to maximum*/minimum*); the records keep the 2.x names, as each line shows.
#include <array>
#include <utility>

#include "field_reader.h"
#include "field_writer.h"
#include "mapping_v3.h"
#include "mappings.h"

namespace tavrel::vda5050::wire {

namespace {

// The values v.choices is given for supportedZones in the type specification. That field is an
// optional list, so a factsheet may name several of these ten or leave the key out.
const Enumeration kZoneTypes{"BLOCKED",     "LINE_GUIDED", "RELEASE",  "COORDINATED_REPLANNING",
                             "SPEED_LIMIT", "ACTION",      "PRIORITY", "PENALTY",
                             "DIRECTED",    "BIDIRECTED"};
// An optional parameter has exactly one of these. There is no value for "not supported", so such a
// parameter can only be left out of optionalParameters.
const Enumeration kSupports{"SUPPORTED", "REQUIRED"};
// Passed to v.choices, not v.choice, because one action may be offered in several scopes, for
// example both NODE and INSTANT.
const Enumeration kActionScopes{"INSTANT", "NODE", "EDGE", "ZONE"};
const Enumeration kValueDataTypes{"BOOL", "NUMBER", "INTEGER", "STRING", "OBJECT", "ARRAY"};

// The wire keys of maximumArrayLengths beside their fields.
const std::array<std::pair<const char*, std::uint32_t MaxArrayLens::*>, 19> kArrayLengthKeys{{
    {"order.nodes", &MaxArrayLens::orderNodes},
    {"order.edges", &MaxArrayLens::orderEdges},
    {"node.actions", &MaxArrayLens::nodeActions},
    {"edge.actions", &MaxArrayLens::edgeActions},
    {"actions.actionsParameters", &MaxArrayLens::actionsActionsParameters},
    {"instantActions", &MaxArrayLens::instantActions},
    {"trajectory.knotVector", &MaxArrayLens::trajectoryKnotVector},
    {"trajectory.controlPoints", &MaxArrayLens::trajectoryControlPoints},
    {"zoneSet.zones", &MaxArrayLens::zoneSetZones},
    {"state.nodeStates", &MaxArrayLens::stateNodeStates},
    {"state.edgeStates", &MaxArrayLens::stateEdgeStates},
    {"state.loads", &MaxArrayLens::stateLoads},
    {"state.actionStates", &MaxArrayLens::stateActionStates},
    {"state.instantActionStates", &MaxArrayLens::stateInstantActionStates},
    {"state.zoneActionStates", &MaxArrayLens::stateZoneActionStates},
    {"state.errors", &MaxArrayLens::stateErrors},
    {"state.information", &MaxArrayLens::stateInformation},
    {"error.errorReferences", &MaxArrayLens::errorErrorReferences},
    {"information.infoReferences", &MaxArrayLens::informationInfoReferences},
}};

}  // namespace

// The V3 tag picks the 3.0.0 overload, and V is whatever walks the fields: read and write below
// both end up in these descriptions. Each line pairs a wire key with a record member and its
// rules, so a key or rule changed here changes for both directions at once.
template <class V>
void describe(V3, V& v, Ref<V, TypeSpecification>& type) {
  v.text("seriesName", type.seriesName, kRequired);
  v.text("seriesDescription", type.seriesDescription, kOptional);
  v.text("mobileRobotKinematics", type.agvKinematic, kRequired);
  v.text("mobileRobotClass", type.agvClass, kRequired);
  v.number("maximumLoadMass", type.maxLoadMass, kRequired, kNonNegative);
  v.texts("localizationTypes", type.localizationTypes, kRequired);
  v.texts("navigationTypes", type.navigationTypes, kRequired);
  // Unlike the two lists above it, this one is optional and limited to kZoneTypes;
  // localizationTypes and navigationTypes are required and take free text.
  v.choices("supportedZones", type.supportedZones, kOptional, kZoneTypes);
}

// Every field is described by itself, and no line relates a minimum to its maximum. Code that uses
// the pairs must not take their order as established here.
template <class V>
void describe(V3, V& v, Ref<V, PhysicalParameters>& physical) {
  v.number("minimumSpeed", physical.speedMin, kRequired, kNonNegative);
  v.number("maximumSpeed", physical.speedMax, kRequired, kNonNegative);
  // The angular speeds are not marked required, while the linear speeds above are, so code using
  // these two members has to expect them to be absent.
  v.number("minimumAngularSpeed", physical.minimumAngularSpeed, kNonNegative);
  v.number("maximumAngularSpeed", physical.maximumAngularSpeed, kNonNegative);
  v.number("maximumAcceleration", physical.accelerationMax, kRequired, kNonNegative);
  // No range is given here, although the acceleration above is held to kNonNegative. The load
  // set's maximumDeceleration follows the same pattern, so a negative number is not ruled out in
  // either place.
  v.number("maximumDeceleration", physical.decelerationMax, kRequired);
  v.number("minimumHeight", physical.heightMin, kAnyNumber, kRequired);
  v.number("maximumHeight", physical.heightMax, kRequired);
  v.number("width", physical.width, kRequired);
  v.number("length", physical.length, kRequired);
}

// maximumStringLengths; 3.0.0 has no enumLen.
template <class V>
void describe(V3, V& v, Ref<V, MaxStringLens>& lens) {
  v.integer("maximumMessageLength", lens.msgLen, kOptional);
  v.integer("maximumTopicSerialLength", lens.topicSerialLen, kOptional);
  v.integer("maximumTopicElementLength", lens.topicElemLen, kOptional);
  v.integer("maximumIdLength", lens.idLen, kOptional);
  v.boolean("idNumericalOnly", lens.idNumericalOnly, kOptional);
  v.integer("maximumLoadIdLength", lens.loadIdLen, kOptional);
}

template <class V>
void describe(V3, V& v, Ref<V, MaxArrayLens>& lens) {
  // The dotted names are whole keys, not paths: "order.nodes" is handed over as one key of
  // maximumArrayLengths, and its number lands in orderNodes. The table's size is written out as
  // 19, so a new row needs a higher count. A count above the number of rows would leave null
  // entries, and this loop would then dereference a null member pointer.
  for (const auto& [key, member] : kArrayLengthKeys) v.integer(key, lens.*member, kOptional);
}

template <class V>
void describe(V3, V& v, Ref<V, Timing>& timing) {
  // Only the two minimum intervals are required. The default state interval and the visualization
  // interval may be missing.
  v.number("minimumOrderInterval", timing.minOrderInterval, kRequired, kNonNegative);
  v.number("minimumStateInterval", timing.minStateInterval, kRequired, kNonNegative);
  v.number("defaultStateInterval", timing.defaultStateInterval, kNonNegative);
  v.number("visualizationInterval", timing.visualizationInterval, kNonNegative);
}

// All three objects must be present, but the fields of both length objects are optional, so
// "maximumArrayLengths": {} meets the descriptions here. An empty timing does not, because its two
// minimum intervals are required.
template <class V>
void describe(V3, V& v, Ref<V, ProtocolLimits>& limits) {
  v.object("maximumStringLengths", limits.maxStringLens, kRequired);
  v.object("maximumArrayLengths", limits.maxArrayLens, kRequired);
  v.object("timing", limits.timing, kRequired);
}

template <class V>
void describe(V3, V& v, Ref<V, OptionalParameter>& parameter) {
  v.text("parameter", parameter.parameter, kRequired);
  v.choice("support", parameter.support, kRequired, kSupports);
  v.text("description", parameter.description, kOptional);
}

template <class V>
void describe(V3, V& v, Ref<V, ActionParameterDefinition>& parameter) {
  v.text("key", parameter.key, kRequired);
  // This only declares the type a parameter's value should have. The value itself travels in an
  // order's or instant action's actionParameters, which mapping_v3.h describes through
  // parameterValue.
  v.choice("valueDataType", parameter.valueDataType, kRequired, kValueDataTypes);
  v.text("description", parameter.description, kOptional);
  v.boolean("isOptional", parameter.isOptional);
}

// One of mobileRobotActions.
template <class V>
void describe(V3, V& v, Ref<V, AgvAction>& action) {
  v.text("actionType", action.actionType, kRequired);
  v.text("actionDescription", action.actionDescription, kOptional);
  v.choices("actionScopes", action.actionScopes, kRequired, kActionScopes);
  v.array("actionParameters", action.actionParameters, kOptional);
  v.text("actionResult", action.resultDescription, kOptional);
  // The same set that the actions of nodes, edges and zones use in mapping_v3.h. An instant action
  // is held to NONE there, even if the factsheet lists more values for its actionType.
  v.choices("blockingTypes", action.blockingTypes, kOptional, v3::kBlockingTypes);
  v.boolean("pauseAllowed", action.pauseAllowed, kRequired);
  v.boolean("cancelAllowed", action.cancelAllowed, kRequired);
}

// Both arrays have to be present. Neither line asks for a minimum number of entries.
template <class V>
void describe(V3, V& v, Ref<V, ProtocolFeatures>& features) {
  v.array("optionalParameters", features.optionalParameters, kRequired);
  v.array("mobileRobotActions", features.agvActions, kRequired);
}

template <class V>
void describe(V3, V& v, Ref<V, WheelPosition>& position) {
  v.number("x", position.x, kRequired);
  v.number("y", position.y, kRequired);
  v.number("theta", position.theta);
}

template <class V>
void describe(V3, V& v, Ref<V, WheelDefinition>& wheel) {
  v.text("type", wheel.type, kRequired);
  v.boolean("isActiveDriven", wheel.isActiveDriven, kRequired);
  v.boolean("isActiveSteered", wheel.isActiveSteered, kRequired);
  v.object("position", wheel.position, kRequired);
  v.number("diameter", wheel.diameter, kRequired);
  v.number("width", wheel.width, kRequired);
  v.number("centerDisplacement", wheel.centerDisplacement);
  v.text("constraints", wheel.constraints, kOptional);
}

template <class V>
void describe(V3, V& v, Ref<V, Envelope2d>& envelope) {
  // The wire's envelope2dId lands in the member called set, and vertices lands in polygonPoints.
  // The 3D envelope below stores its id in set as well.
  v.text("envelope2dId", envelope.set, kRequired);
  v.array("vertices", envelope.polygonPoints, kRequired);
  v.text("description", envelope.description, kOptional);
}

template <class V>
void describe(V3, V& v, Ref<V, Envelope3d>& envelope) {
  v.text("envelope3dId", envelope.set, kRequired);
  v.text("format", envelope.format, kRequired);
  // The contents are taken as a JSON object without a description of their own, so nothing here
  // maps or names the fields inside. Neither data nor url is marked required, and no line ties one
  // to the other.
  v.jsonObject("data", envelope.data);
  v.text("url", envelope.url, kOptional);
  v.text("description", envelope.description, kOptional);
}

// mobileRobotGeometry.
template <class V>
void describe(V3, V& v, Ref<V, AgvGeometry>& geometry) {
  v.array("wheelDefinitions", geometry.wheelDefinitions, kOptional);
  v.array("envelopes2d", geometry.envelopes2d, kOptional);
  v.array("envelopes3d", geometry.envelopes3d, kOptional);
}

template <class V>
void describe(V3, V& v, Ref<V, LoadSet>& set) {
  v.text("setName", set.setName, kRequired);
  v.text("loadType", set.loadType, kRequired);
  v.texts("loadPositions", set.loadPositions, kOptional);
  v.object("boundingBoxReference", set.boundingBoxReference);
  v.object("loadDimensions", set.loadDimensions);
  v.number("maximumWeight", set.maxWeight, kNonNegative);
  // The handling heights are held to kNonNegative, but the depths and tilts below have no range,
  // so they may be negative.
  v.number("minimumLoadhandlingHeight", set.minLoadhandlingHeight, kNonNegative);
  v.number("maximumLoadhandlingHeight", set.maxLoadhandlingHeight, kNonNegative);
  v.number("minimumLoadhandlingDepth", set.minLoadhandlingDepth);
  v.number("maximumLoadhandlingDepth", set.maxLoadhandlingDepth);
  v.number("minimumLoadhandlingTilt", set.minLoadhandlingTilt);
  v.number("maximumLoadhandlingTilt", set.maxLoadhandlingTilt);
  // The same wire key as in physicalParameters but a different member: there maximumSpeed lands in
  // speedMax, here in agvSpeedLimit, which belongs to this load set. The acceleration and
  // deceleration keys are split the same way.
  v.number("maximumSpeed", set.agvSpeedLimit, kNonNegative);
  v.number("maximumAcceleration", set.agvAccelerationLimit, kNonNegative);
  v.number("maximumDeceleration", set.agvDecelerationLimit);
  v.number("pickTime", set.pickTime, kNonNegative);
  v.number("dropTime", set.dropTime, kNonNegative);
  v.text("description", set.description, kOptional);
}

// loadSpecification itself is required in the factsheet, yet both of its fields are optional, so
// an empty object is enough. mobileRobotGeometry works the same way.
template <class V>
void describe(V3, V& v, Ref<V, LoadSpecification>& specification) {
  v.texts("loadPositions", specification.loadPositions, kOptional);
  v.array("loadSets", specification.loadSets, kOptional);
}

template <class V>
void describe(V3, V& v, Ref<V, VersionInfo>& version) {
  v.text("key", version.key, kRequired);
  v.text("value", version.value, kRequired);
}

template <class V>
void describe(V3, V& v, Ref<V, Network>& network) {
  v.texts("dnsServers", network.dnsServers, kOptional);
  v.texts("ntpServers", network.ntpServers, kOptional);
  v.text("localIpAddress", network.localIpAddress, kOptional);
  v.text("netmask", network.netmask, kOptional);
  v.text("defaultGateway", network.defaultGateway, kOptional);
}

// All three levels share the kPercent range, while minimumChargingTime is a non-negative number.
// None of the four is marked required.
template <class V>
void describe(V3, V& v, Ref<V, BatteryCharging>& charging) {
  v.number("criticalLowChargingLevel", charging.criticalLowChargingLevel, kPercent);
  v.number("minimumDesiredChargingLevel", charging.minimumDesiredChargingLevel, kPercent);
  v.number("maximumDesiredChargingLevel", charging.maximumDesiredChargingLevel, kPercent);
  v.number("minimumChargingTime", charging.minimumChargingTime, kNonNegative);
}

// mobileRobotConfiguration.
template <class V>
void describe(V3, V& v, Ref<V, VehicleConfig>& config) {
  v.array("versions", config.versions, kOptional);
  v.object("network", config.network);
  v.object("batteryCharging", config.batteryCharging);
}

// The root of the description: each v.object line leads to the describe overload for that member's
// record, which may lead further down, as protocolLimits does to timing. The header fields are
// left to v.header.
template <class V>
void describe(V3, V& v, Ref<V, Factsheet>& factsheet) {
  v.header(factsheet, kRequired, kRequired);
  v.object("typeSpecification", factsheet.typeSpecification, kRequired);
  v.object("physicalParameters", factsheet.physicalParameters, kRequired);
  v.object("protocolLimits", factsheet.protocolLimits, kRequired);
  v.object("protocolFeatures", factsheet.protocolFeatures, kRequired);
  v.object("mobileRobotGeometry", factsheet.agvGeometry, kRequired);
  v.object("loadSpecification", factsheet.loadSpecification, kRequired);
  // The only one of the seven objects not marked required, so a factsheet without it is still
  // complete.
  v.object("mobileRobotConfiguration", factsheet.vehicleConfig);
}

// Takes JSON that is already parsed and fills the caller's factsheet, passing on decodeWith's
// bool, so the result has to be checked before the record is used.
bool read(V3, Reader& reader, dom::element root, Factsheet& factsheet) {
  return decodeWith<V3>(reader, root, factsheet);
}

// The version is given twice: the template argument selects the V3 descriptions, and the
// ProtocolVersion value is passed to encodeWith at run time. The two have to name the same
// version.
std::string write(V3, const Factsheet& factsheet) {
  return encodeWith<V3>(factsheet, ProtocolVersion::V3_0_0);
}

}  // namespace tavrel::vda5050::wire
