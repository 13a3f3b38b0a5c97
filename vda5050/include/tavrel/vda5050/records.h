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
//
// One set of records serves 2.0.0, 2.1.0 and 3.0.0. A field keeps its 2.x name where 3.0.0 only renamed
// it (nodeDescriptor is nodeDescription, mobileRobotPosition is agvPosition, powerSupply is batteryState,
// activeEmergencyStop is eStop, actionResult is resultDescription, ...: the codec's mappings list each);
// what 3.0.0 added comes at the end of a record, marked 3.0.0, and what it dropped stays empty there.
namespace tavrel::vda5050 {

// Listed oldest first, so the built-in comparisons follow the age of the protocol: V2_0_0 < V2_1_0
// < V3_0_0. A new version has to keep that order, or a test such as `version >=
// ProtocolVersion::V2_1_0` changes its meaning.
enum class ProtocolVersion { V2_0_0, V2_1_0, V3_0_0 };

// The vehicle's operating mode (VDA 5050 3.0.0 §6.6.6, 2.x §6.10.6), as its driver reports it. The state's
// operatingMode names it as the version spoken does (version_rules.h): 2.x spells TEACH_IN "TEACHIN" and
// has neither STARTUP nor INTERVENED.
enum class OperatingMode { STARTUP, AUTOMATIC, SEMIAUTOMATIC, INTERVENED, MANUAL, SERVICE, TEACH_IN };

using Order = robot_protocol_msgs::Order;
using Node = robot_protocol_msgs::Node;
using Edge = robot_protocol_msgs::Edge;
using Action = robot_protocol_msgs::Action;
using ActionParameter = robot_protocol_msgs::ActionParameter;
using DeviationEllipse = robot_protocol_msgs::DeviationEllipse;
using NodePosition = robot_protocol_msgs::NodePosition;
using ControlPoint = robot_protocol_msgs::ControlPoint;
using Trajectory = robot_protocol_msgs::Trajectory;
using Corridor = robot_protocol_msgs::Corridor;

// --- instantActions (VDA 5050 §6.9) ---

struct InstantActions {
  // A counter kept in 32 bits goes from 4294967295 back to 0, so a smaller headerId is not proof
  // of an older message.
  std::uint32_t headerId = 0;
  std::string timestamp;
  // Kept as the text received, not as a ProtocolVersion. checkInstantActions compares the major
  // number, so "2.0.0" is acceptable to a vehicle that speaks 2.1.0, while "3.0.0" is not.
  std::string version;
  // Together with serialNumber this is the addressee, which checkInstantActions holds against the
  // VehicleIdentity it is given.
  std::string manufacturer;
  std::string serialNumber;
  // A plain list in message order, which can hold the same actionId twice. Uniqueness is a matter
  // for checkInstantActions, so code that looks actions up by id depends on that check having run.
  std::vector<Action> actions;
};

// --- state (VDA 5050 §6.10) ---

struct ErrorReference {
  // The name of the field referred to, such as headerId, orderId or nodeId in the errors of the
  // order checks. A list of references may repeat a key; nothing here makes it a map.
  std::string referenceKey;
  // Text whatever the type of the field referred to: a sequenceId of 4 is carried as "4".
  std::string referenceValue;
};

// 3.0.0: a text in another language, the key its language (e.g. "de-DE").
struct Translation {
  std::string translationKey;
  std::string translationValue;
};

// What the order and instantActions checks return, one per failed check. Several neighbouring
// members are strings, so a positional initialiser such as `{type, references, description}`
// depends on their order: a string member inserted in between would still compile and move the
// texts into the wrong fields.
struct Error {
  std::string errorType;
  // Tells the reader which message, node, edge or action is at fault without parsing
  // errorDescription, so the ids belong here even when the description names them too.
  std::vector<ErrorReference> errorReferences;
  std::string errorDescription;
  std::string errorHint;   // 2.1.0 on: left out when speaking 2.0.0 or when empty
  // Empty by default, which is none of the levels, so whoever makes an error has to choose one.
  std::string errorLevel;  // "WARNING" or "FATAL"; 3.0.0 also "URGENT" and "CRITICAL"
  std::vector<Translation> errorDescriptionTranslations;  // 3.0.0
  std::vector<Translation> errorHintTranslations;         // 3.0.0
};

using InfoReference = ErrorReference;

// Built like Error, without a hint or translations. InfoReference is another name for
// ErrorReference, so code that makes or compares references serves both.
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
  // Absent and 0.0 are different statements: 0.0 is a heading, absence means that none is given.
  std::optional<double> theta;  // always written when speaking 2.0.0, which requires it
  std::string mapId;
};

