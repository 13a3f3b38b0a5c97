// A small fleet controller for the demo and for trying a vehicle by hand: waits for the vehicle's ONLINE,
// sends a 12-node order with a pick, a drop and a dock_and_charge compound from where the vehicle stands,
// releases it in steps with stitched updates as the vehicle's states report progress, and prints what it
// sees. At 3.0.0 it first shares a zone set (a RELEASE zone on the way out, whose access it grants after a
// wait, and a SPEED_LIMIT zone on the way back), enables it and deletes the zone sets of its earlier runs.
// Its ids are new each run, so it can be run again and again against one vehicle. A vehicle of the same
// name online at the other major version is named at once. Exits 0 when the order is done, 1 on an error
// or a time-out.

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "robot/program.h"
#include "tavrel/vda5050/broker_address.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/records.h"

namespace {

using namespace tavrel::vda5050;
using Clock = std::chrono::steady_clock;

// Defaults match config/vehicle.yaml.
struct Options {
  std::string broker_url = "tcp://127.0.0.1:1883";
  std::string interface_name = "uagv";
  std::string manufacturer = "tavrel";
  std::string serial_number = "sim-001";
  ProtocolVersion version = ProtocolVersion::V2_1_0;
  double timeout = 120.0;  // seconds for the whole run
  // The vehicle's home, for vehicles spread over a plant: the loop starts at it when the vehicle tells no
  // position, and its way back keeps to the side of the home row, so that runs one after another stay
  // on the two rows Y and Y + 2.
  double origin_x = 0.0;
  double origin_y = 0.0;
};

constexpr int kNodeCount = 12;
// The last node of each released base: the first order releases up to node 3, each update three more.
const std::vector<int> kBaseEnds = {3, 6, 9, kNodeCount - 1};

// "X,Y" in metres.
bool parseOrigin(const std::string& value, Options& options) {
  char* end = nullptr;
  options.origin_x = std::strtod(value.c_str(), &end);
  if (end == value.c_str() || *end != ',') return false;
  const char* y = end + 1;
  options.origin_y = std::strtod(y, &end);
  return end != y && *end == '\0' && std::isfinite(options.origin_x) && std::isfinite(options.origin_y);
}

robot::ProgramInfo programInfo() {
  robot::ProgramInfo program;
  program.name = "demo_master";
  program.synopsis = "[FLAG VALUE]...";
  program.summary = "A small fleet controller: sends a vehicle the demo order and follows it to its end.";
  // The defaults as Options has them.
  const Options defaults;
  const auto shown = [](double number) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", number);
    return std::string(text);
  };
  program.flags = {
      {"--broker", "URL", "the broker, tcp://host:port (default " + defaults.broker_url + ")"},
      {"--interface", "NAME", "the interface name of the topics (default " + defaults.interface_name + ")"},
      {"--manufacturer", "NAME", "the vehicle's manufacturer (default " + defaults.manufacturer + ")"},
      {"--serial", "NUMBER", "the vehicle's serial number (default " + defaults.serial_number + ")"},
      {"--version", "2.1.0|2.0.0|3.0.0",
       "the protocol version (default " + std::string(versionText(defaults.version)) +
           "); at 3.0.0 with a zone set"},
      {"--timeout", "SECONDS", "how long the whole run may take (default " + shown(defaults.timeout) + ")"},
      {"--origin", "X,Y",
       "the loop's home, in metres: its rows Y and Y + 2 (default " + shown(defaults.origin_x) + "," +
           shown(defaults.origin_y) + ")"},
  };
  program.notes =
      "The order starts where the vehicle's state shows it, at --origin when it tells no position; it can "
      "be\n"
      "run again and again. Exits 0 when the order is done, 1 on an error or a time-out.\n";
  return program;
}

