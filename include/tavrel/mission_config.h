#pragma once

#include <string>

namespace robot {
class NodeHandle;
}

namespace tavrel {

// The mission manager's settings. A manager that never receives one runs with these defaults.
struct MissionConfig {
  double mission_timeout = 0.0;  // seconds a dispatched mission may run; 0 switches the timeout off
  bool clear_queue_on_failure = true;

  // Reads "<prefix>/mission_timeout" and "<prefix>/clear_queue_on_failure" (missing keys keep the
  // current values), validates and prints; true when the record is valid.
  bool loadFromParams(robot::NodeHandle& node, const std::string& prefix);
  // The timeout must be finite and not negative; logs the error line otherwise.
  bool validate() const;
  void print() const;
};

}  // namespace tavrel