// The nodeId alone need not identify an entry, because a route may visit a node twice; the
// sequenceId tells the visits apart.
struct NodeState {
  std::string nodeId;
  std::uint32_t sequenceId = 0;
  std::string nodeDescription;
  // True for a node of the base, false for one of the horizon. In an order that passes checkOrder
  // the released entries come first, so the first false marks the end of the base.
  bool released = false;
  std::optional<NodeStatePosition> nodePosition;
};

// Shares one sequence with NodeState: nodes have even numbers and edges odd ones, so the edge
// between nodes 2 and 4 has sequenceId 3. Both lists are needed to rebuild the route.
struct EdgeState {
  std::string edgeId;
  std::uint32_t sequenceId = 0;
  std::string edgeDescription;
  bool released = false;
  std::optional<Trajectory> trajectory;
};

// 3.0.0's mobileRobotPosition, its `localized` being positionInitialized.
struct AgvPosition {
  // The pose starts as 0, 0, 0, which is also a real place on a map. positionInitialized is what
  // tells the two apart, so read it before using the coordinates.
  double x = 0.0;
  double y = 0.0;
  double theta = 0.0;
  std::string mapId;
  std::string mapDescription;  // 2.x only
  bool positionInitialized = false;
  // Optional because 0.0 is itself a score: a vehicle that gives none must not appear to report
  // the worst one. The same holds for deviationRange, where 0.0 would claim no deviation at all.
  std::optional<double> localizationScore;
  std::optional<double> deviationRange;
};

// Every component is written; a reader without one takes it as 0.
struct Velocity {
  double vx = 0.0;
  double vy = 0.0;
  double omega = 0.0;
};

// Shared by Load, for a load being carried, and LoadSet, for what the vehicle can handle. A change
// to its fields therefore affects both state and factsheet.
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

// One type for three lists of the state: the actions of the order, the instant actions and the
// zone actions. The record does not say which list it came from, so that has to be kept alongside
// when entries are merged.
struct ActionState {
  std::string actionId;
  std::string actionType;
  std::string actionDescription;
  // FINISHED and FAILED are the two that count as done when VehicleOrderState::executing is worked
  // out; an order's action in another status, PAUSED included, keeps the vehicle executing.
  std::string actionStatus;  // WAITING, INITIALIZING, RUNNING, PAUSED, FINISHED or FAILED; 3.0.0 RETRIABLE
  std::string resultDescription;  // 3.0.0's actionResult
};

// 3.0.0's powerSupply: batteryCharge is its stateOfCharge, reach its range.
struct BatteryState {
  // Not optional, so a vehicle that does not fill it in reports 0.0, which reads as an empty
  // battery and not as an unknown charge.
  double batteryCharge = 0.0;
  std::optional<double> batteryVoltage;
  // A fraction cannot survive the integer form of 2.0.0: 87.6 comes back as a whole number, so a
  // record written and read again in that version need not equal the one it was made from.
  std::optional<double> batteryHealth;  // written as an integer when speaking 2.0.0
  bool charging = false;
  std::optional<double> reach;           // written as an integer when speaking 2.0.0
  std::optional<double> batteryCurrent;  // 3.0.0
};