// False when the value does not suit its flag.
bool applyOption(const std::string& flag, const std::string& value, Options& options) {
  if (flag == "--broker") {
    options.broker_url = value;
  } else if (flag == "--interface") {
    options.interface_name = value;
  } else if (flag == "--manufacturer") {
    options.manufacturer = value;
  } else if (flag == "--serial") {
    options.serial_number = value;
  } else if (flag == "--version") {
    if (value != "2.1.0" && value != "2.0.0" && value != "3.0.0") return false;
    options.version = value == "2.1.0"   ? ProtocolVersion::V2_1_0
                      : value == "2.0.0" ? ProtocolVersion::V2_0_0
                                         : ProtocolVersion::V3_0_0;
  } else if (flag == "--timeout") {
    char* end = nullptr;
    options.timeout = std::strtod(value.c_str(), &end);
    return *end == '\0' && options.timeout > 0.0;
  } else if (flag == "--origin") {
    return parseOrigin(value, options);
  }
  return true;
}

// The status to end with at once, or nothing when the options are good.
std::optional<int> readOptions(int argc, char** argv, Options& options) {
  const robot::ProgramStart start = robot::startProgram(programInfo(), argc, argv);
  if (start.exit_status) return start.exit_status;
  for (const auto& [flag, value] : start.command_line.flags) {
    if (applyOption(flag, value, options)) continue;
    std::fprintf(stderr, "demo_master: bad value '%s' for %s (see --help)\n", value.c_str(), flag.c_str());
    return 1;
  }
  return std::nullopt;
}

std::string nodeId(int index) { return "n" + std::to_string(index); }
std::uint32_t nodeSequence(int index) { return static_cast<std::uint32_t>(2 * index); }

// Where this run's order lies: its first node where the vehicle stands, six nodes out along +x, six back
// along the row 2 m to the side `side` (+1 or -1), 2 m apart.
struct Loop {
  double x = 0.0;
  double y = 0.0;
  double side = 1.0;
  std::string map_id = "map";
  std::string first_node_id = nodeId(0);  // the vehicle's last node when it tells no position
  bool at_vehicle = false;                // starts at the position the vehicle told
};

// The way back runs on the side of the home row: a vehicle back from a run on the row Y + 2 goes out
// there and comes back on Y.
Loop loopFrom(const State& state, const Options& options) {
  Loop loop;
  loop.x = options.origin_x;
  loop.y = options.origin_y;
  if (state.agvPosition && state.agvPosition->positionInitialized) {
    loop.x = state.agvPosition->x;
    loop.y = state.agvPosition->y;
    if (!state.agvPosition->mapId.empty()) loop.map_id = state.agvPosition->mapId;
    loop.at_vehicle = true;
  } else if (!state.lastNodeId.empty()) {
    loop.first_node_id = state.lastNodeId;
  }
  loop.side = loop.y >= options.origin_y + 1.0 ? -1.0 : 1.0;
  return loop;
}

std::string nodeIdOf(int index, const Loop& loop) { return index == 0 ? loop.first_node_id : nodeId(index); }

NodePosition nodePosition(int index, const Loop& loop) {
  NodePosition position;
  const int column = index < kNodeCount / 2 ? index : kNodeCount - 1 - index;
  position.x = loop.x + 2.0 * column;
  position.y = loop.y + (index < kNodeCount / 2 ? 0.0 : 2.0 * loop.side);
  position.allowedDeviationXY = 0.5f;
  position.hasAllowedDeviationXY = true;
  position.mapId = loop.map_id;
  return position;
}

// Its id carries the run's, so that no run reuses one of an earlier run's actions.
Action nodeAction(const std::string& type, int node, const std::vector<ActionParameter>& parameters,
                  const std::string& run) {
  Action action;
  action.actionType = type;
  action.actionId = type + "-" + nodeId(node) + "-" + run;
  action.blockingType = "HARD";
  action.actionParameters = parameters;
  return action;
}

ActionParameter parameter(const std::string& key, const std::string& value) {
  ActionParameter result;
  result.key = key;
  result.value = value;
  return result;
}

