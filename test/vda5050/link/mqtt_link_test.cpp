// The link against a real mosquitto of the test's own on 127.0.0.1, with a plain MQTT client in the part
// of the fleet controller. Every wait is bounded; the broker is stopped whatever happens.

#include "tavrel/vda5050/mqtt_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_library_tsan_suppressions.h"
#include "support/mqtt_test_client.h"
#include "support/recording_link_receiver.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrel::vda5050;
using tavrel_test::ChildProcess;
using tavrel_test::LogCapture;
using tavrel_test::MosquittoBroker;
using tavrel_test::RecordingLinkReceiver;
using tavrel_test::TempDir;

constexpr auto kBound = 10s;
const std::string kPrefix = "uagv/v2/tavrel/sim-001/";

template <class Predicate>
bool waitUntil(std::mutex& mutex, std::condition_variable& cv, Predicate predicate) {
  std::unique_lock<std::mutex> lock(mutex);
  return cv.wait_for(lock, kBound, predicate);
}

struct Seen {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retained = false;
};

std::optional<std::string> connectionState(const Seen& message) {
  const auto result = decodeConnection(message.payload);
  if (!result.ok()) return std::nullopt;
  return result.record->connectionState;
}

// The fleet controller's side: a client subscribed (QoS 2, so each message keeps the QoS it was
// published with) to a topic filter, recording what arrives.
class FleetPeer {
 public:
  FleetPeer(const std::string& url, const std::string& filter)
      : client_(url, "fleet-peer-" + std::to_string(next_id_++),
                [this](const tavrel_test::MqttTestMessage& m) {
                  {
                    std::lock_guard<std::mutex> lock(mutex_);
                    seen_.push_back({m.topic, m.payload, m.qos, m.retained});
                  }
                  cv_.notify_all();
                }) {
    client_.subscribe(filter, 2);
  }

  void publish(const std::string& topic, const std::string& payload) { client_.publish(topic, payload); }

  // The first message so far or within the bound that `match` accepts.
  std::optional<Seen> waitFor(const std::function<bool(const Seen&)>& match) {
    std::optional<Seen> found;
    waitUntil(mutex_, cv_, [&] {
      const auto it = std::find_if(seen_.begin(), seen_.end(), match);
      if (it != seen_.end()) found = *it;
      return found.has_value();
    });
    return found;
  }

  std::optional<Seen> waitForConnection(const std::string& state) {
    return waitFor([&](const Seen& message) {
      return message.topic == kPrefix + "connection" && connectionState(message) == state;
    });
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  static inline std::atomic<int> next_id_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  tavrel_test::MqttTestClient client_;  // last: gone before what its thread writes to
};

MqttLinkOptions linkOptions(const std::string& url, const std::string& serial = "sim-001") {
  MqttLinkOptions options;
  options.broker_url = url;
  options.manufacturer = "tavrel";
  options.serial_number = serial;
  return options;
}

std::string retryLine(const std::string& url, const std::string& reason, const std::string& pause = "0.5") {
  return "MqttLink: cannot connect to " + url + " — " + reason + "; retrying in " + pause + " s";
}

class MqttLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
    ASSERT_TRUE(broker_.start()) << broker_.error();
    ASSERT_TRUE(loop_.start());
  }

  MosquittoBroker broker_;
  MqttLoop loop_;
};