struct SafetyState {
  // Starts empty, which is not the same as NONE. A vehicle with no emergency stop active has to
  // say NONE explicitly.
  std::string eStop;  // AUTOACK, MANUAL, REMOTE or NONE; 3.0.0's activeEmergencyStop, without AUTOACK
  bool fieldViolation = false;
};

// Identified by mapId and mapVersion together, since the record leaves room for several versions
// of one map, each with its own status.
struct Map {
  std::string mapId;
  std::string mapVersion;
  std::string mapDescription;
  std::string mapStatus;  // ENABLED or DISABLED
};

// --- state: what 3.0.0 added ---

// A zone set the vehicle has, as the state lists it.
struct StateZoneSet {
  // Only names a zone set and its status. The zones themselves are in ZoneSet, which has the same
  // zoneSetId and mapId to find it by.
  std::string zoneSetId;
  std::string mapId;
  std::string zoneSetStatus;  // ENABLED or DISABLED
};

// The path the vehicle plans to drive, and the nodes of the order it has passed on it.
struct PlannedPath {
  Trajectory trajectory;
  std::vector<std::string> traversedNodes;
};

// Without a theta the point fixes the place but not the heading. The eta is text, so putting
// points in order of time needs it parsed, or the order of the list relied upon.
struct PolylinePoint {
  double x = 0.0;
  double y = 0.0;
  std::optional<double> theta;
  std::string eta;  // the time the vehicle expects to be there, as a timestamp
};

// The path to the next node, as points with the time they are expected to be reached.
struct IntermediatePath {
  std::vector<PolylinePoint> polyline;
};

// Asks the fleet controller for something about a zone. Its requestId is the link to the answer,
// because a Response names neither the zone nor the edge.
struct ZoneRequest {
  std::string requestId;
  std::string requestType;  // ACCESS or REPLANNING
  std::string zoneId;
  std::string zoneSetId;
  // Differs from the words of Response::grantType: QUEUED and REJECTED are answers but not among
  // these statuses, so an answer has to be translated and cannot simply be copied here.
  std::string requestStatus;  // REQUESTED, GRANTED, REVOKED or EXPIRED
  std::optional<Trajectory> trajectory;
};

// The counterpart of ZoneRequest for an edge. Both kinds are answered in the same list of
// responses, so an id used in both lists would leave it open which one an answer means.
struct EdgeRequest {
  std::string requestId;
  std::string requestType;  // CORRIDOR
  std::string edgeId;
  // Needed beside edgeId, since a route may use the same edge more than once and the request is
  // for one of those passages.
  std::uint32_t sequenceId = 0;
  std::string requestStatus;  // REQUESTED, GRANTED, REVOKED or EXPIRED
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
  std::string operatingMode;  // an OperatingMode's name in the version spoken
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
  // 3.0.0
  std::vector<StateZoneSet> zoneSets;
  std::optional<PlannedPath> plannedPath;
  std::optional<IntermediatePath> intermediatePath;
  std::vector<ZoneRequest> zoneRequests;
  std::vector<EdgeRequest> edgeRequests;
  std::vector<ActionState> instantActionStates;
  // Present (empty or not) where the vehicle supports ACTION zones, which makes the field required
  // (VDA 5050 3.0.0 §7.8).
  std::optional<std::vector<ActionState>> zoneActionStates;
};

// --- visualization (VDA 5050 §6.13) ---

struct Visualization {
  // Belongs to this topic and not to the state's count. To pair a visualization with a state use
  // referenceStateHeaderId, as the two headerIds need not agree.
  std::uint32_t headerId = 0;
  std::string timestamp;
  std::string version;
  std::string manufacturer;
  std::string serialNumber;
  std::optional<AgvPosition> agvPosition;
  std::optional<Velocity> velocity;
  // 3.0.0
  std::uint32_t referenceStateHeaderId = 0;  // the headerId of the state this one goes with
  // The same types as in State, so one computed path can fill both messages.
  std::optional<PlannedPath> plannedPath;
  std::optional<IntermediatePath> intermediatePath;
};