// The actions of the order by node: pick at n4, drop at n8, dock and charge at the last node; none on
// the nodes where updates are stitched on.
std::vector<Action> actionsAt(int node, const std::string& run) {
  if (node == 4) return {nodeAction("pick", node, {parameter("loadId", "box-1")}, run)};
  if (node == 8) return {nodeAction("drop", node, {parameter("loadId", "box-1")}, run)};
  if (node == kNodeCount - 1)
    return {nodeAction("dock_and_charge", node, {parameter("station", "charger_1")}, run)};
  return {};
}

// Nodes first..kNodeCount-1, released up to base_end; the horizon behind it unreleased.
Order orderSlice(const Loop& loop, const std::string& run, const std::string& order_id,
                 std::uint32_t update_id, int first, int base_end) {
  Order order;
  order.orderId = order_id;
  order.orderUpdateId = update_id;
  for (int i = first; i < kNodeCount; ++i) {
    Node& node = order.nodes.emplace_back();
    node.nodeId = nodeIdOf(i, loop);
    node.sequenceId = nodeSequence(i);
    node.released = i <= base_end;
    node.nodePosition = nodePosition(i, loop);
    node.hasNodePosition = true;
    node.actions = actionsAt(i, run);
    if (i == first) continue;
    Edge& edge = order.edges.emplace_back();
    edge.edgeId = "e" + std::to_string(i - 1) + "-" + std::to_string(i);
    edge.sequenceId = nodeSequence(i) - 1;
    edge.released = node.released;
    edge.startNodeId = nodeIdOf(i - 1, loop);
    edge.endNodeId = node.nodeId;
  }
  return order;
}

constexpr const char* kZoneSetPrefix = "demo-zones-";

// The demo's zones along the loop: a RELEASE zone across the way out between n1 and n2, and a speed
// limit of 0.3 m/s over the middle of the way back.
ZoneSet demoZones(const Loop& loop, const std::string& run) {
  // x from the loop's start; `across` to the side of the way back, from its way out.
  const auto box = [&loop](const char* id, const char* type, double x0, double x1, double across0,
                           double across1) {
    const double y0 = loop.y + loop.side * across0;
    const double y1 = loop.y + loop.side * across1;
    Zone zone;
    zone.zoneId = id;
    zone.zoneType = type;
    zone.vertices = {{loop.x + x0, std::min(y0, y1)},
                     {loop.x + x1, std::min(y0, y1)},
                     {loop.x + x1, std::max(y0, y1)},
                     {loop.x + x0, std::max(y0, y1)}};
    return zone;
  };
  ZoneSet zones;
  zones.mapId = loop.map_id;
  zones.zoneSetId = kZoneSetPrefix + run;
  Zone gate = box("gate", "RELEASE", 2.8, 3.4, -1.0, 1.0);
  gate.releaseLossBehavior = "STOP";
  Zone slow = box("slow", "SPEED_LIMIT", 3.0, 7.0, 1.2, 2.8);
  slow.maximumSpeed = 0.3;
  zones.zones = {gate, slow};
  return zones;
}

std::size_t actionCount() {
  std::size_t count = 0;
  for (int i = 0; i < kNodeCount; ++i) count += actionsAt(i, "").size();
  return count;
}

const char* majorLevel(ProtocolVersion version) { return version == ProtocolVersion::V3_0_0 ? "v3" : "v2"; }

// The error is of another order than `order_id`: one an earlier run left in the state.
bool ofAnotherOrder(const Error& error, const std::string& order_id) {
  return std::any_of(
      error.errorReferences.begin(), error.errorReferences.end(),
      [&](const ErrorReference& r) { return r.referenceKey == "orderId" && r.referenceValue != order_id; });
}

struct Message {
  std::string topic;
  std::string payload;
};

