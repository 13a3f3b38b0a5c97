// Sends a configured VDA 5050 adapter a run of orders built from the fuzz input: new orders, updates
// that start at the stitching node, whole-order resends, repeats and arbitrary updates of the running
// order, with odd node and edge counts, released flags, non-finite positions, actions and compound
// actions on nodes and edges. Checks what the event processor and the navigation client rely on:
// - every mission moves or carries an action, has no id yet, and its actions are sorted by sequence;
// - every pose of a moving mission is finite, in the configured frame and matches its nodes (a
//   compound's navigation step after a leg that does not move has no pose to take);
// - a batch appends exactly when it continues the running order, its legs chain from node to node,
//   start where the last batch ended and reach the end of the executable part, never past a horizon;
// - an update continues at the last node handed out (same nodeId and sequenceId), found first where
//   the running order held it, so a whole-order resend hands out no leg again;
// - an order that is refused, or accepted without leaving work, changes no running-order state: a copy
//   of the adapter that never saw it behaves the same on the following orders.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "vda5050_source_adapter.h"

namespace {

using mission_plugins::VDA5050SourceAdapter;
using robot_protocol_msgs::Order;

constexpr const char* kFrame = "fuzz_frame";
constexpr const char* kParameters = R"(fz:
  global_frame: fuzz_frame
  compound_actions:
    dock:
      steps:
        - {move_to_param: station, profile: docking, marker: dock_marker}
        - {action: charge}
    pick:
      steps:
        - {move: -0.5, profile: go_straight}
        - {action: lift}
        - {move_to: shelf_exit}
    turn:
      steps:
        - {move: 3.14159, profile: rotate}
    drop:
      steps:
        - {action: lower}
        - {action: beep}
)";
constexpr const char* kActionTypes[] = {"beep", "lift", "wait", "dock", "pick", "turn", "drop"};
constexpr const char* kOrderIds[] = {"order-a", "order-b", ""};
constexpr const char* kBlockingTypes[] = {"NONE", "SOFT", "HARD"};
constexpr const char* kParameterKeys[] = {"station", "speed"};
constexpr const char* kParameterValues[] = {"st1", "st2", ""};
constexpr std::size_t kMaxOrders = 8;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