// --- connection (VDA 5050 §6.14) ---

struct Connection {
  // MqttLink counts this one itself, apart from the other topics, since it fills the connection
  // messages without the agent.
  std::uint32_t headerId = 0;
  std::string timestamp;
  std::string version;
  std::string manufacturer;
  std::string serialNumber;
  // The broken state is the last will that MqttLink leaves with the broker, while the others are
  // published by the vehicle. Its spelling depends on the version, so a reader has to accept
  // CONNECTIONBROKEN as well as CONNECTION_BROKEN.
  std::string connectionState;  // ONLINE, OFFLINE or CONNECTIONBROKEN; 3.0.0 HIBERNATING, CONNECTION_BROKEN
};

// --- responses (3.0.0): the fleet controller's answers to the state's zone and edge requests ---

struct Response {
  // Matches the requestId of a ZoneRequest or an EdgeRequest in the state, and is the one field
  // here that says what is being answered.
  std::string requestId;
  std::string grantType;    // GRANTED, QUEUED, REVOKED or REJECTED
  std::string leaseExpiry;  // a timestamp; empty: not given
};

struct Responses {
  std::uint32_t headerId = 0;
  std::string timestamp;
  std::string version;
  std::string manufacturer;
  std::string serialNumber;
  // One message may answer several requests, and a response may name a request that the vehicle
  // has already dropped, so each requestId has to be looked up and not assumed present.
  std::vector<Response> responses;
};

// --- zoneSet (3.0.0): the zones of one map ---

struct Vertex {
  double x = 0.0;
  double y = 0.0;
};

// A zone; which of the optional fields it needs depends on its zoneType.
struct Zone {
  // One flat record for all zone types, where the type decides which of the later fields have
  // meaning. Nothing stops a SPEED_LIMIT zone from lacking its maximumSpeed, so check the optional
  // before reading it.
  std::string zoneId;
  std::string zoneType;  // BLOCKED, LINE_GUIDED, RELEASE, COORDINATED_REPLANNING, SPEED_LIMIT, ACTION, ...
  std::string zoneDescriptor;
  // A std::vector that may hold fewer points than the minimum; code that computes with the outline
  // must check its size first.
  std::vector<Vertex> vertices;          // at least 3
  std::string releaseLossBehavior;       // RELEASE: STOP, CONTINUE or EVACUATE
  std::optional<double> maximumSpeed;    // SPEED_LIMIT
  // Without ids these actions cannot be told apart by actionId, and a test for unique ids would
  // see them all as the same empty one.
  std::vector<Action> entryActions;      // ACTION: actions without actionId
  std::vector<Action> duringActions;     // ACTION
  std::vector<Action> exitActions;       // ACTION
  // Optional because 0 lies within the range and is a valid factor, so it cannot stand for "not
  // given".
  std::optional<double> priorityFactor;  // PRIORITY, 0 to 1
  std::optional<double> penaltyFactor;   // PENALTY, 0 to 1
  std::optional<double> direction;       // DIRECTED and BIDIRECTED, rad
  std::string directedLimitation;        // DIRECTED: SOFT, RESTRICTED or STRICT
  std::string bidirectedLimitation;      // BIDIRECTED: SOFT or RESTRICTED
};

// The content without the message header, so that a stored set can be compared with a newly
// received one although headerId and timestamp differ.
struct ZoneSet {
  std::string mapId;
  std::string zoneSetId;
  std::string zoneSetDescriptor;
  std::vector<Zone> zones;
};

struct ZoneSetMessage {
  std::uint32_t headerId = 0;
  std::string timestamp;
  std::string version;
  std::string manufacturer;
  std::string serialNumber;
  // Comparing this member instead of the whole message answers whether the zones changed.
  ZoneSet zoneSet;
};

