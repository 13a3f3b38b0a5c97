/*
 * Defines the message header as a template over an allocator, which is rebound to char for the
 * frame text; Header is the instance with std::allocator.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "robot/time.h"

namespace robot_std_msgs {

template <class ContainerAllocator>
struct Header_ {
  using String =
      std::basic_string<char, std::char_traits<char>,
                        typename std::allocator_traits<ContainerAllocator>::template rebind_alloc<char>>;

  std::uint32_t seq = 0;
  robot::Time stamp;
  String frame_id;
};

using Header = Header_<std::allocator<void>>;

}  // namespace robot_std_msgs
