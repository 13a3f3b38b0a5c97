/*
 * Builds message records from literals and returns them by value, so every call gives a fresh copy
 * and no call depends on an earlier one. Helpers in the unnamed namespace fill the parts that
 * several messages share, such as header, actions, trajectory, pose and paths. The messages also
 * refer to each other by id: midOrderState reports on the order-7 of fullOrder and requests zones
 * of zoneSet, responses answers two of its requests, and visualization names its header id. An id
 * changed in one function has to be followed through the others.
 */
#include "vda5050/wire/sample_messages.h"

// The 3.0.0 samples: every field 3.0.0 has, with values its schemas take; fields 3.0.0 lacks stay empty.
namespace tavrel::vda5050::samples::v3 {
namespace {

// Works on any record with these five members, so the message types need no common base. The
// version text is fixed, which ties a record filled here to being encoded as 3.0.0. Each sample
// passes a headerId of its own.
template <class Message>
void setHeader(Message& message, std::uint32_t headerId) {
  message.headerId = headerId;
  message.timestamp = "2026-12-20T04:05:06.789Z";
  message.version = "3.0.0";
  message.manufacturer = "tavrel";
  message.serialNumber = "sim-0001";
}

// valueIsJson decides how the text in value is meant: with true, "8.5" is a JSON number; with
// false it is a string of three characters. Text passed with true therefore has to be valid JSON.
ActionParameter parameter(std::string key, std::string value, bool valueIsJson) {
  ActionParameter result;
  result.key = std::move(key);
  result.value = std::move(value);
  result.valueIsJson = valueIsJson;
  return result;
}

// Sets only the three texts. A caller that wants a description, parameters or a retriable flag
// adds them to the returned copy.
Action action(const std::string& actionType, const std::string& actionId, const std::string& blockingType) {
  Action result;
  result.actionType = actionType;
  result.actionId = actionId;
  result.blockingType = blockingType;
  return result;
}

// The parameters cover five kinds of JSON value: string, number, boolean, array and object. Only
// the first is plain text; the rest hold JSON source, and the raw string spares the object its
// escaped quotes.
Action pickAction(const std::string& actionId, const std::string& blockingType) {
  Action result = action("pick", actionId, blockingType);
  result.actionDescription = "pick the pallet";
  result.actionParameters = {parameter("stationType", "floor", false), parameter("weight", "8.5", true),
                             parameter("lift", "true", true), parameter("heights", "[0.1,0.25,1]", true),
                             parameter("load", R"({"type":"pallet_eu","size":{"x":1.2,"y":0.8}})", true)};
  return result;
}

// The curve runs from (1.0, 2.0) to (6.0, -1.125), which is where fullOrder places n1 and n2. It
// thus fits edge e1 and the traversedNodes of plannedPath; move the nodes and the end points
// together.
Trajectory trajectory() {
  Trajectory result;
  result.degree = 2;
  // A NURBS curve needs one knot per control point plus degree plus one: 3 + 2 + 1 = 6. Repeating
  // the first and last knot three times, degree plus one, clamps the curve so that it begins and
  // ends exactly on the outer control points. One more control point needs one more knot.
  result.knotVector = {0.0, 0.0, 0.0, 1.0, 1.0, 1.0};
  ControlPoint first{1.0, 2.0, 1.0};
  ControlPoint middle{3.5, 2.25, 0.5};
  ControlPoint last{6.0, -1.125, 2.0};
  result.controlPoints = {first, middle, last};
  return result;
}

AgvPosition mobileRobotPosition() {
  AgvPosition position;
  position.x = 12.75;
  position.y = -3.5;
  position.theta = 0.785;
  position.mapId = "hall-1";
  position.positionInitialized = true;
  position.localizationScore = 0.93;
  position.deviationRange = 0.05;
  return position;
}

PlannedPath plannedPath() {
  PlannedPath path;
  path.trajectory = trajectory();
  path.traversedNodes = {"n1", "n2"};
  return path;
}

IntermediatePath intermediatePath() {
  IntermediatePath path;
  // The first point is the pose from mobileRobotPosition. Its times lie after the header's
  // 04:05:06.789, by 0.211 s and 2.711 s. The second point leaves the angle out, so a point with
  // it and one without it are both covered.
  path.polyline = {PolylinePoint{12.75, -3.5, 0.785, "2026-12-20T04:05:07.000Z"},
                   PolylinePoint{14.0, -3.0, std::nullopt, "2026-12-20T04:05:09.500Z"}};
  return path;
}

// Only the id and the status vary. The result text is derived from the status, so "FAILED" gives
// "status FAILED" and each status in a list also has its own text.
ActionState actionState(const std::string& actionId, const std::string& status) {
  ActionState state;
  state.actionId = actionId;
  state.actionType = "pick";
  state.actionDescription = "pick the pallet";
  state.actionStatus = status;
  state.resultDescription = "status " + status;
  return state;
}

// Every zone gets the same 4 by 3 rectangle, its corners counterclockwise and the first one not
// repeated at the end, so the zones in zoneSet lie on top of each other. Fields that only one zone
// type needs are left to the caller.
Zone zone(const std::string& zoneId, const std::string& zoneType) {
  Zone result;
  result.zoneId = zoneId;
  result.zoneType = zoneType;
  result.vertices = {{0.0, 0.0}, {4.0, 0.0}, {4.0, 3.0}, {0.0, 3.0}};
  return result;
}

}  // namespace

// Nodes take the even sequence ids 0, 2 and 4 and edges the odd ones 1 and 3, so n1, e1, n2, e2,
// n3 form one chain without gaps. The first three are released and make up the base; e2 and n3
// leave released at its default. The optional parts are concentrated on n1 and e1, while e2 and n3
// stay nearly bare to show them absent.
Order fullOrder() {
  Order order;
  setHeader(order, 42);
  order.orderId = "order-7";
  order.orderUpdateId = 3;
  order.orderDescription = "pallet to the drop";

  Node start;
  start.nodeId = "n1";
  start.sequenceId = 0;
  start.released = true;
  start.nodeDescription = "dock";
  // The has flags mark which plain members count as present, since a double has no empty value of
  // its own. Value and flag have to be set together.
  start.hasNodePosition = true;
  start.nodePosition.x = 1.0;
  start.nodePosition.y = 2.0;
  // Minus half pi, written to the full precision of a double: an encoder that rounded to fewer
  // digits would not give the same value back.
  start.nodePosition.theta = -1.5707963267948966;
  start.nodePosition.hasTheta = true;
  start.nodePosition.allowedDeviationEllipse = DeviationEllipse{0.5, 0.25, 0.75};
  start.nodePosition.hasAllowedDeviationEllipse = true;
  start.nodePosition.allowedDeviationTheta = 0.1;
  start.nodePosition.hasAllowedDeviationTheta = true;
  start.nodePosition.mapId = "hall-1";
  Action pick = pickAction("a1", "SINGLE");
  pick.retriable = true;
  pick.hasRetriable = true;
  Action beep = action("beep", "a2", "NONE");
  // False with the flag set is not the same as unset: a2 states that it is not retriable, while a3
  // and a4 on the edge say nothing about it.
  beep.retriable = false;
  beep.hasRetriable = true;
  start.actions = {pick, beep};
  Node middle;
  middle.nodeId = "n2";
  middle.sequenceId = 2;
  middle.released = true;
  middle.hasNodePosition = true;
  middle.nodePosition.x = 6.0;
  middle.nodePosition.y = -1.125;
  middle.nodePosition.mapId = "hall-1";
  Node horizon;
  horizon.nodeId = "n3";
  horizon.sequenceId = 4;

  Edge first;
  first.edgeId = "e1";
  first.sequenceId = 1;
  first.released = true;
  first.edgeDescription = "aisle";
  first.maxSpeed = 1.5;
  first.hasMaxSpeed = true;
  first.maxHeight = 2.5;
  first.hasMaxHeight = true;
  first.minHeight = 0.25;
  first.hasMinHeight = true;
  first.orientation = 3.0;
  first.hasOrientation = true;
  first.orientationType = "TANGENTIAL";
  first.direction = "left";
  first.reachOrientationBeforeEntering = true;
  first.hasReachOrientationBeforeEntering = true;
  first.maxRotationSpeed = 0.5;
  first.hasMaxRotationSpeed = true;
  first.trajectory = trajectory();
  first.hasTrajectory = true;
  first.length = 7.25;
  first.hasLength = true;
  // hasCorridor covers the whole block and hasReleaseRequired just the one field inside it. The
  // two widths differ so that a mix-up of left and right would change the record.
  first.corridor.leftWidth = 0.5;
  first.corridor.rightWidth = 0.75;
  first.corridor.corridorRefPoint = "KINEMATIC_CENTER";
  first.corridor.releaseRequired = true;
  first.corridor.hasReleaseRequired = true;
  first.corridor.releaseLossBehavior = "RETURN";
  first.hasCorridor = true;
  // With a1 and a2 on the start node, the order's four actions use four different blocking types.
  first.actions = {action("lights", "a3", "SOFT"), action("wrap", "a4", "HARD")};
  Edge second;
  second.edgeId = "e2";
  second.sequenceId = 3;

  order.nodes = {start, middle, horizon};
  order.edges = {first, second};
  return order;
}

// The edge list stays empty because an order has one node more than it has edges: 1 and 0 here, 3
// and 2 in fullOrder. sequenceId is not assigned and keeps its default.
Order minimalOrder() {
  Order order;
  setHeader(order, 1);
  order.orderId = "order-1";
  Node only;
  only.nodeId = "n1";
  only.released = true;
  order.nodes = {only};
  return order;
}

// The cancel action names order-7, the order of fullOrder, and its id ia1 appears again among the
// instantActionStates of midOrderState.
InstantActions instantActions() {
  InstantActions message;
  setHeader(message, 9);
  Action cancel = action("cancelOrder", "ia1", "NONE");
  cancel.actionParameters = {parameter("orderId", "order-7", false)};
  message.actions = {cancel, pickAction("ia2", "NONE")};
  return message;
}

// The last node has sequence id 2, so what remains starts at 3: e3 (3) and n3 (4) are released, e4
// (5) and n4 (6) are not. Remaining entries have to stay above lastNodeSequenceId for the state to
// make sense.
State midOrderState() {
  State state;
  setHeader(state, 1001);
  state.maps = {Map{"hall-1", "4.2", "ground floor", "ENABLED"}};
  state.zoneSets = {StateZoneSet{"zones-a", "hall-1", "ENABLED"},
                    StateZoneSet{"zones-b", "hall-1", "DISABLED"}};
  state.orderId = "order-7";
  state.orderUpdateId = 3;
  state.lastNodeId = "n2";
  state.lastNodeSequenceId = 2;

  NodeState ahead;
  ahead.nodeId = "n3";
  ahead.sequenceId = 4;
  ahead.nodeDescription = "drop";
  ahead.released = true;
  ahead.nodePosition = NodeStatePosition{9.5, 0.5, 3.0, "hall-1"};
  NodeState horizon;
  horizon.nodeId = "n4";
  horizon.sequenceId = 6;
  state.nodeStates = {ahead, horizon};
  EdgeState current;
  current.edgeId = "e3";
  current.sequenceId = 3;
  current.edgeDescription = "aisle";
  current.released = true;
  current.trajectory = trajectory();
  EdgeState later;
  later.edgeId = "e4";
  later.sequenceId = 5;
  state.edgeStates = {current, later};

  state.plannedPath = plannedPath();
  state.intermediatePath = intermediatePath();
  state.agvPosition = mobileRobotPosition();
  state.velocity = Velocity{0.8, -0.1, 0.25};
  Load load;
  load.loadId = "pallet-17";
  load.loadType = "EUR";
  load.loadPosition = "front";
  load.boundingBoxReference = BoundingBoxReference{0.5, -0.25, 0.125, 1.5};
  load.loadDimensions = LoadDimensions{1.2, 0.8, 1.05};
  load.weight = 250.5;
  // A list is assigned here, whereas emptyState leaves loads unset to say that none are known.
  state.loads = std::vector<Load>{load};
  state.driving = true;
  state.paused = false;
  state.newBaseRequest = true;
  // r1 and r2 name zones that zoneSet defines in zones-a, the set listed as ENABLED above. Only
  // the replanning request carries a trajectory. The edge request r3 repeats the id and sequence
  // id of the current edge, e3 and 3.
  ZoneRequest access{"r1", "ACCESS", "z-release", "zones-a", "REQUESTED", std::nullopt};
  ZoneRequest replanning{"r2", "REPLANNING", "z-replan", "zones-a", "GRANTED", trajectory()};
  state.zoneRequests = {access, replanning};
  state.edgeRequests = {EdgeRequest{"r3", "CORRIDOR", "e3", 3, "REVOKED"}};
  state.distanceSinceLastNode = 1.75;
  for (const char* status :
       {"WAITING", "INITIALIZING", "RUNNING", "PAUSED", "RETRIABLE", "FINISHED", "FAILED"}) {
    // The status becomes part of the id, as in a-WAITING, which keeps the ids distinct. The
    // std::string is needed because two character pointers cannot be joined with +.
    state.actionStates.push_back(actionState(std::string("a-") + status, status));
  }
  state.instantActionStates = {actionState("ia1", "FINISHED")};
  state.zoneActionStates = std::vector<ActionState>{actionState("za1", "RUNNING")};
  state.batteryState.batteryCharge = 76.5;
  state.batteryState.batteryVoltage = 48.25;
  state.batteryState.batteryCurrent = -12.5;
  state.batteryState.batteryHealth = 97.5;
  state.batteryState.charging = false;
  state.batteryState.reach = 12000.0;
  state.operatingMode = "INTERVENED";

  // The first error fills the references, texts and translations, the second has just a type and a
  // level, and the third adds references only. Optional parts are thus seen both present and
  // absent, at three different levels.
  Error validation;
  validation.errorType = "VALIDATION_FAILURE";
  validation.errorReferences = {{"headerId", "41"}, {"topic", "order"}, {"orderId", "order-6"}};
  validation.errorDescription = "edge e9 joins no nodes";
  validation.errorDescriptionTranslations = {{"de-DE", "Kante e9 verbindet keine Knoten"}};
  validation.errorHint = "send the nodes of the edge";
  validation.errorHintTranslations = {{"de-DE", "die Knoten der Kante senden"}};
  validation.errorLevel = "WARNING";
  Error urgent;
  urgent.errorType = "INSTANT_ACTION_STATES_FULL";
  urgent.errorLevel = "URGENT";
  Error critical;
  critical.errorType = "NO_ROUTE_TO_TARGET";
  critical.errorReferences = {{"nodeId", "n3"}};
  critical.errorLevel = "CRITICAL";
  state.errors = {validation, urgent, critical};
  Information information;
  information.infoType = "charging";
  information.infoReferences = {{"station", "c1"}};
  information.infoDescription = "next charge at c1";
  information.infoLevel = "INFO";
  state.information = {information};
  state.safetyState.eStop = "REMOTE";
  state.safetyState.fieldViolation = true;
  return state;
}

// Whatever is not assigned here keeps the default of its record, so a changed default in State
// changes this message too.
State emptyState() {
  State state;
  setHeader(state, 0);
  state.operatingMode = "STARTUP";
  state.batteryState.batteryCharge = 100.0;
  state.batteryState.charging = true;
  state.safetyState.eStop = "NONE";
  return state;
}

// The state text is taken as given, without a check. The caller has to use the 3.0.0 spelling, for
// example CONNECTION_BROKEN with an underscore.
Connection connection(const std::string& connectionState) {
  Connection message;
  setHeader(message, 5);
  message.connectionState = connectionState;
  return message;
}

Factsheet fullFactsheet() {
  Factsheet factsheet;
  setHeader(factsheet, 2);
  // type, physical and limits are references into factsheet; as copies, the values set through
  // them would be lost.
  TypeSpecification& type = factsheet.typeSpecification;
  type.seriesName = "tavrel-sim";
  type.seriesDescription = "simulated carrier";
  type.agvKinematic = "DIFF";
  type.agvClass = "CARRIER";
  type.maxLoadMass = 500.0;
  type.localizationTypes = {"NATURAL", "REFLECTOR"};
  type.navigationTypes = {"AUTONOMOUS"};
  type.supportedZones = {"BLOCKED", "SPEED_LIMIT", "RELEASE"};

  PhysicalParameters& physical = factsheet.physicalParameters;
  physical.speedMin = 0.01;
  physical.speedMax = 2.0;
  physical.minimumAngularSpeed = 0.05;
  physical.maximumAngularSpeed = 1.5;
  physical.accelerationMax = 0.5;
  physical.decelerationMax = 0.75;
  physical.heightMin = 0.2;
  physical.heightMax = 1.8;
  physical.width = 0.9;
  physical.length = 1.4;

  ProtocolLimits& limits = factsheet.protocolLimits;
  limits.maxStringLens = MaxStringLens{1048576, 32, 64, 128, false, 0, 64};  // 3.0.0 has no enumLen
  // Filled by position, so the values follow the order in which the members are declared, and a
  // member inserted there shifts those after it. All 19 numbers differ, which lets a round trip
  // reveal two limits that were swapped.
  limits.maxArrayLens =
      MaxArrayLens{1000, 999, 10, 11, 12, 13, 14, 15, 1001, 1002, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  limits.timing.minOrderInterval = 0.5;
  limits.timing.minStateInterval = 0.1;
  limits.timing.defaultStateInterval = 30.0;
  limits.timing.visualizationInterval = 1.0;

  factsheet.protocolFeatures.optionalParameters = {
      OptionalParameter{"order.edges.trajectory", "SUPPORTED", "NURBS of degree 1 to 3"},
      OptionalParameter{"order.edges.corridor", "REQUIRED", ""}};
  AgvAction pick;
  pick.actionType = "pick";
  pick.actionDescription = "lifts a load";
  pick.actionScopes = {"NODE", "INSTANT", "ZONE"};
  pick.actionParameters = {ActionParameterDefinition{"stationType", "STRING", "where the load is", true},
                           ActionParameterDefinition{"height", "NUMBER", "", std::nullopt}};
  pick.resultDescription = "the load's id";
  pick.blockingTypes = {"SOFT", "SINGLE", "HARD"};
  pick.pauseAllowed = true;
  pick.cancelAllowed = true;
  // Only a type and a scope, as the counterpart to pick, which has the optional parts filled.
  AgvAction beep;
  beep.actionType = "beep";
  beep.actionScopes = {"EDGE"};
  factsheet.protocolFeatures.agvActions = {pick, beep};

  WheelDefinition drive;
  drive.type = "DRIVE";
  drive.isActiveDriven = true;
  drive.position = WheelPosition{0.25, 0.4, 0.0};
  drive.diameter = 0.2;
  drive.width = 0.05;
  drive.centerDisplacement = 0.01;
  drive.constraints = "none";
  factsheet.agvGeometry.wheelDefinitions = {drive};
  // The corners at 0.7 and 0.45 either side of the origin give an outline 1.4 long and 0.9 wide,
  // matching length and width in physicalParameters.
  factsheet.agvGeometry.envelopes2d = {Envelope2d{
      "base", {{0.7, 0.45}, {0.7, -0.45}, {-0.7, -0.45}, {-0.7, 0.45}}, "outline at floor height"}};
  factsheet.agvGeometry.envelopes3d = {Envelope3d{"loaded", "DXF",
                                                  R"({"layers":["body","mast"],"scale":0.001})",
                                                  "http://sim.local/loaded.dxf", "with the mast up"}};

  factsheet.loadSpecification.loadPositions = {"front", "rear"};
  // Load type, position, box reference and dimensions agree with the pallet that midOrderState
  // carries, so that load fits this set.
  LoadSet pallets;
  pallets.setName = "EUR pallets";
  pallets.loadType = "EUR";
  pallets.loadPositions = {"front"};
  pallets.boundingBoxReference = BoundingBoxReference{0.5, -0.25, 0.125, 1.5};
  pallets.loadDimensions = LoadDimensions{1.2, 0.8, 1.05};
  pallets.maxWeight = 1000.0;
  pallets.minLoadhandlingHeight = 0.1;
  pallets.maxLoadhandlingHeight = 1.5;
  pallets.minLoadhandlingDepth = 0.2;
  pallets.maxLoadhandlingDepth = 1.1;
  pallets.minLoadhandlingTilt = -0.05;
  pallets.maxLoadhandlingTilt = 0.05;
  pallets.agvSpeedLimit = 1.0;
  pallets.agvAccelerationLimit = 0.3;
  pallets.agvDecelerationLimit = 0.4;
  pallets.pickTime = 12.5;
  pallets.dropTime = 10.0;
  pallets.description = "standard pallets";
  factsheet.loadSpecification.loadSets = {pallets};

  VehicleConfig config;
  config.versions = {{"firmware", "1.4.2"}, {"tavrel", "0.1.0"}};
  config.network = Network{{"10.0.0.2"}, "10.0.0.17", {"10.0.0.3", "10.0.0.4"}, "255.255.255.0", "10.0.0.1"};
  config.batteryCharging = BatteryCharging{10.0, 30.0, 90.0, 600.0};
  factsheet.vehicleConfig = config;
  return factsheet;
}

// Shows the same moment as midOrderState: 1001 is that state's headerId, and pose, velocity and
// both paths are equal to the ones there.
Visualization visualization() {
  Visualization message;
  setHeader(message, 77);
  message.referenceStateHeaderId = 1001;
  message.plannedPath = plannedPath();
  message.intermediatePath = intermediatePath();
  message.agvPosition = mobileRobotPosition();
  message.velocity = Velocity{0.8, -0.1, 0.25};
  return message;
}

// r1 and r3 are the zone access and corridor requests of midOrderState. r2 is already GRANTED
// there and gets no response.
Responses responses() {
  Responses message;
  setHeader(message, 11);
  message.responses = {Response{"r1", "GRANTED", "2026-12-20T04:10:00.000Z"}, Response{"r3", "REJECTED", ""}};
  return message;
}

ZoneSetMessage zoneSet() {
  ZoneSetMessage message;
  setHeader(message, 12);
  ZoneSet& zones = message.zoneSet;
  zones.mapId = "hall-1";
  zones.zoneSetId = "zones-a";
  zones.zoneSetDescriptor = "hall 1, day shift";
  Zone blocked = zone("z-blocked", "BLOCKED");
  blocked.zoneDescriptor = "fire exit";
  Zone release = zone("z-release", "RELEASE");
  release.releaseLossBehavior = "EVACUATE";
  Zone slow = zone("z-slow", "SPEED_LIMIT");
  slow.maximumSpeed = 0.5;
  Zone actions = zone("z-actions", "ACTION");
  // Built without the action() helper, which would set an actionId; the actions of a zone have
  // none here. lights starts as a copy of horn, and its retriable flag is set after the copy, so
  // horn stays without one.
  Action horn;
  horn.actionType = "horn";
  horn.blockingType = "NONE";
  Action lights = horn;
  lights.actionType = "lights";
  lights.blockingType = "SOFT";
  lights.retriable = true;
  lights.hasRetriable = true;
  actions.entryActions = {horn, lights};
  actions.exitActions = {horn};
  Zone preferred = zone("z-preferred", "PRIORITY");
  preferred.priorityFactor = 0.75;
  Zone avoided = zone("z-avoided", "PENALTY");
  avoided.penaltyFactor = 0.25;
  Zone oneWay = zone("z-one-way", "DIRECTED");
  oneWay.direction = 1.5707963267948966;
  oneWay.directedLimitation = "STRICT";
  Zone twoWay = zone("z-two-way", "BIDIRECTED");
  twoWay.direction = 0.0;
  twoWay.bidirectedLimitation = "RESTRICTED";
  // z-line and z-replan need nothing beyond id, type and outline, so they are built in place.
  zones.zones = {blocked,   zone("z-line", "LINE_GUIDED"),
                 release,   zone("z-replan", "COORDINATED_REPLANNING"),
                 slow,      actions,
                 preferred, avoided,
                 oneWay,    twoWay};
  return message;
}

}  // namespace tavrel::vda5050::samples::v3