TEST_F(MqttLinkTest, PublishesEachTopicWithItsQosAndRetainsConnectionAndFactsheet) {
  FleetPeer early(broker_.url(), kPrefix + "#");
  RecordingLinkReceiver receiver;
  MqttLink link(linkOptions(broker_.url()), receiver, loop_);
  link.start();
  ASSERT_TRUE(receiver.waitForConnections(1));
  EXPECT_TRUE(link.connected());
  const auto online = early.waitForConnection("ONLINE");
  ASSERT_TRUE(online);
  EXPECT_EQ(online->qos, 1);

  struct Case {
    OutgoingTopic topic;
    std::string name;
    bool retained;
  };
  const Case cases[] = {{OutgoingTopic::STATE, "state", false},
                        {OutgoingTopic::VISUALIZATION, "visualization", false},
                        {OutgoingTopic::FACTSHEET, "factsheet", true}};
  for (const auto& c : cases) {
    const std::string payload = "{\"topic\":\"" + c.name + "\"}";
    EXPECT_TRUE(link.publish(c.topic, payload)) << c.name;
    const auto seen = early.waitFor([&](const Seen& message) { return message.topic == kPrefix + c.name; });
    ASSERT_TRUE(seen) << c.name;
    EXPECT_EQ(seen->payload, payload);
    EXPECT_EQ(seen->qos, 0) << c.name;
  }

  // Retained messages reach a new subscriber before anything published after its subscription, so once
  // the marker is there, all of them are.
  FleetPeer late(broker_.url(), kPrefix + "#");
  early.publish(kPrefix + "order", "marker");
  ASSERT_TRUE(late.waitFor([](const Seen& message) { return message.payload == "marker"; }));
  std::vector<std::string> retained;
  for (const auto& message : late.seen()) {
    if (message.retained) retained.push_back(message.topic.substr(kPrefix.size()));
  }
  std::sort(retained.begin(), retained.end());
  EXPECT_EQ(retained, (std::vector<std::string>{"connection", "factsheet"}));
}

TEST_F(MqttLinkTest, HandsOverOrdersAndInstantActionsOfItsOwnTopicsOnly) {
  RecordingLinkReceiver receiver;
  MqttLink link(linkOptions(broker_.url()), receiver, loop_);
  FleetPeer fleet(broker_.url(), kPrefix + "connection");
  link.start();
  ASSERT_TRUE(fleet.waitForConnection("ONLINE"));

  // Published in this order by one client, so the last arrives after any of the others would have.
  const std::string others[] = {"uagv/v2/tavrel/sim-002/order", "uagv/v2/tavrel/sim-002/instantActions",
                                "uagv/v2/other/sim-001/order",  "other/v2/tavrel/sim-001/order",
                                "uagv/v1/tavrel/sim-001/order", kPrefix + "state"};
  for (const auto& topic : others) fleet.publish(topic, "not for this vehicle: " + topic);
  fleet.publish(kPrefix + "order", "an order");
  fleet.publish(kPrefix + "instantActions", "instant actions");

  ASSERT_TRUE(receiver.waitForEvents(2));
  EXPECT_EQ(receiver.events(), (std::vector<RecordingLinkReceiver::Event>{
                                   {IncomingTopic::ORDER, "an order", 0},
                                   {IncomingTopic::INSTANT_ACTIONS, "instant actions", 0}}));
}

// 3.0.0: v3 topics, zoneSet and responses handed over beside order and instantActions, and the
// vehicle's own connection states published retained.
TEST_F(MqttLinkTest, SpeaksV3TopicsWithZoneSetResponsesAndItsOwnConnectionStates) {
  const std::string v3 = "uagv/v3/tavrel/sim-001/";
  RecordingLinkReceiver receiver;
  MqttLinkOptions options = linkOptions(broker_.url());
  options.version = ProtocolVersion::V3_0_0;
  MqttLink link(options, receiver, loop_);
  FleetPeer fleet(broker_.url(), v3 + "connection");
  link.start();
  const auto state_is = [&](const std::string& state) {
    return fleet.waitFor(
        [&](const Seen& m) { return m.topic == v3 + "connection" && connectionState(m) == state; });
  };
  ASSERT_TRUE(state_is("ONLINE"));
  for (const char* topic : {"order", "instantActions", "zoneSet", "responses"})
    fleet.publish(v3 + topic, topic);
  ASSERT_TRUE(receiver.waitForEvents(4));
  EXPECT_EQ(receiver.events(),
            (std::vector<RecordingLinkReceiver::Event>{{IncomingTopic::ORDER, "order", 0},
                                                       {IncomingTopic::INSTANT_ACTIONS, "instantActions", 0},
                                                       {IncomingTopic::ZONE_SET, "zoneSet", 0},
                                                       {IncomingTopic::RESPONSES, "responses", 0}}));
  EXPECT_TRUE(link.publishConnection("HIBERNATING"));
  const auto hibernating = state_is("HIBERNATING");
  ASSERT_TRUE(hibernating);
  EXPECT_EQ(hibernating->qos, 1);
  EXPECT_EQ(decodeConnection(hibernating->payload).record->version, "3.0.0");
}

