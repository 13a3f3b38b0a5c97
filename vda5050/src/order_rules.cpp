/*
 * Judges a received order and reports what it finds as Error records: checkOrder looks at the
 * order's own structure, checkOrderActions compares its actions with what the vehicle offers, and
 * judgeOrder weighs it against the vehicle's current order state. The first two go on after a
 * failure, so one call can return several errors, while judgeOrder stops at its first reason to
 * refuse. judgeOrder reads the first node directly, so an order without nodes has to be turned
 * away on checkOrder's result beforehand. The entry points share no state between calls, only the
 * helpers that fill an error with the order's header fields.
 */
#include "tavrel/vda5050/order_rules.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tavrel::vda5050 {
namespace {

// A node or an edge as the sequence checks see it: the order's graph read as node, edge, node, ...
struct Element {
  bool is_node = true;
  // Position within the element's own list, nodes or edges, not within the interleaved one,
  // because the error paths show it.
  std::size_t index = 0;
  // Points at the id inside the order, so an Element must not outlive the order it was made from.
  const std::string* id = nullptr;
  std::uint32_t sequence_id = 0;
  bool released = false;

  // An edge with index 2 and the field "sequenceId" gives "edges[2].sequenceId".
  std::string path(const char* field) const {
    return std::string(is_node ? "nodes[" : "edges[") + std::to_string(index) + "]." + field;
  }
  std::string name() const { return std::string(is_node ? "node '" : "edge '") + *id + "'"; }
};

Element elementOf(const Node& node, std::size_t index) {
  return {true, index, &node.nodeId, node.sequenceId, node.released};
}

Element elementOf(const Edge& edge, std::size_t index) {
  return {false, index, &edge.edgeId, edge.sequenceId, edge.released};
}

// Nodes and edges alternating while both last, then the rest of the longer list.
std::vector<Element> interleave(const Order& order) {
  std::vector<Element> elements;
  elements.reserve(order.nodes.size() + order.edges.size());
  // Counting to the longer length keeps the surplus elements: 3 nodes and 1 edge give node 0, edge
  // 0, node 1, node 2. The later checks then still see every element of an order whose counts do
  // not match.
  const std::size_t count = std::max(order.nodes.size(), order.edges.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i < order.nodes.size()) elements.push_back(elementOf(order.nodes[i], i));
    if (i < order.edges.size()) elements.push_back(elementOf(order.edges[i], i));
  }
  return elements;
}

// Runs the structural checks over one order and gathers their failures in errors_. It keeps
// references to the order and to the optional identity, so both must outlive it; checkOrder uses
// it as a temporary within a single expression.
class Checker {
 public:
  Checker(const Order& order, const std::optional<VehicleIdentity>& vehicle)
      : order_(order), vehicle_(vehicle), elements_(interleave(order)) {}

  // The && lets this be called only on a temporary or moved checker, because the last step moves
  // errors_ out. No check relies on an earlier one having passed, so each guards its own indexes
  // and an order with wrong counts still gets the remaining checks.
  std::vector<Error> run() && {
    checkAddressee();
    checkVersion();
    checkCounts();
    checkSequence();
    checkEdgeEnds();
    checkBase();
    return std::move(errors_);
  }

 private:
  void checkAddressee() {
    // Without an identity the addressee is not compared at all. With one, both fields are tested
    // on their own, so an order for a wholly different vehicle yields two failures.
    if (!vehicle_) return;
    if (order_.manufacturer != vehicle_->manufacturer) {
      fail("manufacturer: '" + order_.manufacturer + "' is not this vehicle's '" + vehicle_->manufacturer +
           "'");
    }
    if (order_.serialNumber != vehicle_->serialNumber) {
      fail("serialNumber: '" + order_.serialNumber + "' is not this vehicle's '" + vehicle_->serialNumber +
           "'");
    }
  }

  void checkVersion() {
    // The dot is part of the match: "2.1.0" passes, while "2", "20.0" and an empty version fail.
    if (order_.version.compare(0, 2, "2.") == 0) return;
    fail("version: '" + order_.version + "' is not of major version 2");
  }

  void checkCounts() {
    if (order_.nodes.empty()) {
      fail("nodes: an order needs at least one node");
      // Leaving here also keeps the unsigned size() - 1 below from wrapping round to a huge
      // number.
      return;
    }
    const std::size_t needed = order_.nodes.size() - 1;
    if (order_.edges.size() == needed) return;
    fail("edges: " + std::to_string(order_.edges.size()) + " edges for " +
         std::to_string(order_.nodes.size()) + " nodes, an order needs " + std::to_string(needed));
  }

