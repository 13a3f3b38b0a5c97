/*
 * Decides whether a received order or instant action message can be acted on, with the protocol
 * version's differences taken from versionRules, faultError and the field tables. The checks on
 * header, structure, actions, vehicle needs and optional fields each return a list of errors and
 * go on after the first one. judgeOrder instead weighs an order against the vehicle's current
 * order state, by a separate routine for strict and for lenient update ids, and adds at most one
 * error. It reads the first node directly, so an order without nodes has to be turned away on
 * checkOrder's result beforehand. Nothing is kept between calls.
 */
#include "tavrel/vda5050/order_rules.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

namespace tavrel::vda5050 {
namespace {

// A node or an edge as the sequence checks see it: the order's graph read as node, edge, node, ...
struct Element {
  bool is_node = true;
  // Position within order.nodes or order.edges, whichever is_node selects. checkActionIds uses it
  // to get back from the element to its actions.
  std::size_t index = 0;
  // Points at the id inside the order, so an Element must not outlive the order it was made from.
  const std::string* id = nullptr;
  std::uint32_t sequence_id = 0;
  bool released = false;

  // A node with index 0 and the field "released" gives "nodes[0].released".
  std::string path(const char* field) const {
    return std::string(is_node ? "nodes[" : "edges[") + std::to_string(index) + "]." + field;
  }
  std::string name() const { return std::string(is_node ? "node '" : "edge '") + *id + "'"; }
};

// Keeps the address of the node's id, so it has to be given the node in the order itself and not a
// temporary copy.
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
  // Counting to the longer length keeps the surplus elements: 2 nodes and 3 edges give node 0,
  // edge 0, node 1, edge 1, edge 2. Every element is still checked when the counts do not match.
  const std::size_t count = std::max(order.nodes.size(), order.edges.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i < order.nodes.size()) elements.push_back(elementOf(order.nodes[i], i));
    if (i < order.edges.size()) elements.push_back(elementOf(order.edges[i], i));
  }
  return elements;
}

// What is wrong with a message's header for this vehicle: its major version, and its addressee when a
// vehicle is given.
std::vector<std::string> headerFaults(const std::string& version, const std::string& manufacturer,
                                      const std::string& serial_number,
                                      const std::optional<VehicleIdentity>& vehicle, char major) {
  // Collects texts and not errors, because the callers attach different references: an order names
  // its orderId and orderUpdateId, other messages only their headerId and topic.
  std::vector<std::string> faults;
  if (vehicle && manufacturer != vehicle->manufacturer) {
    faults.push_back("manufacturer: '" + manufacturer + "' is not this vehicle's '" + vehicle->manufacturer +
                     "'");
  }
  if (vehicle && serial_number != vehicle->serialNumber) {
    faults.push_back("serialNumber: '" + serial_number + "' is not this vehicle's '" + vehicle->serialNumber +
                     "'");
  }
  // The length is tested first because it guards the two index reads. With the major version '3',
  // "3.0.0" passes, while "3", "30.0" and an empty version fail.
  if (version.size() < 2 || version[0] != major || version[1] != '.')
    faults.push_back("version: '" + version + "' is not of major version " + major);
  return faults;
}

// The failure of a new order whose first node is not sequenceId 0, or none.
std::optional<Error> newOrderStart(const Order& order, ProtocolVersion version) {
  // Reads the first node directly, so there has to be one. checkStart makes sure of it before
  // calling; judgeOrder2 relies on its own caller for that.
  const Node& first = order.nodes.front();
  if (first.sequenceId == 0) return std::nullopt;
  return faultError(Fault::MALFORMED_MESSAGE, version,
                    "nodes[0].sequenceId: the first node '" + first.nodeId + "' has sequenceId " +
                        std::to_string(first.sequenceId) + ", a new order starts at 0",
                    {{"headerId", std::to_string(order.headerId)},
                     {"topic", "order"},
                     {"orderId", order.orderId},
                     {"orderUpdateId", std::to_string(order.orderUpdateId)},
                     {"nodeId", first.nodeId},
                     {"sequenceId", std::to_string(first.sequenceId)}});
}

// Runs the structural checks over one order and gathers their failures in errors_. It keeps
// references to the order and to the optional identity, so both must outlive it; checkOrder uses
// it as a temporary within a single expression.
class Checker {
 public:
  Checker(const Order& order, const std::optional<VehicleIdentity>& vehicle, ProtocolVersion version)
      : order_(order), vehicle_(vehicle), version_(version), elements_(interleave(order)) {}

  // The && lets this be called only on a temporary or moved checker, because the last step moves
  // errors_ out. The order of the calls is the order of the failures in the result. No check
  // relies on an earlier one having passed, so each guards its own indexes.
  std::vector<Error> run() && {
    checkHeader();
    checkCounts();
    checkSequence();
    checkStart();
    // Only in a version whose edges name their nodes is there anything to compare; in the others
    // the order of the two lists alone says what an edge joins.
    if (versionRules(version_).edges_name_their_nodes) checkEdgeEnds();
    checkBase();
    checkActionIds();
    return std::move(errors_);
  }