TEST_F(MqttLinkTest, RefusesAMessageOverTheLimitBeforeItIsDecoded) {
  LogCapture log;
  RecordingLinkReceiver receiver;
  MqttLinkOptions options = linkOptions(broker_.url());
  options.max_message_bytes = 64;
  MqttLink link(options, receiver, loop_);
  FleetPeer fleet(broker_.url(), kPrefix + "connection");
  link.start();
  ASSERT_TRUE(fleet.waitForConnection("ONLINE"));

  fleet.publish(kPrefix + "order", std::string(65, '{'));
  fleet.publish(kPrefix + "instantActions", std::string(1000, '['));
  fleet.publish(kPrefix + "order", std::string(64, 'x'));

  ASSERT_TRUE(receiver.waitForEvents(3));
  EXPECT_EQ(receiver.events(),
            (std::vector<RecordingLinkReceiver::Event>{{IncomingTopic::ORDER, "", 65},
                                                       {IncomingTopic::INSTANT_ACTIONS, "", 1000},
                                                       {IncomingTopic::ORDER, std::string(64, 'x'), 0}}));
  EXPECT_EQ(log.texts(robot::LogLevel::WARNING),
            (std::vector<std::string>{"MqttLink: dropped a 65-byte message on " + kPrefix +
                                          "order — larger than the limit of 64 bytes",
                                      "MqttLink: dropped a 1000-byte message on " + kPrefix +
                                          "instantActions — larger than the limit of 64 bytes"}));
}

TEST_F(MqttLinkTest, OrderlyStopLeavesOfflineRetainedWithTheHeaderOfTheVersion) {
  const std::pair<ProtocolVersion, std::string> versions[] = {{ProtocolVersion::V2_0_0, "2.0.0"},
                                                              {ProtocolVersion::V2_1_0, "2.1.0"}};
  for (const auto& [version, text] : versions) {
    SCOPED_TRACE(text);
    LogCapture log;
    FleetPeer fleet(broker_.url(), kPrefix + "connection");
    RecordingLinkReceiver receiver;
    MqttLinkOptions options = linkOptions(broker_.url());
    options.version = version;
    {
      MqttLink link(options, receiver, loop_);
      link.start();
      ASSERT_TRUE(fleet.waitForConnection("ONLINE"));
      link.stop();
      EXPECT_FALSE(link.connected());
      EXPECT_FALSE(link.publish(OutgoingTopic::STATE, "{}"));
    }
    // Published now, not the retained one a former round left.
    ASSERT_TRUE(fleet.waitFor(
        [](const Seen& message) { return !message.retained && connectionState(message) == "OFFLINE"; }));
    EXPECT_TRUE(log.contains("MqttLink: disconnected from " + broker_.url()));

    FleetPeer late(broker_.url(), kPrefix + "connection");
    const auto retained = late.waitFor([](const Seen& message) { return message.retained; });
    ASSERT_TRUE(retained);
    const auto offline = decodeConnection(retained->payload);
    ASSERT_TRUE(offline.ok()) << offline.error.text();
    EXPECT_EQ(offline.record->connectionState, "OFFLINE");
    EXPECT_EQ(offline.record->version, text);
    EXPECT_EQ(offline.record->manufacturer, "tavrel");
    EXPECT_EQ(offline.record->serialNumber, "sim-001");
    const auto online = decodeConnection(fleet.waitForConnection("ONLINE")->payload);
    EXPECT_GT(offline.record->headerId, online.record->headerId);
  }
}