  // Parity and growth are tested separately, so one element can fail both: a node at 3 after an
  // edge at 5 gets two failures. Gaps are accepted, so 0, 1, 4 passes.
  void checkSequence() {
    const Element* previous = nullptr;
    for (const Element& element : elements_) {
      const std::string sequence = std::to_string(element.sequence_id);
      if (element.is_node && element.sequence_id % 2 != 0) {
        fail(element, element.path("sequenceId") + ": " + element.name() + " has sequenceId " + sequence +
                          ", a node needs an even one");
      } else if (!element.is_node && element.sequence_id % 2 == 0) {
        fail(element, element.path("sequenceId") + ": " + element.name() + " has sequenceId " + sequence +
                          ", an edge needs an odd one");
      }
      // The comparison is with the direct neighbour, even if that one failed itself: 0, 5, 2, 3
      // fails once, at the 2, because 3 is above 2 again.
      if (previous != nullptr && element.sequence_id <= previous->sequence_id) {
        fail(element, element.path("sequenceId") + ": " + element.name() + " has sequenceId " + sequence +
                          ", not above the " + std::to_string(previous->sequence_id) + " of " +
                          previous->name() + " before it");
      }
      previous = &element;
    }
  }

  // Edge i has to join node i to node i + 1, matched by list position and not by sequenceId. The
  // bounds tests skip an end that has no node opposite, which happens only when there are too many
  // edges; checkCounts reports that.
  void checkEdgeEnds() {
    const auto& nodes = order_.nodes;
    for (std::size_t i = 0; i < order_.edges.size(); ++i) {
      const Edge& edge = order_.edges[i];
      const Element element = elementOf(edge, i);
      if (i < nodes.size() && edge.startNodeId != nodes[i].nodeId) {
        fail(element, element.path("startNodeId") + ": " + element.name() + " starts at '" +
                          edge.startNodeId + "', not at node '" + nodes[i].nodeId + "' before it");
      }
      if (i + 1 < nodes.size() && edge.endNodeId != nodes[i + 1].nodeId) {
        fail(element, element.path("endNodeId") + ": " + element.name() + " ends at '" + edge.endNodeId +
                          "', not at node '" + nodes[i + 1].nodeId + "' after it");
      }
    }
  }

  // One failure where the base resumes after a horizon element, not one per element after it.
  void checkBase() {
    // Starts at 1 because each step looks back one element. The flags released, not released,
    // released, released give one failure, at the third element.
    for (std::size_t i = 1; i < elements_.size(); ++i) {
      const Element& before = elements_[i - 1];
      const Element& element = elements_[i];
      if (element.released && !before.released) {
        fail(element, element.path("released") + ": " + element.name() + " is released, but " +
                          before.name() + " before it is not");
      } else if (element.is_node && !element.released && before.released && !before.is_node) {
        // The failure refers to the edge and not to the node, since it is the edge that was
        // released without its end.
        fail(before, before.path("released") + ": " + before.name() + " is released, but its end " +
                         element.name() + " is not");
      }
    }
  }

  void fail(std::string description) { errors_.push_back(error(std::move(description))); }

  // Adds the element's own id and sequenceId behind the references that identify the order.
  void fail(const Element& element, std::string description) {
    Error failure = error(std::move(description));
    failure.errorReferences.push_back({element.is_node ? "nodeId" : "edgeId", *element.id});
    failure.errorReferences.push_back({"sequenceId", std::to_string(element.sequence_id)});
    errors_.push_back(std::move(failure));
  }

  Error error(std::string description) const {
    Error failure;
    failure.errorType = "validationError";
    failure.errorReferences = {{"headerId", std::to_string(order_.headerId)},
                               {"topic", "order"},
                               {"orderId", order_.orderId},
                               {"orderUpdateId", std::to_string(order_.orderUpdateId)}};
    failure.errorDescription = std::move(description);
    failure.errorLevel = "WARNING";
    return failure;
  }

  const Order& order_;
  const std::optional<VehicleIdentity>& vehicle_;
  // Built once in the constructor; its ids still point into the order.
  const std::vector<Element> elements_;
  std::vector<Error> errors_;
};

}  // namespace

// Failures come in the order in which the checks run; an empty result means that none of them
// found anything.
std::vector<Error> checkOrder(const Order& order, const std::optional<VehicleIdentity>& vehicle) {
  return Checker(order, vehicle).run();
}

