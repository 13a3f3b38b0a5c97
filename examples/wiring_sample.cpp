// A sample robot node: loads the mission sources named in its parameters, wires the mission core to a
// navigation client that only logs, feeds one built-in goal and idles until the node is shut down.

#include <cstdint>
#include <memory>

#include "robot/init.h"
#include "robot/log.h"
#include "robot/node_handle.h"
#include "robot/program.h"
#include "robot/rate.h"
#include "robot/settings_check.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/types.h"

namespace {

class LoggingNavigationClient : public tavrel::NavigationClient {
 public:
  bool dispatch(const std::shared_ptr<const tavrel::Mission>& mission) override {
    if (!mission) return false;
    robot::log_info("dispatch mission %lu — %zu action", static_cast<unsigned long>(mission->id),
                    mission->actions.size());
    return true;
  }

  void cancelActive(std::uint64_t mission_id) override {
    robot::log_info("cancel mission %lu", static_cast<unsigned long>(mission_id));
  }
};

robot_geometry_msgs::PoseStamped builtInGoal() {
  robot_geometry_msgs::PoseStamped goal;
  goal.header.seq = 0;
  goal.header.frame_id = "map";
  goal.pose.position.x = 2.0;
  goal.pose.position.y = 1.0;
  goal.pose.position.z = 0.0;
  goal.pose.orientation.w = 1.0;  // identity: facing along the map's x axis
  return goal;
}

robot::ProgramInfo programInfo() {
  robot::ProgramInfo program;
  program.name = "wiring_sample";
  program.synopsis = "--params-file FILE...";
  program.summary = "A sample robot node: the mission core wired to a navigation client that only logs.";
  program.parameter_files = true;
  program.notes =
      "Loads the mission sources its parameters name (config/tavrel_params.yaml), feeds one built-in\n"
      "goal and idles until SIGINT or SIGTERM.\n";
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  const robot::ProgramInfo program = programInfo();
  if (const auto status = robot::answerHelpOrRefusal(program, robot::readCommandLine(program, argc, argv))) {
    return *status;
  }
  // The sample shows robot::init, which loads the parameter files itself: one it cannot read is logged
  // and skipped, where robot::startProgram would end the program.
  robot::init(argc, argv, "tavrel_example", true);

  tavrel::PluginRegistry registry;
  robot::NodeHandle node_handle("", {});
  if (!registry.loadFromConfig(node_handle, "tavrel")) {
    robot::log_error("could not load enough mission sources — check tavrel_params.yaml");
    return 1;
  }
  // Once the mission sources have read theirs, a key nobody read is a mistake; the core's own namespace
  // stays unchecked, as in tavrel_vehicle.
  node_handle.declareParamTree("tavrel");
  if (!robot::checkParameterFiles(program.name)) return 1;

  tavrel::MissionManager manager;
  tavrel::EventProcessor processor(manager, registry);
  tavrel::MissionExecutor executor(manager);
  LoggingNavigationClient client;

  executor.setNavigationClient(&client);
  processor.start();
  executor.start();

  const robot_geometry_msgs::PoseStamped goal = builtInGoal();
  processor.goalEvent(goal);

  robot::Rate rate(20.0);
  while (robot::ok()) rate.sleep();

  executor.stop();
  processor.stop();
  return 0;
}
