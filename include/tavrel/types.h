#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "robot_geometry_msgs/pose_stamped.h"
#include "robot_protocol_msgs/order.h"
#include "tavrel/mission_config.h"

namespace robot {
class NodeHandle;
}

namespace tavrel {

constexpr std::uint64_t kInvalidMissionId = 0;

namespace schema {
constexpr const char* kVda5050Order = "vda5050.order";
constexpr const char* kPoseStamped = "geometry.pose_stamped";
}  // namespace schema

enum class MissionState : std::uint32_t {
  IDLE = 0,
  QUEUED = 1,
  RUNNING = 2,
  PAUSED = 3,
  COMPLETED = 4,
  FAILED = 5,
  CANCELLED = 6,
  EMERGENCY = 7,
  CLEAR_EMERGENCY = 8,
};

// The enumerator's name; "UNKNOWN" for a value outside the enumeration.
const char* toString(MissionState state);

enum MissionType : std::uint32_t {
  SIMPLE_GOAL = 0,
  VDA5050_ORDER = 1,
};

enum ActionPlace : std::uint32_t {
  NODE_ACTION = 0,
  EDGE_ACTION = 1,
};

struct Action {
  std::int32_t sequence = 0;  // sequenceId of the node or edge carrying the action; sorts the actions
  ActionPlace place = NODE_ACTION;
  robot_protocol_msgs::Action action;
};

// One leg of work: an optional move to `goal` and the actions to run there. Once queued it is shared
// read-only; the core reads only id, has_goal and actions, the rest is for the navigation client.
struct Mission {
  std::uint64_t id = kInvalidMissionId;
  MissionType type = SIMPLE_GOAL;
  bool has_goal = true;
  robot_geometry_msgs::PoseStamped start;
  robot_geometry_msgs::PoseStamped goal;
  std::vector<robot_protocol_msgs::Node> nodes;
  std::vector<robot_protocol_msgs::Edge> edges;
  std::vector<Action> actions;
  std::string profile;
  std::string marker;
  std::string target;
  double distance = std::numeric_limits<double>::quiet_NaN();
};

enum BatchMode : std::uint32_t {
  REPLACE = 0,  // replaces the queue and cancels the running mission
  APPEND = 1,   // continues behind the queued and running missions
};

// What became of a request: its batch reached the manager (ACCEPTED), its adapter refused it
// (REFUSED), or it ended on the way (DROPPED).
struct RequestOutcome {
  enum Kind : std::uint32_t { ACCEPTED = 0, REFUSED = 1, DROPPED = 2 };
  Kind kind = DROPPED;
  // ACCEPTED: the queued missions in queue order, their ids set. They are the batch itself, made
  // by the plug-in: read them during the call and keep none.
  std::vector<std::shared_ptr<const Mission>> missions;
  BatchMode mode = REPLACE;
  std::string reason;  // REFUSED: the adapter's reason; DROPPED: why
  // DROPPED because the adapter made no mission of the request: it holds nothing new to do.
  bool no_mission = false;
};

// Told exactly once per processed request, on the event processor's worker, with no lock held. It
// must not block: the next event waits for it.
using RequestCallback = std::function<void(const RequestOutcome&)>;

// A request for work, routed by schema to a source adapter. Copies share the payload.
struct MissionRequest {
  std::string schema;
  std::shared_ptr<robot_protocol_msgs::Order> order;
  std::shared_ptr<robot_geometry_msgs::PoseStamped> pose;
  std::string tag;
  RequestCallback on_outcome;  // optional

  static MissionRequest fromOrder(const robot_protocol_msgs::Order& order) {
    MissionRequest request;
    request.schema = schema::kVda5050Order;
    request.order = std::make_shared<robot_protocol_msgs::Order>(order);
    return request;
  }

  static MissionRequest fromPose(const robot_geometry_msgs::PoseStamped& pose) {
    MissionRequest request;
    request.schema = schema::kPoseStamped;
    request.pose = std::make_shared<robot_geometry_msgs::PoseStamped>(pose);
    return request;
  }
};

struct ConversionResult {
  std::vector<std::shared_ptr<Mission>> missions;
  BatchMode mode = REPLACE;

  // Empty only when there is no entry at all; a batch of empty pointers is not empty.
  bool empty() const { return missions.empty(); }
};

// Base of every source plug-in. The registry calls configure and schema while loading; the event
// processor's worker calls validate and then convert for each request of the adapter's schema.
class MissionSourceAdapter {
 public:
  virtual ~MissionSourceAdapter() = default;
  // Reads the source's parameters under its instance name. A host that checks its parameter files knows
  // the keys read here; one read only in some cases, or later, is declared with node.declareParamTree.
  virtual bool configure(const std::string& name, robot::NodeHandle& node) = 0;
  virtual std::string schema() const = 0;
  virtual bool validate(const MissionRequest& request, std::string& reason) const = 0;
  virtual ConversionResult convert(const MissionRequest& request) = 0;
};

// The navigation side, supplied by the host. Called from the executor's worker only.
// A dispatched mission may have been made inside a plug-in, so its reference count runs that plug-in's
// code: keep no mission past the registry that loaded it, and destroy the registry last.
class NavigationClient {
 public:
  virtual ~NavigationClient() = default;
  // True when the navigation side accepted the mission; its outcome is reported later by the host.
  virtual bool dispatch(const std::shared_ptr<const Mission>& mission) = 0;
  virtual void cancelActive(std::uint64_t mission_id) = 0;
};

}  // namespace tavrel
