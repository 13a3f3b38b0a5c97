/*
 * Turns mission states into fixed names, as printed in the transition log lines; they are string
 * literals, so the pointers stay valid.
 */
#include "tavrel/types.h"

namespace tavrel {

const char* toString(MissionState state) {
  switch (state) {
    case MissionState::IDLE:
      return "IDLE";
    case MissionState::QUEUED:
      return "QUEUED";
    case MissionState::RUNNING:
      return "RUNNING";
    case MissionState::PAUSED:
      return "PAUSED";
    case MissionState::COMPLETED:
      return "COMPLETED";
    case MissionState::FAILED:
      return "FAILED";
    case MissionState::CANCELLED:
      return "CANCELLED";
    case MissionState::EMERGENCY:
      return "EMERGENCY";
    case MissionState::CLEAR_EMERGENCY:
      return "CLEAR_EMERGENCY";
  }
  // Reached only by a value outside the cases above, such as one cast from an integer.
  return "UNKNOWN";
}

}  // namespace tavrel
