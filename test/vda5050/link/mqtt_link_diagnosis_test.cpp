// What the link says when something is wrong on the way to the broker, and what it does with what it
// must not carry out: a refused subscription, a second client with the same client id, a port that
// accepts TCP and never answers, one that answers something else than MQTT, a certificate for another
// host, retained commands, secrets at start; and that two small messages in a row are not held back by
// Nagle's algorithm. Against mosquitto brokers of the test's own on 127.0.0.1; every wait is bounded.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "robot/node_handle.h"
#include "support/log_capture.h"
#include "support/loopback_listener.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_library_tsan_suppressions.h"
#include "support/mqtt_test_client.h"
#include "support/recording_link_receiver.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tavrel/vda5050/mqtt_link.h"

namespace tavrel::vda5050 {
namespace {

using namespace std::chrono_literals;
using tavrel_test::FakeWebServer;
using tavrel_test::LogCapture;
using tavrel_test::LoopbackListener;
using tavrel_test::MosquittoBroker;
using tavrel_test::MqttTestClient;
using tavrel_test::MqttTestMessage;
using tavrel_test::RecordingLinkReceiver;
using tavrel_test::TempDir;

constexpr auto kBound = 15s;
const std::string kPrefix = "uagv/v2/tavrel/sim-001/";

MqttLinkOptions linkOptions(const std::string& url) {
  MqttLinkOptions options;
  options.broker_url = url;
  options.manufacturer = "tavrel";
  options.serial_number = "sim-001";
  return options;
}

std::string retryLine(const std::string& step, const std::string& url, const std::string& reason) {
  return "MqttLink: " + step + url + " — " + reason + "; retrying in 0.5 s";
}

class MqttLinkDiagnosisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
    ASSERT_TRUE(loop_.start());
  }

  MqttLoop loop_;
};

// One read of what is there within the bound; empty on silence or an end.
std::string readSome(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 10000) != 1) return "";
  char buffer[512];
  const ssize_t bytes = read(fd, buffer, sizeof buffer);
  return bytes > 0 ? std::string(buffer, static_cast<std::size_t>(bytes)) : "";
}

// mosquitto grants every subscription and filters by its ACL on delivery, so the broker that refuses
// one (as others do for an ACL that denies it) is played here: CONNACK accepted, then a SUBACK that
// refuses the first topic, the order topic, with 0x80.
TEST_F(MqttLinkDiagnosisTest, ARefusedSubscriptionIsNamedAndNoOnlineIsSent) {
  LoopbackListener listener;
  ASSERT_FALSE(listener.url().empty());
  std::thread broker([&] {
    pollfd incoming{listener.fd(), POLLIN, 0};
    if (poll(&incoming, 1, 10000) != 1) return;
    const int session = accept(listener.fd(), nullptr, nullptr);
    if (session < 0) return;
    const char connack[] = {0x20, 0x02, 0x00, 0x00};
    if (!readSome(session).empty() && write(session, connack, sizeof connack) == sizeof connack) {
      const std::string subscribe = readSome(session);
      if (subscribe.size() > 4) {
        const char suback[] = {static_cast<char>(0x90), 0x04, subscribe[2], subscribe[3],
                               static_cast<char>(0x80), 0x00};
        if (write(session, suback, sizeof suback) == sizeof suback) readSome(session);
      }
    }
    close(session);
  });
  LogCapture log;
  RecordingLinkReceiver receiver;
  {
    MqttLink link(linkOptions(listener.url()), receiver, loop_);
    link.start();
    EXPECT_TRUE(log.waitFor(retryLine("cannot subscribe at ", listener.url(),
                                      "the broker refused the subscription to " + kPrefix +
                                          "order (is it denied by the broker's ACL?)"),
                            kBound))
        << ::testing::PrintToString(log.texts());
    EXPECT_FALSE(link.connected());
  }
  broker.join();
  EXPECT_EQ(receiver.connections(), 0);
  EXPECT_FALSE(log.contains("MqttLink: connected to " + listener.url() + " as tavrel_sim-001"));
}

// The broker ends the older session of a client id for each new one, so two links with one id knock
// each other off for ever.
TEST_F(MqttLinkDiagnosisTest, SessionsEndedOneAfterAnotherPointToASecondClientWithTheSameId) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  LogCapture log;
  MqttLinkOptions options = linkOptions(broker.url());
  options.client_id = "one-id";
  RecordingLinkReceiver first_receiver;
  RecordingLinkReceiver second_receiver;
  MqttLink first(options, first_receiver, loop_);
  MqttLink second(options, second_receiver, loop_);
  first.start();
  ASSERT_TRUE(first_receiver.waitForConnections(1));
  second.start();
  EXPECT_TRUE(log.waitFor("MqttLink: " + broker.url() +
                              " ended 3 sessions in a row within 2 s of their start: another client may be "
                              "connected with the same client id one-id",
                          kBound))
      << ::testing::PrintToString(log.texts());
}