namespace {

Error orderWarning(const Order& order, const char* type, std::string description) {
  Error failure;
  failure.errorType = type;
  failure.errorReferences = {{"headerId", std::to_string(order.headerId)},
                             {"topic", "order"},
                             {"orderId", order.orderId},
                             {"orderUpdateId", std::to_string(order.orderUpdateId)}};
  failure.errorDescription = std::move(description);
  failure.errorLevel = "WARNING";
  return failure;
}

bool hasScope(const AgvAction& capability, const char* scope) {
  return std::find(capability.actionScopes.begin(), capability.actionScopes.end(), scope) !=
         capability.actionScopes.end();
}

// A parameter that is present with an empty value counts as missing. If a key occurs twice, one
// non-empty value is enough.
bool hasParameter(const Action& action, const std::string& key) {
  return std::any_of(action.actionParameters.begin(), action.actionParameters.end(),
                     [&key](const ActionParameter& p) { return p.key == key && !p.value.empty(); });
}

// Checks each action of the order, first those on nodes and then those on edges, against the
// compound actions and the vehicle's capabilities. It holds references to all of its inputs, so
// they must outlive it.
class ActionChecker {
 public:
  ActionChecker(const Order& order, const std::vector<AgvAction>& capabilities,
                const std::vector<CompoundAction>& compounds)
      : order_(order), capabilities_(capabilities), compounds_(compounds) {}

  std::vector<Error> run() && {
    for (std::size_t i = 0; i < order_.nodes.size(); ++i) {
      const Node& node = order_.nodes[i];
      for (std::size_t j = 0; j < node.actions.size(); ++j) {
        check(node.actions[j], "NODE", "nodes[" + std::to_string(i) + "].actions[" + std::to_string(j) + "]",
              {"nodeId", node.nodeId});
      }
    }
    for (std::size_t i = 0; i < order_.edges.size(); ++i) {
      const Edge& edge = order_.edges[i];
      for (std::size_t j = 0; j < edge.actions.size(); ++j) {
        check(edge.actions[j], "EDGE", "edges[" + std::to_string(i) + "].actions[" + std::to_string(j) + "]",
              {"edgeId", edge.edgeId});
      }
    }
    return std::move(errors_);
  }

 private:
  void check(const Action& action, const char* scope, const std::string& path, ErrorReference place) {
    const bool on_node = std::string(scope) == "NODE";
    const auto compound = std::find_if(compounds_.begin(), compounds_.end(), [&](const CompoundAction& c) {
      return c.actionType == action.actionType;
    });
    // A compound type on a node settles the matter here: only its required parameters are looked
    // at and the capability list is not consulted. On an edge the same type passes only if the
    // capabilities offer it with the scope EDGE.
    if (on_node && compound != compounds_.end()) {
      for (const auto& parameter : compound->parameters) {
        if (hasParameter(action, parameter)) continue;
        Error failure = fail(action,
                             path + ".actionParameters: '" + action.actionType + "' (actionId '" +
                                 action.actionId + "') needs the parameter '" + parameter + "'",
                             place);
        failure.errorReferences.push_back({"actionParameter", parameter});
        errors_.push_back(std::move(failure));
      }
      return;
    }
    // Type and scope must match within one entry, but any entry will do, so a type listed once for
    // NODE and once for EDGE passes in both places.
    const bool runs = std::any_of(capabilities_.begin(), capabilities_.end(), [&](const AgvAction& c) {
      return c.actionType == action.actionType && hasScope(c, scope);
    });
    if (runs) return;
    errors_.push_back(fail(action,
                           path + ".actionType: this vehicle cannot perform '" + action.actionType + "' on " +
                               (on_node ? "a node" : "an edge"),
                           place));
  }

  // Returns the error instead of storing it, so that the compound branch can add the missing
  // parameter's name first.
  Error fail(const Action& action, std::string description, const ErrorReference& place) const {
    Error failure = orderWarning(order_, "orderError", std::move(description));
    failure.errorReferences.push_back(place);
    failure.errorReferences.push_back({"actionId", action.actionId});
    failure.errorReferences.push_back({"actionType", action.actionType});
    return failure;
  }

