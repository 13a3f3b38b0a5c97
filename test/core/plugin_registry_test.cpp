/*
 * Drives PluginRegistry with real shared libraries and judges it from outside by three things: its
 * log lines, the schemas it reports and whether the dynamic loader still holds a library. The
 * fixture empties the parameter store, checks that no plugin library is loaded yet and installs a
 * base YAML text that maps adapter types to library paths. A test then adds its own YAML, creates
 * a registry, loads entries and compares the captured log. The parameter store and the loader's
 * list outlive a single test in the process, so a library that stays open makes the next SetUp
 * fail.
 */
#include "tavrel/plugin_registry.h"

#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "support/fake_source_adapter.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tavrel {
namespace {

using tavrel_test::FakeSourceAdapter;
using tavrel_test::LogCapture;
using Lines = std::vector<std::string>;

// Paths that must not be loaded when a test starts. The macros expand to string literals, which is
// also what lets the YAML texts below join them with neighbouring literals. The not-a-library file
// is absent here because the tests expect it never to open. A new plugin library belongs in this
// list, or a leftover handle to it would go unnoticed.
const std::vector<std::string> kPluginLibraries = {TAVREL_TEST_GOOD_PLUGIN,
                                                   TAVREL_TEST_STRIPPED_GOOD_PLUGIN,
                                                   TAVREL_TEST_NO_ALIAS_PLUGIN,
                                                   TAVREL_TEST_NULL_FACTORY_PLUGIN,
                                                   TAVREL_TEST_THROWING_FACTORY_PLUGIN,
                                                   TAVREL_TEST_CONFIGURE_FAILS_PLUGIN,
                                                   TAVREL_TEST_EMPTY_SCHEMA_PLUGIN,
                                                   TAVREL_TEST_THROWING_ADAPTER_PLUGIN,
                                                   TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN};

// Resolves symbolic links and relative parts so that two spellings of one file compare equal. The
// result is empty when the path cannot be resolved, for example because the file does not exist.
std::string canonicalPath(const char* path) {
  // With a null second argument realpath allocates the result with malloc, so this function owns
  // the buffer and has to release it with free once the text is copied.
  char* resolved = realpath(path, nullptr);
  if (!resolved) return std::string();
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Whether the dynamic loader holds the library at this path: the process's list of loaded objects.
bool isLoaded(const std::string& path) {
  // The loader takes a plain function pointer, so the lambda cannot capture. The wanted path and
  // the result travel through the void pointer instead.
  struct Search {
    std::string wanted;
    bool found = false;
  } search{canonicalPath(path.c_str())};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t /*size*/, void* data) {
        auto* s = static_cast<Search*>(data);
        // Objects without a name, such as the main program, have no path to compare and are passed
        // over. Returning 0 tells the loader to go on with the next object.
        if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
        // Both sides are canonical, so a library opened through a link or a relative path still
        // matches the path given by the build.
        if (canonicalPath(info->dlpi_name) != s->wanted) return 0;
        s->found = true;
        // A nonzero return ends the walk at the first match.
        return 1;
      },
      &search);
  return search.found;
}

// Searching backwards from position 0 leaves 0 as the sole possible match, so the text is not
// scanned further. An empty prefix matches any text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Gives the position of the first line equal to the text, or lines.size() when there is none.
// LoadFailureTest relies on that end value to show that a line was not written.
std::size_t indexOf(const Lines& lines, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == text) return i;
  }
  return lines.size();
}

