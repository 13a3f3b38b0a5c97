// The vehicle node: a robot that a fleet controller drives over MQTT. It wires the mission core to the
// driver plug-in named in its parameters, the vehicle agent and the MQTT link, runs until SIGINT or
// SIGTERM and then shuts down in order. A parameter, driver or broker setting it cannot use ends it with
// status 1 and a line that says what to fix; a broker it cannot reach does not: the link keeps trying.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "robot/init.h"
#include "robot/log.h"
#include "robot/node_handle.h"
#include "tavrel/event_processor.h"
#include "tavrel/mission_config.h"
#include "tavrel/mission_executor.h"
#include "tavrel/mission_manager.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/driver_loader.h"
#include "tavrel/vda5050/mqtt_link.h"
#include "tavrel/vda5050/vehicle_agent.h"

namespace {

using namespace tavrel::vda5050;

// Sent to the node itself when the fleet controller asks it to shut down.
constexpr int kShutdownSignal = SIGUSR1;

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

// Between the link and the agent: what arrives is decoded and queued to the agent (on the MQTT loop's
// thread, which it never blocks), what the agent publishes is encoded and handed to the link.
class AgentLinkBridge : public MqttLinkReceiver, public AgentPublisher {
 public:
  AgentLinkBridge(ProtocolVersion version, const DecodeLimits& limits) : version_(version), limits_(limits) {}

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
  // The fleet controller's shutdown (3.0.0): the main thread stops the node as on SIGTERM, and the link
  // says OFFLINE as it stops.
  void shutdownRequested() override { kill(getpid(), kShutdownSignal); }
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
  VehicleAgent* agent_ = nullptr;
  MqttLink* link_ = nullptr;
};

// The platform loads a parameter file it cannot read with a logged line and goes on; the node must not
// run on half its parameters, so each file is tried first and the store emptied again.
bool parameterFilesReadable(int argc, char** argv) {
  const std::string option = "--params-file";
  bool readable = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    std::string path;
    if (argument == option && i + 1 < argc) {
      path = argv[++i];
    } else if (argument.rfind(option + "=", 0) == 0) {
      path = argument.substr(option.size() + 1);
    } else {
      continue;
    }
    std::string error;
    if (!robot::loadParameterFile(path, error)) {
      robot::log_error("tavrel_vehicle: parameter file %s: %s — fix it or leave it out", path.c_str(),
                       error.c_str());
      readable = false;
    }
  }
  robot::clearParameters();
  return readable;
}

// SIGINT and SIGTERM are blocked in every thread and taken by the main thread alone, which sleeps in
// sigwait until one comes: an idle node wakes no thread of its own.
sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, kShutdownSignal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int waitForStopSignal(const sigset_t& signals) {
  int signal_number = 0;
  while (sigwait(&signals, &signal_number) != 0) {
  }
  return signal_number;
}

struct Settings {
  AgentSettings agent;
  MqttLinkOptions link;
  tavrel::MissionConfig manager;
};

std::optional<Settings> readSettings(robot::NodeHandle& node) {
  Settings settings;
  MqttLinkOptionsReading link = readMqttLinkOptions(node);
  if (!link.ok()) {
    robot::log_error("tavrel_vehicle: %s", link.refusal.c_str());
    return std::nullopt;
  }
  settings.link = std::move(*link.options);
  std::string error;
  if (!loadAgentSettings(node, settings.agent, error)) {
    robot::log_error("tavrel_vehicle: %s", error.c_str());
    return std::nullopt;
  }
  settings.link.max_message_bytes = settings.agent.limits.maxMessageBytes;
  if (!settings.manager.loadFromParams(node, "tavrel/manager")) {
    robot::log_error(
        "tavrel_vehicle: tavrel/manager is not usable — fix the line above in the parameter files");
    return std::nullopt;
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t stop_signals = blockStopSignals();
  if (!parameterFilesReadable(argc, argv)) return 1;
  robot::init(argc, argv, "tavrel_vehicle", false);
  robot::NodeHandle node("", {});
  std::optional<Settings> settings = readSettings(node);
  if (!settings) return 1;

  // Declared first, so destroyed last: every mission and driver below is gone before the plug-in
  // libraries that made them.
  tavrel::PluginRegistry registry;
  if (!registry.loadFromConfig(node, "tavrel")) {
    robot::log_error(
        "tavrel_vehicle: could not load the mission sources — check tavrel/mission_sources and each type's "
        "library_path in the parameter files");
    return 1;
  }
  tavrel::MissionManager manager;
  manager.setConfig(settings->manager);
  tavrel::EventProcessor processor(manager, registry);
  tavrel::MissionExecutor executor(manager);
  DriverHandle driver = loadDriver(node);
  if (!driver) {
    robot::log_error(
        "tavrel_vehicle: no vehicle driver — check vehicle/type, its parameters and <type>/library_path "
        "in the parameter files");
    return 1;
  }

  AgentLinkBridge bridge(settings->agent.version, settings->agent.limits);
  VehicleAgent agent(settings->agent, processor, manager, *driver.get(), bridge);
  MqttLoop loop;
  MqttLink link(settings->link, bridge, loop);
  bridge.attach(agent, link);

  executor.setNavigationClient(driver.get());
  processor.start();
  executor.start();
  if (!agent.start() || !loop.start()) {
    robot::log_error(
        "tavrel_vehicle: the vehicle agent or the MQTT loop did not start — see the lines above");
    agent.stop();
    executor.stop();
    processor.stop();
    return 1;
  }
  robot::log_info("tavrel_vehicle: %s/%s connecting to %s; it keeps trying while the broker is unreachable",
                  settings->link.manufacturer.c_str(), settings->link.serial_number.c_str(),
                  settings->link.broker_url.c_str());
  link.start();

  const int signal_number = waitForStopSignal(stop_signals);
  robot::log_info("tavrel_vehicle: %s — shutting down", signal_number == SIGINT    ? "SIGINT"
                                                        : signal_number == SIGTERM ? "SIGTERM"
                                                                                   : "shutdown requested");
  link.stop();  // OFFLINE goes out while the vehicle still stands where it is
  loop.stop();
  agent.stop();
  driver->stop();
  executor.stop();
  processor.stop();
  robot::log_info("tavrel_vehicle: stopped");
  return 0;
}
