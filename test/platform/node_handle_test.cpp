/*
 * Exercises the process-wide parameter store: YAML is loaded from text or files and merged into
 * one tree, and NodeHandle objects read from it through a namespace and remappings. A handle holds
 * no copy of the values, so it sees later loads and clears. A read that fails returns false and
 * sets the output to the caller's default. The tests also cover aliases, cycles, unreadable files,
 * the record of loaded files and read keys, and readers that run beside a loader.
 */
#include "robot/node_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

class ParameterStoreTest : public ::testing::Test {
 protected:
  // The store outlives each test, so it is emptied on both sides; a leftover key would otherwise
  // take part in the next merge.
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  // ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper, not the
  // test that called it.
  static void load(const std::string& yaml_text) {
    std::string error;
    ASSERT_TRUE(robot::loadParameterText(yaml_text, error)) << error;
  }

  // Turns a failed read into std::nullopt, and checks on the way that the output was set to the
  // default.
  static std::optional<std::string> readString(const robot::NodeHandle& node, const std::string& key) {
    std::string out;
    if (!node.getParam(key, out, "default")) {
      EXPECT_EQ(out, "default") << key;
      return std::nullopt;
    }
    return out;
  }
};

constexpr const char* kRobotParameters = R"(
robot:
  name: tavrel
  enabled: true
  speed: 1.5
  count: 2
  nothing:
  limits:
    max: 2
  sources: [a, b]
)";

// std::nullopt: the read fails and out equals the default.
struct ScalarReadCase {
  // The same key is read as three types; a column with no value means that this conversion has to
  // fail.
  const char* key;
  std::optional<std::string> as_string;
  std::optional<bool> as_bool;
  std::optional<double> as_double;
};

TEST_F(ParameterStoreTest, ScalarReadsSucceedOnlyWhenTheKeyExistsAndConverts) {
  load(kRobotParameters);
  // Conversion is strict in part: "2" reads as a string and as a number but not as a bool, while
  // true reads as a string and a bool but not as a number.
  const ScalarReadCase cases[] = {
      {"robot/name", "tavrel", std::nullopt, std::nullopt},
      {"robot/enabled", "true", true, std::nullopt},
      {"robot/speed", "1.5", std::nullopt, 1.5},
      {"robot/count", "2", std::nullopt, 2.0},
      {"robot/limits/max", "2", std::nullopt, 2.0},
      {"robot/nothing", std::nullopt, std::nullopt, std::nullopt},  // key present, value null
      {"robot/limits", std::nullopt, std::nullopt, std::nullopt},   // a map
      {"robot/sources", std::nullopt, std::nullopt, std::nullopt},  // a sequence
      {"robot/missing", std::nullopt, std::nullopt, std::nullopt},
      {"missing/speed", std::nullopt, std::nullopt, std::nullopt},
      {"robot/speed/x", std::nullopt, std::nullopt, std::nullopt},  // path runs through a scalar
      {"robot//speed", std::nullopt, std::nullopt, std::nullopt},   // empty segment never matches
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  const robot::NodeHandle node;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The starting values differ from the defaults passed below, so an output that a failed read
    // leaves untouched is noticed.
    std::string text = "stale";
    bool flag = false;
    double number = -3.0;
    EXPECT_EQ(node.getParam(c.key, text, "fallback"), c.as_string.has_value());
    EXPECT_EQ(text, c.as_string.value_or("fallback"));
    EXPECT_EQ(node.getParam(c.key, flag, true), c.as_bool.has_value());
    EXPECT_EQ(flag, c.as_bool.value_or(true));
    EXPECT_EQ(node.getParam(c.key, number, 7.25), c.as_double.has_value());
    EXPECT_EQ(number, c.as_double.value_or(7.25));
  }
}

