/*
 * Runs loadDriver against real plug-in libraries and checks two things: an accepted driver is
 * destroyed before its library is closed, and a refused configuration gives an empty handle and
 * one error line. Each test writes YAML into the parameter store that node_ reads, starts a
 * LogCapture, loads, and then asks the dynamic loader through isLoaded what is still held. The
 * refusal table feeds one parameterised test that compares the loader's own log lines word for
 * word.
 */
#include "tavrel/vda5050/driver_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "support/log_capture.h"

namespace tavrel::vda5050 {
namespace {

using tavrel_test::LogCapture;
using Lines = std::vector<std::string>;

// Whether the dynamic loader still holds the library; asking does not load it.
bool isLoaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only for a library that is already in the process, so a null result
  // means "not loaded" and not a failed load.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  // A successful probe adds a reference of its own. Without this dlclose the probe would keep the
  // library loaded, and the later checks that it is gone would fail.
  dlclose(handle);
  return true;
}

class DriverLoaderTest : public ::testing::Test {
 protected:
  // The parameters live outside the fixture, so they are cleared on both sides of a test; a
  // 'vehicle' key left behind would change which driver the next test loads.
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  void setParameters(const std::string& yaml) {
    std::string error;
    // ASSERT_TRUE returns from the function it stands in, so this helper has to return void, and a
    // failure here ends the helper but not the test that called it.
    ASSERT_TRUE(robot::loadParameterText(yaml, error)) << error;
  }

  robot::NodeHandle node_;
};

TEST_F(DriverLoaderTest, LoadsConfiguresAndReleasesTheDriverBeforeTheLibrary) {
  // 'vehicle/name' gives the instance name that the log line quotes as 'robot'. Where a test
  // leaves it out, the type name stands in, as LoadsTheSimulatedVehicle shows.
  setParameters(std::string("vehicle: {type: TestDriver, name: robot}\nTestDriver: {library_path: ") +
                TAVREL_TEST_DRIVER_PLUGIN + "}\n");
  LogCapture log;
  DriverHandle handle = loadDriver(node_);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(isLoaded(TAVREL_TEST_DRIVER_PLUGIN));
  std::string reason;
  // The plug-in's own answer, false with "none", shows that the call goes through the handle into
  // code of the loaded library.
  EXPECT_FALSE(handle->startInstantAction(Action(), reason));
  EXPECT_EQ(reason, "none");

  // Moving the handle moves the ownership of both; the driver's destructor runs code of its library, so
  // this crashes when the library is closed first.
  DriverHandle moved = std::move(handle);
  // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from handle is empty, which is what is checked
  EXPECT_FALSE(handle);
  moved.reset();
  EXPECT_FALSE(moved);
  // This holds only if no other handle in the process still refers to the library, which is why
  // the moved-from handle has to be empty as well.
  EXPECT_FALSE(isLoaded(TAVREL_TEST_DRIVER_PLUGIN));
  EXPECT_EQ(log.texts(), (Lines{std::string("DriverLoader: loaded 'TestDriver' (instance 'robot') from '") +
                                    TAVREL_TEST_DRIVER_PLUGIN + "'",
                                "TestDriver: destroyed"}));
}

TEST_F(DriverLoaderTest, AssigningOverAHandleReleasesItsDriverThenItsLibrary) {
  setParameters(std::string("vehicle: {type: TestDriver}\nTestDriver: {library_path: ") +
                TAVREL_TEST_DRIVER_PLUGIN + "}\n");
  DriverHandle handle = loadDriver(node_);
  ASSERT_TRUE(handle);
  // The capture starts after loading, so the "loaded" line is not in it and the destructor's line
  // is the single one expected.
  LogCapture log;
  handle = DriverHandle();
  EXPECT_FALSE(isLoaded(TAVREL_TEST_DRIVER_PLUGIN));
  EXPECT_EQ(log.texts(), (Lines{"TestDriver: destroyed"}));
}

TEST_F(DriverLoaderTest, LoadsTheSimulatedVehicle) {
  setParameters(std::string("vehicle: {type: SimulatedVehicle}\nSimulatedVehicle: {library_path: ") +
                TAVREL_SIMVEHICLE_PLUGIN + ", speed: 2.0}\n");
  LogCapture log;
  DriverHandle handle = loadDriver(node_);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->capabilities().empty());
  EXPECT_TRUE(log.contains(
      std::string("DriverLoader: loaded 'SimulatedVehicle' (instance 'SimulatedVehicle') from '") +
      TAVREL_SIMVEHICLE_PLUGIN + "'"));
  handle.reset();
  EXPECT_FALSE(isLoaded(TAVREL_SIMVEHICLE_PLUGIN));
}

// One refused configuration. The name becomes part of the test's name, so it has to be unique and
// made of letters and digits; the line is compared whole, prefix included.
struct Refusal {
  const char* name;
  std::string yaml;
  std::string line;
  const char* library;  // must not stay loaded after the refusal; null when none was opened
};

// Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Refusal& refusal) { return out << refusal.name; }