template <typename T, std::size_t N>
T pick(FuzzedDataProvider& input, const T (&choices)[N]) {
  return choices[input.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// Set by the log sink when an update is accepted without new work: the one empty result that moves
// the running-order state (the update id).
bool no_further_node = false;

void recordLog(robot::LogLevel /*level*/, const std::string& text) {
  if (text.find("released no further node") != std::string::npos) no_further_node = true;
}

VDA5050SourceAdapter& configuredAdapter() {
  static VDA5050SourceAdapter adapter;
  return adapter;
}

// ---------------------------------------------------------------------------------------------------
// Building orders. Zero bytes (an exhausted input) give ordinary values: finite positions, released
// nodes, no actions.

struct Builder {
  FuzzedDataProvider& input;
  std::uint32_t next_node = 0;  // keeps node ids unique across the orders of one input
  std::uint32_t next_action = 0;

  double coordinate() {
    switch (input.ConsumeIntegral<std::uint8_t>()) {
      case 255:
        return std::numeric_limits<double>::quiet_NaN();
      case 254:
        return std::numeric_limits<double>::infinity();
      case 253:
        return -std::numeric_limits<double>::infinity();
      case 252:
        return std::numeric_limits<double>::denorm_min();
      case 251:
        return std::numeric_limits<double>::max();
      case 250: {
        const auto bits = input.ConsumeIntegral<std::uint64_t>();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
      }
      default:
        return input.ConsumeIntegralInRange<int>(-200, 200) * 0.25;
    }
  }

  robot_protocol_msgs::Action action(bool rare) {
    robot_protocol_msgs::Action action;
    const std::size_t type = input.ConsumeIntegralInRange<std::size_t>(0, std::size(kActionTypes));
    action.actionType =
        type < std::size(kActionTypes) ? kActionTypes[type] : input.ConsumeRandomLengthString(8);
    action.actionId = input.ConsumeIntegral<std::uint8_t>() == 255 ? "" : "a" + std::to_string(next_action++);
    action.blockingType = pick(input, kBlockingTypes);
    const std::size_t parameters = rare ? 0 : input.ConsumeIntegralInRange<std::size_t>(0, 2);
    for (std::size_t i = 0; i < parameters; ++i) {
      action.actionParameters.push_back({pick(input, kParameterKeys), pick(input, kParameterValues)});
    }
    return action;
  }

  // Mostly none, sometimes a few; compound names included.
  std::vector<robot_protocol_msgs::Action> actions(bool on_edge) {
    const std::uint8_t roll = input.ConsumeIntegral<std::uint8_t>();
    const std::size_t count = roll < (on_edge ? 225 : 190) ? 0 : roll < 240 ? 1 : roll < 252 ? 2 : 3;
    std::vector<robot_protocol_msgs::Action> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(action(on_edge));
    return list;
  }

  robot_protocol_msgs::Node node(std::uint32_t sequence_id, bool released) {
    robot_protocol_msgs::Node node;
    node.nodeId = "n" + std::to_string(next_node++);
    node.sequenceId = sequence_id;
    node.released = released;
    node.nodePosition.x = coordinate();
    node.nodePosition.y = coordinate();
    node.nodePosition.theta = coordinate();
    node.nodePosition.mapId = "floor";
    node.actions = actions(false);
    return node;
  }

  robot_protocol_msgs::Edge edge(std::uint32_t sequence_id, bool released,
                                 const robot_protocol_msgs::Node& from, const robot_protocol_msgs::Node& to) {
    robot_protocol_msgs::Edge edge;
    edge.edgeId = "e" + from.nodeId;
    edge.sequenceId = sequence_id;
    edge.released = released;
    edge.startNodeId = from.nodeId;
    edge.endNodeId = to.nodeId;
    edge.actions = actions(true);
    return edge;
  }

  // Sequence ids as hosts send them (nodes even, edges odd), or odd ones: arbitrary, all equal, or
  // crossing the signed 32-bit limit so that sorting by signed sequence is put to the test.
  std::uint32_t sequenceId(std::uint8_t mode, std::uint32_t regular) {
    switch (mode) {
      case 255:
        return input.ConsumeIntegral<std::uint32_t>();
      case 254:
        return 0;
      case 253:
        return 0x7ffffff0u + regular;
      default:
        return regular;
    }
  }

  Order freshOrder() {
    Order order;
    order.orderId = pick(input, kOrderIds);
    order.orderUpdateId = input.ConsumeIntegralInRange<std::uint32_t>(0, 3);
    std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 10);
    count = count == 10 ? 0 : count + 1;
    const std::size_t horizon = input.ConsumeIntegralInRange<std::size_t>(0, count);
    const std::uint8_t sequence_mode = input.ConsumeIntegral<std::uint8_t>();
    for (std::size_t i = 0; i < count; ++i) {
      bool released = i < count - horizon;
      if (input.ConsumeIntegral<std::uint8_t>() == 255) released = !released;
      order.nodes.push_back(node(sequenceId(sequence_mode, 2 * i), released));
    }
    std::size_t edges = count > 0 ? count - 1 : 0;
    switch (input.ConsumeIntegral<std::uint8_t>()) {
      case 255:
        edges = edges > 0 ? edges - 1 : 0;
        break;
      case 254:
        edges += 2;
        break;
      case 253:
        edges = 0;
        break;
      default:
        break;
    }
    const robot_protocol_msgs::Node nowhere;
    for (std::size_t i = 0; i < edges; ++i) {
      const auto& from = count > 0 ? order.nodes[std::min(i, count - 1)] : nowhere;
      const auto& to = count > 0 ? order.nodes[std::min(i + 1, count - 1)] : nowhere;
      const bool released = i + 1 < count - horizon && input.ConsumeIntegral<std::uint8_t>() != 255;
      order.edges.push_back(edge(sequenceId(sequence_mode, 2 * i + 1), released, from, to));
    }
    return order;
  }

  std::uint32_t nextUpdateId(std::uint32_t running) {
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
      case 1:
        return running;
      case 2:
        return running - 1;
      case 3:
        return input.ConsumeIntegral<std::uint32_t>();
      case 4:
        return running + 2;
      default:
        return running + 1;
    }
  }

  // Releases part of the horizon and appends a few nodes, as a controller extends a running order.
  void extend(Order& order) {
    std::size_t released = 0;
    while (released < order.nodes.size() && order.nodes[released].released) ++released;
    const std::size_t more = input.ConsumeIntegralInRange<std::size_t>(0, order.nodes.size() - released);
    for (std::size_t i = released; i < released + more; ++i) order.nodes[i].released = true;
    for (std::size_t i = 0; i + 1 < released + more && i < order.edges.size(); ++i) {
      order.edges[i].released = true;
    }

    const std::size_t added = input.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t i = 0; i < added; ++i) {
      const bool all_released = order.nodes.empty() || order.nodes.back().released;
      const bool is_released = all_released && input.ConsumeIntegral<std::uint8_t>() < 192;
      const std::uint32_t last = order.nodes.empty() ? 0 : order.nodes.back().sequenceId;
      auto next = node(last + 2, is_released);
      if (!order.nodes.empty()) order.edges.push_back(edge(last + 1, is_released, order.nodes.back(), next));
      order.nodes.push_back(std::move(next));
    }
  }
};

