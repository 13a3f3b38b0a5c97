/*
 * Loads the mission settings from node parameters into the object's own fields, then checks the
 * timeout; a load that passes ends by logging the values in effect.
 */
#include "tavrel/mission_config.h"

#include <cmath>

#include "robot/log.h"
#include "robot/node_handle.h"

namespace tavrel {

bool MissionConfig::loadFromParams(robot::NodeHandle& node, const std::string& prefix) {
  // The prefix is used exactly as given: a trailing slash gets a second one.
  const std::string base = prefix.empty() ? std::string() : prefix + "/";
  // The field's present value is also handed over as the default.
  node.getParam(base + "mission_timeout", mission_timeout, mission_timeout);
  node.getParam(base + "clear_queue_on_failure", clear_queue_on_failure, clear_queue_on_failure);
  // Checks the fields after both reads; a false return does not restore their earlier values.
  if (!validate()) return false;
  print();
  return true;
}

bool MissionConfig::validate() const {
  // NaN < 0.0 is false, so the sign test alone would let NaN through.
  if (!std::isfinite(mission_timeout) || mission_timeout < 0.0) {
    robot::log_error("MissionConfig: mission_timeout = %.3f is invalid (needs >= 0 [s], 0 = off)",
                     mission_timeout);
    return false;
  }
  return true;
}

void MissionConfig::print() const {
  robot::log_info("MissionConfig: mission_timeout = %.3f [s] (%s), clear_queue_on_failure = %s",
                  mission_timeout, mission_timeout > 0.0 ? "on" : "off",
                  clear_queue_on_failure ? "true" : "false");
}

}  // namespace tavrel
