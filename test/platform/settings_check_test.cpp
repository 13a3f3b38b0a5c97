/*
 * Pins how configured keys that nothing reads are found, matched to the closest known key and put
 * into words. The table tests call the matching, wording and walking functions separately, on
 * in-memory YAML and hand-written lists of read keys. The store tests go the whole way: files are
 * loaded, keys are read through NodeHandle, and the check then compares the two. That order
 * matters, because a key counts as known once something has read or declared it.
 */
#include "robot/settings_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

// The limit is a third of the key's length in single-letter edits, the third itself included. For
// the six letters of abcdef that is two: abcdxy differs in two and is offered, abcxyz in three and
// is not. The smallest distance wins, so vehicle/speed at one edit beats vehicle/seed_x at three,
// and a tie goes to the candidate listed first.
TEST(SettingsCheckTest, NearestKeyIsOneATypoAwayOrNone) {
  const struct {
    const char* name;
    std::string key;
    Strings candidates;
    std::string nearest;
  } cases[] = {
      {"a letter left out",
       "vda5050/brokr_url",
       {"vda5050/client_id", "vda5050/broker_url"},
       "vda5050/broker_url"},
      {"deep in the key",
       "vda5050/factsheet/sped_max",
       {"vda5050/factsheet/speed_max"},
       "vda5050/factsheet/speed_max"},
      {"a third of the key's length", "abcdef", {"abcdxy"}, "abcdxy"},
      {"more than a third", "abcdef", {"abcxyz"}, ""},
      {"the nearest of several", "vehicle/sped", {"vehicle/seed_x", "vehicle/speed"}, "vehicle/speed"},
      {"the first of equally near ones", "vehicle/spee", {"vehicle/speed", "vehicle/spees"}, "vehicle/speed"},
      {"no candidates", "vehicle/speed", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(robot::nearestKey(c.key, c.candidates), c.nearest);
  }
}

// An empty nearest key means there is no suggestion, and the question after the dash is then left
// out.
TEST(SettingsCheckTest, DescribeNamesTheKeyTheFileAndTheNearestKey) {
  EXPECT_EQ(robot::describe({"vda5050/brokr_url", "my.yaml", "vda5050/broker_url"}),
            "unknown setting vda5050/brokr_url in my.yaml — did you mean vda5050/broker_url?");
  EXPECT_EQ(robot::describe({"colour", "config/my.yaml", ""}), "unknown setting colour in config/my.yaml");
}

// Level i is a map of two aliases of level i-1: 2^40 paths to the one leaf.
std::string nestedAliases(int depth) {
  std::string text = "l0: &l0 {leaf: 1}\n";
  for (int i = 1; i <= depth; ++i) {
    const std::string below = "*l" + std::to_string(i - 1);
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {a: " + below + ", b: " + below + "}\n";
  }
  return text;
}

// The keys expected for nestedAliases: the leaf once, then a and b of each level as keys of their
// own, since the map behind them has been walked already. Depth 40 gives 1 + 2 * 40 = 81 keys, in
// file order.
Strings nestedAliasKeys(int depth) {
  Strings keys{"l0/leaf"};
  for (int i = 1; i <= depth; ++i) {
    keys.push_back("l" + std::to_string(i) + "/a");
    keys.push_back("l" + std::to_string(i) + "/b");
  }
  return keys;
}

struct FindCase {
  const char* name;
  std::string yaml;
  // The first list holds keys read one by one, the second subtrees that count as known with
  // whatever lies below them.
  robot::ReadKeys read;
  // Prefix under which the file's keys are looked up, empty for none. With fleet/sim-001, the
  // file's vda5050/version matches fleet/sim-001/vda5050/version, while results are reported
  // without the prefix.
  std::string root;
  std::vector<std::pair<std::string, std::string>> unknown;  // key, nearest
};

// An empty map or null passes when its name leads to a known key, but a plain value in that place
// is reported. In the fleet case brokr_url was read under fleet/base, which does not help a file
// checked under fleet/sim-001. In the cycle case x leads back to the map being walked, so it is
// reported as m/x instead of being followed; m/v is one edit away, just within a third of its
// three letters.
TEST(SettingsCheckTest, FindsTheKeysNothingReadAndTheNearestKnownKeyOfEach) {
  const FindCase cases[] = {
      {"a typo beside the keys read",
       "vda5050: {brokr_url: x, version: 2.1.0}",
       {{"vda5050/broker_url", "vda5050/version"}, {}},
       "",
       {{"vda5050/brokr_url", "vda5050/broker_url"}}},
      {"a map of the user's own names read whole",
       "vehicle: {action_durations: {pick: 3, my_action: 1}}",
       {{}, {"vehicle/action_durations"}},
       "",
       {}},
      {"a namespace declared unchecked, the core's",
       "tavrel: {manager: {mision_timeout: 1}, own_key: 2}",
       {{"tavrel/manager/mission_timeout"}, {"tavrel"}},
       "",
       {}},
      {"a typo of a map's name",
       "vehicle: {action_duration: {pick: 3}}",
       {{}, {"vehicle/action_durations"}},
       "",
       {{"vehicle/action_duration/pick", "vehicle/action_durations"}}},
      {"a top level no key is near", "colour: blue", {{"vda5050/broker_url"}, {}}, "", {{"colour", ""}}},
      {"empty namespaces that lead to keys read",
       "vehicle: ~\nvda5050: {}\nfleet_order: ~",
       {{"vehicle/speed"}, {"vda5050/maps"}},
       "",
       {{"fleet_order", ""}}},
      {"a value where a namespace belongs", "vehicle: 3", {{"vehicle/speed"}, {}}, "", {{"vehicle", ""}}},
      {"a map where a value belongs",
       "vda5050: {broker_url: {host: x}}",
       {{"vda5050/broker_url"}, {}},
       "",
       {{"vda5050/broker_url/host", "vda5050/broker_url"}}},
      {"a list is one value", "vda5050: {maps: [{map_id: a, colour: b}]}", {{"vda5050/maps"}, {}}, "", {}},
      {"a vehicle of the fleet host, under its namespace",
       "vda5050: {brokr_url: x, version: 2.1.0}",
       {{"fleet/sim-001/vda5050/broker_url", "fleet/sim-001/vda5050/version", "fleet/base/vda5050/brokr_url"},
        {"fleet/base"}},
       "fleet/sim-001",
       {{"vda5050/brokr_url", "vda5050/broker_url"}}},
      {"a map met again through an alias, checked where the file first names it",
       "defaults: &d {speed: 1}\nvehicle: *d",
       {{"vehicle/speed"}, {}},
       "",
       {{"defaults/speed", ""}}},
      {"a cycle of aliases", "m: &m {x: *m, v: 1}", {{"m/v"}, {}}, "", {{"m/x", "m/v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<robot::UnknownSetting> found =
        robot::findUnknownSettings({{"my.yaml", YAML::Load(c.yaml)}}, c.read, c.root);
    std::vector<std::pair<std::string, std::string>> unknown;
    for (const auto& setting : found) {
      EXPECT_EQ(setting.file, "my.yaml");
      unknown.emplace_back(setting.key, setting.nearest);
    }
    EXPECT_EQ(unknown, c.unknown);
  }
}

TEST(SettingsCheckTest, EachMapIsWalkedOnceHoweverManyPathsLeadToIt) {
  Strings keys;
  for (const auto& setting :
       robot::findUnknownSettings({{"bomb.yaml", YAML::Load(nestedAliases(40))}}, {}, "")) {
    keys.push_back(setting.key);
  }
  EXPECT_EQ(keys, nestedAliasKeys(40));
}

// The parameter store is reached through free functions and lives outside the fixture, so it is
// cleared on both sides of a test to keep keys from leaking into the next one.
class SettingsCheckStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  // Returns the path because the log lines name the file. A failed load is recorded with EXPECT,
  // as GoogleTest's ASSERT macros need a function that returns void.
  std::string load(const std::string& name, const std::string& yaml) const {
    std::string path = dir_.write(name, yaml);
    std::string error;
    EXPECT_TRUE(robot::loadParameterFile(path, error)) << error;
    return path;
  }

  tavrel_test::TempDir dir_;
  tavrel_test::LogCapture log_;
};

// As a program runs it: the files loaded, its readers reading through NodeHandles, then the check.
TEST_F(SettingsCheckStoreTest, ProgramLogsEveryUnknownKeyOfItsFilesInTheirOrder) {
  load("base.yaml", "vda5050: {broker_url: tcp://a:1}\nvehicle: {speed: 1}\n");
  const std::string mine =
      load("my.yaml", "vda5050: {brokr_url: tcp://b:1}\nvehicle: {sped: 2}\ntavrel: {x: 1}\n");
  const robot::NodeHandle node;
  std::string broker_url;
  // The value does not matter here: reading is what makes the key known, so that the misspelt one
  // in my.yaml has something to be near to.
  node.getParam("vda5050/broker_url", broker_url, "");
  double speed = 0.0;
  node.getParam("vehicle/speed", speed, 0.0);
  // Covers tavrel/x, which nothing reads; without this the check would log a third line.
  node.declareParamTree("tavrel");

  EXPECT_FALSE(robot::checkParameterFiles("prog"));
  EXPECT_EQ(log_.lines(), (std::vector<tavrel_test::LogLine>{
                              {robot::LogLevel::ERROR, "prog: unknown setting vda5050/brokr_url in " + mine +
                                                           " — did you mean vda5050/broker_url?"},
                              {robot::LogLevel::ERROR, "prog: unknown setting vehicle/sped in " + mine +
                                                           " — did you mean vehicle/speed?"}}));
}

TEST_F(SettingsCheckStoreTest, FilesOfKeysReadPassWithoutALine) {
  load("base.yaml", "vda5050: {broker_url: tcp://a:1}\n");
  std::string broker_url;
  robot::NodeHandle().getParam("vda5050/broker_url", broker_url, "");
  EXPECT_TRUE(robot::checkParameterFiles("prog"));
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