// ---------------------------------------------------------------------------------------------------
// What the fuzzer knows of the running order: the last order that produced missions, and its
// executable node count.

struct Running {
  Order order;
  std::size_t executable = 0;
};

std::size_t executableCount(const Order& order) {
  std::size_t released = 0;
  while (released < order.nodes.size() && order.nodes[released].released) ++released;
  return released > 0 ? released : order.nodes.size();
}

// An update that starts at the last node handed out and resends nothing before it.
Order stitchingUpdate(Builder& builder, const Running& running) {
  Order update = running.order;
  update.orderUpdateId = builder.nextUpdateId(running.order.orderUpdateId);
  const std::size_t base = running.executable - 1;
  update.nodes.erase(update.nodes.begin(), update.nodes.begin() + base);
  update.edges.erase(update.edges.begin(), update.edges.begin() + std::min(base, update.edges.size()));
  builder.extend(update);
  return update;
}

Order wholeResend(Builder& builder, const Running& running) {
  Order update = running.order;
  update.orderUpdateId = builder.nextUpdateId(running.order.orderUpdateId);
  builder.extend(update);
  return update;
}

tavrel::MissionRequest nextRequest(Builder& builder, const std::optional<Running>& running,
                                   const std::optional<Order>& previous) {
  using tavrel::MissionRequest;
  switch (builder.input.ConsumeIntegralInRange<int>(0, 5)) {
    case 1:
      if (running) return MissionRequest::fromOrder(stitchingUpdate(builder, *running));
      break;
    case 2:
      if (running) return MissionRequest::fromOrder(wholeResend(builder, *running));
      break;
    case 3:
      if (previous) return MissionRequest::fromOrder(*previous);
      break;
    case 4:
      if (running) {
        Order order = builder.freshOrder();
        order.orderId = running->order.orderId;
        order.orderUpdateId = builder.nextUpdateId(running->order.orderUpdateId);
        return MissionRequest::fromOrder(order);
      }
      break;
    case 5: {
      MissionRequest request;
      request.schema = tavrel::schema::kVda5050Order;
      return request;
    }
    default:
      break;
  }
  return MissionRequest::fromOrder(builder.freshOrder());
}

// ---------------------------------------------------------------------------------------------------
// Invariants of one batch.

bool isDefaultPose(const robot_geometry_msgs::PoseStamped& pose) {
  const auto& p = pose.pose.position;
  const auto& q = pose.pose.orientation;
  return pose.header.frame_id.empty() && pose.header.seq == 0 && pose.header.stamp.isZero() && p.x == 0 &&
         p.y == 0 && p.z == 0 && q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0;
}

// A pose built from a node: in the frame, on the floor, turned about the vertical axis only.
bool isFloorPose(const robot_geometry_msgs::PoseStamped& pose) {
  const auto& p = pose.pose.position;
  const auto& q = pose.pose.orientation;
  return pose.header.frame_id == kFrame && std::isfinite(p.x) && std::isfinite(p.y) && p.z == 0 && q.x == 0 &&
         q.y == 0 && std::isfinite(q.z) && std::isfinite(q.w) && std::fabs(q.z * q.z + q.w * q.w - 1) < 1e-9;
}

