#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "tavrel/compound_catalogue.h"
#include "tavrel/types.h"

namespace mission_plugins {

// Source adapter for VDA 5050 orders ("vda5050.order"): validates orders and order updates, cuts the
// released part of an order into legs that end at nodes with actions, and replaces compound actions
// by the step missions of its catalogue. Loaded by the plug-in registry, or used directly.
class VDA5050SourceAdapter : public tavrel::MissionSourceAdapter {
 public:
  using Step = tavrel::CompoundStep;

  VDA5050SourceAdapter() = default;
  ~VDA5050SourceAdapter() override = default;

  static std::shared_ptr<tavrel::MissionSourceAdapter> create();

  bool configure(const std::string& name, robot::NodeHandle& nh) override;
  std::string schema() const override;
  bool validate(const tavrel::MissionRequest& request, std::string& reason) const override;
  tavrel::ConversionResult convert(const tavrel::MissionRequest& request) override;

  bool loadCompoundActions(const std::string& name, robot::NodeHandle& nh);
  const std::vector<Step>* findCompound(const std::string& action_type) const;

  static std::uint64_t countReleasedNodes(const robot_protocol_msgs::Order& order);
  static std::uint64_t countReleasedEdges(const robot_protocol_msgs::Order& order, std::uint64_t n);
  std::uint64_t executableNodeCount(const robot_protocol_msgs::Order& order) const;

  robot_geometry_msgs::PoseStamped toPose(const robot_protocol_msgs::Node& node) const;
  bool expandCompound(const std::shared_ptr<tavrel::Mission>& leg,
                      std::vector<std::shared_ptr<tavrel::Mission>>& out) const;

 private:
  // Appends one mission per step of a compound found on the leg; false when a step's parameter is missing.
  bool expandSteps(const std::vector<Step>& steps, const tavrel::Action& compound, const tavrel::Mission& leg,
                   std::vector<std::shared_ptr<tavrel::Mission>>& out) const;
  // True when the order continues the running order.
  bool isUpdate(const robot_protocol_msgs::Order& order) const;
  // True for the node that the adapter handed out last: the same nodeId and sequenceId.
  bool isLastHandedOut(const robot_protocol_msgs::Node& node) const;
  // Index of the last node handed out in an update, or the node count when the update lacks it. An
  // update is cut from this node on.
  std::uint64_t stitchIndex(const robot_protocol_msgs::Order& order) const;

  std::string name_;
  std::string global_frame_ = "map";
  std::map<std::string, std::vector<Step>> compounds_;
  std::string active_order_id_;
  std::uint32_t active_update_id_ = 0;
  std::uint64_t active_node_count_ = 0;  // executable node count of the last conversion
  std::string active_last_node_id_;      // nodeId and sequenceId of the last node handed out
  std::uint32_t active_last_sequence_id_ = 0;
};

}  // namespace mission_plugins
