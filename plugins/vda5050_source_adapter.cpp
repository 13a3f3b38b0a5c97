/*
 * Turns a VDA 5050 order into a list of missions. A conversion validates the order, counts the
 * nodes it may execute, cuts them into legs at the nodes that carry actions, and replaces compound
 * actions on those nodes by missions of their own. The active_ fields remember what was handed out
 * last, so a later order with the same orderId is cut from that node on and appended. Validation
 * reads these fields and conversion writes them without a lock, so calls must not overlap; the
 * event processor makes them from its one worker thread.
 */
#include "vda5050_source_adapter.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <boost/dll/alias.hpp>
#include <cmath>
#include <cstddef>
#include <iterator>

#include "robot/log.h"

namespace mission_plugins {
namespace {

using Step = VDA5050SourceAdapter::Step;

// Appends the actions of the leg's edges and of its last node, ordered by sequence; equal sequences
// keep edge actions first.
void collectActions(const std::shared_ptr<tavrel::Mission>& leg) {
  // Actions of the leg's other nodes are left out on purpose: those of its first node were handed
  // out with the leg before, and the nodes between carry none.
  const robot_protocol_msgs::Node* last = leg->nodes.empty() ? nullptr : &leg->nodes.back();
  std::size_t count = last ? last->actions.size() : 0;
  for (const auto& edge : leg->edges) count += edge.actions.size();
  leg->actions.reserve(count);

  for (const auto& edge : leg->edges) {
    for (const auto& action : edge.actions) {
      leg->actions.push_back({static_cast<std::int32_t>(edge.sequenceId), tavrel::EDGE_ACTION, action});
    }
  }
  if (last) {
    for (const auto& action : last->actions) {
      leg->actions.push_back({static_cast<std::int32_t>(last->sequenceId), tavrel::NODE_ACTION, action});
    }
  }
  // Edges come before their end node in an order, so the list is nearly always sorted already; the
  // check spares the sort's buffer.
  const auto bySequence = [](const tavrel::Action& a, const tavrel::Action& b) {
    return a.sequence < b.sequence;
  };
  if (!std::is_sorted(leg->actions.begin(), leg->actions.end(), bySequence)) {
    std::stable_sort(leg->actions.begin(), leg->actions.end(), bySequence);
  }
}

// The value of the first parameter with this key, or null when there is none or its value is empty.
const std::string* findParameter(const robot_protocol_msgs::Action& action, const std::string& key) {
  const auto& parameters = action.actionParameters;
  const auto found = std::find_if(parameters.begin(), parameters.end(),
                                  [&key](const auto& parameter) { return parameter.key == key; });
  // The pointer looks into the action's own parameter list and is valid only as long as that is.
  // If the first match has an empty value, a later parameter with the same key is not considered.
  return found == parameters.end() || found->value.empty() ? nullptr : &found->value;
}

// An action-only mission whose actions the expansion fills in once it has succeeded.
std::shared_ptr<tavrel::Mission> splitOffMission() {
  auto split = std::make_shared<tavrel::Mission>();
  split->type = tavrel::VDA5050_ORDER;
  split->has_goal = false;
  return split;
}

bool isFinite(const robot_protocol_msgs::NodePosition& position) {
  return std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.theta);
}

}  // namespace

std::shared_ptr<tavrel::MissionSourceAdapter> VDA5050SourceAdapter::create() {
  return std::make_shared<VDA5050SourceAdapter>();
}

bool VDA5050SourceAdapter::configure(const std::string& name, robot::NodeHandle& nh) {
  name_ = name;
  nh.getParam(name + "/global_frame", global_frame_, std::string("map"));
  if (global_frame_.empty()) {
    robot::log_error("VDA5050SourceAdapter[%s]: global_frame is empty", name.c_str());
    return false;
  }
  if (!loadCompoundActions(name, nh)) return false;
  // Forgets the running order, so the next order counts as new and is converted from its first
  // node even if it repeats the previous orderId.
  active_order_id_.clear();
  active_update_id_ = 0;
  active_node_count_ = 0;
  active_last_node_id_.clear();
  active_last_sequence_id_ = 0;
  return true;
}