bool isPoseOf(const robot_geometry_msgs::PoseStamped& pose, const robot_protocol_msgs::Node& node) {
  return isFloorPose(pose) && pose.pose.position.x == node.nodePosition.x &&
         pose.pose.position.y == node.nodePosition.y;
}

void checkMission(const tavrel::Mission& mission, bool prefix_released) {
  check(mission.id == tavrel::kInvalidMissionId && mission.type == tavrel::VDA5050_ORDER);
  check(mission.has_goal || !mission.actions.empty());
  check(std::is_sorted(
      mission.actions.begin(), mission.actions.end(),
      [](const tavrel::Action& a, const tavrel::Action& b) { return a.sequence < b.sequence; }));
  if (prefix_released) {
    for (const auto& node : mission.nodes) check(node.released);
    for (const auto& edge : mission.edges) check(edge.released);
  }
  if (!mission.has_goal) {
    check(isDefaultPose(mission.start) && isDefaultPose(mission.goal));
  } else if (!mission.nodes.empty()) {
    check(isPoseOf(mission.start, mission.nodes.front()) && isPoseOf(mission.goal, mission.nodes.back()));
  } else {
    // A compound's navigation step takes the poses of the leg it follows; a leg that does not move has
    // none to give.
    check((isFloorPose(mission.start) && isFloorPose(mission.goal)) ||
          (isDefaultPose(mission.start) && isDefaultPose(mission.goal)));
  }
}

bool sameNode(const robot_protocol_msgs::Node& a, const robot_protocol_msgs::Node& b) {
  return a.nodeId == b.nodeId && a.sequenceId == b.sequenceId;
}

// The index at which an update continues: the last node handed out, where the running order held it
// or else at its first occurrence; the node count when the update lacks it.
std::size_t stitchingIndex(const Order& update, const Running& running) {
  const std::size_t at = running.executable - 1;
  const auto& last = running.order.nodes[at];
  if (at < update.nodes.size() && sameNode(update.nodes[at], last)) return at;
  std::size_t index = 0;
  while (index < update.nodes.size() && !sameNode(update.nodes[index], last)) ++index;
  return index;
}

bool isUpdateOf(const Order& order, const std::optional<Running>& running) {
  return !order.orderId.empty() && running && order.orderId == running->order.orderId;
}

void checkBatch(const Order& order, const tavrel::ConversionResult& result,
                const std::optional<Running>& running) {
  if (result.missions.empty()) return;
  const bool update = isUpdateOf(order, running);
  check(result.mode == (update ? tavrel::APPEND : tavrel::REPLACE));
  const std::size_t base = update ? stitchingIndex(order, *running) : 0;
  check(base < order.nodes.size());
  std::size_t node_steps = 0;

  const bool prefix_released = !order.nodes.empty() && order.nodes.front().released;
  const tavrel::Mission* previous_leg = nullptr;
  for (const auto& mission : result.missions) {
    check(mission != nullptr);
    checkMission(*mission, prefix_released);
    if (mission->nodes.empty()) continue;
    node_steps += mission->nodes.size() - 1;
    if (previous_leg == nullptr) {
      if (update) check(mission == result.missions.front());
      check(sameNode(mission->nodes.front(), order.nodes[base]));
    } else {
      check(sameNode(mission->nodes.front(), previous_leg->nodes.back()));
    }
    previous_leg = mission.get();
  }
  if (update) check(previous_leg != nullptr);
  if (previous_leg != nullptr) {
    check(sameNode(previous_leg->nodes.back(), order.nodes[executableCount(order) - 1]));
    check(node_steps == executableCount(order) - 1 - base);  // no node is handed out twice
  }
}

// ---------------------------------------------------------------------------------------------------
// A byte-exact account of a batch, for comparing two adapters.

void appendBits(std::string& out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  out += std::to_string(bits) + ",";
}

