#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace tavrel::vda5050
