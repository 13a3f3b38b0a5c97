#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavrel/vda5050/records.h"
#include "tavrel/vda5050/version_rules.h"

// The acceptance checks of an order that need nothing but the order itself (VDA 5050 §6.6): its graph
// and its header. Every check takes the protocol version the vehicle speaks: the header must state its
// major version, and the errors carry that version's types and levels (version_rules.h). The vehicle agent
// runs them on every decoded order before it looks at its own state (update ids, stitching); vda5050_lint
// runs them on an order it is given.
namespace tavrel::vda5050 {

// The vehicle that an order must be addressed to (the header's manufacturer and serialNumber).
struct VehicleIdentity {
  std::string manufacturer;
  std::string serialNumber;
};

// One `validationError` (errorLevel WARNING, VDA 5050 §6.6.4.1; 3.0.0 VALIDATION_FAILURE) per failed check,
// or none: the header's first, then the graph's rule by rule, each in the order of the nodes and edges. Each
// description starts with the JSON path of the field at fault and names the node or edge; the references
// carry headerId, topic, orderId and orderUpdateId, and nodeId or edgeId with its sequenceId where one node
// or edge is at fault. The checks:
// - the order has at least one node, and one edge fewer than nodes;
// - nodes carry even sequenceIds, edges odd ones, each one above the one before it over node, edge,
//   node, ... (continuous: VDA 5050 §6.1.2);
// - an order's first message (orderUpdateId 0) starts at sequenceId 0;
// - each edge starts at the node before it and ends at the node after it (2.x: in 3.0.0 edges do not
//   name their nodes);
// - the first node is released: an order none of whose nodes is released would have nothing that may be
//   traversed (VDA 5050 §6.6.1);
// - the released nodes and edges (the base) come before all unreleased ones (the horizon), and an edge
//   is released only with its end node;
// - no actionId is used twice in the order (references carry the actionId);
// - the version's major number is that of `version`;
// - manufacturer and serialNumber are the vehicle's, when a vehicle is given.
std::vector<Error> checkOrder(const Order& order, const std::optional<VehicleIdentity>& vehicle,
                              ProtocolVersion version = ProtocolVersion::V2_1_0);

// The header checks of a message of `topic` from the fleet controller: its major version and its
// addressee. validationErrors whose references carry headerId and topic.
std::vector<Error> checkHeader(const std::string& topic, std::uint32_t header_id, const std::string& version,
                               const std::string& manufacturer, const std::string& serial_number,
                               const VehicleIdentity& vehicle, ProtocolVersion protocol);

// The same for one of 3.0.0's zoneSet and responses messages.
template <class Message>
std::vector<Error> checkHeader(const Message& message, const std::string& topic,
                               const VehicleIdentity& vehicle, ProtocolVersion version) {
  return checkHeader(topic, message.headerId, message.version, message.manufacturer, message.serialNumber,
                     vehicle, version);
}

// The same checks for an instantActions message: its header (major version, addressee) and actionIds
// unique within it. validationErrors whose references carry headerId and topic (and actionId).
std::vector<Error> checkInstantActions(const InstantActions& message, const VehicleIdentity& vehicle,
                                       ProtocolVersion version = ProtocolVersion::V2_1_0);

// The checks that need the vehicle: what it can perform and where it stands.

// A compound action of the order plug-in's catalogue: accepted on a node though the driver does not run
// it, since the plug-in replaces it by the missions of its steps.
struct CompoundAction {
  std::string actionType;
  std::size_t steps = 0;                // the missions the plug-in makes of one, in order
  std::vector<std::string> parameters;  // the actionParameters its steps read (move_to_param)
};

// One `orderError` (errorLevel WARNING, VDA 5050 §6.6.4.2) per action the vehicle cannot perform: the
// driver does not run it in its scope (NODE or EDGE) and, on a node, it is no compound; or it lacks a
// parameter the capability (isOptional not true) or the compound's steps need. The references carry
// headerId, topic, orderId, orderUpdateId, nodeId or edgeId, actionId and actionType (and
// actionParameter for a missing one).
std::vector<Error> checkOrderActions(const Order& order, const std::vector<AgvAction>& capabilities,
                                     const std::vector<CompoundAction>& compounds,
                                     ProtocolVersion version = ProtocolVersion::V2_1_0);

// The parameters of a capability that an action of its type must carry (isOptional not true), missing
// from `action`.
std::vector<std::string> missingParameters(const Action& action, const AgvAction& capability);

// The optional fields of an order that a vehicle acts on or refuses (VDA 5050 §6.1.1; 3.0.0 §7.1.1), by
// the full names the factsheet's optionalParameters give them ("order.edges.maxSpeed"). Drivers and the
// records know them by their 2.x names; 3.0.0 renamed some (maxSpeed is maximumSpeed, maxHeight
// maximumMobileRobotHeight, minHeight minimumLoadHandlingDeviceHeight), dropped the order's zoneSetId and
// the edge's rotationAllowed, and added the edge's reachOrientationBeforeEntering.

// The name of an optional parameter as `version` has it, from either version's name; empty for a field
// that `version` lacks. A name that is none of these fields is kept as it is.
std::string wireParameterName(const std::string& parameter, ProtocolVersion version);

// One error per optional field of the order the vehicle does not act on, `supported` naming those it acts
// on in either version's words: `orderError` (3.0.0 UNSUPPORTED_PARAMETER, CRITICAL). Each description
// starts with the field's JSON path and names its node or edge; the references carry headerId, topic,
// orderId and orderUpdateId, nodeId or edgeId with its sequenceId, and the field as `parameter` in the
// factsheet's words. Descriptions of nodes, edges, actions and the order, and the fields inside a
// nodePosition, trajectory or corridor other than those named, are no fields to act on.
std::vector<Error> checkOrderFields(const Order& order, const std::vector<std::string>& supported,
                                    ProtocolVersion version = ProtocolVersion::V2_1_0);

// What the vehicle needs of an order's graph besides its actions.
struct VehicleNeeds {
  bool node_positions = true;     // every node carries a nodePosition
  std::vector<std::string> maps;  // the mapIds the vehicle has
  // Its height (the factsheet's heightMax): an edge whose maxHeight is lower it cannot pass. None: not
  // checked.
  std::optional<double> height;
  // It takes any orientation on an edge; otherwise TANGENTIAL forwards (0.0) and backwards (π) only,
  // within `tolerance_theta` radians, as differential and three-wheel drives do.
  bool omnidirectional = false;
  double tolerance_theta = 0.1;
};

// One `orderError` per node or edge the vehicle cannot use (VDA 5050 §6.6.4.2, §6.7.1): a node without
// a nodePosition when it needs them, a nodePosition on a map it does not have (3.0.0 UNKNOWN_MAP_ID), an
// edge too low for the vehicle or in an orientation it cannot take (3.0.0 NO_ROUTE_TO_TARGET: the node
// after it cannot be reached). References as checkOrder's, with nodeId or edgeId and sequenceId, and for
// an edge the field at fault as `parameter`.
std::vector<Error> checkOrderNeeds(const Order& order, const VehicleNeeds& needs,
                                   ProtocolVersion version = ProtocolVersion::V2_1_0);

// What the acceptance of an order needs to know of the vehicle (VDA 5050 §6.6.2 Figure 8).
struct VehicleOrderState {
  std::string orderId;
  std::uint32_t orderUpdateId = 0;
  std::string lastNodeId;
  std::uint32_t lastNodeSequenceId = 0;
  // The last base node of the current order (its decision point).
  std::string baseEndNodeId;
  std::uint32_t baseEndSequenceId = 0;
  // nodeStates not empty, or an action of the order neither FINISHED nor FAILED.
  bool executing = false;
  std::optional<AgvPosition> position;
  // Where the first node of a new order states no allowedDeviationXY / allowedDeviationTheta (2.x; in
  // 3.0.0 an absent deviation is 0.0, the normal tolerance).
  double deviationXY = 0.5;
  double deviationTheta = 3.2;
  // Where it states 0.0: no deviation beyond the vehicle's normal tolerance (VDA 5050 §6.6.6).
  double toleranceXY = 0.1;
  double toleranceTheta = 0.1;
  // 3.0.0: the current order was cancelled, and the update the vehicle took last (its content).
  bool cancelled = false;
  std::shared_ptr<const Order> current_update;
};

enum class OrderVerdict { NEW_ORDER, UPDATE, DISCARD, REJECT };

// The figure's questions 2 to 8 for an order that passed checkOrder: a new order, an update to stitch
// on, one to ignore (the current orderUpdateId again), or one to reject with its error appended:
// `validationError` (a new order whose first node is not sequenceId 0),
// `orderUpdateError` (a lower orderUpdateId, or an update that does not continue from the decision
// point, or from the last node once the order is done), `orderError` (a new order while the vehicle is
// still executing one) or `noRouteError` (a new order whose first node does not hold the vehicle within
// its deviation range, whether or not it is the last node: VDA 5050 §6.6.3.1).
//
// In 3.0.0 (its order handling figure): a new order must have orderUpdateId 0 (else VALIDATION_FAILURE)
// and is OTHER_ORDER_ACTIVE while the vehicle is not idle, START_NODE_OUT_OF_RANGE when its first node
// does not hold the vehicle; an update is OUTDATED_ORDER_UPDATE below the current orderUpdateId,
// ORDER_UPDATE_FOLLOWING_CANCEL after a cancelOrder, ignored with the current orderUpdateId and the same
// content, SAME_ORDER_UPDATE_ID with other content, and START_NODE_OUT_OF_RANGE when it does not continue
// from the decision point or the last node.
OrderVerdict judgeOrder(const Order& order, const VehicleOrderState& vehicle, std::vector<Error>& errors,
                        ProtocolVersion version = ProtocolVersion::V2_1_0);

}  // namespace tavrel::vda5050