class DriverLoaderRefusalTest : public DriverLoaderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DriverLoaderRefusalTest, LogsOneLineAndReturnsAnEmptyHandle) {
  setParameters(GetParam().yaml);
  LogCapture log;
  DriverHandle handle = loadDriver(node_);
  EXPECT_FALSE(handle);
  EXPECT_EQ(handle.get(), nullptr);
  const std::vector<tavrel_test::LogLine> expected = {{robot::LogLevel::ERROR, GetParam().line}};
  const auto lines = log.lines();
  // The "TestDriver: destroyed" line of a refused driver is not the loader's.
  std::vector<tavrel_test::LogLine> loader_lines;
  for (const auto& line : lines) {
    // rfind with start 0 can match only at the beginning, so this is a "starts with" test that
    // leaves out lines logged by the plug-ins.
    if (line.text.rfind("DriverLoader: ", 0) == 0) loader_lines.push_back(line);
  }
  EXPECT_EQ(loader_lines, expected) << (lines.empty() ? "" : lines.front().text);
  // In these cases the library was opened before the refusal, so an empty handle is not enough:
  // the loader must have closed it again.
  if (GetParam().library != nullptr) {
    EXPECT_FALSE(isLoaded(GetParam().library));
  }
}

const std::string kDriver = TAVREL_TEST_DRIVER_PLUGIN;
const std::string kOrdinary = TAVREL_TEST_ORDINARY_SYMBOL_PLUGIN;
const std::string kNotALibrary = TAVREL_TEST_NOT_A_LIBRARY;
const std::string kFaulty = TAVREL_TEST_FAULTY_FACTORIES_PLUGIN;

// The rows follow the load step by step: type, path, opening, alias, factory, configure. In the
// last one the instance is 'robot', so the plug-in reads 'robot/configure_ok', gets false and
// refuses. MissingLibraryFile and NotALibrary quote the text of Boost.DLL and dlerror, so a change
// of wording in either breaks them.
INSTANTIATE_TEST_SUITE_P(
    Refusals, DriverLoaderRefusalTest,
    ::testing::Values(
        Refusal{"NoType", "other: 1\n",
                "DriverLoader: 'vehicle/type' is not set — no vehicle driver was loaded", nullptr},
        Refusal{"EmptyType", "vehicle: {type: ''}\n",
                "DriverLoader: 'vehicle/type' is not set — no vehicle driver was loaded", nullptr},
        Refusal{"NoLibraryPath", "vehicle: {type: TestDriver}\n",
                "DriverLoader: no library found for 'TestDriver' — check the key 'TestDriver/library_path' "
                "in the "
                "YAML and that the .so file exists",
                nullptr},
        Refusal{"MissingLibrary",
                "vehicle: {type: TestDriver}\nTestDriver: {library_path: tavrel_no_such_driver}\n",
                "DriverLoader: no library found for 'TestDriver' — check the key 'TestDriver/library_path' "
                "in the "
                "YAML and that the .so file exists",
                nullptr},
        Refusal{"MissingLibraryFile",
                "vehicle: {type: TestDriver}\nTestDriver: {library_path: /nonexistent/libnone.so}\n",
                "DriverLoader: could not load 'TestDriver' from '/nonexistent/libnone.so': "
                "boost::dll::shared_library::load() failed (dlerror system message: /nonexistent/libnone.so: "
                "cannot "
                "open shared object file: No such file or directory): Bad file descriptor",
                nullptr},
        Refusal{"NotALibrary",
                "vehicle: {type: TestDriver}\nTestDriver: {library_path: " + kNotALibrary + "}\n",
                "DriverLoader: could not load 'TestDriver' from '" + kNotALibrary +
                    "': boost::dll::shared_library::load() failed (dlerror system message: " + kNotALibrary +
                    ": invalid ELF header): Bad file descriptor",
                nullptr},
        Refusal{"MissingAlias",
                "vehicle: {type: OtherDriver}\nOtherDriver: {library_path: " + kDriver + "}\n",
                "DriverLoader: '" + kDriver + "' exports no alias 'OtherDriver' — nothing was imported",
                TAVREL_TEST_DRIVER_PLUGIN},
        Refusal{
            "OrdinarySymbolNotImported",
            "vehicle: {type: TestOrdinaryDriver}\nTestOrdinaryDriver: {library_path: " + kOrdinary + "}\n",
            "DriverLoader: '" + kOrdinary + "' exports no alias 'TestOrdinaryDriver' — nothing was imported",
            TAVREL_TEST_ORDINARY_SYMBOL_PLUGIN},
        Refusal{"FactoryReturnsNull",
                "vehicle: {type: TestNullDriver}\nTestNullDriver: {library_path: " + kFaulty + "}\n",
                "DriverLoader: factory of 'TestNullDriver' returned null",
                TAVREL_TEST_FAULTY_FACTORIES_PLUGIN},
        Refusal{"FactoryThrows",
                "vehicle: {type: TestThrowingDriver}\nTestThrowingDriver: {library_path: " + kFaulty + "}\n",
                "DriverLoader: factory of 'TestThrowingDriver' threw an exception: no robot here",
                TAVREL_TEST_FAULTY_FACTORIES_PLUGIN},
        Refusal{"FailingConfigure",
                "vehicle: {type: TestDriver, name: robot}\nTestDriver: {library_path: " + kDriver +
                    "}\nrobot: {configure_ok: false}\n",
                "DriverLoader: 'TestDriver' (instance 'robot') configure() failed",
                TAVREL_TEST_DRIVER_PLUGIN}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel::vda5050