// The demo's MQTT session: libmosquitto on a thread of its own, whose messages queue up for run() to
// take one by one.
class Session {
 public:
  Session(const std::string& client_id) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(client_id.c_str(), true, this);
    if (mosq_ == nullptr) return;
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int code) {
      static_cast<Session*>(self)->update([&](Session& s) { s.answer_ = code == 0 ? 1 : -1; });
    });
    mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int) {
      static_cast<Session*>(self)->update([](Session& s) { s.lost_ = true; });
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* message) {
      static_cast<Session*>(self)->update([&](Session& s) {
        s.messages_.push_back({message->topic, std::string(static_cast<const char*>(message->payload),
                                                           static_cast<std::size_t>(message->payloadlen))});
      });
    });
  }
  ~Session() {
    if (mosq_ == nullptr) return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
    mosquitto_lib_cleanup();
  }

  // Connected within the bound; the reason otherwise.
  std::string connect(const std::string& url, Clock::duration bound) {
    const auto address = tavrel::vda5050::brokerAddress(url);
    if (mosq_ == nullptr || !address || address->tls) return "a tcp://host:port URL is needed";
    // Connected at once, so that a refused connection is told as such.
    const int rc = mosquitto_connect(mosq_, address->host.c_str(), address->port, 30);
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    if (rc != MOSQ_ERR_SUCCESS) return mosquitto_strerror(rc);
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return "no client thread";
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, bound, [this] { return answer_ != 0; })) return "no answer";
    return answer_ > 0 ? "" : "refused by the broker";
  }

  void subscribe(const std::string& topic) { mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1); }
  bool publish(const std::string& topic, const std::string& payload) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                             0, false) == MOSQ_ERR_SUCCESS;
  }

  // The next message before the deadline; none at the deadline or when the connection is lost.
  std::optional<Message> next(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_until(lock, deadline, [this] { return !messages_.empty() || lost_; });
    if (messages_.empty()) return std::nullopt;
    Message message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }
  bool lost() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
  }

 private:
  template <class Change>
  void update(Change change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change(*this);
    }
    cv_.notify_all();
  }

  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  int answer_ = 0;  // guarded by mutex_: 1 connected, -1 refused
  bool lost_ = false;
  std::deque<Message> messages_;
};