TEST_F(ParameterStoreTest, TreeReadGivesADeepCopyOfMapsAndSequences) {
  load(kRobotParameters);
  const robot::NodeHandle node;

  YAML::Node limits;
  ASSERT_TRUE(node.getParam("robot/limits", limits, YAML::Node()));
  ASSERT_TRUE(limits.IsMap());
  EXPECT_EQ(limits["max"].as<int>(), 2);
  // Changes the copy only; the second read below must still find 2 in the store.
  limits["max"] = 99;

  YAML::Node again;
  ASSERT_TRUE(node.getParam("robot/limits", again, YAML::Node()));
  EXPECT_EQ(again["max"].as<int>(), 2) << "changing a read tree must not change the store";

  YAML::Node sources;
  ASSERT_TRUE(node.getParam("robot/sources", sources, YAML::Node()));
  ASSERT_TRUE(sources.IsSequence());
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[1].as<std::string>(), "b");

  // A single value can be read as a tree as well, not just maps and sequences.
  YAML::Node scalar;
  ASSERT_TRUE(node.getParam("robot/speed", scalar, YAML::Node()));
  EXPECT_EQ(scalar.as<double>(), 1.5);
}

TEST_F(ParameterStoreTest, MissingTreeGivesTheDefaultAndLeavesTheTreeOutReferredTo) {
  load(kRobotParameters);
  const robot::NodeHandle node;
  YAML::Node other_tree = YAML::Load("{a: 1}");
  // A YAML::Node is a handle: out now refers to the node inside other_tree. Plain assignment to it
  // would change that node, so getParam has to rebind the output instead.
  YAML::Node out = other_tree["a"];
  const YAML::Node fallback = YAML::Load("[x, y]");

  EXPECT_FALSE(node.getParam("robot/missing", out, fallback));
  ASSERT_TRUE(out.IsSequence());
  EXPECT_EQ(out[0].as<std::string>(), "x");
  EXPECT_EQ(other_tree["a"].as<int>(), 1) << "a failed read must not write through the old binding";

  EXPECT_TRUE(node.getParam("robot/limits", out, fallback));
  EXPECT_TRUE(out.IsMap());
  EXPECT_EQ(other_tree["a"].as<int>(), 1) << "a read must not write through the old binding";
}

// One lookup: a handle built from ns and remappings reads key. An expected value of std::nullopt
// means that the key is not found.
struct KeyResolutionCase {
  const char* ns;
  std::map<std::string, std::string> remappings;
  const char* key;
  std::optional<std::string> expected;
};

