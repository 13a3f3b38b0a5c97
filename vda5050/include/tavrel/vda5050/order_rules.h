#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tavrel/vda5050/records.h"

// The acceptance checks of an order that need nothing but the order itself (VDA 5050 §6.6): its graph
// and its header. The vehicle agent runs them on every decoded order before it looks at its own state
// (update ids, stitching); vda5050_lint runs them on an order it is given.
namespace tavrel::vda5050 {

// The vehicle that an order must be addressed to (the header's manufacturer and serialNumber).
struct VehicleIdentity {
  std::string manufacturer;
  std::string serialNumber;
};

// One `validationError` (errorLevel WARNING, VDA 5050 §6.6.4.1) per failed check, or none: the header's
// first, then the graph's rule by rule, each in the order of the nodes and edges. Each description starts
// with the JSON path of the field at fault and names the node or edge; the references carry headerId, topic,
// orderId and orderUpdateId, and nodeId or edgeId with its sequenceId where one node or edge is at fault. The
// checks:
// - the order has at least one node, and one edge fewer than nodes;
// - nodes carry even sequenceIds, edges odd ones, strictly increasing over node, edge, node, ...;
// - each edge starts at the node before it and ends at the node after it;
// - the released nodes and edges (the base) come before all unreleased ones (the horizon), and an edge
//   is released only with its end node;
// - the version's major number is 2;
// - manufacturer and serialNumber are the vehicle's, when a vehicle is given.
std::vector<Error> checkOrder(const Order& order, const std::optional<VehicleIdentity>& vehicle);

}  // namespace tavrel::vda5050