class DemoMaster {
 public:
  explicit DemoMaster(const Options& options)
      : options_(options),
        other_version_(options.version == ProtocolVersion::V3_0_0 ? ProtocolVersion::V2_1_0
                                                                  : ProtocolVersion::V3_0_0),
        prefix_(prefixOf(options.version)),
        other_prefix_(prefixOf(other_version_)),
        session_("demo_master_" + std::to_string(getpid())),
        deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(options.timeout))),
        run_(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count())),
        order_id_("demo-" + run_) {}

  int run() {
    if (!connect()) return 1;
    if (!waitForOnline()) return 1;
    if (!findTheVehicle()) return 1;
    if (options_.version == ProtocolVersion::V3_0_0 && !shareZones()) return 1;
    if (!sendSlice(0)) return 1;
    return followOrder() ? 0 : 1;
  }

 private:
  std::string prefixOf(ProtocolVersion version) const {
    return options_.interface_name + "/" + majorLevel(version) + "/" + options_.manufacturer + "/" +
           options_.serial_number + "/";
  }

  // The other major version's connection topic too: a vehicle of this name online there is told of.
  bool connect() {
    const std::string failure = session_.connect(options_.broker_url, kAnswerBound);
    if (!failure.empty()) return fail("could not connect to " + options_.broker_url + ": " + failure);
    session_.subscribe(prefix_ + "connection");
    session_.subscribe(prefix_ + "state");
    session_.subscribe(other_prefix_ + "connection");
    std::printf("connected to %s, waiting for %s to come online\n", options_.broker_url.c_str(),
                options_.serial_number.c_str());
    return true;
  }

  std::optional<Message> next() { return session_.next(deadline_); }

  // Why next() gave nothing: the broker went away, or the time ran out while `waiting`.
  std::string silence(const std::string& waiting) {
    if (session_.lost()) return "lost the connection to " + options_.broker_url;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options_.timeout);
    return std::string("timed out after ") + seconds + " s " + waiting;
  }

  // The broker hands over the retained connection of this version's topic before the other's, which
  // it was subscribed to after: a vehicle online at the other version only is named at once.
  bool waitForOnline() {
    while (const std::optional<Message> message = next()) {
      const bool own = message->topic == prefix_ + "connection";
      if (!own && message->topic != other_prefix_ + "connection") continue;
      const auto connection = decodeConnection(message->payload);
      if (!connection.ok() || connection.record->connectionState != "ONLINE") continue;
      if (!own) {
        return fail("the vehicle " + options_.manufacturer + "/" + options_.serial_number +
                    " publishes VDA 5050 " + connection.record->version + " on " + options_.interface_name +
                    "/" + majorLevel(other_version_) + "/…; this controller was started for " +
                    std::string(versionText(options_.version)));
      }
      std::printf("vehicle %s is online\n", options_.serial_number.c_str());
      return true;
    }
    return fail(silence("waiting for the vehicle's ONLINE on " + prefix_ + "connection"));
  }

  // The order starts where the vehicle's next state shows it; at 3.0.0 the zone sets of earlier runs are
  // noted for deletion.
  bool findTheVehicle() {
    while (const std::optional<Message> message = next()) {
      if (message->topic != prefix_ + "state") continue;
      const auto state = decodeState(message->payload);
      if (!state.ok()) continue;
      loop_ = loopFrom(*state.record, options_);
      for (const auto& set : state.record->zoneSets) {
        if (set.zoneSetId.rfind(kZoneSetPrefix, 0) == 0) earlier_zone_sets_.push_back(set.zoneSetId);
      }
      if (loop_.at_vehicle) {
        std::printf("vehicle %s stands at (%.2f, %.2f) on map %s: the order starts there\n",
                    options_.serial_number.c_str(), loop_.x, loop_.y, loop_.map_id.c_str());
      } else {
        std::printf("vehicle %s tells no position: the order starts at (%.2f, %.2f), at node %s\n",
                    options_.serial_number.c_str(), loop_.x, loop_.y, loop_.first_node_id.c_str());
      }
      return true;
    }
    return fail(silence("waiting for the vehicle's state on " + prefix_ + "state"));
  }

  // The zone set on the zoneSet topic, then enableZoneSet, until the state shows it ENABLED.
  bool shareZones() {
    ZoneSetMessage message;
    message.headerId = 0;
    message.timestamp = formatTimestamp(std::chrono::system_clock::now());
    message.version = "3.0.0";
    message.manufacturer = options_.manufacturer;
    message.serialNumber = options_.serial_number;
    message.zoneSet = demoZones(loop_, run_);
    if (!session_.publish(prefix_ + "zoneSet", encodeZoneSet(message)))
      return fail("could not send the zone set");
    InstantActions enable;
    enable.timestamp = message.timestamp;
    enable.version = "3.0.0";
    enable.manufacturer = options_.manufacturer;
    enable.serialNumber = options_.serial_number;
    Action& action = enable.actions.emplace_back();
    action.actionType = "enableZoneSet";
    action.actionId = "enable-" + message.zoneSet.zoneSetId;
    action.blockingType = "NONE";
    action.actionParameters = {parameter("zoneSetId", message.zoneSet.zoneSetId)};
    if (!session_.publish(prefix_ + "instantActions", encodeInstantActions(enable, options_.version)))
      return fail("could not enable the zone set");
    std::printf("sent zone set %s: RELEASE zone gate, SPEED_LIMIT zone slow (0.3 m/s)\n",
                message.zoneSet.zoneSetId.c_str());
    while (const std::optional<Message> next_message = next()) {
      const auto state = decodeState(next_message->payload);
      if (!state.ok()) continue;
      for (const auto& set : state.record->zoneSets) {
        if (set.zoneSetId != message.zoneSet.zoneSetId || set.zoneSetStatus != "ENABLED") continue;
        std::printf("zone set %s enabled\n", set.zoneSetId.c_str());
        return deleteEarlierZoneSets();
      }
    }
    return fail(silence("waiting for the zone set to be enabled"));
  }

  // Enabling this run's zone set disabled those of earlier runs; deleted, they do not fill the vehicle's
  // memory run after run.
  bool deleteEarlierZoneSets() {
    if (earlier_zone_sets_.empty()) return true;
    InstantActions removal;
    removal.timestamp = formatTimestamp(std::chrono::system_clock::now());
    removal.manufacturer = options_.manufacturer;
    removal.serialNumber = options_.serial_number;
    for (const std::string& id : earlier_zone_sets_) {
      Action& action = removal.actions.emplace_back();
      action.actionType = "deleteZoneSet";
      action.actionId = "delete-" + id + "-" + run_;
      action.blockingType = "NONE";
      action.actionParameters = {parameter("zoneSetId", id)};
      std::printf("deleting zone set %s of an earlier run\n", id.c_str());
    }
    if (!session_.publish(prefix_ + "instantActions", encodeInstantActions(removal, options_.version)))
      return fail("could not delete the zone sets of earlier runs");
    return true;
  }

  // A new zone request is granted kGrantDelay after it first shows, as a traffic manager that lets the
  // vehicle wait for another one's passage would.
  void noteZoneRequests(const State& state) {
    for (const auto& request : state.zoneRequests) {
      if (request.requestStatus != "REQUESTED" || !asked_.insert(request.requestId).second) continue;
      std::printf("zone request %s: %s to zone %s — granting in %g s\n", request.requestId.c_str(),
                  request.requestType.c_str(), request.zoneId.c_str(), kGrantDelay.count());
      grants_.push_back({request.requestId, request.zoneId,
                         Clock::now() + std::chrono::duration_cast<Clock::duration>(kGrantDelay)});
    }
  }

  bool grantDue() {
    const auto due =
        std::find_if(grants_.begin(), grants_.end(), [](const Grant& g) { return g.at <= Clock::now(); });
    if (due == grants_.end()) return true;
    Responses responses;
    responses.timestamp = formatTimestamp(std::chrono::system_clock::now());
    responses.version = "3.0.0";
    responses.manufacturer = options_.manufacturer;
    responses.serialNumber = options_.serial_number;
    responses.responses.push_back({due->request_id, "GRANTED", ""});
    if (!session_.publish(prefix_ + "responses", encodeResponses(responses)))
      return fail("could not grant the zone request");
    std::printf("granted zone %s (request %s)\n", due->zone_id.c_str(), due->request_id.c_str());
    grants_.erase(due);
    return true;
  }

  // The run's deadline, or the next grant's time when it comes sooner.
  Clock::time_point wakeUp() const {
    Clock::time_point at = deadline_;
    for (const auto& grant : grants_) at = std::min(at, grant.at);
    return at;
  }

  bool sendSlice(std::size_t step) {
    const int first = step == 0 ? 0 : kBaseEnds[step - 1];
    Order order =
        orderSlice(loop_, run_, order_id_, static_cast<std::uint32_t>(step), first, kBaseEnds[step]);
    order.headerId = ++header_id_;
    order.timestamp = formatTimestamp(std::chrono::system_clock::now());
    order.manufacturer = options_.manufacturer;
    order.serialNumber = options_.serial_number;
    const std::string payload = encodeOrder(order, options_.version);
    if (!session_.publish(prefix_ + "order", payload)) return fail("could not send the order");
    std::printf("sent order %s update %zu: nodes %s..%s released up to %s\n", order_id_.c_str(), step,
                nodeIdOf(first, loop_).c_str(), nodeId(kNodeCount - 1).c_str(),
                nodeId(kBaseEnds[step]).c_str());
    step_ = step;
    return true;
  }

  bool followOrder() {
    for (;;) {
      if (!grantDue()) return false;
      const std::optional<Message> message = session_.next(wakeUp());
      if (!message && Clock::now() < deadline_ && !session_.lost()) continue;
      if (!message) break;
      if (message->topic == prefix_ + "connection") {
        const auto connection = decodeConnection(message->payload);
        if (connection.ok() && connection.record->connectionState != "ONLINE") {
          return fail("the vehicle went " + connection.record->connectionState);
        }
        continue;
      }
      const auto state = decodeState(message->payload);
      if (!state.ok()) return fail("a state that does not decode: " + state.error.text());
      if (!follow(*state.record)) return false;
      if (done(*state.record)) {
        std::printf("done: order %s completed — %d of %d nodes, %zu actions finished\n", order_id_.c_str(),
                    kNodeCount, kNodeCount, actionCount());
        return true;
      }
    }
    return fail(silence("before the order was done"));
  }

  // Prints what changed and releases the next step once the vehicle nears the end of its base. An error
  // of an earlier order, still shown, is not this run's.
  bool follow(const State& state) {
    bool failed = false;
    for (const auto& error : state.errors) {
      if (ofAnotherOrder(error, order_id_)) continue;
      std::printf("error: %s — %s\n", error.errorType.c_str(), error.errorDescription.c_str());
      failed = true;
    }
    if (failed) return fail("the vehicle reports an error");
    if (state.orderId != order_id_) return true;
    noteZoneRequests(state);
    reportActions(state);
    if (state.lastNodeId != last_node_id_ && !state.lastNodeId.empty()) {
      last_node_id_ = state.lastNodeId;
      std::printf("node reached: %s (sequenceId %u)\n", state.lastNodeId.c_str(), state.lastNodeSequenceId);
      std::printf("progress: %u of %d nodes, battery %.1f%%\n", state.lastNodeSequenceId / 2 + 1, kNodeCount,
                  state.batteryState.batteryCharge);
    }
    for (const auto& action : state.actionStates) {
      if (action.actionStatus == "FAILED") return fail("action " + action.actionId + " failed");
    }
    const bool near_base_end = state.orderUpdateId == step_ && !state.lastNodeId.empty() &&
                               state.lastNodeSequenceId + 2 >= nodeSequence(kBaseEnds[step_]);
    if (near_base_end && step_ + 1 < kBaseEnds.size()) return sendSlice(step_ + 1);
    return true;
  }

  void reportActions(const State& state) {
    for (const auto& action : state.actionStates) {
      std::string& status = action_status_[action.actionId];
      if (status == action.actionStatus) continue;
      status = action.actionStatus;
      std::printf("action %s (%s): %s%s%s\n", action.actionId.c_str(), action.actionType.c_str(),
                  status.c_str(), action.resultDescription.empty() ? "" : " — ",
                  action.resultDescription.c_str());
    }
  }

  // All nodes traversed and every action of the order finished.
  bool done(const State& state) const {
    if (state.orderId != order_id_ || state.orderUpdateId + 1 != kBaseEnds.size()) return false;
    if (!state.nodeStates.empty() || !state.edgeStates.empty()) return false;
    if (state.lastNodeId != nodeId(kNodeCount - 1)) return false;
    std::size_t finished = 0;
    for (const auto& action : state.actionStates) {
      if (action.actionStatus != "FINISHED") return false;
      ++finished;
    }
    return finished >= actionCount();
  }

  // Prints why the run ends; always false, so that callers can return it.
  static bool fail(const std::string& reason) {
    std::printf("failed: %s\n", reason.c_str());
    return false;
  }

  static constexpr std::chrono::seconds kAnswerBound{5};
  static constexpr std::chrono::duration<double> kGrantDelay{1.5};

  struct Grant {
    std::string request_id;
    std::string zone_id;
    Clock::time_point at;
  };

  const Options options_;
  const ProtocolVersion other_version_;  // of the other major version, whose topics are watched too
  const std::string prefix_;
  const std::string other_prefix_;
  Session session_;
  const Clock::time_point deadline_;
  const std::string run_;  // in every id the run sends, so that no run reuses an earlier one's
  const std::string order_id_;
  Loop loop_;
  std::vector<std::string> earlier_zone_sets_;  // the demo's zone sets the vehicle keeps from earlier runs
  std::uint32_t header_id_ = 0;
  std::size_t step_ = 0;
  std::string last_node_id_;
  std::map<std::string, std::string> action_status_;
  std::set<std::string> asked_;  // zone requests seen
  std::vector<Grant> grants_;    // to send when due
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // one line per event, also into a pipe
  Options options;
  if (const auto status = readOptions(argc, argv, options)) return *status;
  return DemoMaster(options).run();
}
