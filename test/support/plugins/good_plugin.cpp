// A well-behaved plug-in. Its schema is read from "<instance>/schema" (default "test.good"), so that
// two instances of the same type can serve different schemas.
#include <boost/dll/alias.hpp>

#include "test_plugin_adapter.h"

namespace tavrel_test_plugins {

class GoodAdapter : public TestPluginAdapter {
 public:
  GoodAdapter() : TestPluginAdapter("TestGoodAdapter", "test.good") {}

  bool configure(const std::string& name, robot::NodeHandle& node) override {
    node.getParam(name + "/schema", schema_, "test.good");
    return TestPluginAdapter::configure(name, node);
  }

  static std::shared_ptr<tavrel::MissionSourceAdapter> create() {
    return std::shared_ptr<tavrel::MissionSourceAdapter>(new GoodAdapter());
  }
};

}  // namespace tavrel_test_plugins

BOOST_DLL_ALIAS(tavrel_test_plugins::GoodAdapter::create, TestGoodAdapter)