void appendPose(std::string& out, const robot_geometry_msgs::PoseStamped& pose) {
  out += pose.header.frame_id + "," + std::to_string(pose.header.seq) + ",";
  appendBits(out, pose.pose.position.x);
  appendBits(out, pose.pose.position.y);
  appendBits(out, pose.pose.position.z);
  appendBits(out, pose.pose.orientation.x);
  appendBits(out, pose.pose.orientation.y);
  appendBits(out, pose.pose.orientation.z);
  appendBits(out, pose.pose.orientation.w);
}

void appendAction(std::string& out, const robot_protocol_msgs::Action& action) {
  out += action.actionType + "," + action.actionId + "," + action.blockingType + ",";
  for (const auto& parameter : action.actionParameters) out += parameter.key + "=" + parameter.value + ",";
  out += ";";
}

std::string describe(const tavrel::ConversionResult& result) {
  std::string out = std::to_string(result.mode) + "|";
  for (const auto& mission : result.missions) {
    out += std::to_string(mission->id) + "," + std::to_string(mission->type) + "," +
           std::to_string(mission->has_goal) + mission->profile + "," + mission->marker + "," +
           mission->target + ",";
    appendBits(out, mission->distance);
    appendPose(out, mission->start);
    appendPose(out, mission->goal);
    for (const auto& node : mission->nodes) out += node.nodeId + ":" + std::to_string(node.sequenceId) + ",";
    for (const auto& edge : mission->edges) out += edge.edgeId + ":" + std::to_string(edge.sequenceId) + ",";
    for (const auto& action : mission->actions) {
      out += std::to_string(action.sequence) + "/" + std::to_string(action.place) + ",";
      appendAction(out, action.action);
    }
    out += "|";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------

struct Session {
  VDA5050SourceAdapter adapter = configuredAdapter();
  std::optional<VDA5050SourceAdapter> untouched;  // a copy from before an order that must leave no trace
  std::optional<Running> running;
  std::optional<Order> previous;

  void send(const tavrel::MissionRequest& request) {
    if (request.order) previous = *request.order;
    std::string reason;
    const bool accepted = adapter.validate(request, reason);
    check(accepted == reason.empty());
    if (!request.order) check(reason == "request is missing the order payload");
    if (accepted && isUpdateOf(*request.order, running)) {
      check(stitchingIndex(*request.order, *running) < request.order->nodes.size());
    }
    if (untouched) {
      std::string untouched_reason;
      check(untouched->validate(request, untouched_reason) == accepted && untouched_reason == reason);
    }

    const VDA5050SourceAdapter before = adapter;
    no_further_node = false;
    const tavrel::ConversionResult result = adapter.convert(request);
    if (!accepted) check(result.empty() && !no_further_node);
    if (request.order) checkBatch(*request.order, result, running);

    const bool leaves_trace = !result.empty() || no_further_node;
    if (!leaves_trace) {
      if (!untouched) untouched = before;
      return;
    }
    if (untouched) {
      check(describe(untouched->convert(request)) == describe(result));
      untouched.reset();
    }
    if (!result.empty()) {
      running = Running{*request.order, executableCount(*request.order)};
    } else {
      running->order.orderUpdateId = request.order->orderUpdateId;
    }
  }

  // Shows a difference that no later order of the input brought out: the running order carried on.
  void probe() {
    if (!untouched || !running) return;
    Order update = running->order;
    update.orderUpdateId += 1;
    const std::uint32_t last = update.nodes.back().sequenceId;
    for (auto& node : update.nodes) node.released = true;
    for (auto& edge : update.edges) edge.released = true;
    robot_protocol_msgs::Node next;
    next.nodeId = "probe";
    next.sequenceId = last + 2;
    next.released = true;
    robot_protocol_msgs::Edge edge;
    edge.sequenceId = last + 1;
    edge.released = true;
    update.nodes.push_back(next);
    update.edges.resize(update.nodes.size() - 2);
    update.edges.push_back(edge);
    send(tavrel::MissionRequest::fromOrder(update));
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  robot::setLogSink(recordLog);
  std::string error;
  robot::NodeHandle nh;
  if (!robot::loadParameterText(kParameters, error) || !configuredAdapter().configure("fz", nh)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Builder builder{input};
  Session session;
  for (std::size_t i = 0; i < kMaxOrders && input.remaining_bytes() > 0; ++i) {
    session.send(nextRequest(builder, session.running, session.previous));
  }
  session.probe();
  return 0;
}