TEST_F(ParameterStoreTest, KeysResolveAgainstNamespaceAbsolutePathsAndRemappings) {
  load(R"(
name: root
tavrel:
  name: core
  fleet:
    name: fleet
other:
  name: elsewhere
)");
  // The namespace is joined first and the remapping applied to the full path: in "tavrel" the key
  // "fleet/name" becomes "tavrel/fleet/name", the remapping of "tavrel/fleet" turns that into
  // "other/name", and the read gives "elsewhere". A key with a leading slash skips the namespace
  // but is still remapped.
  const KeyResolutionCase cases[] = {
      {"", {}, "name", "root"},
      {"tavrel", {}, "name", "core"},
      {"tavrel", {}, "fleet/name", "fleet"},
      {"tavrel/fleet", {}, "name", "fleet"},
      {"/tavrel/", {}, "fleet/name", "fleet"},  // a namespace is always taken from the root
      {"/", {}, "name", "root"},
      {"tavrel", {}, "/name", "root"},
      {"tavrel", {}, "/other/name", "elsewhere"},
      {"tavrel", {}, "other/name", std::nullopt},
      {"", {{"name", "other/name"}}, "name", "elsewhere"},
      {"", {{"tavrel", "other"}}, "tavrel/name", "elsewhere"},
      {"", {{"tav", "other"}}, "tavrel/name", "core"},  // only whole segments are renamed
      {"tavrel", {{"tavrel/fleet", "other"}}, "fleet/name", "elsewhere"},
      {"tavrel", {{"name", "other/name"}}, "/name", "elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("namespace '") + c.ns + "', key '" + c.key + "'");
    const robot::NodeHandle node(c.ns, c.remappings);
    EXPECT_EQ(readString(node, c.key), c.expected);
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is checked
    const robot::NodeHandle copy = node;
    EXPECT_EQ(readString(copy, c.key), c.expected) << "a copy reads the same parameters";
  }
}

TEST_F(ParameterStoreTest, HandleSeesParametersLoadedAfterItWasMade) {
  // Made while the store is empty, so a handle that kept a snapshot would find nothing later.
  const robot::NodeHandle node("tavrel");
  EXPECT_EQ(readString(node, "name"), std::nullopt);
  load("tavrel: {name: late}");
  EXPECT_EQ(readString(node, "name"), "late");
  robot::clearParameters();
  EXPECT_EQ(readString(node, "name"), std::nullopt);
}

TEST_F(ParameterStoreTest, LaterLoadsMergeMapsAndReplaceEverythingElse) {
  load(R"(
a:
  x: 1
  y: 2
  list: [1, 2, 3]
b: keep
c: {inner: 1}
e: 1
)");
  // Map meets map in "a", so x stays 1, y becomes 20 and z is added. In "c" a scalar replaces a
  // map and in "e" a map replaces a scalar, so the old content goes, including "c/inner".
  load(R"(
a:
  y: 20
  z: 30
  list: [9]
c: scalar
e: {f: 2}
)");
  const robot::NodeHandle node;
  EXPECT_EQ(readString(node, "a/x"), "1");
  EXPECT_EQ(readString(node, "a/y"), "20");
  EXPECT_EQ(readString(node, "a/z"), "30");
  EXPECT_EQ(readString(node, "b"), "keep");
  EXPECT_EQ(readString(node, "c"), "scalar");
  EXPECT_EQ(readString(node, "c/inner"), std::nullopt);
  EXPECT_EQ(readString(node, "e/f"), "2");
  YAML::Node list;
  ASSERT_TRUE(node.getParam("a/list", list, YAML::Node()));
  ASSERT_EQ(list.size(), 1u) << "sequences are replaced, not concatenated";
  EXPECT_EQ(list[0].as<int>(), 9);
}

TEST_F(ParameterStoreTest, AnOverrideDoesNotShowThroughAnAliasOfTheOverriddenMap) {
  // In the parsed tree a and b are one and the same node. The second load may change only a, so
  // the merge must not write into the shared node, or b/k would read 5 as well.
  load("top: {a: &shared {k: 1, j: 1}, b: *shared}");
  load("top: {a: {k: 5}}");
  const robot::NodeHandle node("top");
  EXPECT_EQ(readString(node, "a/k"), "5");
  EXPECT_EQ(readString(node, "a/j"), "1");
  EXPECT_EQ(readString(node, "b/k"), "1");
}

// Level i is a map of two aliases of level i-1, so the top level names 2^depth paths to one leaf.
std::string nestedAliases(int depth, const std::string& leaf) {
  // For depth 2 and leaf 1 the lines are "l0: &l0 {leaf: 1}", "l1: &l1 {a: *l0, b: *l0}" and "l2:
  // &l2 {a: *l1, b: *l1}"; l2/a/b/leaf is then one of four paths to the same leaf.
  std::string text = "l0: &l0 {leaf: " + leaf + "}\n";
  for (int i = 1; i <= depth; ++i) {
    const std::string below = "*l" + std::to_string(i - 1);
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {a: " + below + ", b: " + below + "}\n";
  }
  return text;
}

// Writes the keys k<first> up to, but not including, k<first + count>, each with the same value.
std::string manyKeys(int first, int count, const std::string& value) {
  std::string text = "big:\n";
  for (int i = first; i < first + count; ++i) text += "  k" + std::to_string(i) + ": " + value + "\n";
  return text;
}

struct HostileMergeCase {
  const char* description;
  std::string first;
  std::string second;
  std::vector<std::pair<std::string, std::string>> reads;  // key, expected value
};

// Each of these once killed the merge: a cycle followed without end, shared maps expanded once per
// path, and a key lookup linear in the size of the map.
TEST_F(ParameterStoreTest, HostileTreesMergeWithoutFollowingCyclesOrExpandingAliases) {
  // In the first case both trees contain themselves, and after the merge v and w must be found at
  // any depth tried. In the second, l40 offers 2^40 paths, about 10^12, so a merge that visits
  // each path would not finish. In the third the key ranges are 0 to 39999 and 20000 to 59999; the
  // reads sit at the edges of the overlap, where the second load wins.
  const HostileMergeCase cases[] = {
      {"self-referencing alias given twice",
       "m: &m {x: *m, v: 1}",
       "m: &m {x: *m, w: 2}",
       {{"m/v", "1"}, {"m/w", "2"}, {"m/x/x/x/v", "1"}, {"m/x/x/w", "2"}}},
      {"aliases nested 40 levels deep",
       nestedAliases(40, "1"),
       nestedAliases(40, "2") + "extra: 3",
       {{"l40/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/a/b/leaf", "2"},
        {"l1/b/leaf", "2"},
        {"extra", "3"}}},
      {"two maps of 40 000 keys",
       manyKeys(0, 40000, "first"),
       manyKeys(20000, 40000, "second"),
       {{"big/k0", "first"}, {"big/k19999", "first"}, {"big/k20000", "second"}, {"big/k59999", "second"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Each case starts from an empty store, so its first load is not merged into the trees of the
    // case before.
    robot::clearParameters();
    load(c.first);
    load(c.second);
    for (const auto& [key, value] : c.reads) EXPECT_EQ(readString(robot::NodeHandle(), key), value) << key;
  }
}

TEST_F(ParameterStoreTest, TreeReadOfACyclicOrSharedTreeKeepsItsShape) {
  // Both shapes go into one load: a map that contains itself, and 40 levels of shared maps.
  load("m: &m {x: *m, v: 1}\n" + nestedAliases(40, "1"));
  const robot::NodeHandle node;
  YAML::Node cycle;
  ASSERT_TRUE(node.getParam("m", cycle, YAML::Node()));
  // The copy handed out must close the cycle again; copying along the cycle would not end.
  EXPECT_EQ(cycle["x"]["x"]["x"]["v"].as<int>(), 1);
  YAML::Node shared;
  ASSERT_TRUE(node.getParam("l40", shared, YAML::Node()));
  // Forty steps lead from l40 down to the leaf. The copy must keep the sharing, since one node per
  // path would need 2^40 of them.
  EXPECT_EQ(shared["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]
                  ["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]["a"]["b"]
                  ["a"]["b"]["a"]["b"]["leaf"]
                      .as<int>(),
            1);
}

struct BadFileCase {
  const char* description;
  const char* file_name;  // nullptr: the file does not exist
  const char* content;
};

TEST_F(ParameterStoreTest, BadFileIsRefusedWithAnErrorAndTheStoreKeepsWhatLoaded) {
  load("kept: {value: before}");
  const tavrel_test::TempDir dir;
  // The malformed text starts with a new value for "kept" before it breaks off, and both files
  // with a wrong top level are valid YAML. None of them may change the store, not even in part.
  const BadFileCase cases[] = {
      {"missing file", nullptr, ""},
      {"malformed", "malformed.yaml", "kept: {value: after\nbroken: [1, 2\n"},
      {"top level is a list", "list.yaml", "- kept\n- value\n"},
      {"top level is a scalar", "scalar.yaml", "just text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string path =
        c.file_name ? dir.write(c.file_name, c.content) : (dir.path() / "does_not_exist.yaml").string();
    std::string error;
    EXPECT_FALSE(robot::loadParameterFile(path, error));
    // Only the presence of a message is checked here, as the cases fail for quite different
    // reasons; exact texts are compared in the next test.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readString(robot::NodeHandle(), "kept/value"), "before");
    EXPECT_EQ(readString(robot::NodeHandle(), "broken"), std::nullopt);
  }
}

// The error must equal the expected text exactly; it does not repeat the path.
struct BadPathCase {
  const char* description;
  std::string path;
  const char* error;
};

// These once threw out of the load (a directory, /proc/self/mem) or would block it (a FIFO).
TEST_F(ParameterStoreTest, PathThatIsNoReadableFileIsRefusedSayingWhatIsWrong) {
  load("kept: {value: before}");
  const tavrel_test::TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait here
  // without end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The first two cases fail on opening. The directory, the FIFO and the device are refused for
  // what they are. /proc/self/mem opens, but a read at its start fails because nothing is mapped
  // at address 0, so read errors have to be reported too.
  const BadPathCase cases[] = {
      {"missing file", (dir.path() / "missing.yaml").string(), "cannot be opened: No such file or directory"},
      {"path through a file", dir.write("file.yaml", "a: 1\n") + "/below.yaml",
       "cannot be opened: Not a directory"},
      {"directory", dir.makeDirectory("params.yaml"), "it is a directory"},
      {"FIFO", fifo, "it is not a regular file"},
      {"character device", "/dev/null", "it is not a regular file"},
      {"process memory", "/proc/self/mem", "cannot be read: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::string error;
    EXPECT_FALSE(robot::loadParameterFile(c.path, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(readString(robot::NodeHandle(), "kept/value"), "before");
  }
}

TEST_F(ParameterStoreTest, EmptyFileLoadsNothingAndSucceeds) {
  const tavrel_test::TempDir dir;
  std::string error;
  // An empty document has no map at its top level, yet it is accepted, unlike the list and the
  // scalar refused above.
  EXPECT_TRUE(robot::loadParameterFile(dir.write("empty.yaml"), error)) << error;
  EXPECT_TRUE(robot::loadParameterFile(dir.write("good.yaml", "a: {b: c}\n"), error)) << error;
  EXPECT_EQ(readString(robot::NodeHandle("a"), "b"), "c");
}

// What the check of the parameter files works from: each file loadParameterFile loaded, as it was given,
// and every key asked for, as the store names it.
TEST_F(ParameterStoreTest, KeepsTheFilesLoadedAndTheKeysReadUntilCleared) {
  const tavrel_test::TempDir dir;
  const std::string path = dir.write("robot.yaml", "robot: {speed: 1.5}\n");
  std::string error;
  ASSERT_TRUE(robot::loadParameterFile(path, error)) << error;
  load("robot: {speed: 2.5}");  // a text is no file
  // The remapping is written with full paths, as it applies after the namespace has been added.
  const robot::NodeHandle node("robot", {{"robot/old_name", "robot/new_name"}});
  double speed = 0.0;
  node.getParam("speed", speed, 0.0);
  // A key that is not in the store is recorded too, and so is a read that ends in the default.
  node.getParam("missing", speed, 0.0);
  node.getParam("old_name", speed, 0.0);
  YAML::Node tree;
  node.getParam("limits", tree, YAML::Node());
  // Names a whole tree as used without reading it. The leading slash makes it absolute, so it is
  // kept as "plugin" and not as "robot/plugin".
  node.declareParamTree("/plugin");

  const std::vector<robot::ParameterFile> files = robot::loadedParameterFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, path);
  // The record holds the file's own content: 1.5, although the later text has set the store to
  // 2.5.
  EXPECT_EQ(files[0].document["robot"]["speed"].as<double>(), 1.5);
  const robot::ReadKeys read = robot::readKeys();
  // Keys are recorded after namespace and remapping, so old_name appears as "robot/new_name".
  // Reads into a YAML::Node go to the trees, the others to the values.
  EXPECT_EQ(read.values, (std::set<std::string>{"robot/speed", "robot/missing", "robot/new_name"}));
  EXPECT_EQ(read.trees, (std::set<std::string>{"robot/limits", "plugin"}));

  robot::clearParameters();
  EXPECT_TRUE(robot::loadedParameterFiles().empty());
  EXPECT_TRUE(robot::readKeys().values.empty());
  EXPECT_TRUE(robot::readKeys().trees.empty());
}

// Readers run while another thread reloads; under ThreadSanitizer this shows the store's locking.
TEST_F(ParameterStoreTest, ConcurrentReadsAndLoadsAlwaysSeeAWholeValue) {
  load("a: {x: 1}");
  // Readers only count what went wrong, and the test thread judges the total once they have ended.
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&bad_reads] {
      const robot::NodeHandle node("a");
      for (int i = 0; i < 2000; ++i) {
        double value = 0.0;
        const bool found = node.getParam("x", value, -1.0);
        // Each load sets x to 1 or 2 and a merge does not remove it, so a missing key or any other
        // number means that a reader saw a half-finished change.
        if (!found || (value != 1.0 && value != 2.0)) ++bad_reads;
      }
    });
  }
  for (int i = 0; i < 500; ++i) {
    std::string error;
    // Even rounds load 2 and odd rounds load 1, so the value changes from each load to the next.
    robot::loadParameterText(i % 2 ? "a: {x: 1}" : "a: {x: 2}", error);
  }
  // The readers must end before the total is read and before TearDown clears the store, which
  // would make their reads fail.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
}

}  // namespace
