#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// VDA 5050 order records as the middleware's message generator lays them out.
namespace robot_protocol_msgs {

template <class ContainerAllocator>
using String =
    std::basic_string<char, std::char_traits<char>,
                      typename std::allocator_traits<ContainerAllocator>::template rebind_alloc<char>>;

template <class ContainerAllocator, class T>
using List = std::vector<T, typename std::allocator_traits<ContainerAllocator>::template rebind_alloc<T>>;

template <class ContainerAllocator>
struct ActionParameter_ {
  String<ContainerAllocator> key;
  // A string value as it is; any other JSON value (number, boolean, array, object) as its JSON text.
  String<ContainerAllocator> value;
  bool valueIsJson = false;
};

template <class ContainerAllocator>
struct Action_ {
  String<ContainerAllocator> actionType;
  String<ContainerAllocator> actionId;
  String<ContainerAllocator> actionDescription;
  String<ContainerAllocator> blockingType;
  List<ContainerAllocator, ActionParameter_<ContainerAllocator>> actionParameters;
  // 3.0.0: whether a failed action may wait in RETRIABLE for retry or skipRetry (absent: it may not).
  bool retriable = false;
  bool hasRetriable = false;
};

// 3.0.0's allowedDeviationXY: an ellipse with semi-axes a and b, a turned by theta from the x axis.
template <class ContainerAllocator>
struct DeviationEllipse_ {
  double a = 0.0;
  double b = 0.0;
  double theta = 0.0;
};

template <class ContainerAllocator>
struct NodePosition_ {
  double x = 0.0;
  double y = 0.0;
  double theta = 0.0;
  double allowedDeviationXY = 0.0;
  double allowedDeviationTheta = 0.0;
  String<ContainerAllocator> mapId;
  String<ContainerAllocator> mapDescription;
  // Optional on the wire: absent means "the vehicle decides", which no default value says.
  bool hasTheta = false;
  bool hasAllowedDeviationXY = false;
  bool hasAllowedDeviationTheta = false;
  // 3.0.0 states the deviation as an ellipse; 2.x as the circle allowedDeviationXY.
  DeviationEllipse_<ContainerAllocator> allowedDeviationEllipse;
  bool hasAllowedDeviationEllipse = false;
};

template <class ContainerAllocator>
struct Node_ {
  String<ContainerAllocator> nodeId;
  std::uint32_t sequenceId = 0;
  String<ContainerAllocator> nodeDescription;
  bool released = false;
  NodePosition_<ContainerAllocator> nodePosition;
  List<ContainerAllocator, Action_<ContainerAllocator>> actions;
  bool hasNodePosition = false;
};

template <class ContainerAllocator>
struct ControlPoint_ {
  double x = 0.0;
  double y = 0.0;
  double weight = 0.0;
};

template <class ContainerAllocator>
struct Trajectory_ {
  std::int32_t degree = 0;
  List<ContainerAllocator, double> knotVector;
  List<ContainerAllocator, ControlPoint_<ContainerAllocator>> controlPoints;
};

// Where the vehicle may leave the edge's line to get round obstacles (2.1.0).
template <class ContainerAllocator>
struct Corridor_ {
  double leftWidth = 0.0;
  double rightWidth = 0.0;
  String<ContainerAllocator> corridorRefPoint;  // "KINEMATICCENTER" or "CONTOUR"; empty: not given
  // 3.0.0: the vehicle asks before it leaves the edge's line, and what it does when the release is lost.
  bool releaseRequired = false;
  bool hasReleaseRequired = false;
  String<ContainerAllocator> releaseLossBehavior;  // "STOP" or "RETURN"; empty: not given
};

template <class ContainerAllocator>
struct Edge_ {
  String<ContainerAllocator> edgeId;
  std::uint32_t sequenceId = 0;
  String<ContainerAllocator> edgeDescription;
  bool released = false;
  String<ContainerAllocator> startNodeId;
  String<ContainerAllocator> endNodeId;
  double maxSpeed = 0.0;
  double maxHeight = 0.0;
  double minHeight = 0.0;
  double orientation = 0.0;
  String<ContainerAllocator> orientationType;
  String<ContainerAllocator> direction;
  bool rotationAllowed = false;
  double maxRotationSpeed = 0.0;
  Trajectory_<ContainerAllocator> trajectory;
  double length = 0.0;
  List<ContainerAllocator, Action_<ContainerAllocator>> actions;
  Corridor_<ContainerAllocator> corridor;
  // Optional on the wire: absent means "no limit" or "the vehicle decides", which no default value says.
  bool hasMaxSpeed = false;
  bool hasMaxHeight = false;
  bool hasMinHeight = false;
  bool hasOrientation = false;
  bool hasRotationAllowed = false;
  bool hasMaxRotationSpeed = false;
  bool hasTrajectory = false;
  bool hasLength = false;
  bool hasCorridor = false;
  // 3.0.0: turn into the edge's orientation before entering it.
  bool reachOrientationBeforeEntering = false;
  bool hasReachOrientationBeforeEntering = false;
};

template <class ContainerAllocator>
struct Order_ {
  std::uint32_t headerId = 0;
  String<ContainerAllocator> timestamp;
  String<ContainerAllocator> version;
  String<ContainerAllocator> manufacturer;
  String<ContainerAllocator> serialNumber;
  String<ContainerAllocator> orderId;
  std::uint32_t orderUpdateId = 0;
  List<ContainerAllocator, Node_<ContainerAllocator>> nodes;
  List<ContainerAllocator, Edge_<ContainerAllocator>> edges;
  String<ContainerAllocator> zoneSetId;
  String<ContainerAllocator> orderDescription;  // 3.0.0
};

// Field by field, as message generators give them; numbers compare exactly.
template <class A>
bool operator==(const ActionParameter_<A>& a, const ActionParameter_<A>& b) {
  const auto tie = [](const ActionParameter_<A>& x) { return std::tie(x.key, x.value, x.valueIsJson); };
  return tie(a) == tie(b);
}

template <class A>
bool operator==(const Action_<A>& a, const Action_<A>& b) {
  const auto tie = [](const Action_<A>& x) {
    return std::tie(x.actionType, x.actionId, x.actionDescription, x.blockingType, x.actionParameters,
                    x.retriable, x.hasRetriable);
  };
  return tie(a) == tie(b);
}

template <class A>
bool operator==(const DeviationEllipse_<A>& a, const DeviationEllipse_<A>& b) {
  return std::tie(a.a, a.b, a.theta) == std::tie(b.a, b.b, b.theta);
}

template <class A>
bool operator==(const NodePosition_<A>& a, const NodePosition_<A>& b) {
  const auto tie = [](const NodePosition_<A>& x) {
    return std::tie(x.x, x.y, x.theta, x.allowedDeviationXY, x.allowedDeviationTheta, x.mapId,
                    x.mapDescription, x.hasTheta, x.hasAllowedDeviationXY, x.hasAllowedDeviationTheta,
                    x.allowedDeviationEllipse, x.hasAllowedDeviationEllipse);
  };
  return tie(a) == tie(b);
}

template <class A>
bool operator==(const Node_<A>& a, const Node_<A>& b) {
  const auto tie = [](const Node_<A>& x) {
    return std::tie(x.nodeId, x.sequenceId, x.nodeDescription, x.released, x.nodePosition, x.actions,
                    x.hasNodePosition);
  };
  return tie(a) == tie(b);
}

template <class A>
bool operator==(const ControlPoint_<A>& a, const ControlPoint_<A>& b) {
  const auto tie = [](const ControlPoint_<A>& x) { return std::tie(x.x, x.y, x.weight); };
  return tie(a) == tie(b);
}

template <class A>
bool operator==(const Trajectory_<A>& a, const Trajectory_<A>& b) {
  const auto tie = [](const Trajectory_<A>& x) { return std::tie(x.degree, x.knotVector, x.controlPoints); };
  return tie(a) == tie(b);
}

template <class A>
bool operator==(const Corridor_<A>& a, const Corridor_<A>& b) {
  const auto tie = [](const Corridor_<A>& x) {
    return std::tie(x.leftWidth, x.rightWidth, x.corridorRefPoint, x.releaseRequired, x.hasReleaseRequired,
                    x.releaseLossBehavior);
  };
  return tie(a) == tie(b);
}

template <class A>
bool operator==(const Edge_<A>& a, const Edge_<A>& b) {
  const auto tie = [](const Edge_<A>& x) {
    return std::tie(x.edgeId, x.sequenceId, x.edgeDescription, x.released, x.startNodeId, x.endNodeId,
                    x.maxSpeed, x.maxHeight, x.minHeight, x.orientation, x.orientationType, x.direction,
                    x.rotationAllowed, x.maxRotationSpeed, x.trajectory, x.length, x.actions, x.corridor,
                    x.hasMaxSpeed, x.hasMaxHeight, x.hasMinHeight, x.hasOrientation, x.hasRotationAllowed,
                    x.hasMaxRotationSpeed, x.hasTrajectory, x.hasLength, x.hasCorridor,
                    x.reachOrientationBeforeEntering, x.hasReachOrientationBeforeEntering);
  };
  return tie(a) == tie(b);
}

template <class A>
bool operator==(const Order_<A>& a, const Order_<A>& b) {
  const auto tie = [](const Order_<A>& x) {
    return std::tie(x.headerId, x.timestamp, x.version, x.manufacturer, x.serialNumber, x.orderId,
                    x.orderUpdateId, x.nodes, x.edges, x.zoneSetId, x.orderDescription);
  };
  return tie(a) == tie(b);
}

using ActionParameter = ActionParameter_<std::allocator<void>>;
using Action = Action_<std::allocator<void>>;
using DeviationEllipse = DeviationEllipse_<std::allocator<void>>;
using NodePosition = NodePosition_<std::allocator<void>>;
using Node = Node_<std::allocator<void>>;
using ControlPoint = ControlPoint_<std::allocator<void>>;
using Trajectory = Trajectory_<std::allocator<void>>;
using Corridor = Corridor_<std::allocator<void>>;
using Edge = Edge_<std::allocator<void>>;
using Order = Order_<std::allocator<void>>;

}  // namespace robot_protocol_msgs
