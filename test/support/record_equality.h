/*
 * Gives the tests a yes-or-no answer on whether two protocol records hold the same values. Most
 * operators tie a record's members into a tuple of references and compare the two tuples; members
 * that are records themselves are compared by their own ==, so a check on a whole message works
 * its way down to single numbers and strings. An empty std::optional equals only another empty
 * one, so an absent value differs from a present 0. A member added to a record must be added to
 * its list here as well, or a difference in it goes unnoticed.
 */
#pragma once

#include <tuple>

#include "tavrel/vda5050/records.h"

// Equality of the records the vehicle side never compares itself, for the tests' round trips and the
// codec fuzzer: field by field, numbers compared exactly. In the records' own namespace, so that
// GoogleTest's assertions and std::optional, std::vector and std::tie find them.
namespace tavrel::vda5050 {

// The header fields count as much as the actions: the same actions sent under headerId 5 and
// headerId 6 are unequal, so a round trip has to carry the header through too.
inline bool operator==(const InstantActions& a, const InstantActions& b) {
  // One list serves both sides, so they can't drift apart in members or order. The parameter has
  // to stay a reference: the tuple holds references into the record, and with a by-value parameter
  // they would dangle once the lambda returns.
  const auto tie = [](const InstantActions& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.actions);
  };
  // Tuples compare from left to right and stop at the first difference. The order of the list
  // therefore affects only the time taken, never the result.
  return tie(a) == tie(b);
}

inline bool operator==(const Information& a, const Information& b) {
  const auto tie = [](const Information& x) {
    return std::tie(x.infoType, x.infoReferences, x.infoDescription, x.infoLevel);
  };
  return tie(a) == tie(b);
}

// theta is compared as a plain number, with no wrapping: 3.14159 and -3.14159 are almost the same
// heading but compare unequal.
inline bool operator==(const NodeStatePosition& a, const NodeStatePosition& b) {
  const auto tie = [](const NodeStatePosition& x) { return std::tie(x.x, x.y, x.theta, x.mapId); };
  return tie(a) == tie(b);
}

