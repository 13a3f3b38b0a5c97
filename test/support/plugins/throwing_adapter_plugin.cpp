// A plug-in whose adapter throws from configure() or schema(), as its instance's parameters say:
// "<instance>/throw_in" is "configure" or "schema", "<instance>/throw_kind" is "standard" (a
// std::runtime_error) or anything else (an int).
#include <boost/dll/alias.hpp>
#include <stdexcept>

#include "test_plugin_adapter.h"

namespace tavrel_test_plugins {

class ThrowingAdapter : public TestPluginAdapter {
 public:
  ThrowingAdapter() : TestPluginAdapter("TestThrowingAdapter", "test.throwing") {}

  bool configure(const std::string& name, robot::NodeHandle& node) override {
    TestPluginAdapter::configure(name, node);
    node.getParam(name + "/throw_in", throw_in_, "configure");
    node.getParam(name + "/throw_kind", throw_kind_, "standard");
    if (throw_in_ == "configure") raise("configure exploded");
    return true;
  }

  std::string schema() const override {
    if (throw_in_ == "schema") raise("schema exploded");
    return schema_;
  }

  static std::shared_ptr<tavrel::MissionSourceAdapter> create() {
    return std::shared_ptr<tavrel::MissionSourceAdapter>(new ThrowingAdapter());
  }

 private:
  void raise(const char* what) const {
    if (throw_kind_ == "standard") throw std::runtime_error(what);
    throw 7;
  }

  std::string throw_in_;
  std::string throw_kind_;
};

}  // namespace tavrel_test_plugins

BOOST_DLL_ALIAS(tavrel_test_plugins::ThrowingAdapter::create, TestThrowingAdapter)