 private:
  void checkHeader() {
    for (auto& description : headerFaults(order_.version, order_.manufacturer, order_.serialNumber, vehicle_,
                                          versionRules(version_).major))
      fail(std::move(description));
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

  // sequenceIds run on by one over node, edge, node, ... (VDA 5050 §6.1.2: "continuous within an order").
  // A gap is reported only between a node and an edge that pass the other checks: one fault, one failure
  // (nodes or edges side by side are the count check's).
  void checkSequence() {
    const Element* previous = nullptr;
    // Whether the element before passed its parity and growth tests. A gap measured from a wrong
    // number would blame the wrong element: in 0, 2, 4 the edge at 2 fails, and the node at 4 is
    // not reported as well.
    bool previous_ok = false;
    for (const Element& element : elements_) {
      const std::string sequence = std::to_string(element.sequence_id);
      bool ok = true;
      if (element.is_node && element.sequence_id % 2 != 0) {
        ok = false;
        fail(element, element.path("sequenceId") + ": " + element.name() + " has sequenceId " + sequence +
                          ", a node needs an even one");
      } else if (!element.is_node && element.sequence_id % 2 == 0) {
        ok = false;
        fail(element, element.path("sequenceId") + ": " + element.name() + " has sequenceId " + sequence +
                          ", an edge needs an odd one");
      }
      // Taking this branch first also keeps the + 1 further down from overflowing: after the
      // largest possible sequenceId nothing can be higher, so each successor ends up here.
      if (previous != nullptr && element.sequence_id <= previous->sequence_id) {
        ok = false;
        fail(element, element.path("sequenceId") + ": " + element.name() + " has sequenceId " + sequence +
                          ", not above the " + std::to_string(previous->sequence_id) + " of " +
                          previous->name() + " before it");
      } else if (ok && previous_ok && previous->is_node != element.is_node &&
                 element.sequence_id != previous->sequence_id + 1) {
        // A gap does not clear ok, so the next element is measured from this one: 0, 1, 4, 5 gives
        // a single failure, at the 4.
        fail(element, element.path("sequenceId") + ": " + element.name() + " has sequenceId " + sequence +
                          ", not " + std::to_string(previous->sequence_id + 1) + " after the " +
                          std::to_string(previous->sequence_id) + " of " + previous->name() + " before it");
      }
      previous = &element;
      previous_ok = ok;
    }
  }

  // orderUpdateId 0 is an order's first message, never an update (updates count up from it), so its
  // first node is the order's first: sequenceId 0 (VDA 5050 §6.1.2).
  void checkStart() {
    // checkCounts reports an empty node list; here it must only be kept away from newOrderStart,
    // which reads the first node.
    if (order_.orderUpdateId != 0 || order_.nodes.empty()) return;
    if (const auto failure = newOrderStart(order_, version_)) errors_.push_back(*failure);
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
    // The loop below only compares neighbours and would accept an order in which nothing is
    // released, so the first element needs a test of its own.
    if (!elements_.empty() && !elements_.front().released) {
      const Element& first = elements_.front();
      fail(first, first.path("released") + ": the first " + first.name() +
                      " is not released, so nothing of the order may be traversed");
    }
    // The flags not released, not released, released give two failures in all: one above for the
    // first element and one here where the release resumes.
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

  // actionIds have to be unique across the nodes and edges of the order together, not just within
  // one list. Two empty ids count as a repeat too.
  void checkActionIds() {
    std::map<std::string, std::string> seen;  // actionId -> the path of its first use
    const auto visit = [&](const std::vector<Action>& actions, const std::string& owner) {
      for (std::size_t j = 0; j < actions.size(); ++j) {
        const std::string path = owner + ".actions[" + std::to_string(j) + "]";
        // emplace leaves an existing entry alone, so the map keeps the path of the first use: of
        // three actions with the same id, the second and the third both refer to the first.
        const auto [first, fresh] = seen.emplace(actions[j].actionId, path);
        if (fresh) continue;
        Error failure = error(path + ".actionId: '" + actions[j].actionId + "' is used already by " +
                              first->second + " — actionIds must be unique");
        failure.errorReferences.push_back({"actionId", actions[j].actionId});
        errors_.push_back(std::move(failure));
      }
    };
    // Walking the interleaved elements makes "first use" mean first along the route. Going through
    // all nodes and then all edges would report a node's action as the earlier one even where an
    // edge before it used the id.
    for (const Element& element : elements_) {
      const std::string owner =
          std::string(element.is_node ? "nodes[" : "edges[") + std::to_string(element.index) + "]";
      visit(element.is_node ? order_.nodes[element.index].actions : order_.edges[element.index].actions,
            owner);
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

  // Every structural failure is the same kind of fault, and faultError is given the version along
  // with it, so no error type or level is fixed here.
  Error error(std::string description) const {
    return faultError(Fault::MALFORMED_MESSAGE, version_, std::move(description),
                      {{"headerId", std::to_string(order_.headerId)},
                       {"topic", "order"},
                       {"orderId", order_.orderId},
                       {"orderUpdateId", std::to_string(order_.orderUpdateId)}});
  }

  const Order& order_;
  const std::optional<VehicleIdentity>& vehicle_;
  const ProtocolVersion version_;
  // Built once in the constructor; its ids still point into the order.
  const std::vector<Element> elements_;
  std::vector<Error> errors_;
};

}  // namespace

// Failures come in the order in which the checks run; an empty result means that none of them
// found anything.
std::vector<Error> checkOrder(const Order& order, const std::optional<VehicleIdentity>& vehicle,
                              ProtocolVersion version) {
  return Checker(order, vehicle, version).run();
}

// Checks the header of a message that is identified by its headerId and topic alone. The identity
// is a required argument, so the addressee is compared here in every case, whereas checkOrder
// leaves that out when it is given none.
std::vector<Error> checkHeader(const std::string& topic, std::uint32_t header_id, const std::string& version,
                               const std::string& manufacturer, const std::string& serial_number,
                               const VehicleIdentity& vehicle, ProtocolVersion protocol) {
  std::vector<Error> errors;
  for (auto& description :
       headerFaults(version, manufacturer, serial_number, vehicle, versionRules(protocol).major)) {
    errors.push_back(faultError(Fault::MALFORMED_MESSAGE, protocol, std::move(description),
                                {{"headerId", std::to_string(header_id)}, {"topic", topic}}));
  }
  return errors;
}

std::vector<Error> checkInstantActions(const InstantActions& message, const VehicleIdentity& vehicle,
                                       ProtocolVersion version) {
  // Shared by every repeat reported below, so each of them can be traced back to the same message.
  const std::vector<ErrorReference> where{{"headerId", std::to_string(message.headerId)},
                                          {"topic", "instantActions"}};
  const auto failure = [&where, version](std::string description) {
    return faultError(Fault::MALFORMED_MESSAGE, version, std::move(description), where);
  };
  // The header failures come first and do not end the check; repeated ids are appended to the same
  // list.
  std::vector<Error> errors = checkHeader(message, "instantActions", vehicle, version);
  // Local to the call, so ids are compared only within this message and not with those of earlier
  // messages or of the current order.
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < message.actions.size(); ++i) {
    const std::string& id = message.actions[i].actionId;
    // If actions 0, 2 and 5 share an id, two failures result, and both refer to actions[0],
    // because emplace does not overwrite the stored index.
    const auto [first, fresh] = seen.emplace(id, i);
    if (fresh) continue;
    Error error =
        failure("actions[" + std::to_string(i) + "].actionId: '" + id + "' is used already by actions[" +
                std::to_string(first->second) + "] — actionIds must be unique");
    error.errorReferences.push_back({"actionId", id});
    errors.push_back(std::move(error));
  }
  return errors;
}

namespace {

Error orderWarning(const Order& order, Fault fault, ProtocolVersion version, std::string description) {
  return faultError(fault, version, std::move(description),
                    {{"headerId", std::to_string(order.headerId)},
                     {"topic", "order"},
                     {"orderId", order.orderId},
                     {"orderUpdateId", std::to_string(order.orderUpdateId)}});
}

// A capability that lists no scopes matches neither nodes nor edges.
bool hasScope(const AgvAction& capability, const char* scope) {
  return std::find(capability.actionScopes.begin(), capability.actionScopes.end(), scope) !=
         capability.actionScopes.end();
}

// A parameter that is present with an empty value counts as missing. If a key occurs twice, one
// non-empty value is enough. Compound actions and plain capabilities are both held to this rule.
bool hasParameter(const Action& action, const std::string& key) {
  return std::any_of(action.actionParameters.begin(), action.actionParameters.end(),
                     [&key](const ActionParameter& p) { return p.key == key && !p.value.empty(); });
}

// Checks each action of the order, first those on nodes and then those on edges, against the
// compound actions and the vehicle's capabilities. It holds references to all of its inputs except
// the version, so they must outlive it.
class ActionChecker {
 public:
  ActionChecker(const Order& order, const std::vector<AgvAction>& capabilities,
                const std::vector<CompoundAction>& compounds, ProtocolVersion version)
      : order_(order), capabilities_(capabilities), compounds_(compounds), version_(version) {}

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
  // An action ends in one of three ways: as a compound action on a node, as a capability offered
  // for this scope, or as one failure because the vehicle cannot perform it. The first two can
  // still yield a failure for each missing parameter.
  void check(const Action& action, const char* scope, const std::string& path, const ErrorReference& place) {
    const bool on_node = std::string(scope) == "NODE";
    const auto compound = std::find_if(compounds_.begin(), compounds_.end(), [&](const CompoundAction& c) {
      return c.actionType == action.actionType;
    });
    // Compound actions come before the capabilities and only count on nodes. On an edge the same
    // type passes only if the capabilities offer it with the scope EDGE.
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
      // Also reached when no parameter is missing: a compound action does not have to appear among
      // the capabilities, and falling through would report it as one the vehicle cannot perform.
      return;
    }
    // Takes the first entry that matches both type and scope. Where a type is listed more than
    // once for a scope, the parameters of that first entry decide.
    const auto runs = std::find_if(capabilities_.begin(), capabilities_.end(), [&](const AgvAction& c) {
      return c.actionType == action.actionType && hasScope(c, scope);
    });
    if (runs != capabilities_.end()) {
      for (const auto& parameter : missingParameters(action, *runs)) {
        Error failure = fail(action,
                             path + ".actionParameters: '" + action.actionType + "' (actionId '" +
                                 action.actionId + "') needs the parameter '" + parameter + "'",
                             place);
        failure.errorReferences.push_back({"actionParameter", parameter});
        errors_.push_back(std::move(failure));
      }
      return;
    }
    errors_.push_back(fail(action,
                           path + ".actionType: this vehicle cannot perform '" + action.actionType + "' on " +
                               (on_node ? "a node" : "an edge"),
                           place));
  }

  // Returns the error instead of storing it, so that the callers can add the missing parameter's
  // name first.
  Error fail(const Action& action, std::string description, const ErrorReference& place) const {
    Error failure = orderWarning(order_, Fault::INVALID_ORDER_ACTION, version_, std::move(description));
    failure.errorReferences.push_back(place);
    failure.errorReferences.push_back({"actionId", action.actionId});
    failure.errorReferences.push_back({"actionType", action.actionType});
    return failure;
  }

  const Order& order_;
  const std::vector<AgvAction>& capabilities_;
  const std::vector<CompoundAction>& compounds_;
  const ProtocolVersion version_;
  std::vector<Error> errors_;
};

// What a node that states no allowed deviation allows, in metres and radians.
struct Unstated {
  // judgeOrder2 fills both values from the vehicle's deviation settings, judgeOrder3 from its
  // normal tolerances.
  double xy;
  double theta;
};

// The deviation a node allows: its own, the vehicle's normal tolerance where it states 0.0, `fallback`
// where it states none.
double allowed(bool stated, double value, double tolerance, double fallback) {
  // With a tolerance of 0.05 and a fallback of 0.5, a stated 0.3 gives 0.3, a stated 0.0 gives
  // 0.05, and no statement gives 0.5. A negative value is treated like 0.0.
  if (!stated) return fallback;
  return value > 0.0 ? value : tolerance;
}

// The vehicle lies within the node's ellipse (3.0.0 allowedDeviationXY, VDA 5050 3.0.0 §6.6.2.1): its
// offset turned into the ellipse's axes; a semi-axis of 0.0 is the vehicle's normal tolerance.
bool withinEllipse(const DeviationEllipse& ellipse, double dx, double dy, double tolerance) {
  // Both semi-axes are divisors below, so the tolerance has to be above 0.0 wherever the ellipse
  // states 0.0.
  const double a = ellipse.a > 0.0 ? ellipse.a : tolerance;
  const double b = ellipse.b > 0.0 ? ellipse.b : tolerance;
  // Turns the offset back by the ellipse's angle. With theta at π/2, an offset of (0, 1) becomes 1
  // along and 0 across, so it is measured against a and not against b.
  const double along = dx * std::cos(ellipse.theta) + dy * std::sin(ellipse.theta);
  const double across = -dx * std::sin(ellipse.theta) + dy * std::cos(ellipse.theta);
  // With a = 2, b = 1 and no rotation, the offset (1, 0.5) gives 0.25 + 0.25 and lies inside,
  // while (2, 1) gives 2 and lies outside. The edge itself counts as inside.
  return (along * along) / (a * a) + (across * across) / (b * b) <= 1.0;
}

// The vehicle stands within the node's deviation range (VDA 5050 §6.6.3.1); being its last node is not
// enough on its own, the vehicle may have been moved since.
bool closeEnough(const Node& node, const VehicleOrderState& vehicle, Unstated unstated) {
  // Without a localised vehicle or without coordinates on the node there is nothing to measure,
  // and the answer is no. Both judge routines refuse a new order in that case.
  if (!vehicle.position || !vehicle.position->positionInitialized || !node.hasNodePosition) return false;
  const NodePosition& target = node.nodePosition;
  const AgvPosition& at = *vehicle.position;
  // Coordinates on different maps cannot be compared. The test applies only when both sides name a
  // map.
  if (!target.mapId.empty() && !at.mapId.empty() && target.mapId != at.mapId) return false;
  const double dx = at.x - target.x;
  const double dy = at.y - target.y;
  // An ellipse takes the place of the single radius. It always brings its own semi-axes, so the
  // value for an unstated deviation plays no part in this branch.
  if (target.hasAllowedDeviationEllipse) {
    if (!withinEllipse(target.allowedDeviationEllipse, dx, dy, vehicle.toleranceXY)) return false;
  } else {
    const double xy =
        allowed(target.hasAllowedDeviationXY, target.allowedDeviationXY, vehicle.toleranceXY, unstated.xy);
    if (std::hypot(dx, dy) > xy) return false;
  }
  // A node without a theta accepts any heading, so the position alone has decided.
  if (!target.hasTheta) return true;
  const double theta = allowed(target.hasAllowedDeviationTheta, target.allowedDeviationTheta,
                               vehicle.toleranceTheta, unstated.theta);
  // remainder folds the difference into the range from -π to π: headings of 3.1 and -3.1 are then
  // about 0.08 apart instead of 6.2.
  return std::fabs(std::remainder(target.theta - at.theta, 2.0 * 3.14159265358979323846)) <= theta;
}

Error nodeWarning(const Order& order, Fault fault, ProtocolVersion version, const Node& node,
                  std::string description) {
  Error failure = orderWarning(order, fault, version, std::move(description));
  failure.errorReferences.push_back({"nodeId", node.nodeId});
  failure.errorReferences.push_back({"sequenceId", std::to_string(node.sequenceId)});
  return failure;
}

// The parameter is put into the references as it is given, so callers have to pass the name the
// field has in this version.
Error edgeWarning(const Order& order, Fault fault, ProtocolVersion version, const Edge& edge,
                  const std::string& parameter, std::string description) {
  Error failure = orderWarning(order, fault, version, std::move(description));
  failure.errorReferences.push_back({"edgeId", edge.edgeId});
  failure.errorReferences.push_back({"sequenceId", std::to_string(edge.sequenceId)});
  failure.errorReferences.push_back({"parameter", parameter});
  return failure;
}

// A stream prints up to six significant digits without trailing zeros, so 1.8 reads "1.8" in an
// error text, where std::to_string would write "1.800000".
std::string number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// An optional field of an order, by its name in each version (nullptr: that version has no such field),
// and what refusing it says: it completes "<the node, edge or order> has ...".
struct OptionalField {
  const char* name2;
  const char* name3;
  const char* what;
};

// A field of one part of an order (the order itself, a node or an edge), and whether that part states it.
template <class Part>
struct FieldOf {
  OptionalField field;
  // A plain function pointer, which the table's lambdas can turn into because they capture
  // nothing.
  bool (*present)(const Part&);
};

// The field has no name in version 3, so checkOrderFields passes over it there even when the order
// states it.
const FieldOf<Order> kOrderFields[] = {
    {{"order.zoneSetId", nullptr, "a zoneSetId, which this vehicle does not use"},
     [](const Order& o) { return !o.zoneSetId.empty(); }},
};

// Each test asks for the node position first, because the fields belong to it and mean nothing
// without it.
const FieldOf<Node> kNodeFields[] = {
    {{"order.nodes.nodePosition.theta", "order.nodes.nodePosition.theta",
      "a theta, which this vehicle does not turn to"},
     [](const Node& n) { return n.hasNodePosition && n.nodePosition.hasTheta; }},
    {{"order.nodes.nodePosition.allowedDeviationXY", "order.nodes.nodePosition.allowedDeviationXY",
      "an allowedDeviationXY, which this vehicle does not keep"},
     [](const Node& n) {
       // A radius and an ellipse are two forms of the same field, so either one counts as stating
       // it.
       return n.hasNodePosition &&
              (n.nodePosition.hasAllowedDeviationXY || n.nodePosition.hasAllowedDeviationEllipse);
     }},
    {{"order.nodes.nodePosition.allowedDeviationTheta", "order.nodes.nodePosition.allowedDeviationTheta",
      "an allowedDeviationTheta, which this vehicle does not keep"},
     [](const Node& n) { return n.hasNodePosition && n.nodePosition.hasAllowedDeviationTheta; }},
};

// The rows are tried in this order, which is therefore the order of the failures for one edge.
// Where the two versions name a field differently, both names stand in one row, so a new field has
// to be given its name in each version or nullptr.
const FieldOf<Edge> kEdgeFields[] = {
    {{"order.edges.maxSpeed", "order.edges.maximumSpeed", "a speed limit, which this vehicle does not keep"},
     [](const Edge& e) { return e.hasMaxSpeed; }},
    {{"order.edges.maxHeight", "order.edges.maximumMobileRobotHeight",
      "a height limit, which this vehicle does not compare itself with"},
     [](const Edge& e) { return e.hasMaxHeight; }},
    {{"order.edges.minHeight", "order.edges.minimumLoadHandlingDeviceHeight",
      "a least height of the load handling device, which this vehicle cannot keep"},
     [](const Edge& e) { return e.hasMinHeight; }},
    {{"order.edges.orientation", "order.edges.orientation",
      "an orientation, which this vehicle does not take"},
     [](const Edge& e) { return e.hasOrientation; }},
    {{"order.edges.orientationType", "order.edges.orientationType",
      "an orientationType, which this vehicle does not tell apart"},
     [](const Edge& e) { return !e.orientationType.empty(); }},
    {{"order.edges.direction", "order.edges.direction",
      "a direction, which this vehicle cannot take at junctions"},
     [](const Edge& e) { return !e.direction.empty(); }},
    {{"order.edges.rotationAllowed", nullptr, "a rotationAllowed, which this vehicle does not keep"},
     [](const Edge& e) { return e.hasRotationAllowed; }},
    {{nullptr, "order.edges.reachOrientationBeforeEntering",
      "a reachOrientationBeforeEntering, which this vehicle does not keep"},
     [](const Edge& e) { return e.hasReachOrientationBeforeEntering; }},
    {{"order.edges.maxRotationSpeed", "order.edges.maxRotationSpeed",
      "a rotation speed limit, which this vehicle does not keep"},
     [](const Edge& e) { return e.hasMaxRotationSpeed; }},
    {{"order.edges.trajectory", "order.edges.trajectory", "a trajectory, which this vehicle cannot follow"},
     [](const Edge& e) { return e.hasTrajectory; }},
    {{"order.edges.length", "order.edges.length", "a length, which this vehicle does not use"},
     [](const Edge& e) { return e.hasLength; }},
    {{"order.edges.corridor", "order.edges.corridor", "a corridor, which this vehicle does not keep to"},
     [](const Edge& e) { return e.hasCorridor; }},
};

// The null tests have to come first, since a std::string must not be compared with a null pointer.
// A name matches in either version's spelling, whichever version is in use.
bool isNamed(const OptionalField& field, const std::string& name) {
  return (field.name2 != nullptr && name == field.name2) || (field.name3 != nullptr && name == field.name3);
}

// The lambda is generic because each table has its own element type. The result points into the
// constant tables and so stays valid; nullptr means that no table knows the name.
const OptionalField* findField(const std::string& parameter) {
  const auto in = [&parameter](const auto& fields) -> const OptionalField* {
    for (const auto& entry : fields) {
      if (isNamed(entry.field, parameter)) return &entry.field;
    }
    return nullptr;
  };
  if (const OptionalField* field = in(kOrderFields)) return field;
  if (const OptionalField* field = in(kNodeFields)) return field;
  return in(kEdgeFields);
}

std::string parameterName(const OptionalField& field, ProtocolVersion version) {
  // Major version 3 uses the second name, any other the first. An empty result says that the
  // version has no such field, and callers rely on that.
  const char* name = versionRules(version).major == '3' ? field.name3 : field.name2;
  return name == nullptr ? "" : name;
}

// Because either spelling matches, a list that names "order.edges.maxSpeed" also covers
// "order.edges.maximumSpeed" in a version 3 order.
bool isSupported(const OptionalField& field, const std::vector<std::string>& supported) {
  return std::any_of(supported.begin(), supported.end(),
                     [&field](const std::string& name) { return isNamed(field, name); });
}

// The field's JSON path within its node, edge or order: "order.edges.maxSpeed" is "maxSpeed".
std::string fieldOf(const std::string& parameter) {
  // Expects a name that starts with "order."; substr throws on one shorter than that prefix. For a
  // field of the order itself nothing more is cut off: "order.zoneSetId" gives "zoneSetId".
  std::string path = parameter.substr(std::string("order.").size());
  for (const char* part : {"nodes.", "edges."}) {
    // rfind with position 0 can only match at the start, so this tests for a prefix and does not
    // search the whole path.
    if (path.rfind(part, 0) == 0) return path.substr(std::string(part).size());
  }
  return path;
}

constexpr double kPi = 3.14159265358979323846;

// An edge too low for the vehicle, or in an orientation it cannot take: the node after it cannot be reached.
void checkEdgeNeeds(const Order& order, std::size_t i, const VehicleNeeds& needs, ProtocolVersion version,
                    std::vector<Error>& errors) {
  // Height and orientation are judged independently, so one edge can yield a failure for each.
  // Either way the failures go to the caller's list and nothing is returned.
  const Edge& edge = order.edges[i];
  const std::string path = "edges[" + std::to_string(i) + "].";
  const std::string name = "edge '" + edge.edgeId + "'";
  // Compared only when both the vehicle's height and the edge's limit are known. A limit equal to
  // the height passes.
  if (needs.height && edge.hasMaxHeight && edge.maxHeight < *needs.height) {
    // The path and the reference have to use the name the sender knows: in version 3 the text
    // begins with "edges[2].maximumMobileRobotHeight" for the third edge.
    const std::string field = wireParameterName("order.edges.maxHeight", version);
    errors.push_back(edgeWarning(order, Fault::UNPASSABLE_EDGE, version, edge, field,
                                 path + fieldOf(field) + ": " + name + " is " + number(edge.maxHeight) +
                                     " m high at most, lower than this vehicle's " + number(*needs.height) +
                                     " m"));
  }
  // Comes after the height test, which applies to omnidirectional vehicles as well. Such a vehicle
  // can take any orientation, so nothing further is asked of it.
  if (!edge.hasOrientation || needs.omnidirectional) return;
  if (edge.orientationType == "GLOBAL") {
    errors.push_back(edgeWarning(order, Fault::UNPASSABLE_EDGE, version, edge, "order.edges.orientationType",
                                 path + "orientationType: " + name +
                                     " asks for a GLOBAL orientation, which only an omnidirectional "
                                     "vehicle can keep"));
  } else if (std::fabs(std::remainder(edge.orientation, kPi)) > needs.tolerance_theta) {
    // Taking the remainder by π and not by 2π makes forwards and backwards both come out near 0.
    // With a tolerance of 0.1, an orientation of 3.1 leaves about -0.04 and passes, while 1.57
    // stays 1.57 and is refused. Any orientationType other than GLOBAL is judged this way, an
    // empty one included.
    errors.push_back(edgeWarning(order, Fault::UNPASSABLE_EDGE, version, edge, "order.edges.orientation",
                                 path + "orientation: " + name + " asks for the orientation " +
                                     number(edge.orientation) +
                                     " rad, but this vehicle drives forwards (0.0) or backwards (π) only"));
  }
}

}  // namespace

std::vector<Error> checkOrderActions(const Order& order, const std::vector<AgvAction>& capabilities,
                                     const std::vector<CompoundAction>& compounds, ProtocolVersion version) {
  return ActionChecker(order, capabilities, compounds, version).run();
}

// Returns the keys in the order in which the capability lists them, so the failures built from
// them keep that order.
std::vector<std::string> missingParameters(const Action& action, const AgvAction& capability) {
  std::vector<std::string> missing;
  for (const auto& parameter : capability.actionParameters) {
    // A parameter that does not say whether it is optional counts as required.
    if (!parameter.isOptional.value_or(false) && !hasParameter(action, parameter.key))
      missing.push_back(parameter.key);
  }
  return missing;
}

// Compares the order with what the vehicle needs in order to drive it: positions and known maps
// for the nodes, height and orientation for the edges. It goes through the whole order, so several
// nodes and edges can be reported at once.
std::vector<Error> checkOrderNeeds(const Order& order, const VehicleNeeds& needs, ProtocolVersion version) {
  std::vector<Error> errors;
  for (std::size_t i = 0; i < order.nodes.size(); ++i) {
    const Node& node = order.nodes[i];
    const std::string path = "nodes[" + std::to_string(i) + "].nodePosition";
    if (!node.hasNodePosition) {
      // A missing position is a failure only for a vehicle that needs one to drive. In both cases
      // the node is left after this, since the map name is part of the position.
      if (needs.node_positions) {
        errors.push_back(nodeWarning(order, Fault::MISSING_NODE_POSITION, version, node,
                                     path + ": node '" + node.nodeId +
                                         "' has no nodePosition, which this vehicle needs to drive to it"));
      }
      continue;
    }
    const std::string& map = node.nodePosition.mapId;
    // An empty mapId is looked up like any other name, so it is reported unless the vehicle's list
    // contains an empty name too.
    if (std::find(needs.maps.begin(), needs.maps.end(), map) == needs.maps.end()) {
      errors.push_back(nodeWarning(order, Fault::UNKNOWN_MAP, version, node,
                                   path + ".mapId: node '" + node.nodeId + "' lies on map '" + map +
                                       "', which this vehicle does not have"));
    }
  }
  for (std::size_t i = 0; i < order.edges.size(); ++i) checkEdgeNeeds(order, i, needs, version, errors);
  return errors;
}

// A name from the tables is turned into the version's own spelling: "order.edges.maxSpeed" becomes
// "order.edges.maximumSpeed" in version 3. An unknown name comes back unchanged, and a known one
// that the version lacks comes back empty.
std::string wireParameterName(const std::string& parameter, ProtocolVersion version) {
  const OptionalField* field = findField(parameter);
  return field == nullptr ? parameter : parameterName(*field, version);
}

// Reports each optional field that the order states and the vehicle does not support. The
// supported names may use either version's spelling.
std::vector<Error> checkOrderFields(const Order& order, const std::vector<std::string>& supported,
                                    ProtocolVersion version) {
  std::vector<Error> errors;
  // Generic so that one body serves the order, node and edge tables; the part passed in has to be
  // of the type that the table's tests take.
  const auto check = [&](const auto& fields, const auto& part, const std::string& path,
                         const std::string& owner, const std::vector<ErrorReference>& place) {
    for (const auto& [field, present] : fields) {
      const std::string name = parameterName(field, version);
      // A field the version lacks is none its messages can carry.
      if (name.empty() || !present(part) || isSupported(field, supported)) continue;
      // For a version 3 order this can read: "edges[2].maximumSpeed: edge 'e3' has a speed limit,
      // which this vehicle does not keep".
      Error failure = orderWarning(order, Fault::UNSUPPORTED_FIELD, version,
                                   path + fieldOf(name) + ": " + owner + " has " + field.what);
      failure.errorReferences.insert(failure.errorReferences.end(), place.begin(), place.end());
      failure.errorReferences.push_back({"parameter", name});
      errors.push_back(std::move(failure));
    }
  };
  // Fields of the order itself need no place, as the references to the order already identify it.
  check(kOrderFields, order, "", "the order", {});
  for (std::size_t i = 0; i < order.nodes.size(); ++i) {
    const Node& node = order.nodes[i];
    check(kNodeFields, node, "nodes[" + std::to_string(i) + "].", "node '" + node.nodeId + "'",
          {{"nodeId", node.nodeId}, {"sequenceId", std::to_string(node.sequenceId)}});
  }
  for (std::size_t i = 0; i < order.edges.size(); ++i) {
    const Edge& edge = order.edges[i];
    check(kEdgeFields, edge, "edges[" + std::to_string(i) + "].", "edge '" + edge.edgeId + "'",
          {{"edgeId", edge.edgeId}, {"sequenceId", std::to_string(edge.sequenceId)}});
  }
  return errors;
}

namespace {

Error startOutOfRange(const Order& order, const VehicleOrderState& vehicle, ProtocolVersion version) {
  const Node& first = order.nodes.front();
  // Both cases are the same fault and differ only in the text: being the last node does not
  // suffice, and the message has to say so, or the sender would look for a wrong nodeId.
  const bool last = !vehicle.lastNodeId.empty() && first.nodeId == vehicle.lastNodeId;
  return nodeWarning(order, Fault::START_OUT_OF_RANGE, version, first,
                     last ? "nodes[0]: the first node '" + first.nodeId +
                                "' is the last node, but the vehicle is not within its deviation"
                          : "nodes[0]: the first node '" + first.nodeId + "' is neither the last node '" +
                                vehicle.lastNodeId + "' nor within its deviation of the vehicle");
}

Error otherOrderActive(const Order& order, const VehicleOrderState& vehicle, ProtocolVersion version) {
  return orderWarning(order, Fault::OTHER_ORDER_ACTIVE, version,
                      "orderId: a new order '" + order.orderId + "' while order '" + vehicle.orderId +
                          "' is still being executed");
}

Error outdated(const Order& order, const VehicleOrderState& vehicle, ProtocolVersion version) {
  return orderWarning(order, Fault::OUTDATED_UPDATE, version,
                      "orderUpdateId: " + std::to_string(order.orderUpdateId) +
                          " is lower than the current " + std::to_string(vehicle.orderUpdateId));
}

// An update continues from the decision point while the order runs, from the last node once it is done.
OrderVerdict continuation(const Order& order, const VehicleOrderState& vehicle, ProtocolVersion version,
                          std::vector<Error>& errors) {
  const Node& first = order.nodes.front();
  // The id and the sequenceId are chosen by the same condition and have to stay a pair; mixing the
  // end of the base with the last node would compare against a place that does not exist.
  const std::string& node_id = vehicle.executing ? vehicle.baseEndNodeId : vehicle.lastNodeId;
  const std::uint32_t sequence_id =
      vehicle.executing ? vehicle.baseEndSequenceId : vehicle.lastNodeSequenceId;
  // If the base ends at node 'B' with sequenceId 4, the update has to start with exactly that
  // pair. 'B' with another sequenceId is refused, since a route can pass the same node more than
  // once.
  if (first.nodeId == node_id && first.sequenceId == sequence_id) return OrderVerdict::UPDATE;
  errors.push_back(nodeWarning(order, Fault::NOT_A_CONTINUATION, version, first,
                               "nodes[0]: the update starts at node '" + first.nodeId + "' (sequenceId " +
                                   std::to_string(first.sequenceId) + "), not at " +
                                   (vehicle.executing ? "the decision point '" : "the last node '") +
                                   node_id + "' (sequenceId " + std::to_string(sequence_id) + ")"));
  return OrderVerdict::REJECT;
}

// Judges by the lenient rules on update ids. An orderId that differs from the vehicle's, or a
// vehicle without a current order, makes it a new order; otherwise it is an update of the current
// one.
OrderVerdict judgeOrder2(const Order& order, const VehicleOrderState& vehicle, ProtocolVersion version,
                         std::vector<Error>& errors) {
  if (order.orderId != vehicle.orderId || vehicle.orderId.empty()) {
    // 2.x lets a new order begin at any orderUpdateId; checkOrder has seen to those at 0 (3.0.0 refuses
    // the others).
    if (auto failure = newOrderStart(order, version)) {
      // Tested before the running order, so a new order with a wrong first sequenceId gets this
      // error even while another order is being executed.
      errors.push_back(std::move(*failure));
      return OrderVerdict::REJECT;
    }
    if (vehicle.executing) {
      errors.push_back(otherOrderActive(order, vehicle, version));
      return OrderVerdict::REJECT;
    }
    // 2.x leaves open what a node without an allowed deviation allows: the vehicle's setting says.
    if (!closeEnough(order.nodes.front(), vehicle, {vehicle.deviationXY, vehicle.deviationTheta})) {
      errors.push_back(startOutOfRange(order, vehicle, version));
      return OrderVerdict::REJECT;
    }
    return OrderVerdict::NEW_ORDER;
  }
  // With 7 as the current update, 6 is refused, 7 is discarded and 8 goes on to the test of its
  // first node.
  if (order.orderUpdateId < vehicle.orderUpdateId) {
    errors.push_back(outdated(order, vehicle, version));
    return OrderVerdict::REJECT;
  }
  // The id alone decides here and the content is not compared; judgeOrder3 does compare it.
  if (order.orderUpdateId == vehicle.orderUpdateId) return OrderVerdict::DISCARD;
  return continuation(order, vehicle, version, errors);
}

// The order's content, its header aside.
bool sameContent(const Order& a, const Order& b) {
  // tie makes tuples of references, so nothing is copied for the comparison. The headerId is left
  // out on purpose of the result: the same order sent again under a new header still counts as the
  // same.
  return std::tie(a.orderId, a.orderUpdateId, a.nodes, a.edges, a.zoneSetId, a.orderDescription) ==
         std::tie(b.orderId, b.orderUpdateId, b.nodes, b.edges, b.zoneSetId, b.orderDescription);
}

// The questions of VDA 5050 3.0.0's order handling figure, in its order.
OrderVerdict judgeOrder3(const Order& order, const VehicleOrderState& vehicle, ProtocolVersion version,
                         std::vector<Error>& errors) {
  // Stores the error and yields the verdict in one step, so that a refusal always comes with
  // exactly one error.
  const auto refuse = [&errors](Error error) {
    errors.push_back(std::move(error));
    return OrderVerdict::REJECT;
  };
  if (order.orderId != vehicle.orderId || vehicle.orderId.empty()) {
    // A running order is reported before the orderUpdateId is looked at, so an order with both
    // problems gets only this error.
    if (vehicle.executing) return refuse(otherOrderActive(order, vehicle, version));
    if (order.orderUpdateId != 0) {
      return refuse(orderWarning(order, Fault::NEW_ORDER_NOT_AT_ZERO, version,
                                 "orderUpdateId: a new order starts at orderUpdateId 0, not at " +
                                     std::to_string(order.orderUpdateId)));
    }
    // An absent allowed deviation is 0.0: the vehicle's normal tolerance (VDA 5050 3.0.0 §7.3).
    if (!closeEnough(order.nodes.front(), vehicle, {vehicle.toleranceXY, vehicle.toleranceTheta}))
      return refuse(startOutOfRange(order, vehicle, version));
    return OrderVerdict::NEW_ORDER;
  }
  // Comes before the test for a cancelled order, so an update that is both too old and for a
  // cancelled order is reported as outdated.
  if (order.orderUpdateId < vehicle.orderUpdateId) return refuse(outdated(order, vehicle, version));
  // Has to stand before the comparison of equal ids: after a cancellation even an exact repeat of
  // the current update is refused and not discarded.
  if (vehicle.cancelled) {
    return refuse(orderWarning(
        order, Fault::UPDATE_AFTER_CANCEL, version,
        "orderId: order '" + order.orderId + "' was cancelled — a new order is needed, not an update"));
  }
  if (order.orderUpdateId == vehicle.orderUpdateId) {
    // A repeat is discarded only if its content is known to be the same. Without a stored current
    // update there is nothing to compare with, so an equal id is refused.
    if (vehicle.current_update && sameContent(order, *vehicle.current_update)) return OrderVerdict::DISCARD;
    return refuse(orderWarning(
        order, Fault::SAME_UPDATE_ID, version,
        "orderUpdateId: " + std::to_string(order.orderUpdateId) + " is the current one, with other content"));
  }
  return continuation(order, vehicle, version, errors);
}

}  // namespace

// Needs an order with at least one node. A REJECT adds exactly one error to the list; the other
// verdicts leave it as it was.
OrderVerdict judgeOrder(const Order& order, const VehicleOrderState& vehicle, std::vector<Error>& errors,
                        ProtocolVersion version) {
  // The rule set decides which routine applies, and the version is still passed on because the
  // errors are built for it.
  if (versionRules(version).strict_update_ids) return judgeOrder3(order, vehicle, version, errors);
  return judgeOrder2(order, vehicle, version, errors);
}

}  // namespace tavrel::vda5050
