// A plug-in's view of the installed headers: the core's types, the driver contract and the platform layer,
// through tavrel::headers alone.
#include "robot/log.h"
#include "tavrel/types.h"
#include "tavrel/vda5050/vehicle_driver.h"

extern "C" int downstreamPluginMissionKinds() {
  robot::log_info("downstream plug-in: loaded");
  return static_cast<int>(sizeof(tavrel::vda5050::LegOutcome));
}