// --- factsheet (VDA 5050 §6.15) ---

struct TypeSpecification {
  // Descriptive data of the vehicle type. The lists are in the order given and empty when nothing
  // is stated.
  std::string seriesName;
  std::string seriesDescription;
  std::string agvKinematic;  // DIFF, OMNI or THREEWHEEL
  std::string agvClass;      // FORKLIFT, CONVEYOR, TUGGER or CARRIER
  double maxLoadMass = 0.0;
  std::vector<std::string> localizationTypes;
  std::vector<std::string> navigationTypes;
  std::vector<std::string> supportedZones;  // 3.0.0
};

struct PhysicalParameters {
  double speedMin = 0.0;
  double speedMax = 0.0;
  double accelerationMax = 0.0;
  double decelerationMax = 0.0;
  // Optional although heightMax is not: a vehicle whose height does not change can leave out the
  // lower value, where 0.0 would claim that it can be lowered to the floor.
  std::optional<double> heightMin;
  double heightMax = 0.0;
  double width = 0.0;
  double length = 0.0;
  std::optional<double> minimumAngularSpeed;  // 3.0.0
  std::optional<double> maximumAngularSpeed;  // 3.0.0
};

// Limits of protocolLimits; 0 means no limit, as in the standard.
struct MaxStringLens {
  // Test for 0 before comparing a length with a limit: a bare `length > limit` with limit 0 would
  // refuse every text that is not empty.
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
  // The same reading of 0 applies: an order of 3 nodes is within an orderNodes of 0, within one of
  // 3, and over one of 2.
  std::uint32_t orderNodes = 0;
  std::uint32_t orderEdges = 0;
  std::uint32_t nodeActions = 0;
  std::uint32_t edgeActions = 0;
  // The name follows from the rule above: `actions.actionsParameters` loses its dot and the next
  // letter becomes a capital.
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
  std::uint32_t zoneSetZones = 0;              // 3.0.0
  std::uint32_t stateInstantActionStates = 0;  // 3.0.0
  std::uint32_t stateZoneActionStates = 0;     // 3.0.0
};

struct Timing {
  double minOrderInterval = 0.0;
  double minStateInterval = 0.0;
  // Optional, unlike the two minimums above, where 0.0 can stand for no lower bound. An interval
  // of 0.0 would be a statement about how often messages come, so absence is kept apart from it.
  std::optional<double> defaultStateInterval;
  std::optional<double> visualizationInterval;
};

struct ProtocolLimits {
  MaxStringLens maxStringLens;
  MaxArrayLens maxArrayLens;
  Timing timing;
};

// Says of an optional field of the protocol whether the vehicle merely understands it or insists
// on it.
struct OptionalParameter {
  std::string parameter;
  std::string support;  // SUPPORTED or REQUIRED
  std::string description;
};

struct ActionParameterDefinition {
  std::string key;
  std::string valueDataType;  // BOOL, NUMBER, INTEGER, FLOAT, STRING, OBJECT or ARRAY
  std::string description;
  // An absent value means the same as false: missingParameters counts a parameter as needed unless
  // this is true. Use `isOptional.value_or(false)`; testing the optional itself would take an
  // explicit false for optional.
  std::optional<bool> isOptional;
};

