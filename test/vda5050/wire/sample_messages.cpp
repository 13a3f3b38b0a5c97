/*
 * Builds fixed VDA 5050 records for the tests, from full ones that fill most optional fields to
 * nearly empty ones. Small builders make the parts, the public functions assemble them, and
 * setHeader stamps each message as version 2.1.0. The asSpoken overloads then take such a record,
 * set another version's text and remove some of the fields that version does not carry. Everything
 * is returned by value and no state is shared, so a test may alter its copy freely. Many values
 * depend on each other or are searched for by tests, so they should be changed together.
 */
#include "vda5050/wire/sample_messages.h"

#include "tavrel/vda5050/codec.h"

namespace tavrel::vda5050::samples {
namespace {

// Works for any message type that has these five members. Only headerId differs between samples;
// the fixed timestamp keeps the encoded text the same on each run, which comparisons of whole
// texts need.
template <class Message>
void setHeader(Message& message, std::uint32_t headerId) {
  message.headerId = headerId;
  message.timestamp = "2026-12-20T04:05:06.789Z";
  // The starting point for asSpoken, which overwrites it with the text of the version asked for.
  message.version = "2.1.0";
  message.manufacturer = "tavrel";
  message.serialNumber = "sim-0001";
}

// The value is held as text in both cases, and valueIsJson says how to take it: "8.5" with true is
// the number 8.5, "floor" with false is a plain string.
ActionParameter parameter(std::string key, std::string value, bool valueIsJson) {
  ActionParameter result;
  result.key = std::move(key);
  result.value = std::move(value);
  result.valueIsJson = valueIsJson;
  return result;
}

// A parameter of every JSON type the standard allows.
Action pickAction(const std::string& actionId) {
  Action action;
  action.actionType = "pick";
  action.actionId = actionId;
  action.actionDescription = "pick the pallet";
  // This makes the action unfit as an instant action at 3.0.0, where decoding accepts only NONE.
  action.blockingType = "HARD";
  // The last entry is the tricky one: its quotes belong to the string, since valueIsJson is false,
  // so they must be escaped when written and must not be mistaken for JSON. "heights" mixes
  // fractions with a whole number, and "load" nests one object in another, so text kept as JSON
  // has to survive unchanged.
  action.actionParameters = {parameter("stationType", "floor", false),
                             parameter("weight", "8.5", true),
                             parameter("count", "3", true),
                             parameter("lift", "true", true),
                             parameter("heights", "[0.1,0.25,1]", true),
                             parameter("load", R"({"type":"pallet_eu","size":{"x":1.2,"y":0.8}})", true),
                             parameter("quoted", "\"not json\"", false)};
  return action;
}

// Sets no description and no parameters, so the samples also contain actions with their optional
// parts absent.
Action simpleAction(const std::string& actionType, const std::string& actionId,
                    const std::string& blockingType) {
  Action action;
  action.actionType = actionType;
  action.actionId = actionId;
  action.blockingType = blockingType;
  return action;
}

// Gives no position; callers that want one must fill nodePosition and set hasNodePosition as well.
Node node(const std::string& nodeId, std::uint32_t sequenceId, bool released) {
  Node result;
  result.nodeId = nodeId;
  result.sequenceId = sequenceId;
  result.released = released;
  return result;
}

// Nodes and edges share one run of sequence numbers: nodes take the even ones and edges the odd
// ones between them. `from` and `to` have to name the nodes on either side, as e1 with number 1
// joins n1 (0) and n2 (2).
Edge edge(const std::string& edgeId, std::uint32_t sequenceId, bool released, const std::string& from,
          const std::string& to) {
  Edge result;
  result.edgeId = edgeId;
  result.sequenceId = sequenceId;
  result.released = released;
  result.startNodeId = from;
  result.endNodeId = to;
  return result;
}

// A curve with three control points. In fullOrder it belongs to edge e1, and its ends (1, 2) and
// (6, -1.125) are exactly the positions of n1 and n2, so moving either node means moving an end
// here.
Trajectory trajectory() {
  Trajectory result;
  result.degree = 2;
  // A NURBS needs as many knots as control points plus degree plus one: 3 + 2 + 1 = 6. Repeating 0
  // and 1 three times each makes the curve start and end on its outer control points.
  result.knotVector = {0.0, 0.0, 0.0, 1.0, 1.0, 1.0};
  ControlPoint first;
  first.x = 1.0;
  first.y = 2.0;
  // The three weights differ, so a weight that is lost or mixed up shows in a comparison.
  first.weight = 1.0;
  ControlPoint middle;
  middle.x = 3.5;
  middle.y = 2.25;
  middle.weight = 0.5;
  ControlPoint last;
  last.x = 6.0;
  last.y = -1.125;
  last.weight = 2.0;
  result.controlPoints = {first, middle, last};
  return result;
}

// Shared by the load in midOrderState and the load set in fullFactsheet, as are the dimensions
// below; a change here alters both messages.
BoundingBoxReference boundingBox() {
  BoundingBoxReference box;
  box.x = 0.5;
  box.y = -0.25;
  box.z = 0.125;
  box.theta = 1.5;
  return box;
}

LoadDimensions loadDimensions() {
  LoadDimensions dimensions;
  dimensions.length = 1.2;
  dimensions.width = 0.8;
  dimensions.height = 1.05;
  return dimensions;
}

// Used by both midOrderState and visualization, with the optional description, score and deviation
// range filled in.
AgvPosition agvPosition() {
  AgvPosition position;
  position.x = 12.75;
  position.y = -3.5;
  position.theta = 0.785;
  position.mapId = "hall-1";
  position.mapDescription = "ground floor";
  position.positionInitialized = true;
  position.localizationScore = 0.93;
  position.deviationRange = 0.05;
  return position;
}

Velocity velocity() {
  Velocity result;
  result.vx = 0.8;
  result.vy = -0.1;
  result.omega = 0.25;
  return result;
}

// The type and description are the same for each status; only the id, the status and the result
// text derived from it vary, for example "status RUNNING".
ActionState actionState(const std::string& actionId, const std::string& status) {
  ActionState state;
  state.actionId = actionId;
  state.actionType = "pick";
  state.actionDescription = "pick the pallet";
  state.actionStatus = status;
  state.resultDescription = "status " + status;
  return state;
}

}  // namespace

// Three nodes joined by two edges, with the release ending at n2: n1, e1 and n2 are released, e2
// and n3 are not. The first node and edge are filled richly and the later ones hold less and less,
// so present and absent optional fields meet in one message.
Order fullOrder() {
  Order order;
  setHeader(order, 42);
  order.orderId = "order-7";
  order.orderUpdateId = 3;
  order.zoneSetId = "zones-a";

  Node start = node("n1", 0, true);
  // The 3.0.0 encoding test looks for this text under the key nodeDescriptor.
  start.nodeDescription = "dock";
  start.hasNodePosition = true;
  start.nodePosition.x = 1.0;
  start.nodePosition.y = 2.0;
  // Minus half pi with all the digits of a double, so an encoder that rounds would change the
  // value.
  start.nodePosition.theta = -1.5707963267948966;
  // A value counts as given only together with its flag, so the two are set in pairs throughout
  // this order.
  start.nodePosition.hasTheta = true;
  // 0.25 and 0.125 are exact in a float, so widening them to double adds no stray digits to the
  // text.
  start.nodePosition.allowedDeviationXY = 0.25f;
  start.nodePosition.hasAllowedDeviationXY = true;
  start.nodePosition.allowedDeviationTheta = 0.125f;
  start.nodePosition.hasAllowedDeviationTheta = true;
  start.nodePosition.mapId = "hall-1";
  start.nodePosition.mapDescription = "ground floor";
  start.actions = {pickAction("a1"), simpleAction("beep", "a2", "NONE")};
  // Has a position, but neither an angle nor allowed deviations.
  Node middle = node("n2", 2, true);
  middle.hasNodePosition = true;
  middle.nodePosition.x = 6.0;
  middle.nodePosition.y = -1.125;
  middle.nodePosition.mapId = "hall-1";
  Node horizon = node("n3", 4, false);

  Edge first = edge("e1", 1, true, "n1", "n2");
  first.edgeDescription = "aisle";
  // A test expects this 1.5 and the height 2.5 next to each other in the 3.0.0 text.
  first.maxSpeed = 1.5;
  first.hasMaxSpeed = true;
  first.maxHeight = 2.5;
  first.hasMaxHeight = true;
  first.minHeight = 0.25;
  first.hasMinHeight = true;
  first.orientation = 3.0;
  first.hasOrientation = true;
  first.orientationType = "GLOBAL";
  first.direction = "left";
  first.rotationAllowed = true;
  first.hasRotationAllowed = true;
  first.maxRotationSpeed = 0.5;
  first.hasMaxRotationSpeed = true;
  first.trajectory = trajectory();
  first.hasTrajectory = true;
  first.length = 7.25;
  first.hasLength = true;
  // The corridor is the part of this order that asSpoken takes out for versions other than 2.1.0.
  first.corridor.leftWidth = 0.5;
  first.corridor.rightWidth = 0.75;
  first.corridor.corridorRefPoint = "CONTOUR";
  first.hasCorridor = true;
  first.actions = {simpleAction("lights", "a3", "SOFT")};
  Edge second = edge("e2", 3, false, "n2", "n3");

  order.nodes = {start, middle, horizon};
  order.edges = {first, second};
  return order;
}

// A single released node with no edges: a vehicle that is already where it should be.
Order minimalOrder() {
  Order order;
  setHeader(order, 1);
  order.orderId = "order-1";
  order.nodes = {node("n1", 0, true)};
  return order;
}

InstantActions instantActions() {
  InstantActions message;
  setHeader(message, 9);
  // Both actions are HARD, which the decoder refuses for instant actions at 3.0.0, so this message
  // suits the 2.x versions.
  message.actions = {simpleAction("cancelOrder", "ia1", "HARD"), pickAction("ia2")};
  return message;
}

// The vehicle has passed n2 (2) and is driving on e3 (3) towards n3 (4), with e4 (5) and n4 (6)
// still unreleased. The node and edge states list only what lies ahead, so their numbers must stay
// above lastNodeSequenceId.
State midOrderState() {
  State state;
  setHeader(state, 1001);
  Map map;
  map.mapId = "hall-1";
  map.mapVersion = "4.2";
  map.mapDescription = "ground floor";
  map.mapStatus = "ENABLED";
  // Dropped again by asSpoken for versions other than 2.1.0.
  state.maps = {map};
  state.orderId = "order-7";
  state.orderUpdateId = 3;
  state.zoneSetId = "zones-a";
  state.lastNodeId = "n2";
  state.lastNodeSequenceId = 2;
  state.driving = true;
  state.paused = false;
  state.newBaseRequest = true;
  state.distanceSinceLastNode = 1.75;
  state.operatingMode = "AUTOMATIC";

  NodeState ahead;
  ahead.nodeId = "n3";
  ahead.sequenceId = 4;
  ahead.nodeDescription = "drop";
  ahead.released = true;
  // Filled by position, so the order of the struct's members decides what each number means.
  ahead.nodePosition = NodeStatePosition{9.5, 0.5, 3.0, "hall-1"};
  // Without description or position, as the plain counterpart of the node before it.
  NodeState horizon;
  horizon.nodeId = "n4";
  horizon.sequenceId = 6;
  horizon.released = false;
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
  later.released = false;
  state.edgeStates = {current, later};

  state.agvPosition = agvPosition();
  state.velocity = velocity();
  Load load;
  load.loadId = "pallet-17";
  load.loadType = "EUR";
  load.loadPosition = "front";
  load.boundingBoxReference = boundingBox();
  load.loadDimensions = loadDimensions();
  load.weight = 250.5;
  state.loads = std::vector<Load>{load};

  // The statuses the schemas know; PAUSED is in the standard's text only.
  for (const char* status : {"WAITING", "INITIALIZING", "RUNNING", "FINISHED", "FAILED"}) {
    // The ids are built from the status, giving "a-WAITING" to "a-FAILED"; the fatal error below
    // refers to the last of them.
    state.actionStates.push_back(actionState(std::string("a-") + status, status));
  }
  state.batteryState.batteryCharge = 76.5;
  state.batteryState.batteryVoltage = 48.25;
  state.batteryState.batteryHealth = 97.0;
  state.batteryState.charging = false;
  state.batteryState.reach = 12000.0;

  Error validation;
  validation.errorType = "validationError";
  validation.errorReferences = {{"headerId", "41"}, {"topic", "order"}, {"orderId", "order-6"}};
  validation.errorDescription = "edge e9 does not join n8 and n10";
  // Set so that asSpoken has a hint to clear; the fatal error has none from the start.
  validation.errorHint = "send the edge between the nodes it joins";
  validation.errorLevel = "WARNING";
  Error fatal;
  fatal.errorType = "actionFailed";
  // Must match the id the loop above gives the failed action.
  fatal.errorReferences = {{"actionId", "a-FAILED"}};
  fatal.errorLevel = "FATAL";
  state.errors = {validation, fatal};

  Information information;
  information.infoType = "charging";
  information.infoReferences = {{"station", "c1"}};
  information.infoDescription = "next charge at c1";
  information.infoLevel = "INFO";
  // Carries no references and no description, unlike the entry before it.
  Information debug;
  debug.infoType = "planner";
  debug.infoLevel = "DEBUG";
  state.information = {information, debug};
  state.safetyState.eStop = "NONE";
  state.safetyState.fieldViolation = true;
  return state;
}

// A state with no order and no lists filled. Only the fields whose defaults would say too little
// are set: the mode, the battery and the emergency stop.
State emptyState() {
  State state;
  setHeader(state, 0);
  state.operatingMode = "MANUAL";
  state.batteryState.batteryCharge = 100.0;
  state.batteryState.charging = true;
  state.safetyState.eStop = "AUTOACK";
  return state;
}

// The text is taken over unchecked, so the caller must pass a state that the version in use knows.
Connection connection(const std::string& connectionState) {
  Connection message;
  setHeader(message, 5);
  message.connectionState = connectionState;
  return message;
}

Factsheet fullFactsheet() {
  Factsheet factsheet;
  setHeader(factsheet, 2);
  // A reference into the factsheet, like `physical` and `limits` below, so the assignments land in
  // the record that is returned.
  TypeSpecification& type = factsheet.typeSpecification;
  type.seriesName = "tavrel-sim";
  type.seriesDescription = "simulated carrier";
  type.agvKinematic = "DIFF";
  type.agvClass = "CARRIER";
  type.maxLoadMass = 500.0;
  type.localizationTypes = {"NATURAL", "REFLECTOR"};
  type.navigationTypes = {"AUTONOMOUS"};

  PhysicalParameters& physical = factsheet.physicalParameters;
  physical.speedMin = 0.01;
  physical.speedMax = 2.0;
  physical.accelerationMax = 0.5;
  physical.decelerationMax = 0.75;
  physical.heightMin = 0.2;
  physical.heightMax = 1.8;
  physical.width = 0.9;
  physical.length = 1.4;

  ProtocolLimits& limits = factsheet.protocolLimits;
  limits.maxStringLens = MaxStringLens{1048576, 32, 64, 128, false, 32, 64};
  // The values all differ, so a limit read into the wrong member is noticed when records are
  // compared. They are assigned by position and must follow the order of the members.
  limits.maxArrayLens = MaxArrayLens{1000, 999, 10, 11, 12, 13, 14, 15, 1001, 1002, 16, 17, 18, 19, 20, 21};
  limits.timing.minOrderInterval = 0.5;
  limits.timing.minStateInterval = 0.1;
  limits.timing.defaultStateInterval = 30.0;
  limits.timing.visualizationInterval = 1.0;

  OptionalParameter trajectories{"order.edges.trajectory", "SUPPORTED", "NURBS of degree 1 to 3"};
  // The empty description stands beside a filled one, covering both forms.
  OptionalParameter corridor{"order.edges.corridor", "REQUIRED", ""};
  factsheet.protocolFeatures.optionalParameters = {trajectories, corridor};
  AgvAction pick;
  pick.actionType = "pick";
  pick.actionDescription = "lifts a load";
  pick.actionScopes = {"NODE", "INSTANT"};
  ActionParameterDefinition station{"stationType", "STRING", "where the load is", true};
  // std::nullopt leaves the last member unstated, which is different from false; the parameter
  // above states true.
  ActionParameterDefinition height{"height", "FLOAT", "", std::nullopt};
  pick.actionParameters = {station, height};
  pick.resultDescription = "the load's id";
  pick.blockingTypes = {"SOFT", "HARD"};
  // Gives only a type and its scopes, leaving the rest of the action at its defaults.
  AgvAction beep;
  beep.actionType = "beep";
  beep.actionScopes = {"EDGE"};
  factsheet.protocolFeatures.agvActions = {pick, beep};

  WheelDefinition drive;
  drive.type = "DRIVE";
  drive.isActiveDriven = true;
  drive.isActiveSteered = false;
  drive.position = WheelPosition{0.25, 0.4, 0.0};
  drive.diameter = 0.2;
  drive.width = 0.05;
  drive.centerDisplacement = 0.01;
  drive.constraints = "none";
  WheelDefinition caster;
  caster.type = "CASTER";
  // The third value is left unstated here, while the drive wheel gives an explicit 0.0; the two
  // must not be confused.
  caster.position = WheelPosition{-0.5, 0.0, std::nullopt};
  caster.diameter = 0.1;
  caster.width = 0.03;
  factsheet.agvGeometry.wheelDefinitions = {drive, caster};
  // The corners span 2 × 0.7 = 1.4 by 2 × 0.45 = 0.9, the length and width given in the physical
  // parameters.
  factsheet.agvGeometry.envelopes2d = {Envelope2d{
      "base", {{0.7, 0.45}, {0.7, -0.45}, {-0.7, -0.45}, {-0.7, 0.45}}, "outline at floor height"}};
  // The schema types an envelope3d's description as an integer: left out so the message stays valid.
  factsheet.agvGeometry.envelopes3d = {Envelope3d{
      "loaded", "DXF", R"({"layers":["body","mast"],"scale":0.001})", "http://sim.local/loaded.dxf", ""}};

  factsheet.loadSpecification.loadPositions = {"front", "rear"};
  LoadSet pallets;
  pallets.setName = "EUR pallets";
  pallets.loadType = "EUR";
  // One of the positions listed for the whole vehicle just above.
  pallets.loadPositions = {"front"};
  pallets.boundingBoxReference = boundingBox();
  pallets.loadDimensions = loadDimensions();
  pallets.maxWeight = 1000.0;
  pallets.minLoadhandlingHeight = 0.1;
  pallets.maxLoadhandlingHeight = 1.5;
  pallets.minLoadhandlingDepth = 0.2;
  pallets.maxLoadhandlingDepth = 1.1;
  pallets.minLoadhandlingTilt = -0.05;
  pallets.maxLoadhandlingTilt = 0.05;
  // With this load the limits are tighter than the vehicle's own: speed 1.0 against 2.0,
  // acceleration 0.3 against 0.5 and deceleration 0.4 against 0.75.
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
  // An optional part, which asSpoken removes again for 2.0.0.
  factsheet.vehicleConfig = config;
  return factsheet;
}

Visualization visualization() {
  Visualization message;
  setHeader(message, 77);
  message.agvPosition = agvPosition();
  message.velocity = velocity();
  return message;
}

// Works on its own copy, so the caller's order stays as it was and can be compared or reused for
// another version.
Order asSpoken(Order order, ProtocolVersion version) {
  order.version = versionText(version);
  // Only 2.1.0 keeps the full record; any other version goes on to lose its corridors.
  if (version == ProtocolVersion::V2_1_0) return order;
  for (Edge& edge : order.edges) {
    edge.hasCorridor = false;
    // Clearing the flag alone would leave the old widths behind it, and those could still make two
    // records differ.
    edge.corridor = Corridor();
  }
  return order;
}

InstantActions asSpoken(InstantActions message, ProtocolVersion version) {
  message.version = versionText(version);
  return message;
}

// Follows the same pattern as the order: 2.1.0 keeps everything, other versions lose the maps and
// the hints of all errors, while the errors themselves remain.
State asSpoken(State state, ProtocolVersion version) {
  state.version = versionText(version);
  if (version == ProtocolVersion::V2_1_0) return state;
  state.maps.clear();
  for (Error& error : state.errors) error.errorHint.clear();
  return state;
}

Connection asSpoken(Connection connection, ProtocolVersion version) {
  connection.version = versionText(version);
  return connection;
}

Factsheet asSpoken(Factsheet factsheet, ProtocolVersion version) {
  factsheet.version = versionText(version);
  // The test is the other way round from those for orders and states: 2.0.0 alone loses the
  // configuration, and later versions keep it.
  if (version == ProtocolVersion::V2_0_0) factsheet.vehicleConfig.reset();
  return factsheet;
}

// Only the version text changes, as for connections and instant actions.
Visualization asSpoken(Visualization visualization, ProtocolVersion version) {
  visualization.version = versionText(version);
  return visualization;
}

}  // namespace tavrel::vda5050::samples
