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

// What the vehicle needs of an order's graph besides its actions.
struct VehicleNeeds {
  bool node_positions = true;     // every node carries a nodePosition
  bool trajectories = false;      // the vehicle can follow an edge's trajectory
  std::vector<std::string> maps;  // the mapIds the vehicle has
};

// One `orderError` per node or edge the vehicle cannot use (VDA 5050 §6.6.4.2, §6.7.1): a node without
// a nodePosition when it needs them, a nodePosition on a map it does not have, an edge with a
// trajectory it cannot follow. References as checkOrder's, with nodeId or edgeId and sequenceId.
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