// Both nodeId and sequenceId count, so one node passed twice on a route, say n0 at sequenceId 0
// and again at 4, gives two unequal states.
inline bool operator==(const NodeState& a, const NodeState& b) {
  const auto tie = [](const NodeState& x) {
    return std::tie(x.nodeId, x.sequenceId, x.nodeDescription, x.released, x.nodePosition);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const EdgeState& a, const EdgeState& b) {
  const auto tie = [](const EdgeState& x) {
    return std::tie(x.edgeId, x.sequenceId, x.edgeDescription, x.released, x.trajectory);
  };
  return tie(a) == tie(b);
}

// positionInitialized is just one more field and doesn't switch the others off: two positions that
// both have it false are still unequal if their x differs.
inline bool operator==(const AgvPosition& a, const AgvPosition& b) {
  const auto tie = [](const AgvPosition& x) {
    return std::tie(x.x, x.y, x.theta, x.mapId, x.mapDescription, x.positionInitialized, x.localizationScore,
                    x.deviationRange);
  };
  return tie(a) == tie(b);
}

// The usual floating-point rules hold for such numbers: 0.0 equals -0.0, so a lost sign on a zero
// isn't noticed, while a NaN makes a record unequal even to its own copy.
inline bool operator==(const Velocity& a, const Velocity& b) {
  const auto tie = [](const Velocity& x) { return std::tie(x.vx, x.vy, x.omega); };
  return tie(a) == tie(b);
}

inline bool operator==(const BoundingBoxReference& a, const BoundingBoxReference& b) {
  const auto tie = [](const BoundingBoxReference& x) { return std::tie(x.x, x.y, x.z, x.theta); };
  return tie(a) == tie(b);
}

inline bool operator==(const LoadDimensions& a, const LoadDimensions& b) {
  const auto tie = [](const LoadDimensions& x) { return std::tie(x.length, x.width, x.height); };
  return tie(a) == tie(b);
}

// Matching on loadId is not enough: the same load reported with another weight or position is a
// different record.
inline bool operator==(const Load& a, const Load& b) {
  const auto tie = [](const Load& x) {
    return std::tie(x.loadId, x.loadType, x.loadPosition, x.boundingBoxReference, x.loadDimensions, x.weight);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const ActionState& a, const ActionState& b) {
  const auto tie = [](const ActionState& x) {
    return std::tie(x.actionId, x.actionType, x.actionDescription, x.actionStatus, x.resultDescription);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const BatteryState& a, const BatteryState& b) {
  const auto tie = [](const BatteryState& x) {
    return std::tie(x.batteryCharge, x.batteryVoltage, x.batteryHealth, x.charging, x.reach,
                    x.batteryCurrent);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const SafetyState& a, const SafetyState& b) {
  const auto tie = [](const SafetyState& x) { return std::tie(x.eStop, x.fieldViolation); };
  return tie(a) == tie(b);
}

inline bool operator==(const Map& a, const Map& b) {
  const auto tie = [](const Map& x) {
    return std::tie(x.mapId, x.mapVersion, x.mapDescription, x.mapStatus);
  };
  return tie(a) == tie(b);
}

// Here the members are written out once for each side. Both lists need the same members in the
// same order: if two members of one type were swapped on one side only, it would still compile and
// compare the wrong pairs.
inline bool operator==(const StateZoneSet& a, const StateZoneSet& b) {
  return std::tie(a.zoneSetId, a.mapId, a.zoneSetStatus) == std::tie(b.zoneSetId, b.mapId, b.zoneSetStatus);
}

inline bool operator==(const PlannedPath& a, const PlannedPath& b) {
  return std::tie(a.trajectory, a.traversedNodes) == std::tie(b.trajectory, b.traversedNodes);
}

inline bool operator==(const PolylinePoint& a, const PolylinePoint& b) {
  return std::tie(a.x, a.y, a.theta, a.eta) == std::tie(b.x, b.y, b.theta, b.eta);
}

// With a single member there is nothing to tie. The points are compared in sequence, so the same
// points in reverse order make a different path.
inline bool operator==(const IntermediatePath& a, const IntermediatePath& b) {
  return a.polyline == b.polyline;
}

// The widest comparison of the vehicle's messages: one differing value inside a single node state,
// load or action state makes the whole State unequal. The result doesn't say which, so a failing
// test has to compare the members one at a time to find it.
inline bool operator==(const State& a, const State& b) {
  const auto tie = [](const State& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.maps, x.orderId,
                    x.orderUpdateId, x.zoneSetId, x.lastNodeId, x.lastNodeSequenceId, x.driving, x.paused,
                    x.newBaseRequest, x.distanceSinceLastNode, x.operatingMode, x.nodeStates, x.edgeStates,
                    x.agvPosition, x.velocity, x.loads, x.actionStates, x.batteryState, x.errors,
                    x.information, x.safetyState, x.zoneSets, x.plannedPath, x.intermediatePath,
                    x.zoneRequests, x.edgeRequests, x.instantActionStates, x.zoneActionStates);
  };
  return tie(a) == tie(b);
}

// Besides its own headerId, the referenceStateHeaderId counts, so two messages with the same
// position and velocity are unequal when they refer to different states.
inline bool operator==(const Visualization& a, const Visualization& b) {
  const auto tie = [](const Visualization& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.agvPosition,
                    x.velocity, x.referenceStateHeaderId, x.plannedPath, x.intermediatePath);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const Connection& a, const Connection& b) {
  const auto tie = [](const Connection& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.connectionState);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const Response& a, const Response& b) {
  return std::tie(a.requestId, a.grantType, a.leaseExpiry) ==
         std::tie(b.requestId, b.grantType, b.leaseExpiry);
}

inline bool operator==(const Responses& a, const Responses& b) {
  const auto tie = [](const Responses& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.responses);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const Vertex& a, const Vertex& b) { return std::tie(a.x, a.y) == std::tie(b.x, b.y); }

// zoneType doesn't select which fields matter: a priorityFactor set on one side only makes two
// zones unequal whatever their type. The vertices are compared in sequence, not as a shape: (0,0),
// (1,0), (1,1) and (1,0), (1,1), (0,0) outline the same triangle but differ at the first vertex.
inline bool operator==(const Zone& a, const Zone& b) {
  const auto tie = [](const Zone& x) {
    return std::tie(x.zoneId, x.zoneType, x.zoneDescriptor, x.vertices, x.releaseLossBehavior, x.maximumSpeed,
                    x.entryActions, x.duringActions, x.exitActions, x.priorityFactor, x.penaltyFactor,
                    x.direction, x.directedLimitation, x.bidirectedLimitation);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const ZoneSet& a, const ZoneSet& b) {
  return std::tie(a.mapId, a.zoneSetId, a.zoneSetDescriptor, a.zones) ==
         std::tie(b.mapId, b.zoneSetId, b.zoneSetDescriptor, b.zones);
}

// To compare only the zones and ignore who sent them and when, compare the zoneSet members
// instead.
inline bool operator==(const ZoneSetMessage& a, const ZoneSetMessage& b) {
  const auto tie = [](const ZoneSetMessage& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.zoneSet);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const TypeSpecification& a, const TypeSpecification& b) {
  const auto tie = [](const TypeSpecification& x) {
    return std::tie(x.seriesName, x.seriesDescription, x.agvKinematic, x.agvClass, x.maxLoadMass,
                    x.localizationTypes, x.navigationTypes, x.supportedZones);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const PhysicalParameters& a, const PhysicalParameters& b) {
  const auto tie = [](const PhysicalParameters& x) {
    return std::tie(x.speedMin, x.speedMax, x.accelerationMax, x.decelerationMax, x.heightMin, x.heightMax,
                    x.width, x.length, x.minimumAngularSpeed, x.maximumAngularSpeed);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const MaxStringLens& a, const MaxStringLens& b) {
  const auto tie = [](const MaxStringLens& x) {
    return std::tie(x.msgLen, x.topicSerialLen, x.topicElemLen, x.idLen, x.idNumericalOnly, x.enumLen,
                    x.loadIdLen);
  };
  return tie(a) == tie(b);
}

// An example of a forgotten member: with a new limit missing from this list, a record written with
// 50 and read back with 0 would still compare equal, and the round trip would pass.
inline bool operator==(const MaxArrayLens& a, const MaxArrayLens& b) {
  const auto tie = [](const MaxArrayLens& x) {
    return std::tie(x.orderNodes, x.orderEdges, x.nodeActions, x.edgeActions, x.actionsActionsParameters,
                    x.instantActions, x.trajectoryKnotVector, x.trajectoryControlPoints, x.stateNodeStates,
                    x.stateEdgeStates, x.stateLoads, x.stateActionStates, x.stateErrors, x.stateInformation,
                    x.errorErrorReferences, x.informationInfoReferences, x.zoneSetZones,
                    x.stateInstantActionStates, x.stateZoneActionStates);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const Timing& a, const Timing& b) {
  const auto tie = [](const Timing& x) {
    return std::tie(x.minOrderInterval, x.minStateInterval, x.defaultStateInterval, x.visualizationInterval);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const ProtocolLimits& a, const ProtocolLimits& b) {
  const auto tie = [](const ProtocolLimits& x) {
    return std::tie(x.maxStringLens, x.maxArrayLens, x.timing);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const OptionalParameter& a, const OptionalParameter& b) {
  const auto tie = [](const OptionalParameter& x) { return std::tie(x.parameter, x.support, x.description); };
  return tie(a) == tie(b);
}

inline bool operator==(const ActionParameterDefinition& a, const ActionParameterDefinition& b) {
  const auto tie = [](const ActionParameterDefinition& x) {
    return std::tie(x.key, x.valueDataType, x.description, x.isOptional);
  };
  return tie(a) == tie(b);
}

// Scopes and blocking types are compared in the order they are listed, so HARD, NONE and NONE,
// HARD are unequal even though they allow the same things.
inline bool operator==(const AgvAction& a, const AgvAction& b) {
  const auto tie = [](const AgvAction& x) {
    return std::tie(x.actionType, x.actionDescription, x.actionScopes, x.actionParameters,
                    x.resultDescription, x.blockingTypes, x.pauseAllowed, x.cancelAllowed);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const ProtocolFeatures& a, const ProtocolFeatures& b) {
  const auto tie = [](const ProtocolFeatures& x) { return std::tie(x.optionalParameters, x.agvActions); };
  return tie(a) == tie(b);
}

inline bool operator==(const WheelPosition& a, const WheelPosition& b) {
  const auto tie = [](const WheelPosition& x) { return std::tie(x.x, x.y, x.theta); };
  return tie(a) == tie(b);
}

inline bool operator==(const WheelDefinition& a, const WheelDefinition& b) {
  const auto tie = [](const WheelDefinition& x) {
    return std::tie(x.type, x.isActiveDriven, x.isActiveSteered, x.position, x.diameter, x.width,
                    x.centerDisplacement, x.constraints);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const PolygonPoint& a, const PolygonPoint& b) {
  const auto tie = [](const PolygonPoint& x) { return std::tie(x.x, x.y); };
  return tie(a) == tie(b);
}

inline bool operator==(const Envelope2d& a, const Envelope2d& b) {
  const auto tie = [](const Envelope2d& x) { return std::tie(x.set, x.polygonPoints, x.description); };
  return tie(a) == tie(b);
}

// data and url are compared as stored and nothing is fetched, so two urls that lead to the same
// model are unequal.
inline bool operator==(const Envelope3d& a, const Envelope3d& b) {
  const auto tie = [](const Envelope3d& x) {
    return std::tie(x.set, x.format, x.data, x.url, x.description);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const AgvGeometry& a, const AgvGeometry& b) {
  const auto tie = [](const AgvGeometry& x) {
    return std::tie(x.wheelDefinitions, x.envelopes2d, x.envelopes3d);
  };
  return tie(a) == tie(b);
}

// Only sameness is checked, not sense: two sets that both have a minimum height of 2 and a maximum
// of 1 are equal.
inline bool operator==(const LoadSet& a, const LoadSet& b) {
  const auto tie = [](const LoadSet& x) {
    return std::tie(x.setName, x.loadType, x.loadPositions, x.boundingBoxReference, x.loadDimensions,
                    x.maxWeight, x.minLoadhandlingHeight, x.maxLoadhandlingHeight, x.minLoadhandlingDepth,
                    x.maxLoadhandlingDepth, x.minLoadhandlingTilt, x.maxLoadhandlingTilt, x.agvSpeedLimit,
                    x.agvAccelerationLimit, x.agvDecelerationLimit, x.pickTime, x.dropTime, x.description);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const LoadSpecification& a, const LoadSpecification& b) {
  const auto tie = [](const LoadSpecification& x) { return std::tie(x.loadPositions, x.loadSets); };
  return tie(a) == tie(b);
}

inline bool operator==(const VersionInfo& a, const VersionInfo& b) {
  const auto tie = [](const VersionInfo& x) { return std::tie(x.key, x.value); };
  return tie(a) == tie(b);
}

// The server lists are compared in order, so the same servers listed the other way round count as
// a difference.
inline bool operator==(const Network& a, const Network& b) {
  const auto tie = [](const Network& x) {
    return std::tie(x.dnsServers, x.localIpAddress, x.ntpServers, x.netmask, x.defaultGateway);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const BatteryCharging& a, const BatteryCharging& b) {
  const auto tie = [](const BatteryCharging& x) {
    return std::tie(x.criticalLowChargingLevel, x.minimumDesiredChargingLevel, x.maximumDesiredChargingLevel,
                    x.minimumChargingTime);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const VehicleConfig& a, const VehicleConfig& b) {
  const auto tie = [](const VehicleConfig& x) { return std::tie(x.versions, x.network, x.batteryCharging); };
  return tie(a) == tie(b);
}

// A difference deep down travels up through the nested operators: another wheel diameter makes the
// WheelDefinition unequal, then the AgvGeometry, then the Factsheet.
inline bool operator==(const Factsheet& a, const Factsheet& b) {
  const auto tie = [](const Factsheet& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.typeSpecification,
                    x.physicalParameters, x.protocolLimits, x.protocolFeatures, x.agvGeometry,
                    x.loadSpecification, x.vehicleConfig);
  };
  return tie(a) == tie(b);
}

}  // namespace tavrel::vda5050
