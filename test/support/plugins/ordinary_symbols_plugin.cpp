// A library whose only exports are ordinary symbols: a C function, a C++ factory function (mangled
// name) and a pointer-sized variable holding a factory's address, none of them in the alias section.
// Called as a factory alias, the first two would crash; the registry must refuse all three.
#include "test_plugin_adapter.h"

namespace tavrel_test_plugins {

class OrdinaryAdapter : public TestPluginAdapter {
 public:
  OrdinaryAdapter() : TestPluginAdapter("TestOrdinarySymbols", "test.ordinary") {}
};

std::shared_ptr<tavrel::MissionSourceAdapter> createOrdinaryAdapter() {
  return std::make_shared<OrdinaryAdapter>();
}

}  // namespace tavrel_test_plugins

extern "C" int TestOrdinaryFunction() { return 0; }

extern "C" {
std::shared_ptr<tavrel::MissionSourceAdapter> (*TestFactoryPointer)() =
    &tavrel_test_plugins::createOrdinaryAdapter;
}