// The base of the suites here, including the parameterized ones. Its log capture and node handle
// are built anew for each test, while the parameters and loaded libraries are process state that
// SetUp and TearDown have to bring back to a known point.
class PluginRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    robot::clearParameters();
    for (const auto& library : kPluginLibraries) {
      // A fatal failure here also makes the test body be skipped. Without this check, an isLoaded
      // result later in the test could reflect a handle leaked by an earlier one.
      ASSERT_FALSE(isLoaded(library)) << library << " is loaded before the test";
    }
    // Installs the type-to-library table that later setParameters calls add to.
    // TestThrowingFactory and TestThrowingFactoryOther share one library, and four keys point to
    // the ordinary-symbols library, because the key names the symbol to look up as well as the
    // adapter type. The last two entries cover a file that is no library and a path that does not
    // exist.
    setParameters(std::string() +
                  "TestGoodAdapter: {library_path: \"" TAVREL_TEST_GOOD_PLUGIN
                  "\"}\n"
                  "TestNoAliasAdapter: {library_path: \"" TAVREL_TEST_NO_ALIAS_PLUGIN
                  "\"}\n"
                  "TestNullFactory: {library_path: \"" TAVREL_TEST_NULL_FACTORY_PLUGIN
                  "\"}\n"
                  "TestThrowingFactory: {library_path: \"" TAVREL_TEST_THROWING_FACTORY_PLUGIN
                  "\"}\n"
                  "TestThrowingFactoryOther: {library_path: \"" TAVREL_TEST_THROWING_FACTORY_PLUGIN
                  "\"}\n"
                  "TestConfigureFails: {library_path: \"" TAVREL_TEST_CONFIGURE_FAILS_PLUGIN
                  "\"}\n"
                  "TestEmptySchema: {library_path: \"" TAVREL_TEST_EMPTY_SCHEMA_PLUGIN
                  "\"}\n"
                  "TestThrowingAdapter: {library_path: \"" TAVREL_TEST_THROWING_ADAPTER_PLUGIN
                  "\"}\n"
                  "TestOrdinaryFunction: {library_path: \"" TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN
                  "\"}\n"
                  "_ZN19tavrel_test_plugins21createOrdinaryAdapterEv: {library_path: "
                  "\"" TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN
                  "\"}\n"
                  "TestFactoryPointer: {library_path: \"" TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN
                  "\"}\n"
                  "environ: {library_path: \"" TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN
                  "\"}\n"
                  "NotALibrary: {library_path: \"" TAVREL_TEST_NOT_A_LIBRARY
                  "\"}\n"
                  "MissingLibrary: {library_path: \"/nonexistent/libtavrel_missing.so\"}\n");
  }

  void TearDown() override { robot::clearParameters(); }

  // Adds YAML to the current parameters, which is why tests can list a type without repeating its
  // library path. It returns void because ASSERT_TRUE needs that. A failed assertion leaves this
  // helper but not the test that called it.
  static void setParameters(const std::string& yaml) {
    std::string error;
    ASSERT_TRUE(robot::loadParameterText(yaml, error)) << error;
  }

  LogCapture log_;
  robot::NodeHandle nh_;
};

TEST_F(PluginRegistryTest, LoadsAGoodPluginAndServesItsSchema) {
  setParameters("mission_sources: [{type: TestGoodAdapter, name: front}]");
  PluginRegistry registry;
  ASSERT_TRUE(registry.loadFromConfig(nh_, ""));

  // The order of the two lines matters: the adapter is configured first, and the registry
  // announces it only after it has been accepted under its schema.
  EXPECT_EQ(log_.texts(robot::LogLevel::INFO),
            (Lines{"TestGoodAdapter: configured as 'front'",
                   "PluginRegistry: loaded 'TestGoodAdapter' (instance 'front') for schema 'test.good'"}));
  EXPECT_EQ(registry.schemas(), Lines{"test.good"});
  EXPECT_TRUE(isLoaded(TAVREL_TEST_GOOD_PLUGIN));

  // The pointer is borrowed from the registry and its code lives in the plugin, so it may be used
  // only while the registry still holds the adapter. The calls below run inside the loaded library
  // and prove more than a successful lookup.
  MissionSourceAdapter* adapter = registry.find("test.good");
  ASSERT_NE(adapter, nullptr);
  std::string reason;
  EXPECT_TRUE(adapter->validate(MissionRequest{}, reason));
  EXPECT_EQ(adapter->convert(MissionRequest{}).missions.size(), 1u);
}

// The alias is found through the section headers, which strip keeps; the symbol table is gone.
TEST_F(PluginRegistryTest, StrippedPluginLoadsItsAlias) {
  // Replaces the library path that SetUp stored for this type. The alias name stays the same, so
  // just the file differs from the ordinary good plugin.
  setParameters("TestGoodAdapter: {library_path: \"" TAVREL_TEST_STRIPPED_GOOD_PLUGIN "\"}");
  PluginRegistry registry;
  // Calls loadOne directly with an instance name and a type, so no mission_sources list is needed.
  ASSERT_TRUE(registry.loadOne("stripped", "TestGoodAdapter", nh_)) << ::testing::PrintToString(log_.texts());
  EXPECT_TRUE(isLoaded(TAVREL_TEST_STRIPPED_GOOD_PLUGIN));
  EXPECT_EQ(registry.schemas(), Lines{"test.good"});
}

