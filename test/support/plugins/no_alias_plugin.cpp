// A library that exports an adapter factory, but not under the alias that its type names.
#include <boost/dll/alias.hpp>

#include "test_plugin_adapter.h"

namespace tavrel_test_plugins {

class NoAliasAdapter : public TestPluginAdapter {
 public:
  NoAliasAdapter() : TestPluginAdapter("TestNoAliasAdapter", "test.no_alias") {}

  static std::shared_ptr<tavrel::MissionSourceAdapter> create() {
    return std::shared_ptr<tavrel::MissionSourceAdapter>(new NoAliasAdapter());
  }
};

}  // namespace tavrel_test_plugins

BOOST_DLL_ALIAS(tavrel_test_plugins::NoAliasAdapter::create, SomeOtherAlias)
