#include "tavrel/vda5050/vehicle_node.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "tavrel/vda5050/codec.h"

namespace tavrel::vda5050 {
namespace {

constexpr std::chrono::milliseconds kFirstPositionBound{2000};

const char* topicText(IncomingTopic topic) {
  switch (topic) {
    case IncomingTopic::ORDER:
      return "order";
    case IncomingTopic::INSTANT_ACTIONS:
      return "instantActions";
    case IncomingTopic::ZONE_SET:
      return "zoneSet";
    case IncomingTopic::RESPONSES:
      break;
  }
  return "responses";
}

}  // namespace

// Between the link and the agent: what arrives is decoded and queued to the agent (on the MQTT loop's
// thread, which it never blocks), what the agent publishes is encoded and handed to the link.
class AgentLinkBridge : public MqttLinkReceiver, public AgentPublisher {
 public:
  AgentLinkBridge(ProtocolVersion version, const DecodeLimits& limits, std::function<void()> shutdown)
      : version_(version), limits_(limits), shutdown_(std::move(shutdown)) {}

  // Before either side starts, so that neither ever sees a null peer.
  void attach(VehicleAgent& agent, MqttLink& link) {
    agent_ = &agent;
    link_ = &link;
  }

  void received(IncomingTopic topic, std::string payload) override {
    switch (topic) {
      case IncomingTopic::ORDER:
        return hand(topic, decodeOrder(payload, limits_), &VehicleAgent::orderReceived);
      case IncomingTopic::INSTANT_ACTIONS:
        return hand(topic, decodeInstantActions(payload, limits_), &VehicleAgent::instantActionsReceived);
      case IncomingTopic::ZONE_SET:
        return hand(topic, decodeZoneSet(payload, limits_), &VehicleAgent::zoneSetReceived);
      case IncomingTopic::RESPONSES:
        return hand(topic, decodeResponses(payload, limits_), &VehicleAgent::responsesReceived);
    }
  }

  void refused(IncomingTopic topic, std::size_t bytes) override {
    DecodeError error;
    error.reason = "a message of " + std::to_string(bytes) + " bytes is larger than the limit of " +
                   std::to_string(limits_.maxMessageBytes) + " bytes";
    error.no_room = true;
    agent_->messageRefused(error, topicText(topic));
  }

  // Carried out at every connection otherwise: the broker hands a retained message to each new subscriber.
  void refusedRetained(IncomingTopic topic) override {
    DecodeError error;
    error.reason =
        std::string("a retained message on ") + topicText(topic) +
        " is not carried out: commands must not be left on the broker (clear the retained message)";
    agent_->messageRefused(error, topicText(topic));
  }

  void connected() override { agent_->connectionRestored(); }

  bool publishState(const State& state) override {
    return link_->publish(OutgoingTopic::STATE, encodeState(state, version_));
  }
  bool publishVisualization(const Visualization& visualization) override {
    return link_->publish(OutgoingTopic::VISUALIZATION, encodeVisualization(visualization, version_));
  }
  bool publishFactsheet(const Factsheet& factsheet) override {
    return link_->publish(OutgoingTopic::FACTSHEET, encodeFactsheet(factsheet, version_));
  }
  // The fleet controller's shutdown (3.0.0), after the last state and OFFLINE: the host decides what
  // stopping means (tavrel_vehicle exits as on SIGTERM).
  void shutdownRequested() override {
    if (shutdown_) shutdown_();
  }
  bool publishConnection(const std::string& connection_state) override {
    return link_->publishConnection(connection_state);
  }

 private:
  template <class Record>
  void hand(IncomingTopic topic, DecodeResult<Record> result, void (VehicleAgent::*entry)(Record)) {
    if (!result.ok()) return agent_->messageRefused(result.error, topicText(topic));
    (agent_->*entry)(std::move(*result.record));
  }