// A capability, not an action to carry out. checkOrderActions holds each action of an order
// against a list of these by actionType and scope.
struct AgvAction {
  std::string actionType;
  std::string actionDescription;
  // An action on a node needs NODE here and one on an edge needs EDGE. An empty list therefore
  // offers the action nowhere.
  std::vector<std::string> actionScopes;  // INSTANT, NODE, EDGE
  std::vector<ActionParameterDefinition> actionParameters;
  std::string resultDescription;
  std::vector<std::string> blockingTypes;  // NONE, SOFT, HARD; 3.0.0 SINGLE
  bool pauseAllowed = false;               // 3.0.0
  bool cancelAllowed = false;              // 3.0.0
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

// Both flags start as false, which describes a wheel that is neither driven nor steered, so a
// drive wheel has to set its own.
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

// An outline in the plane, its corners joined in list order. Sorting or removing points would
// change the shape.
struct Envelope2d {
  std::string set;
  std::vector<PolygonPoint> polygonPoints;
  std::string description;
};

struct Envelope3d {
  std::string set;
  std::string format;
  // Text because these records know no JSON. It is passed on as it stands, so whoever fills it
  // must supply a complete JSON value or the factsheet around it cannot be valid.
  std::string data;  // the JSON text of the data object; empty: none
  std::string url;
  std::string description;
};

struct AgvGeometry {
  std::vector<WheelDefinition> wheelDefinitions;
  std::vector<Envelope2d> envelopes2d;
  std::vector<Envelope3d> envelopes3d;
};

// What the vehicle can do with one kind of load. The limits are optional because 0.0 would be a
// real one: an agvSpeedLimit of 0.0 says that the vehicle may not move with the load, an absent
// one that nothing is stated.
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

// loadPositions lists the positions of the vehicle as a whole, while each LoadSet has a list of
// its own for the positions it applies to.
struct LoadSpecification {
  std::vector<std::string> loadPositions;
  std::vector<LoadSet> loadSets;
};

// A list of pairs and not a map, so a key can occur twice and the order is kept as given.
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

// 3.0.0: the charge levels, in percent, between which the vehicle wants to be charged.
struct BatteryCharging {
  // Each level can be missing on its own, so compare two of them only after checking that both are
  // present.
  std::optional<double> criticalLowChargingLevel;
  std::optional<double> minimumDesiredChargingLevel;
  std::optional<double> maximumDesiredChargingLevel;
  std::optional<double> minimumChargingTime;
};

struct VehicleConfig {
  std::vector<VersionInfo> versions;
  std::optional<Network> network;
  std::optional<BatteryCharging> batteryCharging;  // 3.0.0
};

// Describes what the vehicle is and can do, as opposed to State, which tells what it is doing.
// Published retained by MqttLink, so a controller that subscribes later still receives it.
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

// Field by field; numbers compare exactly. The vehicle side compares these itself (the zone keeper finds a
// repeated refusal, the simulated vehicle its changed errors and requests); the other records' equality is
// the tests' own (test/support/record_equality.h).
inline bool operator==(const ErrorReference& a, const ErrorReference& b) {
  const auto tie = [](const ErrorReference& x) { return std::tie(x.referenceKey, x.referenceValue); };
  return tie(a) == tie(b);
}

inline bool operator==(const Translation& a, const Translation& b) {
  return std::tie(a.translationKey, a.translationValue) == std::tie(b.translationKey, b.translationValue);
}

// The references compare in order: headerId then topic is not equal to topic then headerId,
// although both say the same.
inline bool operator==(const Error& a, const Error& b) {
  const auto tie = [](const Error& x) {
    return std::tie(x.errorType, x.errorReferences, x.errorDescription, x.errorHint, x.errorLevel,
                    x.errorDescriptionTranslations, x.errorHintTranslations);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const ZoneRequest& a, const ZoneRequest& b) {
  const auto tie = [](const ZoneRequest& x) {
    return std::tie(x.requestId, x.requestType, x.zoneId, x.zoneSetId, x.requestStatus, x.trajectory);
  };
  return tie(a) == tie(b);
}

inline bool operator==(const EdgeRequest& a, const EdgeRequest& b) {
  const auto tie = [](const EdgeRequest& x) {
    return std::tie(x.requestId, x.requestType, x.edgeId, x.sequenceId, x.requestStatus);
  };
  return tie(a) == tie(b);
}

}  // namespace tavrel::vda5050
