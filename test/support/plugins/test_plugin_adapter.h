#pragma once

#include <memory>
#include <string>
#include <utility>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "tavrel/types.h"

namespace tavrel_test_plugins {

// Base of the test plug-ins' adapters: accepts every request and turns it into one goal mission.
// Configuring and destroying it each write a log line from the plug-in's own code, so a test sees
// which instance was configured and that the adapter was released while its library was still loaded
// (a destructor whose code had been unmapped would crash instead).
class TestPluginAdapter : public tavrel::MissionSourceAdapter {
 public:
  TestPluginAdapter(std::string type, std::string schema)
      : type_(std::move(type)), schema_(std::move(schema)) {}
  ~TestPluginAdapter() override {
    robot::log_info("%s: adapter '%s' destroyed", type_.c_str(), name_.c_str());
  }

  bool configure(const std::string& name, robot::NodeHandle& /*node*/) override {
    name_ = name;
    robot::log_info("%s: configured as '%s'", type_.c_str(), name_.c_str());
    return true;
  }

  std::string schema() const override { return schema_; }

  bool validate(const tavrel::MissionRequest& /*request*/, std::string& /*reason*/) const override {
    return true;
  }

  tavrel::ConversionResult convert(const tavrel::MissionRequest& /*request*/) override {
    tavrel::ConversionResult result;
    // Not make_shared: its type tag would be a unique symbol, which keeps a library from unloading.
    result.missions.push_back(std::shared_ptr<tavrel::Mission>(new tavrel::Mission()));
    return result;
  }

 protected:
  std::string type_;
  std::string schema_;
  std::string name_;
};

}  // namespace tavrel_test_plugins
