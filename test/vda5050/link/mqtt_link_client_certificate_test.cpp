// The link against a broker that requires client certificates: without one the broker closes the TLS
// session after the handshake, which the client sees without a TLS error; the link's line says that a
// missing client certificate is the likely cause, and it keeps trying. With one it connects.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/log_capture.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_library_tsan_suppressions.h"
#include "support/recording_link_receiver.h"
#include "support/test_certificates.h"
#include "tavrel/vda5050/mqtt_link.h"

namespace tavrel::vda5050 {
namespace {

using namespace std::chrono_literals;
using tavrel_test::LogCapture;
using tavrel_test::MosquittoBroker;
using tavrel_test::RecordingLinkReceiver;
using tavrel_test::TestCertificates;

constexpr auto kBound = 15s;

TEST(MqttLinkClientCertificateTest, ABrokerThatRequiresOneNamesTheMissingCertificateAndTheLinkRetries) {
  if (!MosquittoBroker::available() || !TestCertificates::available()) {
    GTEST_SKIP() << "mosquitto or openssl is not installed";
  }
  TestCertificates certificates;
  ASSERT_TRUE(certificates.make({"vehicle"})) << certificates.error();
  MosquittoBroker broker({true, certificates.brokerLines(true)});
  ASSERT_TRUE(broker.start()) << broker.error();

  MqttLinkOptions options;
  options.broker_url = "ssl://127.0.0.1:" + std::to_string(broker.port());
  options.manufacturer = "tavrel";
  options.serial_number = "sim-001";
  options.tls_ca_file = certificates.path("ca.crt");
  const std::string line = "MqttLink: cannot connect to " + options.broker_url +
                           " — broker unreachable, or it closed the TLS session: no client certificate is "
                           "set (vda5050/tls/cert_file and vda5050/tls/key_file), and a broker that requires "
                           "one does that; retrying in ";
  LogCapture log;
  MqttLoop loop;
  ASSERT_TRUE(loop.start());
  RecordingLinkReceiver refused_counter;
  MqttLink refused(options, refused_counter, loop);
  refused.start();
  EXPECT_TRUE(log.waitFor(line + "0.5 s", kBound));
  EXPECT_TRUE(log.waitFor(line + "1.0 s", kBound));
  refused.stop();
  EXPECT_EQ(refused_counter.connections(), 0);

  options.tls_cert_file = certificates.path("vehicle.crt");
  options.tls_key_file = certificates.path("vehicle.key");
  RecordingLinkReceiver counter;
  MqttLink link(options, counter, loop);
  link.start();
  EXPECT_TRUE(counter.waitForConnections(1)) << broker.log();
}

}  // namespace
}  // namespace tavrel::vda5050