TEST_F(PluginRegistryTest, ConfigureReadsThroughTheCallersNodeHandle) {
  // The list sits under 'tavrel' but the instance's own settings sit at the top level. Getting
  // 'test.rear' shows that the namespace applies to the list alone, and that configure reads
  // 'rear/schema' through the handle passed in. Were the settings ignored, the schema would be the
  // default 'test.good'.
  setParameters(
      "tavrel:\n"
      "  mission_sources: [{type: TestGoodAdapter, name: rear}]\n"
      "rear: {schema: test.rear}\n");
  PluginRegistry registry;
  ASSERT_TRUE(registry.loadFromConfig(nh_, "tavrel"));
  EXPECT_EQ(registry.schemas(), Lines{"test.rear"});
  EXPECT_TRUE(
      log_.contains("PluginRegistry: loaded 'TestGoodAdapter' (instance 'rear') for schema 'test.rear'"));
}

TEST_F(PluginRegistryTest, InstanceNameDefaultsToTheType) {
  // Without a 'name' key the type serves as the instance name, so both log lines carry
  // 'TestGoodAdapter' twice.
  setParameters("mission_sources: [{type: TestGoodAdapter}]");
  PluginRegistry registry;
  ASSERT_TRUE(registry.loadFromConfig(nh_, ""));
  EXPECT_EQ(
      log_.texts(robot::LogLevel::INFO),
      (Lines{
          "TestGoodAdapter: configured as 'TestGoodAdapter'",
          "PluginRegistry: loaded 'TestGoodAdapter' (instance 'TestGoodAdapter') for schema 'test.good'"}));
}

TEST_F(PluginRegistryTest, NamespaceSelectsTheKeyOfTheList) {
  // A valid list exists at the top level, yet the call asks for 'tavrel/mission_sources'. The
  // registry must report that key as missing and not fall back to the other list.
  setParameters("mission_sources: [{type: TestGoodAdapter}]");
  PluginRegistry registry;
  EXPECT_FALSE(registry.loadFromConfig(nh_, "tavrel"));
  EXPECT_EQ(
      log_.texts(),
      Lines{"PluginRegistry: 'tavrel/mission_sources' is missing or is not a list — no mission source was "
            "loaded"});
  EXPECT_TRUE(registry.schemas().empty());
}

// One value for 'mission_sources' that must be refused as a whole. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct ListCase {
  const char* name;
  const char* yaml;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class MissionSourceListTest : public PluginRegistryTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(MissionSourceListTest, IsRefusedWithOneLine) {
  setParameters(GetParam().yaml);
  PluginRegistry registry;
  EXPECT_FALSE(registry.loadFromConfig(nh_, ""));
  EXPECT_EQ(
      log_.texts(robot::LogLevel::ERROR),
      Lines{"PluginRegistry: 'mission_sources' is missing or is not a list — no mission source was loaded"});
  // Counts lines of every level, so an extra warning or information line would fail the test too.
  EXPECT_EQ(log_.texts().size(), 1u);
  EXPECT_TRUE(registry.schemas().empty());
  EXPECT_FALSE(isLoaded(TAVREL_TEST_GOOD_PLUGIN));
}

// An empty list counts as an error, with the same message as a missing key. The map case holds a
// usable entry that is not wrapped in a list, and it must not be taken for a list of one.
INSTANTIATE_TEST_SUITE_P(Lists, MissionSourceListTest,
                         ::testing::Values(ListCase{"Missing", "other_key: 1"},
                                           ListCase{"Empty", "mission_sources: []"},
                                           ListCase{"Scalar", "mission_sources: TestGoodAdapter"},
                                           ListCase{"Map", "mission_sources: {type: TestGoodAdapter}"},
                                           ListCase{"Null", "mission_sources: ~"}),
                         [](const ::testing::TestParamInfo<ListCase>& info) {
                           return std::string(info.param.name);
                         });

// One faulty list entry: the YAML text placed at index 1 and the complete error line it must
// produce.
struct ElementCase {
  const char* name;
  const char* element;
  const char* error;
};

void PrintTo(const ElementCase& c, std::ostream* out) { *out << c.name; }

class BadElementTest : public PluginRegistryTest, public ::testing::WithParamInterface<ElementCase> {};