  const ProtocolVersion version_;
  const DecodeLimits limits_;
  const std::function<void()> shutdown_;
  VehicleAgent* agent_ = nullptr;
  MqttLink* link_ = nullptr;
};

bool readVehicleNodeSettings(robot::NodeHandle& node, const std::string& who, VehicleNodeSettings& settings) {
  MqttLinkOptionsReading link = readMqttLinkOptions(node);
  if (!link.ok()) {
    robot::log_error("%s: %s", who.c_str(), link.refusal.c_str());
    return false;
  }
  settings.link = std::move(*link.options);
  std::string error;
  if (!loadAgentSettings(node, settings.agent, error)) {
    robot::log_error("%s: %s", who.c_str(), error.c_str());
    return false;
  }
  settings.link.max_message_bytes = settings.agent.limits.maxMessageBytes;
  if (!settings.manager.loadFromParams(node, "tavrel/manager")) {
    robot::log_error("%s: tavrel/manager is not usable — fix the line above in the parameter files",
                     who.c_str());
    return false;
  }
  return true;
}

std::unique_ptr<VehicleNode> VehicleNode::create(robot::NodeHandle& node, MqttLoop& loop,
                                                 const std::string& who, std::function<void()> shutdown) {
  // The core's namespace stays as the core takes it, unchecked: a node that embeds the core keeps keys
  // of its own there beside the core's.
  node.declareParamTree("tavrel");
  VehicleNodeSettings settings;
  if (!readVehicleNodeSettings(node, who, settings)) return nullptr;
  std::unique_ptr<VehicleNode> vehicle(new VehicleNode(std::move(settings), loop, who, std::move(shutdown)));
  if (!vehicle->load(node)) return nullptr;
  return vehicle;
}

VehicleNode::VehicleNode(VehicleNodeSettings settings, MqttLoop& loop, std::string who,
                         std::function<void()> shutdown)
    : settings_(std::move(settings)),
      who_(std::move(who)),
      shutdown_(std::move(shutdown)),
      loop_(loop),
      processor_(manager_, registry_),
      executor_(manager_) {
  manager_.setConfig(settings_.manager);
}

VehicleNode::~VehicleNode() { stop(); }

bool VehicleNode::load(robot::NodeHandle& node) {
  if (!registry_.loadFromConfig(node, "tavrel")) {
    robot::log_error(
        "%s: could not load the mission sources — check tavrel/mission_sources and each type's "
        "library_path in the parameter files",
        who_.c_str());
    return false;
  }
  driver_ = loadDriver(node);
  if (!driver_) {
    robot::log_error(
        "%s: no vehicle driver — check vehicle/type, its parameters and <type>/library_path in the "
        "parameter files",
        who_.c_str());
    return false;
  }
  bridge_ = std::make_unique<AgentLinkBridge>(settings_.agent.version, settings_.agent.limits, shutdown_);
  agent_ = std::make_unique<VehicleAgent>(settings_.agent, processor_, manager_, *driver_.get(), *bridge_);
  link_ = std::make_unique<MqttLink>(settings_.link, *bridge_, loop_);
  bridge_->attach(*agent_, *link_);
  executor_.setNavigationClient(driver_.get());
  return true;
}

bool VehicleNode::start() {
  if (started_) return true;
  processor_.start();
  executor_.start();
  if (!agent_->start()) {
    robot::log_error("%s: the vehicle agent did not start — see the lines above", who_.c_str());
    agent_->stop();
    executor_.stop();
    processor_.stop();
    return false;
  }
  started_ = true;
  // The driver tells its first position from a thread of its own: a fleet controller that sends an order
  // at ONLINE must find the vehicle somewhere. A driver that does not know its place yet holds up no more
  // than the bound.
  agent_->waitForPosition(kFirstPositionBound);
  link_->start();
  return true;
}

void VehicleNode::stopLink() {
  if (link_) link_->stop();
}

void VehicleNode::stop() {
  if (!started_) return;
  started_ = false;
  link_->stop();
  agent_->stop();
  driver_->stop();
  executor_.stop();
  processor_.stop();
}

}  // namespace tavrel::vda5050
