// A driver plug-in that drives nothing. Its destructor and configure log from the library's own code, so
// a library closed before its driver is destroyed crashes the test. configure() answers
// "<instance>/configure_ok" (default true).
#include <boost/dll/alias.hpp>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "tavrel/vda5050/vehicle_driver.h"

namespace tavrel_test_plugins {

class TestDriver : public tavrel::vda5050::VehicleDriver {
 public:
  ~TestDriver() override { robot::log_info("TestDriver: destroyed"); }

  static std::shared_ptr<tavrel::vda5050::VehicleDriver> create() { return std::make_shared<TestDriver>(); }

  bool configure(const std::string& name, robot::NodeHandle& node) override {
    bool ok = true;
    node.getParam(name + "/configure_ok", ok, true);
    return ok;
  }
  std::vector<tavrel::vda5050::AgvAction> capabilities() const override { return {}; }
  bool start(tavrel::vda5050::DriverReportSink& /*sink*/) override { return true; }
  void stop() override {}
  bool pause() override { return true; }
  bool resume() override { return true; }
  bool startInstantAction(const tavrel::vda5050::Action& /*action*/, std::string& reason) override {
    reason = "none";
    return false;
  }
  bool dispatch(const std::shared_ptr<const tavrel::Mission>& /*mission*/) override { return false; }
  void cancelActive(std::uint64_t /*mission_id*/) override {}
};

}  // namespace tavrel_test_plugins

BOOST_DLL_ALIAS(tavrel_test_plugins::TestDriver::create, TestDriver)