// A socket that listens and never accepts: the kernel completes the TCP handshake, no MQTT comes back.
TEST_F(MqttLinkDiagnosisTest, APortThatAcceptsTcpAndNeverAnswersIsNamedSo) {
  LoopbackListener listener;
  ASSERT_FALSE(listener.url().empty());
  LogCapture log;
  RecordingLinkReceiver receiver;
  MqttLink link(linkOptions(listener.url()), receiver, loop_);
  link.start();
  EXPECT_TRUE(
      log.waitFor(retryLine("cannot connect to ", listener.url(),
                            "connected over TCP, but no answer to the MQTT connection within 10 s: is "
                            "this the broker's MQTT port, and is tcp:// or ssl:// the right one?"),
                  kBound))
      << ::testing::PrintToString(log.texts());
}

// A web server on the port: it reads the CONNECT as a bad request, answers so and closes.
TEST_F(MqttLinkDiagnosisTest, APortThatAnswersWithSomethingElseThanMqttIsNamedSo) {
  FakeWebServer web;
  ASSERT_FALSE(web.url().empty());
  LogCapture log;
  RecordingLinkReceiver receiver;
  {
    MqttLink link(linkOptions(web.url()), receiver, loop_);
    link.start();
    EXPECT_TRUE(
        log.waitFor(retryLine("cannot connect to ", web.url(),
                              "connected, but the answer is not MQTT — is this the broker's MQTT port?"),
                    kBound))
        << ::testing::PrintToString(log.texts());
  }
  EXPECT_EQ(receiver.connections(), 0);
}

TEST_F(MqttLinkDiagnosisTest, ACertificateForAnotherHostIsNamedAsAHostNameMismatch) {
  if (!tavrel_test::TestCertificates::available()) GTEST_SKIP() << "openssl is not installed";
  tavrel_test::TestCertificates certificates;
  ASSERT_TRUE(certificates.make({})) << certificates.error();
  MosquittoBroker broker({true, certificates.brokerLines(false)});
  ASSERT_TRUE(broker.start()) << broker.error();
  // The broker's certificate is made out to 127.0.0.1 only.
  const std::string url = "ssl://localhost:" + std::to_string(broker.port());
  MqttLinkOptions options = linkOptions(url);
  options.tls_ca_file = certificates.path("ca.crt");
  LogCapture log;
  RecordingLinkReceiver receiver;
  MqttLink link(options, receiver, loop_);
  link.start();
  // The library may release the TLS session before its reason can be read when the broker's answer comes
  // at once; one of four attempts in a row is sure to name it.
  const std::string named = "MqttLink: cannot connect to " + url +
                            " — TLS failed: the broker's certificate is not made out to localhost (host name "
                            "mismatch); retrying in ";
  const auto namedOnce = [&] {
    return log.contains(named + "0.5 s") || log.contains(named + "1.0 s") || log.contains(named + "2.0 s");
  };
  ASSERT_TRUE(log.waitFor(named + "4.0 s", kBound) || namedOnce()) << ::testing::PrintToString(log.texts());
  EXPECT_EQ(receiver.connections(), 0);
}

// A retained order is reported once and never handed over, also when the broker repeats it after a
// reconnection; live orders arrive as before.
TEST_F(MqttLinkDiagnosisTest, RetainedCommandsAreReportedOnceAndNeverHandedOver) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  MqttTestClient fleet(broker.url(), "fleet");
  ASSERT_TRUE(fleet.publish(kPrefix + "order", "left on the broker", 0, true));
  ASSERT_TRUE(fleet.publish(kPrefix + "instantActions", "a startPause left there", 0, true));
  LogCapture log;
  RecordingLinkReceiver receiver;
  MqttLink link(linkOptions(broker.url()), receiver, loop_);
  for (int connection = 1; connection <= 2; ++connection) {
    link.start();
    ASSERT_TRUE(receiver.waitForConnections(connection));
    ASSERT_TRUE(fleet.publish(kPrefix + "order", "live " + std::to_string(connection)));
    ASSERT_TRUE(receiver.waitForPayload("live " + std::to_string(connection)));
    link.stop();
  }
  EXPECT_EQ(receiver.events(),
            (std::vector<RecordingLinkReceiver::Event>{{IncomingTopic::ORDER, "(retained)", 0},
                                                       {IncomingTopic::INSTANT_ACTIONS, "(retained)", 0},
                                                       {IncomingTopic::ORDER, "live 1", 0},
                                                       {IncomingTopic::ORDER, "live 2", 0}}));
  EXPECT_TRUE(log.contains("MqttLink: dropped a retained message on " + kPrefix +
                           "order — a command left on the broker is not carried out; clear it there"));
}