std::string VDA5050SourceAdapter::schema() const { return tavrel::schema::kVda5050Order; }

bool VDA5050SourceAdapter::loadCompoundActions(const std::string& name, robot::NodeHandle& nh) {
  // Cleared before the parameter is read, so that a new configuration without a catalogue does not
  // keep the old compounds.
  compounds_.clear();
  YAML::Node tree;
  // A catalogue is optional: without one, or with a value that is not a map, configuration
  // succeeds and each action runs as a plain one.
  if (!nh.getParam(name + "/compound_actions", tree, YAML::Node()) || !tree.IsMap()) return true;
  std::vector<tavrel::CompoundDefinition> catalogue;
  std::string error;
  if (!tavrel::readCompoundCatalogue(tree, catalogue, error)) {
    robot::log_error("VDA5050SourceAdapter[%s]: %s", name.c_str(), error.c_str());
    return false;
  }
  for (auto& compound : catalogue) compounds_[compound.name] = std::move(compound.steps);
  robot::log_info("VDA5050SourceAdapter[%s]: %zu compound action(s) loaded", name.c_str(), compounds_.size());
  return true;
}

// The pointer refers into compounds_ and is invalid once loadCompoundActions runs again.
const std::vector<Step>* VDA5050SourceAdapter::findCompound(const std::string& action_type) const {
  const auto found = compounds_.find(action_type);
  return found == compounds_.end() ? nullptr : &found->second;
}

bool VDA5050SourceAdapter::isUpdate(const robot_protocol_msgs::Order& order) const {
  // An order without an orderId cannot be matched to a running one, so it counts as new.
  return !order.orderId.empty() && order.orderId == active_order_id_;
}

bool VDA5050SourceAdapter::isLastHandedOut(const robot_protocol_msgs::Node& node) const {
  return node.sequenceId == active_last_sequence_id_ && node.nodeId == active_last_node_id_;
}

std::uint64_t VDA5050SourceAdapter::stitchIndex(const robot_protocol_msgs::Order& order) const {
  // A whole-order resend holds the last node handed out where the running order held it; looking
  // there first tells it apart from earlier nodes that repeat its nodeId and sequenceId.
  const std::uint64_t resent = active_node_count_ - 1;
  // Needs isUpdate() to hold: active_node_count_ is then at least 1 and the subtraction cannot
  // wrap. If three nodes were handed out, a resend of the whole order matches at index 2; an
  // update that begins with the last of them fails there, and the search below finds index 0.
  if (resent < order.nodes.size() && isLastHandedOut(order.nodes[resent])) return resent;
  const auto found = std::find_if(order.nodes.begin(), order.nodes.end(),
                                  [this](const auto& node) { return isLastHandedOut(node); });
  return static_cast<std::uint64_t>(found - order.nodes.begin());
}

bool VDA5050SourceAdapter::validate(const tavrel::MissionRequest& request, std::string& reason) const {
  if (!request.order) {
    reason = "request is missing the order payload";
    return false;
  }
  const auto& order = *request.order;
  if (order.nodes.empty()) {
    reason = "order has no node";
    return false;
  }
  // Edge i joins node i to node i + 1, so four nodes need three edges. Surplus edges are accepted.
  if (order.nodes.size() > 1 && order.edges.size() < order.nodes.size() - 1) {
    reason = "fewer edges than nodes - 1";
    return false;
  }
  for (const auto& node : order.nodes) {
    if (!isFinite(node.nodePosition)) {
      reason = "nodePosition contains NaN/Inf at node '" + node.nodeId + "'";
      return false;
    }
  }
  if (!isUpdate(order)) return true;
  // The id must grow: with update 3 running, 3 and 2 are refused and 4 goes on.
  if (order.orderUpdateId <= active_update_id_) {
    reason = "orderUpdateId " + std::to_string(order.orderUpdateId) + " is not newer than the running one (" +
             std::to_string(active_update_id_) + ")";
    return false;
  }
  if (stitchIndex(order) == order.nodes.size()) {
    reason = "order update has no node '" + active_last_node_id_ + "' with sequenceId " +
             std::to_string(active_last_sequence_id_) + " (the last node handed out)";
    return false;
  }
  return true;
}

