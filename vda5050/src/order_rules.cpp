#include "tavrel/vda5050/order_rules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tavrel::vda5050 {
namespace {

// A node or an edge as the sequence checks see it: the order's graph read as node, edge, node, ...
struct Element {
  bool is_node = true;
  std::size_t index = 0;
  const std::string* id = nullptr;
  std::uint32_t sequence_id = 0;
  bool released = false;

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
  const std::size_t count = std::max(order.nodes.size(), order.edges.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i < order.nodes.size()) elements.push_back(elementOf(order.nodes[i], i));
    if (i < order.edges.size()) elements.push_back(elementOf(order.edges[i], i));
  }
  return elements;
}

class Checker {
 public:
  Checker(const Order& order, const std::optional<VehicleIdentity>& vehicle)
      : order_(order), vehicle_(vehicle), elements_(interleave(order)) {}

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
    if (order_.version.compare(0, 2, "2.") == 0) return;
    fail("version: '" + order_.version + "' is not of major version 2");
  }

  void checkCounts() {
    if (order_.nodes.empty()) {
      fail("nodes: an order needs at least one node");
      return;
    }
    const std::size_t needed = order_.nodes.size() - 1;
    if (order_.edges.size() == needed) return;
    fail("edges: " + std::to_string(order_.edges.size()) + " edges for " +
         std::to_string(order_.nodes.size()) + " nodes, an order needs " + std::to_string(needed));
  }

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
      if (previous != nullptr && element.sequence_id <= previous->sequence_id) {
        fail(element, element.path("sequenceId") + ": " + element.name() + " has sequenceId " + sequence +
                          ", not above the " + std::to_string(previous->sequence_id) + " of " +
                          previous->name() + " before it");
      }
      previous = &element;
    }
  }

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
    for (std::size_t i = 1; i < elements_.size(); ++i) {
      const Element& before = elements_[i - 1];
      const Element& element = elements_[i];
      if (element.released && !before.released) {
        fail(element, element.path("released") + ": " + element.name() + " is released, but " +
                          before.name() + " before it is not");
      } else if (element.is_node && !element.released && before.released && !before.is_node) {
        fail(before, before.path("released") + ": " + before.name() + " is released, but its end " +
                         element.name() + " is not");
      }
    }
  }

  void fail(std::string description) { errors_.push_back(error(std::move(description))); }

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
  const std::vector<Element> elements_;
  std::vector<Error> errors_;
};

}  // namespace

std::vector<Error> checkOrder(const Order& order, const std::optional<VehicleIdentity>& vehicle) {
  return Checker(order, vehicle).run();
}

}  // namespace tavrel::vda5050