// Nagle's algorithm holds a small message back until the one before is acknowledged, which a peer
// delays by up to 40 ms: the second state of a pair would arrive that much later. Without TCP_NODELAY on
// both the link and the broker this fails in most runs.
TEST_F(MqttLinkDiagnosisTest, TwoSmallMessagesInARowArriveTogether) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  MqttTestClient fleet(broker.url(), "fleet", [&](const MqttTestMessage&) {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex);
      arrivals.push_back(now);
    }
    cv.notify_all();
  });
  ASSERT_TRUE(fleet.subscribe(kPrefix + "state", 0));
  RecordingLinkReceiver receiver;
  MqttLink link(linkOptions(broker.url()), receiver, loop_);
  link.start();
  ASSERT_TRUE(receiver.waitForConnections(1));
  constexpr std::size_t kPairs = 60;
  std::vector<double> gaps_ms;
  for (std::size_t pair = 0; pair < kPairs; ++pair) {
    // An order first, answered by two states, as a fleet controller and a vehicle talk: the broker's end
    // of the vehicle's connection then holds back its acknowledgements to send them with data.
    const std::string order = "order " + std::to_string(pair);
    ASSERT_TRUE(fleet.publish(kPrefix + "order", order));
    ASSERT_TRUE(receiver.waitForPayload(order));
    ASSERT_TRUE(link.publish(OutgoingTopic::STATE, "{\"first\":" + std::to_string(pair) + "}"));
    ASSERT_TRUE(link.publish(OutgoingTopic::STATE, "{\"second\":" + std::to_string(pair) + "}"));
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return arrivals.size() == 2 * (pair + 1); }));
    gaps_ms.push_back(
        std::chrono::duration<double, std::milli>(arrivals[2 * pair + 1] - arrivals[2 * pair]).count());
  }
  std::sort(gaps_ms.begin(), gaps_ms.end());
  EXPECT_LT(gaps_ms[kPairs / 2], 1.0) << ::testing::PrintToString(gaps_ms);
  // A stall is some 40 ms; a busy machine's scheduling is well below that.
  EXPECT_LT(gaps_ms.back(), 20.0) << ::testing::PrintToString(gaps_ms);
}

class MqttLinkSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  MqttLinkOptionsReading read(const std::string& secret) {
    std::string error;
    EXPECT_TRUE(robot::loadParameterText(
        "vda5050: {manufacturer: tavrel, serial_number: sim-001, username: vehicle, " + secret + "}", error))
        << error;
    return readMqttLinkOptions(robot::NodeHandle());
  }

  TempDir files_;
};

TEST_F(MqttLinkSecretsTest, APasswordFileOthersMayReadIsWarnedAboutAndOneOfTheOwnersOnlyIsNot) {
  const std::string file = files_.write("password", "s3cret\n");
  const struct {
    mode_t mode;
    bool warned;
  } cases[] = {{0644, true}, {0640, true}, {0600, false}, {0400, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    LogCapture log;
    robot::clearParameters();
    const MqttLinkOptionsReading reading = read("password_file: '" + file + "'");
    ASSERT_TRUE(reading.ok()) << reading.refusal;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(c.mode));
    const std::vector<std::string> expected =
        c.warned ? std::vector<std::string>{"MqttLink: the password file " + file +
                                            " may be read by other users (mode " + mode + "); chmod 600 it"}
                 : std::vector<std::string>{};
    EXPECT_EQ(log.texts(robot::LogLevel::WARNING), expected);
  }
}

TEST_F(MqttLinkSecretsTest, APasswordFromTheEnvironmentLeavesItAndTheProcessIsNotDumpableThen) {
  ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  setenv("TAVREL_TEST_SECRET", "s3cret", 1);
  const MqttLinkOptionsReading reading = read("password_env: TAVREL_TEST_SECRET");
  ASSERT_TRUE(reading.ok()) << reading.refusal;
  EXPECT_EQ(reading.options->password, "s3cret");
  EXPECT_EQ(std::getenv("TAVREL_TEST_SECRET"), nullptr);
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace
}  // namespace tavrel::vda5050