// Counts only the unbroken run from the front: released flags of true, true, false, true give 2.
std::uint64_t VDA5050SourceAdapter::countReleasedNodes(const robot_protocol_msgs::Order& order) {
  std::uint64_t count = 0;
  while (count < order.nodes.size() && order.nodes[count].released) ++count;
  return count;
}

std::uint64_t VDA5050SourceAdapter::countReleasedEdges(const robot_protocol_msgs::Order& order,
                                                       std::uint64_t n) {
  // Keeps n - 1 from wrapping at zero; a single node has no edge to travel.
  if (n <= 1) return 0;
  const std::uint64_t limit = std::min<std::uint64_t>(order.edges.size(), n - 1);
  std::uint64_t count = 0;
  while (count < limit && order.edges[count].released) ++count;
  return count;
}

std::uint64_t VDA5050SourceAdapter::executableNodeCount(const robot_protocol_msgs::Order& order) const {
  // For a validated order the result is at least 1, which convert() relies on when it reads node n
  // - 1.
  const std::uint64_t released = countReleasedNodes(order);
  if (released > 0) return released;
  robot::log_warning(
      "VDA5050SourceAdapter[%s]: order '%s' has no released node — treating the whole order as base (did the "
      "host leave the 'released' field out?)",
      name_.c_str(), order.orderId.c_str());
  return order.nodes.size();
}

robot_geometry_msgs::PoseStamped VDA5050SourceAdapter::toPose(const robot_protocol_msgs::Node& node) const {
  robot_geometry_msgs::PoseStamped pose;
  pose.header.frame_id = global_frame_;
  pose.pose.position.x = node.nodePosition.x;
  pose.pose.position.y = node.nodePosition.y;
  // A rotation about z by theta as a quaternion takes half the angle: theta = pi/2 gives z and w
  // of about 0.707 each.
  pose.pose.orientation.z = std::sin(0.5 * node.nodePosition.theta);
  pose.pose.orientation.w = std::cos(0.5 * node.nodePosition.theta);
  return pose;
}

