// A plug-in whose adapter configures fine but declares an empty schema.
#include <boost/dll/alias.hpp>

#include "test_plugin_adapter.h"

namespace tavrel_test_plugins {

class EmptySchemaAdapter : public TestPluginAdapter {
 public:
  EmptySchemaAdapter() : TestPluginAdapter("TestEmptySchema", "") {}

  static std::shared_ptr<tavrel::MissionSourceAdapter> create() {
    return std::shared_ptr<tavrel::MissionSourceAdapter>(new EmptySchemaAdapter());
  }
};

}  // namespace tavrel_test_plugins

BOOST_DLL_ALIAS(tavrel_test_plugins::EmptySchemaAdapter::create, TestEmptySchema)
