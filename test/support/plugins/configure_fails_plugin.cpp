// A plug-in whose adapter refuses to be configured.
#include <boost/dll/alias.hpp>

#include "test_plugin_adapter.h"

namespace tavrel_test_plugins {

// Exports a factory for an adapter that runs the base class's normal configuration, then reports
// failure.
class ConfigureFailsAdapter : public TestPluginAdapter {
 public:
  ConfigureFailsAdapter() : TestPluginAdapter("TestConfigureFails", "test.configure_fails") {}

  bool configure(const std::string& name, robot::NodeHandle& node) override {
    // Sets name_, so the destructor's log line can still identify the refused adapter.
    TestPluginAdapter::configure(name, node);
    return false;
  }

  static std::shared_ptr<tavrel::MissionSourceAdapter> create() {
    // Not make_shared, whose unique type-tag symbol would keep this library from unloading.
    return std::shared_ptr<tavrel::MissionSourceAdapter>(new ConfigureFailsAdapter());
  }
};

}  // namespace tavrel_test_plugins

BOOST_DLL_ALIAS(tavrel_test_plugins::ConfigureFailsAdapter::create, TestConfigureFails)
