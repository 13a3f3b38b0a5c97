#pragma once

#include <memory>
#include <string>

#include "tavrel/types.h"

namespace mission_plugins {

// Source adapter for single stamped goal poses ("geometry.pose_stamped"): one usable pose becomes
// one mission that drives there and carries no action.
class GoalSourceAdapter : public tavrel::MissionSourceAdapter {
 public:
  GoalSourceAdapter() = default;
  ~GoalSourceAdapter() override = default;

  static std::shared_ptr<tavrel::MissionSourceAdapter> create();

  bool configure(const std::string& name, robot::NodeHandle& node) override;
  std::string schema() const override;
  bool validate(const tavrel::MissionRequest& request, std::string& reason) const override;
  tavrel::ConversionResult convert(const tavrel::MissionRequest& request) override;

 private:
  std::string name_;
};

}  // namespace mission_plugins
