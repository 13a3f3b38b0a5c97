/*
 * Checks how robot::PluginLoaderHelper turns a configured library_path into the file of a plug-in
 * library. Tests lay files out in temporary directories, set the key through setLibraryPath() and
 * compare what find() returns, an empty string meaning nothing was found. The search depends on
 * state of the whole process: the parameters, the plug-in path variable and the working directory.
 * The fixture therefore resets the first two around each test, and WorkingDirectory puts the third
 * back. Bare names go through the search directories, while values with a directory part skip
 * them.
 */
#include "robot/plugin_loader_helper.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPathVariable = "TAVREL_PLUGIN_PATH";

class PluginLoaderHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    robot::clearParameters();
    // Copied into a string before unsetenv(), since the pointer from getenv() need not stay valid
    // once the environment changes.
    if (const char* value = std::getenv(kPathVariable)) saved_path_ = value;
    ::unsetenv(kPathVariable);
  }

  void TearDown() override {
    robot::clearParameters();
    if (saved_path_) {
      ::setenv(kPathVariable, saved_path_->c_str(), 1);
    } else {
      ::unsetenv(kPathVariable);
    }
  }

  // Leaves this one key as the only parameter, so a value set earlier in the test cannot answer
  // for it. The value goes between single quotes in YAML: an empty one is read as an empty string
  // rather than null, and one holding a single quote would break the text.
  static void setLibraryPath(const std::string& type, const std::string& value) {
    robot::clearParameters();
    std::string error;
    ASSERT_TRUE(robot::loadParameterText(type + ":\n  library_path: '" + value + "'\n", error)) << error;
  }

  // Builds a new helper for every lookup, so a change to the variable or the parameters made just
  // before the call counts.
  static std::string find(const std::string& type, const std::string& extra_directory = "") {
    return robot::PluginLoaderHelper(robot::NodeHandle(), extra_directory).findLibraryPath(type);
  }

  tavrel_test::TempDir dir_;

 private:
  // Empty when the variable was unset at the start, which TearDown() must tell apart from a
  // variable set to an empty string.
  std::optional<std::string> saved_path_;
};

TEST_F(PluginLoaderHelperTest, MissingOrEmptyKeyFindsNothing) {
  // The library lies in the search path throughout, so an empty result can only come from the key:
  // absent, set for another type, then empty.
  dir_.write("libfeed.so");
  ::setenv(kPathVariable, dir_.path().c_str(), 1);
  EXPECT_EQ(find("FeedAdapter"), "");
  setLibraryPath("OtherAdapter", "feed");
  EXPECT_EQ(find("FeedAdapter"), "");
  setLibraryPath("FeedAdapter", "");
  EXPECT_EQ(find("FeedAdapter"), "");
}

struct NameCase {
  std::vector<const char*> files;  // present in the search directory
  const char* configured;
  const char* expected;  // file name found there, "" for none
};

