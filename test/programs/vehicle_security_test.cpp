// The vehicle node on a locked-down broker: TLS with certificates made here (a CA, the broker's
// certificate for 127.0.0.1, a client certificate each for the vehicle and the fleet controller),
// client certificates required, a password file and an ACL that confines the vehicle to its own
// topics. Settings that do not fit are refused by the broker or the TLS handshake; the node says
// why, keeps trying, and never shows its password. Everything on 127.0.0.1, every wait bounded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_library_tsan_suppressions.h"
#include "support/scripted_fleet_controller.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/vehicle_process.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrel::vda5050;
using tavrel_test::ChildProcess;
using tavrel_test::MosquittoBroker;
using tavrel_test::Route;
using tavrel_test::ScriptedFleetController;
using tavrel_test::TempDir;
using tavrel_test::TestCertificates;
using tavrel_test::VehicleProcess;

constexpr auto kBound = 15s;
constexpr const char* kMosquittoPasswd = "/usr/bin/mosquitto_passwd";
constexpr const char* kPassword = "Vehicle-s3cret-9f2c";

const char* kAcl =
    "user fleet\n"
    "topic readwrite uagv/#\n"
    "user vehicle\n"
    "topic read uagv/v2/tavrel/sim-001/order\n"
    "topic read uagv/v2/tavrel/sim-001/instantActions\n"
    "topic write uagv/v2/tavrel/sim-001/state\n"
    "topic write uagv/v2/tavrel/sim-001/visualization\n"
    "topic write uagv/v2/tavrel/sim-001/connection\n"
    "topic write uagv/v2/tavrel/sim-001/factsheet\n";

// The vehicle's settings for one attempt; empty fields are left out.
struct VehicleSecurity {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  std::string password;
};

class VehicleSecurityTest : public ::testing::Test {
 public:
  std::string path(const std::string& name) const { return (files_.path() / name).string(); }
  std::string certificate(const std::string& name) const { return certificates_.path(name); }

 protected:
  void SetUp() override {
    if (!MosquittoBroker::available() || !TestCertificates::available() ||
        access(kMosquittoPasswd, X_OK) != 0) {
      GTEST_SKIP() << "mosquitto, mosquitto_passwd or openssl is not installed";
    }
    ASSERT_TRUE(certificates_.make({"vehicle", "fleet"})) << certificates_.error();
    ASSERT_NO_FATAL_FAILURE(makePasswords());
    std::vector<std::string> lines = certificates_.brokerLines(true);
    lines.push_back("password_file " + path("passwords"));
    lines.push_back("acl_file " + files_.write("acl", kAcl));
    broker_ = std::make_unique<MosquittoBroker>(tavrel_test::MosquittoConfig{false, lines});
    ASSERT_TRUE(broker_->start()) << broker_->error();
    url_ = "ssl://127.0.0.1:" + std::to_string(broker_->port());
  }

  static void run(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess step(program, arguments);
    ASSERT_EQ(step.waitForExit(kBound), 0) << program << ": " << step.standardError();
  }

  void makePasswords() {
    const std::string file = files_.write("passwords");
    ASSERT_NO_FATAL_FAILURE(run(kMosquittoPasswd, {"-b", file, "vehicle", kPassword}));
    ASSERT_NO_FATAL_FAILURE(run(kMosquittoPasswd, {"-b", file, "fleet", "fleet-password"}));
  }

  VehicleSecurity rightSettings() const {
    return {certificate("ca.crt"), certificate("vehicle.crt"), certificate("vehicle.key"), kPassword};
  }

  std::unique_ptr<VehicleProcess> startVehicle(const VehicleSecurity& security, const std::string& name) {
    std::string yaml =
        "vda5050:\n  broker_url: " + url_ +
        "\n  state_interval: 0.2\n  visualization_interval: 0.05\n  username: vehicle\n  password_file: " +
        files_.write(name + ".password", security.password + "\n") + "\n  tls:\n";
    if (!security.ca_file.empty()) yaml += "    ca_file: " + security.ca_file + "\n";
    if (!security.cert_file.empty()) yaml += "    cert_file: " + security.cert_file + "\n";
    if (!security.key_file.empty()) yaml += "    key_file: " + security.key_file + "\n";
    yaml += "vehicle:\n  time_scale: 20.0\n";
    return std::make_unique<VehicleProcess>(TAVREL_VEHICLE_PATH,
                                            std::vector<std::string>{TAVREL_SOURCE_DIR "/config/vehicle.yaml",
                                                                     files_.write(name + ".yaml", yaml)},
                                            path(name + ".log"));
  }