TEST_F(MqttLinkTest, KilledLinkLeavesConnectionBrokenRetained) {
  FleetPeer fleet(broker_.url(), kPrefix + "connection");
  ChildProcess child(MQTT_LINK_CHILD_PATH, {broker_.url(), "sim-001"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitForStderr("MqttLink: connected to " + broker_.url() + " as tavrel_sim-001", kBound))
      << child.standardError();
  ASSERT_TRUE(fleet.waitForConnection("ONLINE"));

  child.signal(SIGKILL);
  ASSERT_EQ(child.waitForExit(kBound), 128 + SIGKILL);
  const auto broken = fleet.waitForConnection("CONNECTIONBROKEN");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->qos, 1);

  FleetPeer late(broker_.url(), kPrefix + "connection");
  const auto retained = late.waitFor([](const Seen& message) { return message.retained; });
  ASSERT_TRUE(retained);
  EXPECT_EQ(connectionState(*retained), "CONNECTIONBROKEN");
}

TEST_F(MqttLinkTest, ReconnectsAfterTheBrokerRestartsAndTellsTheOwner) {
  LogCapture log;
  RecordingLinkReceiver receiver;
  MqttLink link(linkOptions(broker_.url()), receiver, loop_);
  link.start();
  ASSERT_TRUE(receiver.waitForConnections(1));
  std::uint32_t first_online = 0;
  {
    FleetPeer fleet(broker_.url(), kPrefix + "connection");
    first_online = decodeConnection(fleet.waitForConnection("ONLINE")->payload).record->headerId;
  }

  broker_.stop();
  ASSERT_TRUE(
      log.waitFor("MqttLink: lost the connection to " + broker_.url() + "; reconnecting in 0.5 s", kBound));
  EXPECT_FALSE(link.publish(OutgoingTopic::STATE, "{}"));
  ASSERT_TRUE(broker_.start()) << broker_.error();

  ASSERT_TRUE(receiver.waitForConnections(2));
  FleetPeer fleet(broker_.url(), kPrefix + "#");
  const auto online = fleet.waitForConnection("ONLINE");
  ASSERT_TRUE(online);
  EXPECT_GT(decodeConnection(online->payload).record->headerId, first_online);
  // Subscribed again: the fleet controller's next order arrives, and states go out.
  fleet.publish(kPrefix + "order", "after the restart");
  ASSERT_TRUE(receiver.waitForEvents(1));
  EXPECT_EQ(receiver.events()[0].payload, "after the restart");
  EXPECT_TRUE(link.publish(OutgoingTopic::STATE, "{\"fresh\":true}"));
  EXPECT_TRUE(fleet.waitFor([](const Seen& message) { return message.topic == kPrefix + "state"; }));
}

TEST_F(MqttLinkTest, KeepsTryingUntilTheBrokerAcceptsConnections) {
  broker_.stop();
  LogCapture log;
  RecordingLinkReceiver receiver;
  MqttLink link(linkOptions(broker_.url()), receiver, loop_);
  link.start();
  const std::string unreachable = "broker unreachable or not accepting connections (TCP/TLS connect failure)";
  ASSERT_TRUE(log.waitFor(retryLine(broker_.url(), unreachable, "1.0"), kBound));
  EXPECT_FALSE(link.connected());
  EXPECT_EQ(receiver.connections(), 0);

  ASSERT_TRUE(broker_.start()) << broker_.error();
  ASSERT_TRUE(receiver.waitForConnections(1));
  EXPECT_TRUE(log.contains("MqttLink: connected to " + broker_.url() + " as tavrel_sim-001"));
  // The pause doubles; the broker came up in the pause of 1 s, or on a slow machine in a later one.
  std::vector<std::string> doubling;
  for (const char* pause : {"0.5", "1.0", "2.0", "4.0"})
    doubling.push_back(retryLine(broker_.url(), unreachable, pause));
  const std::vector<std::string> failures = log.texts(robot::LogLevel::ERROR);
  ASSERT_GE(failures.size(), 2u);
  ASSERT_LE(failures.size(), doubling.size());
  EXPECT_EQ(failures, std::vector<std::string>(doubling.begin(), doubling.begin() + failures.size()));
}

