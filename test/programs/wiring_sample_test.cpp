// Drives the real wiring_sample binary with parameter files written by the test and reads its log.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tavrel_test::ChildProcess;

constexpr auto kStartTimeout = 10s;
constexpr auto kExitTimeout = 1s;

const std::string kGoalLoaded =
    "PluginRegistry: loaded 'GoalSourceAdapter' (instance 'goal_pose') for schema 'geometry.pose_stamped'";
const std::string kDispatch = "dispatch mission 1 — 0 action";
const std::string kCouldNotLoad = "could not load enough mission sources — check tavrel_params.yaml";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class WiringSampleTest : public ::testing::Test {
 protected:
  std::string writeParams(const std::string& text) {
    return directory_.write("params_" + std::to_string(++files_) + ".yaml", text);
  }

  static std::string shippedConfig() { return std::string(TAVREL_SOURCE_DIR) + "/config/tavrel_params.yaml"; }

  tavrel_test::TempDir directory_;
  int files_ = 0;
};

class WiringSampleSignalTest : public WiringSampleTest, public ::testing::WithParamInterface<int> {};

TEST_P(WiringSampleSignalTest, ShippedConfigDispatchesTheBuiltInGoalOnceAndStopsOnTheSignal) {
  ChildProcess node(WIRING_SAMPLE_PATH, {"--params-file", shippedConfig()});
  ASSERT_TRUE(node.started());
  ASSERT_TRUE(node.waitForStderr(kDispatch, kStartTimeout)) << node.standardError();

  node.signal(GetParam());
  const auto status = node.waitForExit(kExitTimeout);
  ASSERT_TRUE(status.has_value()) << "still running after the signal";
  EXPECT_EQ(*status, 0);

  const std::string& log = node.standardError();
  const auto loaded = log.find(kGoalLoaded);
  ASSERT_NE(loaded, std::string::npos) << log;
  EXPECT_LT(loaded, log.find(kDispatch));
  EXPECT_EQ(occurrences(log, kDispatch), 1u) << log;
  EXPECT_EQ(occurrences(log, "dispatch mission"), 1u) << log;
  EXPECT_EQ(occurrences(log, "cancel mission"), 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, WiringSampleSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

TEST_F(WiringSampleTest, MissingPluginLibraryEndsWithStatusOneBeforeAnyWorkerStarts) {
  const std::string params = writeParams(R"(
tavrel:
  mission_sources:
    - type: GoalSourceAdapter
      name: goal_pose
    - type: NoSuchAdapter
GoalSourceAdapter:
  library_path: tavrel_posefeed
NoSuchAdapter:
  library_path: tavrel_no_such_feed
)");
  ChildProcess node(WIRING_SAMPLE_PATH, {"--params-file", params});
  const auto status = node.waitForExit(kStartTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string& log = node.standardError();
  EXPECT_NE(log.find(kGoalLoaded), std::string::npos) << log;
  EXPECT_NE(log.find("PluginRegistry: no library found for 'NoSuchAdapter' — check the key "
                     "'NoSuchAdapter/library_path' in the YAML and that the .so file exists"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(kCouldNotLoad), std::string::npos) << log;
  EXPECT_EQ(log.find("dispatch mission"), std::string::npos) << log;
  EXPECT_EQ(log.find("MissionManager:"), std::string::npos) << log;
}

TEST_F(WiringSampleTest, WithoutParameterFileNoSourceLoadsAndTheNodeEndsWithStatusOne) {
  ChildProcess node(WIRING_SAMPLE_PATH, {});
  const auto status = node.waitForExit(kStartTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string& log = node.standardError();
  EXPECT_NE(
      log.find("PluginRegistry: 'tavrel/mission_sources' is missing or is not a list — no mission source "
               "was loaded"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(kCouldNotLoad), std::string::npos) << log;
}

TEST_F(WiringSampleTest, MalformedParameterFileIsNamedAndTheNodeEndsWithStatusOne) {
  const std::string params = writeParams("tavrel: [unclosed\n");
  ChildProcess node(WIRING_SAMPLE_PATH, {"--params-file", params});
  const auto status = node.waitForExit(kStartTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string& log = node.standardError();
  EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
  EXPECT_NE(log.find("robot: could not load parameter file '" + params + "': "), std::string::npos) << log;
  EXPECT_NE(log.find(kCouldNotLoad), std::string::npos) << log;
}

// Level i is a map of two aliases of level i-1: the top level names 2^depth paths to one leaf.
std::string nestedAliases(int depth) {
  std::string text = "l0: &l0 {leaf: 1}\n";
  for (int i = 1; i <= depth; ++i) {
    const std::string below = "*l" + std::to_string(i - 1);
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {a: " + below + ", b: " + below + "}\n";
  }
  return text;
}

std::string manyKeys(int first, int count) {
  std::string text = "big:\n";
  for (int i = first; i < first + count; ++i)
    text += "  k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  return text;
}

const std::string kNoList =
    "PluginRegistry: 'tavrel/mission_sources' is missing or is not a list — no mission source was loaded";
const std::string kNoAlias = "': the library exports no alias of that name";

struct HostileParamsCase {
  const char* name;
  std::vector<std::string> contents;  // one parameter file each
  std::vector<std::string> paths;     // given as further parameter files
  std::vector<std::string> lines;     // each must appear in the log
};

std::string goalSourceAs(const std::string& type) {
  return "tavrel: {mission_sources: [{type: " + type + "}]}\n" + type + ": {library_path: tavrel_posefeed}\n";
}

// Each of these parameter sets once killed the node: a merge that recursed without end or exploded, an
// exception out of loading the file, a plain symbol called as a factory. Now each ends with status 1.
TEST_F(WiringSampleTest, HostileParameterFilesEndWithStatusOneAndAClearLine) {
  const std::string directory = directory_.makeDirectory("params.d");
  const HostileParamsCase cases[] = {
      {"self-referencing alias twice", {"m: &m {x: *m}\n", "m: &m {x: *m}\n"}, {}, {kNoList}},
      {"aliases nested 40 levels", {nestedAliases(40), nestedAliases(40)}, {}, {kNoList}},
      {"two maps of 40 000 keys", {manyKeys(0, 40000), manyKeys(20000, 40000)}, {}, {kNoList}},
      {"directory",
       {},
       {directory},
       {"robot: could not load parameter file '" + directory + "': it is a directory", kNoList}},
      {"process memory",
       {},
       {"/proc/self/mem"},
       {"robot: could not load parameter file '/proc/self/mem': cannot be read: Input/output error",
        kNoList}},
      {"variable of libc as type",
       {goalSourceAs("environ")},
       {},
       {"PluginRegistry: could not load symbol 'environ' from '", kNoAlias}},
      {"mangled function as type",
       {goalSourceAs("_ZN15mission_plugins17GoalSourceAdapter6createEv")},
       {},
       {"PluginRegistry: could not load symbol '_ZN15mission_plugins17GoalSourceAdapter6createEv' from '",
        kNoAlias}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments;
    for (const auto& content : c.contents)
      arguments.insert(arguments.end(), {"--params-file", writeParams(content)});
    for (const auto& path : c.paths) arguments.insert(arguments.end(), {"--params-file", path});
    ChildProcess node(WIRING_SAMPLE_PATH, arguments);
    const auto status = node.waitForExit(kStartTimeout);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 1) << node.standardError();
    const std::string& log = node.standardError();
    for (const auto& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_NE(log.find(kCouldNotLoad), std::string::npos) << log;
  }
}

TEST_F(WiringSampleTest, WithoutTheGoalSourceTheGoalFindsNoAdapterAndTheNodeIdles) {
  const std::string params = writeParams(R"(
tavrel:
  mission_sources:
    - type: VDA5050SourceAdapter
      name: fleet_orders
VDA5050SourceAdapter:
  library_path: tavrel_orderfeed
)");
  ChildProcess node(WIRING_SAMPLE_PATH, {"--params-file", params});
  ASSERT_TRUE(
      node.waitForStderr("EventProcessor: no source declares schema 'geometry.pose_stamped'", kStartTimeout))
      << node.standardError();
  EXPECT_FALSE(node.waitForExit(100ms).has_value()) << "the node must idle until it is shut down";

  node.signal(SIGINT);
  const auto status = node.waitForExit(kExitTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(node.standardError().find("dispatch mission"), std::string::npos);
}

}  // namespace
