/*
 * Nests a position and an orientation into a pose and adds a header, handing one allocator type
 * down through the templates; the closing aliases fix it to std::allocator<void>.
 */
#pragma once

#include <memory>

#include "robot_std_msgs/header.h"

namespace robot_geometry_msgs {

template <class ContainerAllocator>
struct Point_ {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// A default quaternion is all zeros, as the message generator makes it.
template <class ContainerAllocator>
struct Quaternion_ {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  // No rotation is w = 1 with x, y and z at 0; left at the default, the norm is 0 and the
  // quaternion describes no orientation.
  double w = 0.0;
};

template <class ContainerAllocator>
struct Pose_ {
  Point_<ContainerAllocator> position;
  Quaternion_<ContainerAllocator> orientation;
};

template <class ContainerAllocator>
struct PoseStamped_ {
  robot_std_msgs::Header_<ContainerAllocator> header;
  Pose_<ContainerAllocator> pose;
};

using Point = Point_<std::allocator<void>>;
using Quaternion = Quaternion_<std::allocator<void>>;
using Pose = Pose_<std::allocator<void>>;
using PoseStamped = PoseStamped_<std::allocator<void>>;

}  // namespace robot_geometry_msgs