// A broker that knows one user; the link reads the password from a file through its parameters.
TEST(MqttLinkCredentialsTest, AWrongPasswordIsRefusedAndNoPasswordIsEverLogged) {
  if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  TempDir files;
  const std::string password_file = files.write("passwords");
  ChildProcess make_passwords("/usr/bin/mosquitto_passwd",
                              {"-c", "-b", password_file, "vehicle", "s3cret-right"});
  ASSERT_EQ(make_passwords.waitForExit(kBound), 0) << make_passwords.standardError();
  MosquittoBroker broker({false, {"password_file " + password_file}});
  ASSERT_TRUE(broker.start()) << broker.error();

  LogCapture log;
  MqttLoop loop;
  ASSERT_TRUE(loop.start());
  const auto optionsWith = [&](const std::string& password) {
    robot::clearParameters();
    const std::string file = files.write("vehicle_password", password + "\n");
    std::string error;
    EXPECT_TRUE(
        robot::loadParameterText("vda5050: {broker_url: '" + broker.url() +
                                     "', manufacturer: tavrel, serial_number: sim-001, username: vehicle, "
                                     "password_file: '" +
                                     file + "'}",
                                 error))
        << error;
    const MqttLinkOptionsReading reading = readMqttLinkOptions(robot::NodeHandle());
    robot::clearParameters();
    EXPECT_TRUE(reading.ok()) << reading.refusal;
    return reading.options.value_or(MqttLinkOptions{});
  };
  RecordingLinkReceiver refused_receiver;
  MqttLink refused(optionsWith("s3cret-wrong"), refused_receiver, loop);
  refused.start();
  ASSERT_TRUE(log.waitFor(retryLine(broker.url(), "refused by the broker: not authorized"), kBound))
      << ::testing::PrintToString(log.texts());
  refused.stop();

  RecordingLinkReceiver receiver;
  MqttLink link(optionsWith("s3cret-right"), receiver, loop);
  link.start();
  ASSERT_TRUE(receiver.waitForConnections(1));
  link.stop();

  ASSERT_TRUE(log.contains("MqttLink: disconnected from " + broker.url()));
  for (const auto& text : log.texts()) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

// Certificates made here: a CA that signed the broker's certificate for 127.0.0.1, and one that did not.
TEST(MqttLinkTlsTest, ABrokerOfAnUnknownCaIsRefusedAndOneOfTheGivenCaConnects) {
  const std::string openssl = "/usr/bin/openssl";
  if (!MosquittoBroker::available() || access(openssl.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "mosquitto or openssl is not installed";
  }
  TempDir files;
  const auto path = [&](const std::string& name) { return (files.path() / name).string(); };
  files.write("san.cnf", "subjectAltName=IP:127.0.0.1\n");
  const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes"};
  const auto withKey = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin() + 1, key.begin(), key.end());
    return arguments;
  };
  const std::vector<std::vector<std::string>> steps = {
      withKey({"req", "-x509", "-days", "1", "-subj", "/CN=tavrel test CA", "-keyout", path("ca.key"), "-out",
               path("ca.crt")}),
      withKey({"req", "-x509", "-days", "1", "-subj", "/CN=another CA", "-keyout", path("other.key"), "-out",
               path("other.crt")}),
      withKey({"req", "-subj", "/CN=127.0.0.1", "-keyout", path("broker.key"), "-out", path("broker.csr")}),
      {"x509", "-req", "-days", "1", "-in", path("broker.csr"), "-CA", path("ca.crt"), "-CAkey",
       path("ca.key"), "-CAcreateserial", "-extfile", path("san.cnf"), "-out", path("broker.crt")}};
  for (const auto& arguments : steps) {
    ChildProcess step(openssl, arguments);
    ASSERT_EQ(step.waitForExit(kBound), 0) << step.standardError();
  }
  MosquittoBroker broker(
      {true,
       {"cafile " + path("ca.crt"), "certfile " + path("broker.crt"), "keyfile " + path("broker.key")}});
  ASSERT_TRUE(broker.start()) << broker.error();
  const std::string url = "ssl://127.0.0.1:" + std::to_string(broker.port());

  LogCapture log;
  MqttLoop loop;
  ASSERT_TRUE(loop.start());
  MqttLinkOptions options = linkOptions(url);
  options.tls_ca_file = path("other.crt");
  RecordingLinkReceiver untrusting_receiver;
  MqttLink untrusting(options, untrusting_receiver, loop);
  untrusting.start();
  ASSERT_TRUE(log.waitFor(retryLine(url, "TLS failed: certificate verify failed"), kBound))
      << ::testing::PrintToString(log.texts());
  untrusting.stop();
  EXPECT_EQ(untrusting_receiver.connections(), 0);

  options.tls_ca_file = path("ca.crt");
  RecordingLinkReceiver receiver;
  MqttLink link(options, receiver, loop);
  link.start();
  ASSERT_TRUE(receiver.waitForConnections(1));
  EXPECT_TRUE(link.publish(OutgoingTopic::STATE, "{}"));
}

class MqttLinkOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  MqttLinkOptionsReading read(const std::string& yaml_text) {
    std::string error;
    EXPECT_TRUE(robot::loadParameterText(yaml_text, error)) << error;
    return readMqttLinkOptions(robot::NodeHandle());
  }

  TempDir files_;
};

TEST_F(MqttLinkOptionsTest, RefusesWhatCannotWorkAndSaysWhatToFix) {
  const std::string certificate = files_.write("vehicle.crt", "certificate");
  const std::string vehicle = "vda5050: {manufacturer: tavrel, serial_number: sim-001, ";
  struct Case {
    std::string yaml;
    std::string refusal;
  };
  const Case cases[] = {
      {"vda5050: {manufacturer: tavrel}", "vda5050/serial_number is required"},
      {"vda5050: {serial_number: sim-001}", "vda5050/manufacturer is required"},
      {vehicle + "broker_url: 'http://127.0.0.1:1883'}",
       "vda5050/broker_url must be tcp://host:port or ssl://host:port, not \"http://127.0.0.1:1883\""},
      {vehicle + "broker_url: 'tcp://'}",
       "vda5050/broker_url must be tcp://host:port or ssl://host:port, not \"tcp://\""},
      {vehicle + "broker_url: 'tcp://vehicle:s3cret@127.0.0.1:1883'}",
       "vda5050/broker_url must not carry a user name or password: give them as vda5050/username and "
       "vda5050/password_file"},
      {vehicle + "username: vehicle, password_file: /nonexistent/password}",
       "vda5050/password_file: cannot read /nonexistent/password"},
      {vehicle + "username: vehicle, password_env: TAVREL_TEST_UNSET_PASSWORD}",
       "vda5050/password_env: TAVREL_TEST_UNSET_PASSWORD is not set"},
      {vehicle + "username: vehicle, password_file: /a, password_env: B}",
       "set vda5050/password_file or vda5050/password_env, not both"},
      {vehicle + "password_env: HOME}", "vda5050/username is required with a password"},
      {vehicle + "username: vehicle, password: plain}",
       "vda5050/password is not read: name a file (vda5050/password_file) or an environment variable "
       "(vda5050/password_env) that holds it"},
      {"vda5050: {manufacturer: tavrel, serial_number: 'sim/001'}",
       "vda5050/serial_number may hold only A-Z a-z 0-9 _ . : -"},
      {"vda5050: {manufacturer: 'tav#rel', serial_number: sim-001}",
       "vda5050/manufacturer must not hold / + # $"},
      {vehicle + "interface_name: 'uagv/x'}", "vda5050/interface_name must be a topic level without / + # $"},
      {vehicle + "version: 3.1.0}", "vda5050/version must be 2.0.0, 2.1.0 or 3.0.0, not \"3.1.0\""},
      {vehicle + "keep_alive: 0.5}", "vda5050/keep_alive must be a whole number of seconds from 5 to 65535"},
      {vehicle + "keep_alive: 70000}",
       "vda5050/keep_alive must be a whole number of seconds from 5 to 65535"},
      {vehicle + "tls: {ca_file: '" + certificate + "'}}",
       "vda5050/tls/ca_file needs an ssl:// vda5050/broker_url"},
      {vehicle + "broker_url: 'ssl://127.0.0.1:8883', tls: {ca_file: /nonexistent/ca.crt}}",
       "vda5050/tls/ca_file: cannot read /nonexistent/ca.crt"},
      {vehicle + "broker_url: 'ssl://127.0.0.1:8883', tls: {cert_file: '" + certificate + "'}}",
       "vda5050/tls/cert_file and vda5050/tls/key_file go together"},
  };
  unsetenv("TAVREL_TEST_UNSET_PASSWORD");
  for (const auto& c : cases) {
    robot::clearParameters();
    const MqttLinkOptionsReading reading = read(c.yaml);
    EXPECT_FALSE(reading.ok()) << c.yaml;
    EXPECT_EQ(reading.refusal, c.refusal) << c.yaml;
  }
}