  const Order& order_;
  const std::vector<AgvAction>& capabilities_;
  const std::vector<CompoundAction>& compounds_;
  std::vector<Error> errors_;
};

// Standing on the node, or within its deviation range (VDA 5050 §6.6.3.1).
bool closeEnough(const Node& node, const VehicleOrderState& vehicle) {
  // The last node is accepted by its id alone; position, map and heading are measured only for
  // other nodes.
  if (!vehicle.lastNodeId.empty() && node.nodeId == vehicle.lastNodeId) return true;
  // Without a localised vehicle or without coordinates on the node there is no distance to
  // measure, so the answer is no.
  if (!vehicle.position || !vehicle.position->positionInitialized || !node.hasNodePosition) return false;
  const NodePosition& target = node.nodePosition;
  const AgvPosition& at = *vehicle.position;
  // Coordinates on different maps cannot be compared. The test applies only when both sides name a
  // map.
  if (!target.mapId.empty() && !at.mapId.empty() && target.mapId != at.mapId) return false;
  // A deviation stated by the node is used as it stands, even 0.0; the vehicle's setting steps in
  // only where the node states none. With 0.6, an offset of 0.3 and 0.4 passes, as its length is
  // 0.5.
  const double xy = target.hasAllowedDeviationXY ? target.allowedDeviationXY : vehicle.deviationXY;
  if (std::hypot(target.x - at.x, target.y - at.y) > xy) return false;
  if (!target.hasTheta) return true;
  const double theta =
      target.hasAllowedDeviationTheta ? target.allowedDeviationTheta : vehicle.deviationTheta;
  // remainder folds the difference into the range from -π to π: headings of 3.1 and -3.1 are then
  // about 0.08 apart instead of 6.2.
  return std::fabs(std::remainder(target.theta - at.theta, 2.0 * 3.14159265358979323846)) <= theta;
}

Error nodeWarning(const Order& order, const char* type, const Node& node, std::string description) {
  Error failure = orderWarning(order, type, std::move(description));
  failure.errorReferences.push_back({"nodeId", node.nodeId});
  failure.errorReferences.push_back({"sequenceId", std::to_string(node.sequenceId)});
  return failure;
}

}  // namespace

std::vector<Error> checkOrderActions(const Order& order, const std::vector<AgvAction>& capabilities,
                                     const std::vector<CompoundAction>& compounds) {
  return ActionChecker(order, capabilities, compounds).run();
}

// Needs an order with at least one node. A REJECT adds exactly one error; the other verdicts leave
// the list as it was.
OrderVerdict judgeOrder(const Order& order, const VehicleOrderState& vehicle, std::vector<Error>& errors) {
  const Node& first = order.nodes.front();
  // The second condition covers a vehicle without a current order: two empty orderIds are equal
  // but still mean a new order.
  if (order.orderId != vehicle.orderId || vehicle.orderId.empty()) {
    if (vehicle.executing) {
      errors.push_back(orderWarning(order, "orderError",
                                    "orderId: a new order '" + order.orderId + "' while order '" +
                                        vehicle.orderId + "' is still being executed"));
      return OrderVerdict::REJECT;
    }
    if (!closeEnough(first, vehicle)) {
      errors.push_back(nodeWarning(order, "noRouteError", first,
                                   "nodes[0]: the first node '" + first.nodeId +
                                       "' is neither the last node '" + vehicle.lastNodeId +
                                       "' nor within its deviation of the vehicle"));
      return OrderVerdict::REJECT;
    }
    return OrderVerdict::NEW_ORDER;
  }
  const std::string current = std::to_string(vehicle.orderUpdateId);
  // With 7 as the current update, 6 is refused, 7 is discarded without an error, and 8 goes on to
  // the test of its first node.
  if (order.orderUpdateId < vehicle.orderUpdateId) {
    errors.push_back(orderWarning(
        order, "orderUpdateError",
        "orderUpdateId: " + std::to_string(order.orderUpdateId) + " is lower than the current " + current));
    return OrderVerdict::REJECT;
  }
  if (order.orderUpdateId == vehicle.orderUpdateId) return OrderVerdict::DISCARD;
  // A running order is continued from the end of its base, a finished one from the last node
  // reached.
  const std::string& node_id = vehicle.executing ? vehicle.baseEndNodeId : vehicle.lastNodeId;
  const std::uint32_t sequence_id =
      vehicle.executing ? vehicle.baseEndSequenceId : vehicle.lastNodeSequenceId;
  // The id alone does not suffice, since a route can come back to the same node; the sequenceId
  // tells the visits apart.
  if (first.nodeId == node_id && first.sequenceId == sequence_id) return OrderVerdict::UPDATE;
  errors.push_back(nodeWarning(order, "orderUpdateError", first,
                               "nodes[0]: the update starts at node '" + first.nodeId + "' (sequenceId " +
                                   std::to_string(first.sequenceId) + "), not at " +
                                   (vehicle.executing ? "the decision point '" : "the last node '") +
                                   node_id + "' (sequenceId " + std::to_string(sequence_id) + ")"));
  return OrderVerdict::REJECT;
}

}  // namespace tavrel::vda5050
