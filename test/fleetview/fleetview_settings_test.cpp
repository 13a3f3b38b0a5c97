/*
 * Checks how the fleetview settings are read from YAML parameters: the defaults, a set of given
 * values, and the exact text of each refusal. Each test hands its YAML to the fixture's read(),
 * which loads it into the parameter store and then reads the settings through a root node handle.
 * A reading carries either settings or a refusal, and ok() tells which, so the tests check it
 * before they touch the settings.
 */
#include "tavrel/fleetview/fleetview_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "robot/node_handle.h"
#include "support/temp_dir.h"

namespace {

using tavrel::fleetview::readFleetViewSettings;

class FleetViewSettingsTest : public ::testing::Test {
 protected:
  // The parameter store outlives a single test, so it is emptied on both sides: nothing comes in
  // from an earlier test and nothing is left for a later one.
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  tavrel::fleetview::FleetViewSettingsReading read(const std::string& yaml) {
    std::string error;
    // ASSERT_TRUE needs a function that returns void, so a YAML error is only recorded here and
    // the read still goes on.
    EXPECT_TRUE(robot::loadParameterText(yaml, error)) << error;
    return readFleetViewSettings(robot::NodeHandle("", {}));
  }
  tavrel_test::TempDir dir_;
};

TEST_F(FleetViewSettingsTest, DefaultsListenOnLoopbackAndReadTheVehiclesInterface) {
  // An unrelated key: no fleetview value is given, so whatever is read below is a default.
  const auto reading = read("other: 1\n");
  ASSERT_TRUE(reading.ok()) << reading.refusal;
  EXPECT_EQ(reading.settings->listen_host, "127.0.0.1");
  EXPECT_EQ(reading.settings->listen_port, 8050);
  EXPECT_EQ(reading.settings->watcher.broker_url, "tcp://127.0.0.1:1883");
  EXPECT_EQ(reading.settings->watcher.interface_name, "uagv");
  EXPECT_EQ(reading.settings->stream_period.count(), 100);
}

TEST_F(FleetViewSettingsTest, ThePasswordComesFromItsFileWithoutTheLineEnd) {
  // The file holds seven bytes, the last a line feed; the password expected below has the first
  // six.
  const std::string file = dir_.write("password", "s3cret\n");
  const auto reading =
      read("fleetview:\n  broker_url: ssl://broker.example:8883\n  username: view\n  password_file: " + file +
           "\n  listen: 0.0.0.0:9000\n  stream_period: 0.25\n");
  ASSERT_TRUE(reading.ok()) << reading.refusal;
  EXPECT_EQ(reading.settings->watcher.username, "view");
  EXPECT_EQ(reading.settings->watcher.password, "s3cret");
  EXPECT_EQ(reading.settings->listen_host, "0.0.0.0");
  EXPECT_EQ(reading.settings->listen_port, 9000);
  // The setting is in seconds and the field counts milliseconds: 0.25 becomes 250.
  EXPECT_EQ(reading.settings->stream_period.count(), 250);
}

TEST_F(FleetViewSettingsTest, UnusableSettingsAreRefusedWithWhatToFix) {
  // Refusals are compared whole, so a reworded message has to be changed here too. Where a
  // password file is named without a username, the file does not exist either, and the refusal is
  // about the username: that rule is applied before the file is read.
  const struct {
    const char* yaml;
    const char* refusal;
  } cases[] = {
      {"fleetview: {broker_url: 'mqtt://x:1'}",
       "fleetview/broker_url must be tcp://host:port or ssl://host:port"},
      {"fleetview: {broker_url: 'tcp://user:pw@x:1'}",
       "fleetview/broker_url must be tcp://host:port or ssl://host:port"},
      {"fleetview: {interface_name: 'a/#'}", "fleetview/interface_name must be a topic level without + or #"},
      {"fleetview: {password: hunter2, username: u}",
       "fleetview/password is not read: name a file (fleetview/password_file) or an environment variable "
       "(fleetview/password_env) that holds it"},
      {"fleetview: {password_file: /nonexistent/pw}", "fleetview/username is required with a password"},
      {"fleetview: {username: u, password_file: /nonexistent/pw}",
       "fleetview/password_file: cannot read /nonexistent/pw"},
      {"fleetview: {tls: {cert_file: /etc/hostname}}",
       "fleetview/tls/cert_file and fleetview/tls/key_file go together"},
      {"fleetview: {keep_alive: 0.5}",
       "fleetview/keep_alive must be a whole number of seconds from 1 to 65535"},
      {"fleetview: {listen: '8050'}", "fleetview/listen must be host:port, e.g. 127.0.0.1:8050"},
      {"fleetview: {listen: 'host:99999'}", "fleetview/listen must be host:port, e.g. 127.0.0.1:8050"},
      {"fleetview: {stream_period: 0}", "fleetview/stream_period must be from 0.01 to 10 seconds"},
      {"fleetview: {max_message_bytes: 10}", "fleetview/max_message_bytes must be from 1024 to 268435456"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty store, so its refusal can come only from its own YAML.
    robot::clearParameters();
    const auto reading = read(c.yaml);
    EXPECT_FALSE(reading.ok()) << c.yaml;
    EXPECT_EQ(reading.refusal, c.refusal) << c.yaml;
  }
}

}  // namespace