TEST_F(MqttLinkOptionsTest, DefaultsAndDerivedClientId) {
  const MqttLinkOptionsReading reading = read("vda5050: {manufacturer: tavrel, serial_number: sim-001}");
  ASSERT_TRUE(reading.ok()) << reading.refusal;
  const MqttLinkOptions& options = *reading.options;
  EXPECT_EQ(options.broker_url, "tcp://127.0.0.1:1883");
  EXPECT_EQ(options.interface_name, "uagv");
  EXPECT_EQ(options.version, ProtocolVersion::V2_1_0);
  EXPECT_EQ(options.keep_alive, 15s);
  EXPECT_EQ(options.client_id, "");
  EXPECT_EQ(options.username, "");
  EXPECT_EQ(options.password, "");
  EXPECT_EQ(options.max_message_bytes, DecodeLimits{}.maxMessageBytes);
  EXPECT_EQ(topicName(options, "order"), "uagv/v2/tavrel/sim-001/order");
}

TEST_F(MqttLinkOptionsTest, ReadsEverySettingAndThePasswordFromAFileOrTheEnvironment) {
  const std::string password_file = files_.write("password", "from-file\r\n");
  const std::string ca = files_.write("ca.crt", "ca");
  const std::string certificate = files_.write("vehicle.crt", "certificate");
  const std::string key = files_.write("vehicle.key", "key");
  const MqttLinkOptionsReading from_file = read(
      "vda5050: {broker_url: 'ssl://broker.local:8883', interface_name: plant7, version: 2.0.0, "
      "manufacturer: acme, serial_number: 'AGV_1.a:b-2', client_id: agv-one, keep_alive: 30, "
      "username: vehicle, password_file: '" +
      password_file + "', tls: {ca_file: '" + ca + "', cert_file: '" + certificate + "', key_file: '" + key +
      "'}}");
  ASSERT_TRUE(from_file.ok()) << from_file.refusal;
  const MqttLinkOptions& options = *from_file.options;
  EXPECT_EQ(options.broker_url, "ssl://broker.local:8883");
  EXPECT_EQ(options.version, ProtocolVersion::V2_0_0);
  EXPECT_EQ(options.client_id, "agv-one");
  EXPECT_EQ(options.keep_alive, 30s);
  EXPECT_EQ(options.username, "vehicle");
  EXPECT_EQ(options.password, "from-file");
  EXPECT_EQ(options.tls_ca_file, ca);
  EXPECT_EQ(options.tls_cert_file, certificate);
  EXPECT_EQ(options.tls_key_file, key);
  EXPECT_EQ(topicName(options, "state"), "plant7/v2/acme/AGV_1.a:b-2/state");

  robot::clearParameters();
  setenv("TAVREL_TEST_PASSWORD", "from-environment", 1);
  const MqttLinkOptionsReading from_environment = read(
      "vda5050: {manufacturer: tavrel, serial_number: sim-001, username: vehicle, password_env: "
      "TAVREL_TEST_PASSWORD}");
  unsetenv("TAVREL_TEST_PASSWORD");
  ASSERT_TRUE(from_environment.ok()) << from_environment.refusal;
  EXPECT_EQ(from_environment.options->password, "from-environment");
}

}  // namespace
