#pragma once

#include <string>
#include <vector>

#include "robot_protocol_msgs/order.h"

// The records of the VDA 5050 messages a vehicle receives and sends, field names as on the wire.
namespace tavrel::vda5050 {

enum class ProtocolVersion { V2_0_0, V2_1_0 };

using Order = robot_protocol_msgs::Order;
using Node = robot_protocol_msgs::Node;
using Edge = robot_protocol_msgs::Edge;
using Action = robot_protocol_msgs::Action;
using ActionParameter = robot_protocol_msgs::ActionParameter;
using NodePosition = robot_protocol_msgs::NodePosition;
using ControlPoint = robot_protocol_msgs::ControlPoint;
using Trajectory = robot_protocol_msgs::Trajectory;

struct ErrorReference {
  std::string referenceKey;
  std::string referenceValue;
};

struct Error {
  std::string errorType;
  std::vector<ErrorReference> errorReferences;
  std::string errorDescription;
  std::string errorHint;   // 2.1.0 only: left out when speaking 2.0.0 or when empty
  std::string errorLevel;  // "WARNING" or "FATAL"
};

}  // namespace tavrel::vda5050
