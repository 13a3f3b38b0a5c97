#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "robot_protocol_msgs/order.h"

// The records of the VDA 5050 messages a vehicle receives and sends, field names as on the wire. They know
// no JSON: the codec reads and writes them. Optional fields whose absence means something a default value
// cannot say are std::optional here (the order records, shared with the core, carry `has...` flags
// instead); an optional string or array is absent when empty.
namespace tavrel::vda5050 {

enum class ProtocolVersion { V2_0_0, V2_1_0 };

using Order = robot_protocol_msgs::Order;
using Node = robot_protocol_msgs::Node;
using Edge = robot_protocol_msgs::Edge;
using Action = robot_protocol_msgs::Action;
using ActionParameter = robot_protocol_msgs::ActionParameter;
using NodePosition = robot_protocol_msgs::NodePosition;
using ControlPoint = robot_protocol_msgs::ControlPoint;
using Trajectory = robot_protocol_msgs::Trajectory;
using Corridor = robot_protocol_msgs::Corridor;

// --- instantActions (VDA 5050 §6.9) ---

struct InstantActions {
  std::uint32_t headerId = 0;
  std::string timestamp;
  std::string version;
  std::string manufacturer;
  std::string serialNumber;
  std::vector<Action> actions;
};

// --- state (VDA 5050 §6.10) ---

struct ErrorReference {
  std::string referenceKey;
  std::string referenceValue;
};

struct Error {
  std::string errorType;
  std::vector<ErrorReference> errorReferences;
  std::string errorDescription;
  std::string errorHint;   // 2.1.0 only: left out when speaking 2.0.0 or when empty
  std::string errorLevel;  // "WARNING" or "FATAL"
};

using InfoReference = ErrorReference;

struct Information {
  std::string infoType;
  std::vector<InfoReference> infoReferences;
  std::string infoDescription;
  std::string infoLevel;  // "INFO" or "DEBUG"
};

// A node's position as the state repeats it: no deviations.
struct NodeStatePosition {
  double x = 0.0;
  double y = 0.0;
  std::optional<double> theta;  // always written when speaking 2.0.0, which requires it
  std::string mapId;
};

struct NodeState {
  std::string nodeId;
  std::uint32_t sequenceId = 0;
  std::string nodeDescription;
  bool released = false;
  std::optional<NodeStatePosition> nodePosition;
};

struct EdgeState {
  std::string edgeId;
  std::uint32_t sequenceId = 0;
  std::string edgeDescription;
  bool released = false;
  std::optional<Trajectory> trajectory;
};

struct AgvPosition {
  double x = 0.0;
  double y = 0.0;
  double theta = 0.0;
  std::string mapId;
  std::string mapDescription;
  bool positionInitialized = false;
  std::optional<double> localizationScore;
  std::optional<double> deviationRange;
};

// Every component is written; a reader without one takes it as 0.
struct Velocity {
  double vx = 0.0;
  double vy = 0.0;
  double omega = 0.0;
};

struct BoundingBoxReference {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  std::optional<double> theta;
};

struct LoadDimensions {
  double length = 0.0;
  double width = 0.0;
  std::optional<double> height;
};

struct Load {
  std::string loadId;
  std::string loadType;
  std::string loadPosition;
  std::optional<BoundingBoxReference> boundingBoxReference;
  std::optional<LoadDimensions> loadDimensions;
  std::optional<double> weight;
};

struct ActionState {
  std::string actionId;
  std::string actionType;
  std::string actionDescription;
  std::string actionStatus;  // WAITING, INITIALIZING, RUNNING, PAUSED, FINISHED or FAILED
  std::string resultDescription;
};

struct BatteryState {
  double batteryCharge = 0.0;
  std::optional<double> batteryVoltage;
  std::optional<double> batteryHealth;  // written as an integer when speaking 2.0.0
  bool charging = false;
  std::optional<double> reach;  // written as an integer when speaking 2.0.0
};

struct SafetyState {
  std::string eStop;  // AUTOACK, MANUAL, REMOTE or NONE
  bool fieldViolation = false;
};

struct Map {
  std::string mapId;
  std::string mapVersion;
  std::string mapDescription;
  std::string mapStatus;  // ENABLED or DISABLED
};

struct State {
  std::uint32_t headerId = 0;
  std::string timestamp;
  std::string version;
  std::string manufacturer;
  std::string serialNumber;
  std::vector<Map> maps;  // 2.1.0 only
  std::string orderId;
  std::uint32_t orderUpdateId = 0;
  std::string zoneSetId;
  std::string lastNodeId;
  std::uint32_t lastNodeSequenceId = 0;
  bool driving = false;
  std::optional<bool> paused;
  std::optional<bool> newBaseRequest;
  std::optional<double> distanceSinceLastNode;
  std::string operatingMode;  // AUTOMATIC, SEMIAUTOMATIC, MANUAL, SERVICE or TEACHIN
  std::vector<NodeState> nodeStates;
  std::vector<EdgeState> edgeStates;
  std::optional<AgvPosition> agvPosition;
  std::optional<Velocity> velocity;
  // Absent: the vehicle cannot tell its loads; present and empty: it carries none (VDA 5050 §6.10.6).
  std::optional<std::vector<Load>> loads;
  std::vector<ActionState> actionStates;
  BatteryState batteryState;
  std::vector<Error> errors;
  std::vector<Information> information;
  SafetyState safetyState;
};

// --- visualization (VDA 5050 §6.13) ---

struct Visualization {
  std::uint32_t headerId = 0;
  std::string timestamp;
  std::string version;
  std::string manufacturer;
  std::string serialNumber;
  std::optional<AgvPosition> agvPosition;
  std::optional<Velocity> velocity;
};

// --- connection (VDA 5050 §6.14) ---

struct Connection {
  std::uint32_t headerId = 0;
  std::string timestamp;
  std::string version;
  std::string manufacturer;
  std::string serialNumber;
  std::string connectionState;  // ONLINE, OFFLINE or CONNECTIONBROKEN
};

// --- factsheet (VDA 5050 §6.15) ---

struct TypeSpecification {
  std::string seriesName;
  std::string seriesDescription;
  std::string agvKinematic;  // DIFF, OMNI or THREEWHEEL
  std::string agvClass;      // FORKLIFT, CONVEYOR, TUGGER or CARRIER
  double maxLoadMass = 0.0;
  std::vector<std::string> localizationTypes;
  std::vector<std::string> navigationTypes;
};

struct PhysicalParameters {
  double speedMin = 0.0;
  double speedMax = 0.0;
  double accelerationMax = 0.0;
  double decelerationMax = 0.0;
  std::optional<double> heightMin;
  double heightMax = 0.0;
  double width = 0.0;
  double length = 0.0;
};

// Limits of protocolLimits; 0 means no limit, as in the standard.
struct MaxStringLens {
  std::uint32_t msgLen = 0;
  std::uint32_t topicSerialLen = 0;
  std::uint32_t topicElemLen = 0;
  std::uint32_t idLen = 0;
  bool idNumericalOnly = false;
  std::uint32_t enumLen = 0;
  std::uint32_t loadIdLen = 0;
};

// One field per key of maxArrayLens, the key without its dot: `order.nodes` is orderNodes.
struct MaxArrayLens {
  std::uint32_t orderNodes = 0;
  std::uint32_t orderEdges = 0;
  std::uint32_t nodeActions = 0;
  std::uint32_t edgeActions = 0;
  std::uint32_t actionsActionsParameters = 0;
  std::uint32_t instantActions = 0;
  std::uint32_t trajectoryKnotVector = 0;
  std::uint32_t trajectoryControlPoints = 0;
  std::uint32_t stateNodeStates = 0;
  std::uint32_t stateEdgeStates = 0;
  std::uint32_t stateLoads = 0;
  std::uint32_t stateActionStates = 0;
  std::uint32_t stateErrors = 0;
  std::uint32_t stateInformation = 0;
  std::uint32_t errorErrorReferences = 0;
  std::uint32_t informationInfoReferences = 0;
};

struct Timing {
  double minOrderInterval = 0.0;
  double minStateInterval = 0.0;
  std::optional<double> defaultStateInterval;
  std::optional<double> visualizationInterval;
};

struct ProtocolLimits {
  MaxStringLens maxStringLens;
  MaxArrayLens maxArrayLens;
  Timing timing;
};

struct OptionalParameter {
  std::string parameter;
  std::string support;  // SUPPORTED or REQUIRED
  std::string description;
};

struct ActionParameterDefinition {
  std::string key;
  std::string valueDataType;  // BOOL, NUMBER, INTEGER, FLOAT, STRING, OBJECT or ARRAY
  std::string description;
  std::optional<bool> isOptional;
};

struct AgvAction {
  std::string actionType;
  std::string actionDescription;
  std::vector<std::string> actionScopes;  // INSTANT, NODE, EDGE
  std::vector<ActionParameterDefinition> actionParameters;
  std::string resultDescription;
  std::vector<std::string> blockingTypes;  // NONE, SOFT, HARD
};

struct ProtocolFeatures {
  std::vector<OptionalParameter> optionalParameters;
  std::vector<AgvAction> agvActions;
};

struct WheelPosition {
  double x = 0.0;
  double y = 0.0;
  std::optional<double> theta;
};

struct WheelDefinition {
  std::string type;  // DRIVE, CASTER, FIXED or MECANUM
  bool isActiveDriven = false;
  bool isActiveSteered = false;
  WheelPosition position;
  double diameter = 0.0;
  double width = 0.0;
  std::optional<double> centerDisplacement;
  std::string constraints;
};

struct PolygonPoint {
  double x = 0.0;
  double y = 0.0;
};

struct Envelope2d {
  std::string set;
  std::vector<PolygonPoint> polygonPoints;
  std::string description;
};

struct Envelope3d {
  std::string set;
  std::string format;
  std::string data;  // the JSON text of the data object; empty: none
  std::string url;
  std::string description;
};

struct AgvGeometry {
  std::vector<WheelDefinition> wheelDefinitions;
  std::vector<Envelope2d> envelopes2d;
  std::vector<Envelope3d> envelopes3d;
};

struct LoadSet {
  std::string setName;
  std::string loadType;
  std::vector<std::string> loadPositions;
  std::optional<BoundingBoxReference> boundingBoxReference;
  std::optional<LoadDimensions> loadDimensions;
  std::optional<double> maxWeight;
  std::optional<double> minLoadhandlingHeight;
  std::optional<double> maxLoadhandlingHeight;
  std::optional<double> minLoadhandlingDepth;
  std::optional<double> maxLoadhandlingDepth;
  std::optional<double> minLoadhandlingTilt;
  std::optional<double> maxLoadhandlingTilt;
  std::optional<double> agvSpeedLimit;
  std::optional<double> agvAccelerationLimit;
  std::optional<double> agvDecelerationLimit;
  std::optional<double> pickTime;
  std::optional<double> dropTime;
  std::string description;
};

struct LoadSpecification {
  std::vector<std::string> loadPositions;
  std::vector<LoadSet> loadSets;
};

struct VersionInfo {
  std::string key;
  std::string value;
};

struct Network {
  std::vector<std::string> dnsServers;
  std::string localIpAddress;
  std::vector<std::string> ntpServers;
  std::string netmask;
  std::string defaultGateway;
};

struct VehicleConfig {
  std::vector<VersionInfo> versions;
  std::optional<Network> network;
};

struct Factsheet {
  std::uint32_t headerId = 0;
  std::string timestamp;
  std::string version;
  std::string manufacturer;
  std::string serialNumber;
  TypeSpecification typeSpecification;
  PhysicalParameters physicalParameters;
  ProtocolLimits protocolLimits;
  ProtocolFeatures protocolFeatures;
  AgvGeometry agvGeometry;
  LoadSpecification loadSpecification;
  std::optional<VehicleConfig> vehicleConfig;  // 2.1.0 only
};

// Field by field; numbers compare exactly.
inline bool operator==(const InstantActions& a, const InstantActions& b) {
  const auto tie = [](const InstantActions& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.actions);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const ErrorReference& a, const ErrorReference& b) {
  const auto tie = [](const ErrorReference& x) { return std::tie(x.referenceKey, x.referenceValue); };
  return tie(a) == tie(b);
}

inline bool operator==(const Error& a, const Error& b) {
  const auto tie = [](const Error& x) {
    return std::tie(x.errorType, x.errorReferences, x.errorDescription, x.errorHint, x.errorLevel);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const Information& a, const Information& b) {
  const auto tie = [](const Information& x) {
    return std::tie(x.infoType, x.infoReferences, x.infoDescription, x.infoLevel);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const NodeStatePosition& a, const NodeStatePosition& b) {
  const auto tie = [](const NodeStatePosition& x) { return std::tie(x.x, x.y, x.theta, x.mapId); };
  return tie(a) == tie(b);
}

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

inline bool operator==(const AgvPosition& a, const AgvPosition& b) {
  const auto tie = [](const AgvPosition& x) {
    return std::tie(x.x, x.y, x.theta, x.mapId, x.mapDescription, x.positionInitialized, x.localizationScore,
                    x.deviationRange);
  };
  return tie(a) == tie(b);
}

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
    return std::tie(x.batteryCharge, x.batteryVoltage, x.batteryHealth, x.charging, x.reach);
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

inline bool operator==(const State& a, const State& b) {
  const auto tie = [](const State& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.maps, x.orderId,
                    x.orderUpdateId, x.zoneSetId, x.lastNodeId, x.lastNodeSequenceId, x.driving, x.paused,
                    x.newBaseRequest, x.distanceSinceLastNode, x.operatingMode, x.nodeStates, x.edgeStates,
                    x.agvPosition, x.velocity, x.loads, x.actionStates, x.batteryState, x.errors,
                    x.information, x.safetyState);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const Visualization& a, const Visualization& b) {
  const auto tie = [](const Visualization& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.agvPosition,
                    x.velocity);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const Connection& a, const Connection& b) {
  const auto tie = [](const Connection& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.connectionState);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const TypeSpecification& a, const TypeSpecification& b) {
  const auto tie = [](const TypeSpecification& x) {
    return std::tie(x.seriesName, x.seriesDescription, x.agvKinematic, x.agvClass, x.maxLoadMass,
                    x.localizationTypes, x.navigationTypes);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const PhysicalParameters& a, const PhysicalParameters& b) {
  const auto tie = [](const PhysicalParameters& x) {
    return std::tie(x.speedMin, x.speedMax, x.accelerationMax, x.decelerationMax, x.heightMin, x.heightMax,
                    x.width, x.length);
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

inline bool operator==(const MaxArrayLens& a, const MaxArrayLens& b) {
  const auto tie = [](const MaxArrayLens& x) {
    return std::tie(x.orderNodes, x.orderEdges, x.nodeActions, x.edgeActions, x.actionsActionsParameters,
                    x.instantActions, x.trajectoryKnotVector, x.trajectoryControlPoints, x.stateNodeStates,
                    x.stateEdgeStates, x.stateLoads, x.stateActionStates, x.stateErrors, x.stateInformation,
                    x.errorErrorReferences, x.informationInfoReferences);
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

inline bool operator==(const AgvAction& a, const AgvAction& b) {
  const auto tie = [](const AgvAction& x) {
    return std::tie(x.actionType, x.actionDescription, x.actionScopes, x.actionParameters,
                    x.resultDescription, x.blockingTypes);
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

inline bool operator==(const Network& a, const Network& b) {
  const auto tie = [](const Network& x) {
    return std::tie(x.dnsServers, x.localIpAddress, x.ntpServers, x.netmask, x.defaultGateway);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const VehicleConfig& a, const VehicleConfig& b) {
  const auto tie = [](const VehicleConfig& x) { return std::tie(x.versions, x.network); };
  return tie(a) == tie(b);
}

inline bool operator==(const Factsheet& a, const Factsheet& b) {
  const auto tie = [](const Factsheet& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.typeSpecification,
                    x.physicalParameters, x.protocolLimits, x.protocolFeatures, x.agvGeometry,
                    x.loadSpecification, x.vehicleConfig);
  };
  return tie(a) == tie(b);
}

}  // namespace tavrel::vda5050