tavrel::ConversionResult VDA5050SourceAdapter::convert(const tavrel::MissionRequest& request) {
  tavrel::ConversionResult result;
  std::string reason;
  // Checked here too, because the steps below index the nodes without further tests and need the
  // stitch node of an update to be present.
  if (!validate(request, reason)) {
    robot::log_warning("VDA5050SourceAdapter[%s]: dropping the order — %s", name_.c_str(), reason.c_str());
    return result;
  }

  const auto& order = *request.order;
  const std::uint64_t n = executableNodeCount(order);
  // Without a released first node the whole order counts as base, every edge included.
  const std::uint64_t e = order.nodes.front().released ? countReleasedEdges(order, n) : order.edges.size();
  const bool update = isUpdate(order);

  std::uint64_t base = 0;
  if (update) {
    base = stitchIndex(order);
    // Nodes up to base are already handed out. With base 2, n = 3 brings nothing new, while n = 5
    // brings nodes 3 and 4.
    if (n <= base + 1) {
      robot::log_info(
          "VDA5050SourceAdapter[%s]: order '%s' update %u released no further node — there is no new work",
          name_.c_str(), order.orderId.c_str(), static_cast<unsigned>(order.orderUpdateId));
      // Only the update id moves on: the last node handed out is still the same, and this update
      // is refused as not newer if it is sent again.
      active_update_id_ = order.orderUpdateId;
      return result;
    }
    result.mode = tavrel::APPEND;
  }

  std::vector<std::uint64_t> boundaries;
  boundaries.reserve(n - base);
  // The first node of a new order may carry actions and then forms a leg of its own. In an update,
  // the actions of node base went out earlier and must not run twice. For a new order of 5 nodes
  // with actions at 0 and 2, the legs are 0 to 0, 0 to 2 and 2 to 4.
  if (!update && !order.nodes[base].actions.empty()) boundaries.push_back(base);
  for (std::uint64_t i = base + 1; i < n; ++i) {
    if (!order.nodes[i].actions.empty()) boundaries.push_back(i);
  }

  const auto buildLeg = [&](std::uint64_t from, std::uint64_t to) {
    auto leg = std::make_shared<tavrel::Mission>();
    leg->type = tavrel::VDA5050_ORDER;
    // Both ends are included, so neighbouring legs share the node where one stops and the next
    // starts.
    leg->nodes.assign(order.nodes.begin() + from, order.nodes.begin() + to + 1);
    // Edges beyond the counted ones are left out. A leg from 2 to 4 with e = 3 gets edge 2 only;
    // with e = 1 the limit lies before the leg, and the test below prevents a reversed range.
    const std::uint64_t lim = std::min(to, e);
    if (from < lim) leg->edges.assign(order.edges.begin() + from, order.edges.begin() + lim);
    leg->has_goal = from < to;
    if (leg->has_goal) {
      leg->start = toPose(order.nodes[from]);
      leg->goal = toPose(order.nodes[to]);
      leg->profile = "position";
    }
    collectActions(leg);
    return leg;
  };
  // A leg that does not move and whose actions all went to compound missions is empty. It has to
  // be dropped, since the event processor rejects the whole batch over a mission with neither goal
  // nor action.
  const auto keepLeg = [](const std::shared_ptr<tavrel::Mission>& leg) {
    return leg->has_goal || !leg->actions.empty();
  };

  result.missions.reserve(boundaries.size() + 1);
  std::vector<std::shared_ptr<tavrel::Mission>> out;  // the missions of one leg's compounds
  std::uint64_t prev = base;
  for (const std::uint64_t boundary : boundaries) {
    auto leg = buildLeg(prev, boundary);
    out.clear();
    if (!expandCompound(leg, out)) {
      // One failed compound discards the whole order, so no part of it is driven. The active_
      // fields are still untouched, so a corrected order with the same ids is not refused as old.
      result.missions.clear();
      return result;
    }
    // The leg goes first: the robot has to reach the node before the missions of its compounds run
    // there.
    if (keepLeg(leg)) result.missions.push_back(std::move(leg));
    result.missions.insert(result.missions.end(), std::make_move_iterator(out.begin()),
                           std::make_move_iterator(out.end()));
    prev = boundary;
  }
  // The stretch behind the last node with actions. Its end node has none, so there is no node
  // compound to expand.
  if (prev + 1 < n) {
    auto leg = buildLeg(prev, n - 1);
    if (keepLeg(leg)) result.missions.push_back(std::move(leg));
  }

  // Recorded only when missions result, so that the next update is stitched to a node that was
  // really handed out.
  if (!result.missions.empty()) {
    active_order_id_ = order.orderId;
    active_update_id_ = order.orderUpdateId;
    active_node_count_ = n;
    active_last_node_id_ = order.nodes[n - 1].nodeId;
    active_last_sequence_id_ = order.nodes[n - 1].sequenceId;
  }
  return result;
}