TEST_P(BadElementTest, IsSkippedAndTheOthersLoad) {
  // The faulty entry stands between two good ones, so the messages say 'mission_sources[1]' and
  // the entry after it proves that loading went on. The good entries share a type but have
  // settings of their own, 'test.a' and 'test.c', because a shared default schema would make the
  // second one fail as well.
  setParameters(std::string("mission_sources:\n"
                            "  - {type: TestGoodAdapter, name: a}\n"
                            "  - ") +
                GetParam().element +
                "\n"
                "  - {type: TestGoodAdapter, name: c}\n"
                "a: {schema: test.a}\n"
                "c: {schema: test.c}\n");
  PluginRegistry registry;
  // The return value is false as soon as one entry fails, even though two adapters are registered
  // afterwards. False therefore does not mean that the registry is empty.
  EXPECT_FALSE(registry.loadFromConfig(nh_, ""));
  EXPECT_EQ(log_.texts(robot::LogLevel::ERROR), Lines{GetParam().error});
  EXPECT_EQ(registry.schemas(), (Lines{"test.a", "test.c"}));
  EXPECT_NE(registry.find("test.c"), nullptr);
}

// A 'type' that is absent and one that is present but unusable give different messages: a null
// value falls in the second group. An entry that is itself a scalar or a sequence has no keys and
// is reported as lacking 'type'. The last case is a well-formed entry whose factory fails, which
// has to be skipped in the same way.
INSTANTIATE_TEST_SUITE_P(
    Elements, BadElementTest,
    ::testing::Values(
        ElementCase{"WithoutType", "{name: b}",
                    "PluginRegistry: 'mission_sources[1]' is missing the 'type' key"},
        ElementCase{"Scalar", "TestGoodAdapter",
                    "PluginRegistry: 'mission_sources[1]' is missing the 'type' key"},
        ElementCase{"Sequence", "[TestGoodAdapter]",
                    "PluginRegistry: 'mission_sources[1]' is missing the 'type' key"},
        ElementCase{"TypeIsASequence", "{type: [TestGoodAdapter]}",
                    "PluginRegistry: 'mission_sources[1]' has a 'type' that is not a scalar — entry skipped"},
        ElementCase{"TypeIsNull", "{type: ~, name: b}",
                    "PluginRegistry: 'mission_sources[1]' has a 'type' that is not a scalar — entry skipped"},
        ElementCase{"NameIsAMap", "{type: TestGoodAdapter, name: {x: 1}}",
                    "PluginRegistry: 'mission_sources[1]' has a 'name' that is not a scalar — entry skipped"},
        ElementCase{"FailingPlugin", "{type: TestNullFactory}",
                    "PluginRegistry: factory of 'TestNullFactory' returned null"}),
    [](const ::testing::TestParamInfo<ElementCase>& info) { return std::string(info.param.name); });

TEST_F(PluginRegistryTest, SecondEntryOfTheSameTypeIsRefusedAndTheFirstStays) {
  setParameters(
      "mission_sources: [{type: TestGoodAdapter, name: first}, {type: TestGoodAdapter, name: second}]");
  {
    // The inner block ends the registry's life before the final checks, so the effects of its
    // destructor can be observed.
    PluginRegistry registry;
    EXPECT_FALSE(registry.loadFromConfig(nh_, ""));
    // A clash is found only after the second adapter has been created and configured, since its
    // schema is not known earlier. The refused adapter is then destroyed, after the error line.
    EXPECT_EQ(log_.texts(),
              (Lines{"TestGoodAdapter: configured as 'first'",
                     "PluginRegistry: loaded 'TestGoodAdapter' (instance 'first') for schema 'test.good'",
                     "TestGoodAdapter: configured as 'second'",
                     "PluginRegistry: schema 'test.good' is already registered by another adapter",
                     "TestGoodAdapter: adapter 'second' destroyed"}));
    EXPECT_EQ(registry.schemas(), Lines{"test.good"});
    MissionSourceAdapter* first = registry.find("test.good");
    ASSERT_NE(first, nullptr);
    std::string reason;
    EXPECT_TRUE(first->validate(MissionRequest{}, reason));
    // Both entries opened the same file. The loader counts the references, so closing the second
    // one must leave the library mapped for the first adapter.
    EXPECT_TRUE(isLoaded(TAVREL_TEST_GOOD_PLUGIN)) << "the first entry keeps the library";
    // Drops the lines checked so far, leaving just what the destructor writes for the comparison
    // after the block.
    log_.clear();
  }
  EXPECT_EQ(log_.texts(), Lines{"TestGoodAdapter: adapter 'first' destroyed"});
  EXPECT_FALSE(isLoaded(TAVREL_TEST_GOOD_PLUGIN));
}