// Covers the four spellings of a name that reach libfeed.so, files lacking the prefix or the
// suffix, and near misses: "fee" is no match by prefix, and libfeed.so.1 does not stand in for
// libfeed.so.
TEST_F(PluginLoaderHelperTest, BareNamesAreFoundWithAndWithoutLibPrefixAndSoSuffix) {
  const NameCase cases[] = {
      {{"libfeed.so"}, "feed", "libfeed.so"},
      {{"libfeed.so"}, "libfeed", "libfeed.so"},
      {{"libfeed.so"}, "feed.so", "libfeed.so"},
      {{"libfeed.so"}, "libfeed.so", "libfeed.so"},
      {{"feed.so"}, "feed", "feed.so"},
      {{"libfeed"}, "feed", "libfeed"},
      {{"feed"}, "feed", "feed"},
      {{"libfeed.so"}, "other", ""},
      {{"libfeed.so"}, "fee", ""},
      {{"libfeed.so.1"}, "feed", ""},
      {{}, "feed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("configured '") + c.configured + "'");
    // A new directory for each case, because a file left from an earlier one could satisfy a later
    // lookup.
    const tavrel_test::TempDir search;
    for (const char* file : c.files) search.write(file);
    ::setenv(kPathVariable, search.path().c_str(), 1);
    setLibraryPath("FeedAdapter", c.configured);
    // The empty name is handled apart, as joining it to the directory would give the directory's
    // own path instead of "".
    const std::string expected = *c.expected ? (search.path() / c.expected).string() : "";
    EXPECT_EQ(find("FeedAdapter"), expected);
  }
}

TEST_F(PluginLoaderHelperTest, DirectoryNamedLikeTheLibraryIsNotALibrary) {
  dir_.makeDirectory("libfeed.so");
  ::setenv(kPathVariable, dir_.path().c_str(), 1);
  setLibraryPath("FeedAdapter", "feed");
  EXPECT_EQ(find("FeedAdapter"), "");
}

struct OrderCase {
  const char* description;
  bool path_set;                          // whether TAVREL_PLUGIN_PATH is set at all
  std::vector<const char*> path_entries;  // directory names, "" for an empty entry
  const char* extra;                      // extra directory name, "" for none
  std::vector<const char*> having;        // directories that hold libfeed.so
  const char* expected;                   // directory expected to win, "" for none
};

TEST_F(PluginLoaderHelperTest, SearchGoesThroughPluginPathInOrderThenTheExtraDirectory) {
  const OrderCase cases[] = {
      {"first path entry wins", true, {"a", "b"}, "", {"a", "b"}, "a"},
      {"later path entry", true, {"a", "b"}, "", {"b"}, "b"},
      {"empty entries are skipped", true, {"", "", "b", ""}, "", {"b"}, "b"},
      {"path before extra", true, {"a"}, "c", {"a", "c"}, "a"},
      {"extra after path", true, {"a"}, "c", {"c"}, "c"},
      {"extra without path", false, {}, "c", {"c"}, "c"},
      {"nowhere", true, {"a", "b"}, "c", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const tavrel_test::TempDir root;
    // All three directories exist in every case, so only the presence of libfeed.so decides which
    // one wins.
    for (const char* name : {"a", "b", "c"}) root.makeDirectory(name);
    for (const char* name : c.having) root.write(std::string(name) + "/libfeed.so");
    std::string plugin_path;
    for (std::size_t i = 0; i < c.path_entries.size(); ++i) {
      // The colon goes in before every entry but the first, even an empty one: {"", "", "b", ""}
      // becomes "::<root>/b:", with empty entries at the start, in the middle and at the end.
      if (i > 0) plugin_path += ":";
      if (*c.path_entries[i]) plugin_path += (root.path() / c.path_entries[i]).string();
    }
    // Unsetting matters too, as the variable still holds the path of the case before.
    if (c.path_set) {
      ::setenv(kPathVariable, plugin_path.c_str(), 1);
    } else {
      ::unsetenv(kPathVariable);
    }
    setLibraryPath("FeedAdapter", "feed");
    const std::string extra = *c.extra ? (root.path() / c.extra).string() : "";
    const std::string expected = *c.expected ? (root.path() / c.expected / "libfeed.so").string() : "";
    EXPECT_EQ(find("FeedAdapter", extra), expected);
  }
}

// The plug-ins are built and installed beside the platform library, so its directory is searched last.
TEST_F(PluginLoaderHelperTest, PlatformLibraryDirectoryIsSearchedAfterThePluginPath) {
  const fs::path platform_dir = fs::canonical(TAVREL_TEST_PLATFORM_LIBRARY_DIR);
  const auto directories = robot::PluginLoaderHelper(robot::NodeHandle(), "").searchDirectories();
  // Fatal, because back() on an empty list is undefined.
  ASSERT_FALSE(directories.empty());
  EXPECT_EQ(fs::canonical(directories.back()), platform_dir);

  setLibraryPath("RobotLibrary", "tavrel_robot");
  const std::string found = find("RobotLibrary");
  ASSERT_FALSE(found.empty());
  // The library itself, not the versioned file its name links to.
  EXPECT_EQ(fs::canonical(fs::path(found).parent_path()) / fs::path(found).filename(),
            platform_dir / "libtavrel_robot.so");

  // A file of the same name in the plug-in path must win over the real library found above.
  const std::string shadow = dir_.write("libtavrel_robot.so");
  ::setenv(kPathVariable, dir_.path().c_str(), 1);
  EXPECT_EQ(find("RobotLibrary"), shadow);
}

TEST_F(PluginLoaderHelperTest, AbsolutePathIsUsedAsItIs) {
  const std::string existing = dir_.write("plugins/libfeed.so");
  setLibraryPath("FeedAdapter", existing);
  EXPECT_EQ(find("FeedAdapter"), existing);

  // Left to the loader, which tries the decorated name itself and reports what it could not open.
  const std::string absent = (dir_.path() / "plugins" / "feed").string();
  setLibraryPath("FeedAdapter", absent);
  EXPECT_EQ(find("FeedAdapter"), absent);
}

// Moves the whole process to a directory for the length of a scope. As a local of a test it is
// destroyed before the fixture's dir_, so the process has left the temporary directory by then.
// Copying is barred because each copy would change the directory back again.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& directory) : saved_(fs::current_path()) {
    fs::current_path(directory);
  }
  ~WorkingDirectory() { fs::current_path(saved_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path saved_;
};

TEST_F(PluginLoaderHelperTest, PathWithDirectoryPartIsTakenFromTheWorkingDirectory) {
  const std::string file = dir_.write("sub/libfeed.so");
  const WorkingDirectory in_temp(dir_.path());
  setLibraryPath("FeedAdapter", "sub/libfeed.so");
  const std::string found = find("FeedAdapter");
  ASSERT_FALSE(found.empty());
  // The result has to stay usable after the working directory changes. The files are compared in
  // canonical form, since the temporary directory may itself be reached through a link.
  EXPECT_TRUE(fs::path(found).is_absolute()) << found;
  EXPECT_EQ(fs::canonical(found), fs::canonical(file));

  // Unlike an absent absolute path, which comes back unchanged, an absent relative one gives
  // nothing.
  setLibraryPath("FeedAdapter", "sub/libmissing.so");
  EXPECT_EQ(find("FeedAdapter"), "");
}

// Its parent is still reachable through "..", but no path can be made absolute against it.
TEST_F(PluginLoaderHelperTest, RemovedWorkingDirectoryFindsNothingAndSaysWhy) {
  dir_.write("sub/libfeed.so");
  const WorkingDirectory in_removed(dir_.makeDirectory("gone"));
  // The process stays inside the removed directory, so asking the system for the current path now
  // fails with "No such file or directory", the reason expected in the log.
  fs::remove(dir_.path() / "gone");
  tavrel_test::LogCapture log;
  setLibraryPath("FeedAdapter", "../sub/libfeed.so");

  EXPECT_EQ(find("FeedAdapter"), "");
  EXPECT_EQ(log.lines(), (std::vector<tavrel_test::LogLine>{
                             {robot::LogLevel::ERROR,
                              "robot: could not make the library path '../sub/libfeed.so' absolute: No such "
                              "file or directory"}}));
}

TEST_F(PluginLoaderHelperTest, LibraryPathKeyIsReadUnderTheHandlesNamespace) {
  const std::string file = dir_.write("libfeed.so");
  std::string error;
  ASSERT_TRUE(robot::loadParameterText("node:\n  FeedAdapter:\n    library_path: '" + file + "'\n", error));
  EXPECT_EQ(robot::PluginLoaderHelper(robot::NodeHandle("node"), "").findLibraryPath("FeedAdapter"), file);
  // The key sits at node/FeedAdapter/library_path, so a handle on the root namespace must not see
  // it.
  EXPECT_EQ(find("FeedAdapter"), "");
}

}  // namespace