bool VDA5050SourceAdapter::expandCompound(const std::shared_ptr<tavrel::Mission>& leg,
                                          std::vector<std::shared_ptr<tavrel::Mission>>& out) const {
  if (compounds_.empty() || leg->actions.empty()) return true;

  // Plain actions before the first compound stay on the leg (a prefix of its list); plain actions after
  // a compound go to an action-only mission behind that compound's missions. They are moved there only
  // once the whole expansion has succeeded: a failure leaves the leg as it was.
  auto& actions = leg->actions;
  // The raw pointer stays valid while out grows, because the vector moves its shared pointers and
  // not the missions they own.
  struct Split {
    tavrel::Mission* mission;
    std::size_t from;
    std::size_t to;
  };
  std::vector<Split> splits;
  const auto fillSplits = [&](bool move) {
    for (const Split& split : splits) {
      const auto first = actions.begin() + split.from;
      const auto last = actions.begin() + split.to;
      if (move) {
        split.mission->actions.assign(std::make_move_iterator(first), std::make_move_iterator(last));
      } else {
        split.mission->actions.assign(first, last);
      }
    }
  };
  const auto splitOff = [&](std::size_t from, std::size_t to) {
    out.push_back(splitOffMission());
    splits.push_back({out.back().get(), from, to});
  };

  // The value actions.size() means that no compound has been found yet. For the list a, C, b, D, c
  // with compounds C and D, kept becomes 1: the leg keeps a, and out receives the steps of C, then
  // b, the steps of D, then c.
  std::size_t kept = actions.size();
  std::size_t pending_from = 0;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const tavrel::Action& action = actions[i];
    const std::vector<Step>* steps = findCompound(action.action.actionType);
    if (steps == nullptr) continue;
    if (action.place != tavrel::NODE_ACTION) {
      robot::log_warning(
          "VDA5050SourceAdapter[%s]: '%s' is a compound action but sits on an EDGE — running it as a plain "
          "action",
          name_.c_str(), action.action.actionType.c_str());
      continue;
    }
    if (kept == actions.size()) {
      kept = i;
    } else if (pending_from < i) {
      splitOff(pending_from, i);
    }
    if (!expandSteps(*steps, action, *leg, out)) {
      fillSplits(false);
      return false;
    }
    pending_from = i + 1;
  }
  if (kept == actions.size()) return true;
  if (pending_from < actions.size()) splitOff(pending_from, actions.size());
  // The split-off actions must be moved out before the resize destroys the tail that holds them.
  fillSplits(true);
  actions.resize(kept);
  return true;
}

bool VDA5050SourceAdapter::expandSteps(const std::vector<Step>& steps, const tavrel::Action& compound,
                                       const tavrel::Mission& leg,
                                       std::vector<std::shared_ptr<tavrel::Mission>>& out) const {
  for (const auto& step : steps) {
    auto mission = std::make_shared<tavrel::Mission>();
    mission->type = tavrel::VDA5050_ORDER;
    if (!step.action.empty()) {
      mission->has_goal = false;
      // Field by field: copying the compound's record would copy its type and id only to replace them.
      tavrel::Action& derived = mission->actions.emplace_back();
      derived.sequence = compound.sequence;
      derived.place = tavrel::NODE_ACTION;
      derived.action.actionType = step.action;
      derived.action.actionId.reserve(compound.action.actionId.size() + 1 + step.action.size());
      // Joins the compound's id and the step's action: "a1" and "lift" give "a1-lift".
      derived.action.actionId.append(compound.action.actionId).append(1, '-').append(step.action);
      derived.action.actionDescription = compound.action.actionDescription;
      derived.action.blockingType = compound.action.blockingType;
      derived.action.actionParameters = compound.action.actionParameters;
      out.push_back(std::move(mission));
      continue;
    }
    mission->start = leg.start;
    mission->goal = leg.goal;
    mission->profile = step.profile.empty() ? "position" : step.profile;
    mission->marker = step.marker;
    // A fixed target wins over one named by a parameter, and the distance is used only when the
    // step has neither.
    if (!step.move_to.empty()) {
      mission->target = step.move_to;
    } else if (!step.move_to_param.empty()) {
      const std::string* value = findParameter(compound.action, step.move_to_param);
      // Also reached when the parameter is present with an empty value. Missions appended by
      // earlier steps stay in out, and convert() discards them.
      if (value == nullptr) {
        robot::log_error(
            "VDA5050SourceAdapter[%s]: compound action '%s' (actionId '%s') requires parameter '%s' but "
            "it is missing",
            name_.c_str(), compound.action.actionType.c_str(), compound.action.actionId.c_str(),
            step.move_to_param.c_str());
        return false;
      }
      mission->target = *value;
    } else {
      mission->distance = step.move;
    }
    out.push_back(std::move(mission));
  }
  return true;
}

}  // namespace mission_plugins

// Exports create() under this alias, the name by which a loader finds the factory in the shared
// library.
BOOST_DLL_ALIAS(mission_plugins::VDA5050SourceAdapter::create, VDA5050SourceAdapter)