// One call of loadOne that must fail. The name doubles as the instance name, which selects the
// settings the plugin reads and appears in the expected lines.
struct FailureCase {
  const char* name;
  const char* type;
  const char* library;  // the library that loadOne opens, or null
  std::string error;    // the whole line, or its beginning when `prefix` is set
  // Set where the loader supplies the end of the message, since that wording depends on the
  // platform.
  bool prefix;
  // True when the factory has returned an adapter before the failure, in which case its
  // destruction must show up in the log.
  bool adapter_created;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class LoadFailureTest : public PluginRegistryTest, public ::testing::WithParamInterface<FailureCase> {};

// Each failure leaves the registry empty, writes one error line, releases the adapter (if one was
// made) while its library is still loaded, and closes the library.
TEST_P(LoadFailureTest, EntryFailsAndLeavesNothingBehind) {
  const FailureCase& c = GetParam();
  // The keys equal the names of the throwing cases, so an instance called 'c_std' throws a
  // standard exception from configure and 's_other' throws something else from schema. The
  // remaining cases do not use these names.
  setParameters(
      "c_std: {throw_in: configure, throw_kind: standard}\n"
      "c_other: {throw_in: configure, throw_kind: other}\n"
      "s_std: {throw_in: schema, throw_kind: standard}\n"
      "s_other: {throw_in: schema, throw_kind: other}\n");
  PluginRegistry registry;
  EXPECT_FALSE(registry.loadOne(c.name, c.type, nh_));

  const Lines errors = log_.texts(robot::LogLevel::ERROR);
  // Stops the test here when the count is wrong, because errors[0] is read next.
  ASSERT_EQ(errors.size(), 1u);
  if (c.prefix) {
    EXPECT_TRUE(startsWith(errors[0], c.error)) << errors[0];
    EXPECT_GT(errors[0].size(), c.error.size()) << "the exception text follows";
  } else {
    EXPECT_EQ(errors[0], c.error);
  }

  const Lines all = log_.texts();
  // Rebuilds the line a plugin adapter logs from its destructor, for example "TestConfigureFails:
  // adapter 'cf' destroyed" for the case 'cf'.
  const std::string destroyed = std::string(c.type) + ": adapter '" + c.name + "' destroyed";
  if (c.adapter_created) {
    // The destructor's code and its log call are in the plugin, so this line can only appear while
    // the library is still mapped. Together with the isLoaded check below it fixes the order: log
    // the error, release the adapter, close the library.
    EXPECT_EQ(all.back(), destroyed) << "the adapter is released after the failure is logged";
    EXPECT_LT(indexOf(all, errors[0]), indexOf(all, destroyed));
  } else {
    // indexOf returns the size when nothing matches, so equality means that no adapter was
    // destroyed, as none was made.
    EXPECT_EQ(indexOf(all, destroyed), all.size());
  }
  EXPECT_TRUE(registry.schemas().empty());
  if (c.library != nullptr) {
    EXPECT_FALSE(isLoaded(c.library)) << "the library must be closed again";
  }
}

// The cases follow the stages of a load: finding the path, opening the file, looking up the
// symbol, calling the factory, configure() and finally schema(). Just the last two stages have an
// adapter to release. In 'noalias' the symbol lookup itself fails and the loader's text follows,
// while the ordinary symbols are found and then refused with a fixed text. The 'environ' case
// names a variable of the C library, which a lookup through a library handle can reach by way of
// its dependencies.
INSTANTIATE_TEST_SUITE_P(
    Failures, LoadFailureTest,
    ::testing::Values(
        FailureCase{
            "nopath", "Unconfigured", nullptr,
            "PluginRegistry: no library found for 'Unconfigured' — check the key 'Unconfigured/library_path' "
            "in the YAML and that the .so file exists",
            false, false},
        FailureCase{"missing", "MissingLibrary", nullptr,
                    "PluginRegistry: could not load symbol 'MissingLibrary' from "
                    "'/nonexistent/libtavrel_missing.so': ",
                    true, false},
        FailureCase{"notalib", "NotALibrary", nullptr,
                    "PluginRegistry: could not load symbol 'NotALibrary' from '" TAVREL_TEST_NOT_A_LIBRARY
                    "': ",
                    true, false},
        FailureCase{
            "noalias", "TestNoAliasAdapter", TAVREL_TEST_NO_ALIAS_PLUGIN,
            "PluginRegistry: could not load symbol 'TestNoAliasAdapter' from '" TAVREL_TEST_NO_ALIAS_PLUGIN
            "': ",
            true, false},
        // Ordinary exports, found by the loader but no factory alias: once called as one.
        FailureCase{"function", "TestOrdinaryFunction", TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN,
                    "PluginRegistry: could not load symbol 'TestOrdinaryFunction' from "
                    "'" TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN "': the library exports no alias of that name",
                    false, false},
        FailureCase{
            "mangled", "_ZN19tavrel_test_plugins21createOrdinaryAdapterEv",
            TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN,
            "PluginRegistry: could not load symbol '_ZN19tavrel_test_plugins21createOrdinaryAdapterEv' "
            "from '" TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN "': the library exports no alias of that name",
            false, false},
        FailureCase{"pointer", "TestFactoryPointer", TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN,
                    "PluginRegistry: could not load symbol 'TestFactoryPointer' from "
                    "'" TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN "': the library exports no alias of that name",
                    false, false},
        FailureCase{"environ", "environ", TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN,
                    "PluginRegistry: could not load symbol 'environ' from "
                    "'" TAVREL_TEST_ORDINARY_SYMBOLS_PLUGIN "': the library exports no alias of that name",
                    false, false},
        FailureCase{"nullfactory", "TestNullFactory", TAVREL_TEST_NULL_FACTORY_PLUGIN,
                    "PluginRegistry: factory of 'TestNullFactory' returned null", false, false},
        FailureCase{"factorythrows", "TestThrowingFactory", TAVREL_TEST_THROWING_FACTORY_PLUGIN,
                    "PluginRegistry: factory of 'TestThrowingFactory' threw an exception: factory exploded",
                    false, false},
        FailureCase{
            "factorythrowsother", "TestThrowingFactoryOther", TAVREL_TEST_THROWING_FACTORY_PLUGIN,
            "PluginRegistry: factory of 'TestThrowingFactoryOther' threw an exception of unknown type", false,
            false},
        FailureCase{"cf", "TestConfigureFails", TAVREL_TEST_CONFIGURE_FAILS_PLUGIN,
                    "PluginRegistry: 'TestConfigureFails' (instance 'cf') configure() failed", false, true},
        FailureCase{"es", "TestEmptySchema", TAVREL_TEST_EMPTY_SCHEMA_PLUGIN,
                    "PluginRegistry: adapter declares an empty schema", false, true},
        FailureCase{
            "c_std", "TestThrowingAdapter", TAVREL_TEST_THROWING_ADAPTER_PLUGIN,
            "PluginRegistry: 'TestThrowingAdapter' (instance 'c_std') configure() threw an exception: "
            "configure exploded",
            false, true},
        FailureCase{
            "c_other", "TestThrowingAdapter", TAVREL_TEST_THROWING_ADAPTER_PLUGIN,
            "PluginRegistry: 'TestThrowingAdapter' (instance 'c_other') configure() threw an exception of "
            "unknown type",
            false, true},
        FailureCase{"s_std", "TestThrowingAdapter", TAVREL_TEST_THROWING_ADAPTER_PLUGIN,
                    "PluginRegistry: adapter's schema() threw an exception: schema exploded", false, true},
        FailureCase{"s_other", "TestThrowingAdapter", TAVREL_TEST_THROWING_ADAPTER_PLUGIN,
                    "PluginRegistry: adapter's schema() threw an exception of unknown type", false, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The lookup of a relative path once threw out of loadFromConfig when the working directory was gone.
TEST_F(PluginRegistryTest, RemovedWorkingDirectoryFailsTheRelativeEntryAndTheNextOneLoads) {
  const tavrel_test::TempDir dir;
  // The file exists where the relative path would lead: from 'gone', '../plugins/libfeed.so' is
  // this very file. The failure can then come only from the missing working directory.
  dir.write("plugins/libfeed.so");
  // The working directory belongs to the whole process, so it is remembered here and put back
  // before the results are checked.
  const std::string saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.makeDirectory("gone"));
  // Linux allows removing a directory that a process is still in. From then on asking for the
  // current path fails with "No such file or directory", the text expected below.
  std::filesystem::remove(dir.path() / "gone");
  setParameters(
      "mission_sources: [{type: TestRelative}, {type: TestGoodAdapter}]\n"
      "TestRelative: {library_path: ../plugins/libfeed.so}\n");

  PluginRegistry registry;
  // The result is kept in a variable so that the directory can be restored before the first
  // expectation runs.
  const bool loaded = registry.loadFromConfig(nh_, "");
  std::filesystem::current_path(saved);

  EXPECT_FALSE(loaded);
  // Two layers report the one failure: the path lookup says why the path could not be made
  // absolute, then the registry says that it found no library. The second entry adds no error.
  EXPECT_EQ(log_.texts(robot::LogLevel::ERROR),
            (Lines{"robot: could not make the library path '../plugins/libfeed.so' absolute: No such file or "
                   "directory",
                   "PluginRegistry: no library found for 'TestRelative' — check the key "
                   "'TestRelative/library_path' in the YAML and that the .so file exists"}));
  EXPECT_EQ(registry.schemas(), Lines{"test.good"});
}

TEST_F(PluginRegistryTest, FailedEntryDoesNotStopTheNextOne) {
  // The two bad entries fail at different stages, one in configure() and one in schema() with a
  // non-standard exception, so recovery is tested after both before the good entry is reached.
  setParameters(
      "mission_sources: [{type: TestConfigureFails, name: broken}, {type: TestThrowingAdapter, name: t},"
      " {type: TestGoodAdapter}]\n"
      "t: {throw_in: schema, throw_kind: other}\n");
  PluginRegistry registry;
  EXPECT_FALSE(registry.loadFromConfig(nh_, ""));
  EXPECT_EQ(log_.texts(robot::LogLevel::ERROR),
            (Lines{"PluginRegistry: 'TestConfigureFails' (instance 'broken') configure() failed",
                   "PluginRegistry: adapter's schema() threw an exception of unknown type"}));
  EXPECT_EQ(registry.schemas(), Lines{"test.good"});
  // The failed entries must have closed their libraries by the time loadFromConfig returns, while
  // the registry is still alive and holds the good one.
  EXPECT_FALSE(isLoaded(TAVREL_TEST_CONFIGURE_FAILS_PLUGIN));
  EXPECT_FALSE(isLoaded(TAVREL_TEST_THROWING_ADAPTER_PLUGIN));
  EXPECT_TRUE(isLoaded(TAVREL_TEST_GOOD_PLUGIN));
}

// The adapter's destructor runs code of its library: were the library closed first, it would crash.
TEST_F(PluginRegistryTest, ClearReleasesTheAdaptersBeforeTheirLibraries) {
  setParameters("mission_sources: [{type: TestGoodAdapter, name: one}]");
  PluginRegistry registry;
  ASSERT_TRUE(registry.loadFromConfig(nh_, ""));
  ASSERT_TRUE(isLoaded(TAVREL_TEST_GOOD_PLUGIN));
  // Removes the loading messages so that the next comparison sees only what clear() causes.
  log_.clear();

  registry.clear();
  EXPECT_EQ(log_.texts(), Lines{"TestGoodAdapter: adapter 'one' destroyed"});
  EXPECT_FALSE(isLoaded(TAVREL_TEST_GOOD_PLUGIN));
  EXPECT_EQ(registry.find("test.good"), nullptr);
  EXPECT_TRUE(registry.schemas().empty());

  // The registry can be filled again after a clear.
  ASSERT_TRUE(registry.loadFromConfig(nh_, ""));
  EXPECT_NE(registry.find("test.good"), nullptr);
}

TEST_F(PluginRegistryTest, DestructorReleasesTheAdaptersBeforeTheirLibraries) {
  // Both adapters come from one library but use different schemas, 'test.good' by default and
  // 'test.two' from the settings, so both stay registered. The library is unloaded only when both
  // references to it are gone.
  setParameters(
      "mission_sources: [{type: TestGoodAdapter, name: one}, {type: TestGoodAdapter, name: two}]\n"
      "two: {schema: test.two}\n");
  {
    PluginRegistry registry;
    ASSERT_TRUE(registry.loadFromConfig(nh_, ""));
    log_.clear();
  }
  Lines destroyed = log_.texts();
  std::sort(destroyed.begin(), destroyed.end());  // the map releases its entries in no set order
  EXPECT_EQ(destroyed,
            (Lines{"TestGoodAdapter: adapter 'one' destroyed", "TestGoodAdapter: adapter 'two' destroyed"}));
  EXPECT_FALSE(isLoaded(TAVREL_TEST_GOOD_PLUGIN));
}

TEST_F(PluginRegistryTest, LoadingAddsToWhatIsRegistered) {
  setParameters("mission_sources: [{type: TestGoodAdapter}]");
  PluginRegistry registry;
  // An adapter built in the test program has no library behind it. Loading from the configuration
  // must keep it and add the plugin beside it.
  ASSERT_TRUE(registry.registerAdapter(std::make_shared<FakeSourceAdapter>("host.built")));
  ASSERT_TRUE(registry.loadFromConfig(nh_, ""));
  EXPECT_EQ(registry.schemas(), (Lines{"host.built", "test.good"}));
}

// The three refusals each write one error and return false. A refused adapter must not replace the
// one already registered under the same schema.
TEST_F(PluginRegistryTest, RegisterAdapterRefusesNullEmptyAndTakenSchemas) {
  PluginRegistry registry;
  EXPECT_FALSE(registry.registerAdapter(nullptr));
  EXPECT_FALSE(registry.registerAdapter(std::make_shared<FakeSourceAdapter>("")));

  auto first = std::make_shared<FakeSourceAdapter>("test.fake");
  auto second = std::make_shared<FakeSourceAdapter>("test.fake");
  EXPECT_TRUE(registry.registerAdapter(first));
  EXPECT_FALSE(registry.registerAdapter(second));
  // Compares addresses, because the two fakes declare the same schema and could not be told apart
  // by it.
  EXPECT_EQ(registry.find("test.fake"), first.get());
  EXPECT_EQ(first->configureCalls(), 0) << "registerAdapter does not configure";

  EXPECT_EQ(log_.texts(robot::LogLevel::ERROR),
            (Lines{"PluginRegistry: adapter null", "PluginRegistry: adapter declares an empty schema",
                   "PluginRegistry: schema 'test.fake' is already registered by another adapter"}));
  EXPECT_EQ(log_.texts().size(), 3u);
}

TEST_F(PluginRegistryTest, RegisterAdapterSurvivesAThrowingSchema) {
  // Overrides schema() alone, so the exception arises while the registry asks under which key to
  // store the adapter. It must turn into a false result and a log line and must not reach the
  // caller.
  class ThrowingSchema : public FakeSourceAdapter {
   public:
    std::string schema() const override { throw std::runtime_error("no schema today"); }
  };
  PluginRegistry registry;
  EXPECT_FALSE(registry.registerAdapter(std::make_shared<ThrowingSchema>()));
  EXPECT_EQ(log_.texts(), Lines{"PluginRegistry: adapter's schema() threw an exception: no schema today"});
  EXPECT_TRUE(registry.schemas().empty());
}

TEST_F(PluginRegistryTest, FindAndSchemasOfRegisteredAdapters) {
  PluginRegistry registry;
  EXPECT_TRUE(registry.schemas().empty());
  EXPECT_EQ(registry.find(schema::kPoseStamped), nullptr);

  auto order = std::make_shared<FakeSourceAdapter>(schema::kVda5050Order);
  auto pose = std::make_shared<FakeSourceAdapter>(schema::kPoseStamped);
  ASSERT_TRUE(registry.registerAdapter(order));
  ASSERT_TRUE(registry.registerAdapter(pose));
  // The order adapter was registered first but is listed second, so schemas() sorts its result.
  // The literals also pin the values of the two schema constants, which configurations may spell
  // out as text.
  EXPECT_EQ(registry.schemas(), (Lines{"geometry.pose_stamped", "vda5050.order"}));
  EXPECT_EQ(registry.find("vda5050.order"), order.get());
  EXPECT_EQ(registry.find("geometry.pose_stamped"), pose.get());
  // Lookup needs the whole schema name: the part before the dot finds nothing.
  EXPECT_EQ(registry.find("vda5050"), nullptr);

  registry.clear();
  EXPECT_EQ(registry.find("vda5050.order"), nullptr);
  EXPECT_EQ(registry.find("geometry.pose_stamped"), nullptr);
  EXPECT_TRUE(registry.schemas().empty());
  // A count of 1 means that the test's own pointer is the last owner. The registry shares
  // ownership while an adapter is registered and gives it up on clear().
  EXPECT_EQ(order.use_count(), 1) << "clear lets go of the adapters";
}

}  // namespace
}  // namespace tavrel