  // The fleet controller's own session: its certificate and its user, who may use every uagv topic.
  tavrel_test::MqttTestClientOptions fleetOptions() const {
    return {"fleet", "fleet-password", certificate("ca.crt"), certificate("fleet.crt"),
            certificate("fleet.key")};
  }

  std::string retryLine(const std::string& reason, const char* pause) const {
    return "MqttLink: cannot connect to " + url_ + " — " + reason + "; retrying in " + pause + " s";
  }

  TempDir files_;
  TestCertificates certificates_;
  std::unique_ptr<MosquittoBroker> broker_;
  std::string url_;
};

struct Refusal {
  const char* name;
  VehicleSecurity (*settings)(const VehicleSecurity& right, const VehicleSecurityTest& test);
  std::string reason;  // of the retry line
};

// Each misfit is refused with the line that names it, and tried again after a longer pause; the
// password shows nowhere in the node's output.
TEST_F(VehicleSecurityTest, AWrongCaAWrongPasswordAndNoCertificateAreEachRefusedWithTheirLineAndRetried) {
  const Refusal refusals[] = {
      {"wrong CA",
       [](const VehicleSecurity& right, const VehicleSecurityTest& test) {
         VehicleSecurity wrong = right;
         wrong.ca_file = test.certificate("other.crt");
         return wrong;
       },
       "TLS failed: certificate verify failed"},
      {"wrong password",
       [](const VehicleSecurity& right, const VehicleSecurityTest&) {
         VehicleSecurity wrong = right;
         wrong.password = std::string(kPassword) + "-wrong";
         return wrong;
       },
       "refused by the broker: not authorized"},
      {"no client certificate",
       [](const VehicleSecurity& right, const VehicleSecurityTest&) {
         VehicleSecurity wrong = right;
         wrong.cert_file.clear();
         wrong.key_file.clear();
         return wrong;
       },
       "broker unreachable, or it closed the TLS session: no client certificate is set "
       "(vda5050/tls/cert_file and vda5050/tls/key_file), and a broker that requires one does that"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    auto vehicle = startVehicle(refusal.settings(rightSettings(), *this), refusal.name);
    ASSERT_TRUE(vehicle->started());
    EXPECT_TRUE(vehicle->waitForLog(retryLine(refusal.reason, "0.5"), kBound)) << vehicle->log();
    EXPECT_TRUE(vehicle->waitForLog(retryLine(refusal.reason, "1.0"), kBound)) << vehicle->log();
    EXPECT_EQ(vehicle->occurrences("MqttLink: connected to"), 0u) << vehicle->log();
    EXPECT_EQ(vehicle->stop(), 0) << vehicle->log();
    EXPECT_EQ(vehicle->occurrences("s3cret"), 0u) << vehicle->log();
  }
}

// With the right certificates and password, under an ACL that lets it read only its own order and
// instantActions topics and write only its own state, visualization, connection and factsheet, the
// vehicle drives an order to its end.
TEST_F(VehicleSecurityTest, DrivesAnOrderToItsEndUnderAnAclOfItsOwnTopics) {
  auto vehicle = startVehicle(rightSettings(), "right");
  ASSERT_TRUE(vehicle->started());
  ScriptedFleetController controller(url_, ProtocolVersion::V2_1_0, "sim-001", fleetOptions());
  ASSERT_TRUE(controller.connected()) << broker_->log();
  ASSERT_TRUE(controller.nextConnection("ONLINE")) << vehicle->log() << broker_->log();

  const Route route{"secured", 4, 1.0, 0.0, {{3, "drop"}}};
  EXPECT_EQ(tavrel_test::driveRouteInSteps(controller, route, 2), tavrel_test::routeNodeIds(4));
  // The factsheet and visualization came through the ACL too.
  std::size_t factsheets = 0;
  std::size_t visualizations = 0;
  for (const auto& message : controller.received()) {
    factsheets += message.topic == "factsheet";
    visualizations += message.topic == "visualization";
  }
  EXPECT_EQ(factsheets, 1u);
  EXPECT_GT(visualizations, 0u);
  EXPECT_EQ(vehicle->stop(), 0) << vehicle->log();
  EXPECT_TRUE(controller.nextConnection("OFFLINE"));
  EXPECT_EQ(vehicle->occurrences(kPassword), 0u);
}

}  // namespace
