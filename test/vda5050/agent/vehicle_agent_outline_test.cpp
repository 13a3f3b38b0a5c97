// The factsheet's length and width have one source: the driver's outline, which the simulated vehicle also
// keeps clear of zones with. Settings naming the same are taken; settings naming another refuse the agent's
// start with a line that says what to fix. The agent on an idle core with a simulated vehicle.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "simulated_vehicle.h"
#include "support/log_capture.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/vda5050/vehicle_agent.h"

namespace tavrel::vda5050 {
namespace {

class QuietPublisher : public AgentPublisher {
 public:
  bool publishState(const State&) override { return true; }
  bool publishVisualization(const Visualization&) override { return true; }
  bool publishFactsheet(const Factsheet&) override { return true; }
};

struct OutlineCase {
  const char* name;
  std::string factsheet;  // the settings' vda5050/factsheet
  bool starts;
  std::vector<std::string> errors;  // logged
};

void PrintTo(const OutlineCase& c, std::ostream* out) { *out << c.name; }

class OutlineTest : public ::testing::TestWithParam<OutlineCase> {
 protected:
  void TearDown() override { robot::clearParameters(); }
};

TEST_P(OutlineTest, SettingsNamingAnotherOutlineThanTheDriversRefuseTheStart) {
  const OutlineCase& c = GetParam();
  robot::clearParameters();
  std::string error;
  ASSERT_TRUE(
      robot::loadParameterText("sim: {footprint: {length: 1.0, width: 0.6}}\n"
                               "vda5050: {manufacturer: tavrel, serial_number: sim-1, factsheet: " +
                                   c.factsheet + "}\n",
                               error))
      << error;
  robot::NodeHandle nh;
  drivers::SimulatedVehicle vehicle;
  ASSERT_TRUE(vehicle.configure("sim", nh));
  AgentSettings settings;
  ASSERT_TRUE(loadAgentSettings(nh, settings, error)) << error;
  PluginRegistry registry;
  MissionManager manager;
  EventProcessor processor{manager, registry};
  QuietPublisher publisher;
  tavrel_test::LogCapture log;
  VehicleAgent agent(settings, processor, manager, vehicle, publisher);
  EXPECT_EQ(agent.start(), c.starts);
  agent.stop();
  EXPECT_EQ(log.texts(robot::LogLevel::ERROR), c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Outlines, OutlineTest,
    ::testing::Values(OutlineCase{"NoneNamed", "{}", true, {}},
                      OutlineCase{"TheDrivers", "{length: 1.0, width: 0.6}", true, {}},
                      OutlineCase{"AnotherWidth",
                                  "{width: 1.0}",
                                  false,
                                  {"VehicleAgent: vda5050/factsheet/length and width (1 × 1 m) are not the "
                                   "driver's outline (1 × 0.6 m) — leave them out: the driver states them"}}),
    [](const ::testing::TestParamInfo<OutlineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel::vda5050
