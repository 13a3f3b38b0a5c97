// Every installed program answers --help with its usage and --version with its version, and refuses a
// flag it does not take by name, before it reads a parameter or touches a broker; those that take
// parameter files end on one they cannot read, and on a key of theirs that nothing reads.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tavrel_test::ChildProcess;

constexpr auto kBound = 10s;

struct Program {
  const char* name;
  const char* path;
  // The first line on standard error after "--param-file X"; the usage line follows it.
  std::string refusal;
};

const Program kPrograms[] = {
    {"tavrel_vehicle", TAVREL_VEHICLE_PATH, "tavrel_vehicle: unknown option '--param-file' (see --help)"},
    {"tavrel_fleet_host", TAVREL_FLEET_HOST_PATH,
     "tavrel_fleet_host: unknown option '--param-file' (see --help)"},
    {"tavrel_fleetview", TAVREL_FLEETVIEW_PATH,
     "tavrel_fleetview: unknown option '--param-file' (see --help)"},
    {"wiring_sample", WIRING_SAMPLE_PATH, "wiring_sample: unknown option '--param-file' (see --help)"},
    {"demo_master", DEMO_MASTER_PATH, "demo_master: unknown option '--param-file' (see --help)"},
    // The lint's own refusal, without the pointer to --help.
    {"vda5050_lint", VDA5050_LINT_PATH, "vda5050_lint: unknown option '--param-file'"},
    {"legcut_preview", LEGCUT_PREVIEW_PATH, "legcut_preview: unknown option '--param-file' (see --help)"},
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ProgramFlagsTest, HelpPrintsTheUsageNamingTheProgramAndEndsWithStatusZero) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    ChildProcess child(program.path, {"--help"});
    EXPECT_EQ(child.waitForExit(kBound), 0) << child.standardError();
    const std::string& usage = child.standardOutput();
    EXPECT_EQ(usage.rfind("usage: " + std::string(program.name), 0), 0u) << usage;
    EXPECT_NE(usage.find("  -h, --help"), std::string::npos) << usage;
    EXPECT_EQ(child.standardError(), "");
  }
}

TEST(ProgramFlagsTest, VersionPrintsTheProgramAndTheProjectVersionAndEndsWithStatusZero) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    ChildProcess child(program.path, {"--version"});
    EXPECT_EQ(child.waitForExit(kBound), 0) << child.standardError();
    EXPECT_EQ(child.standardOutput(), std::string(program.name) + " " + TAVREL_VERSION + "\n");
    EXPECT_EQ(child.standardError(), "");
  }
}

TEST(ProgramFlagsTest, UnknownFlagIsNamedAndEndsWithStatusTwo) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    ChildProcess child(program.path, {"--param-file", "X"});
    EXPECT_EQ(child.waitForExit(kBound), 2) << child.standardError();
    EXPECT_EQ(firstLine(child.standardError()), program.refusal) << child.standardError();
    // The usage line follows, so that the right form is in sight.
    EXPECT_NE(child.standardError().find("\nusage: " + std::string(program.name)), std::string::npos)
        << child.standardError();
    EXPECT_EQ(child.standardOutput(), "");
  }
}

struct ParameterFileProgram {
  const char* name;
  const char* path;
  std::vector<std::string> arguments;  // besides the parameter file
};

TEST(ProgramFlagsTest, ParameterFileThatCannotBeReadIsNamedAndEndsWithStatusOne) {
  const ParameterFileProgram programs[] = {
      {"tavrel_vehicle", TAVREL_VEHICLE_PATH, {}},
      {"tavrel_fleetview", TAVREL_FLEETVIEW_PATH, {}},
      {"tavrel_fleet_host", TAVREL_FLEET_HOST_PATH, {"--vehicles", "1"}},
  };
  const tavrel_test::TempDir dir;
  const std::string missing = (dir.path() / "missing.yaml").string();
  for (const ParameterFileProgram& program : programs) {
    SCOPED_TRACE(program.name);
    std::vector<std::string> arguments = program.arguments;
    arguments.insert(arguments.end(), {"--params-file", missing});
    ChildProcess child(program.path, arguments);
    EXPECT_EQ(child.waitForExit(kBound), 1);
    const std::string& log = child.standardError();
    EXPECT_NE(log.find(std::string(program.name) + ": parameter file " + missing + ": "), std::string::npos)
        << log;
    EXPECT_NE(log.find(" — fix it or leave it out\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("is required"), std::string::npos) << log;
  }
}

// The text of each log line naming a key nothing reads, from the program's name on: what comes before
// it is the level, the time stamp and (in the fleet host) the thread's name.
std::vector<std::string> unknownSettingLines(const std::string& log, const std::string& program) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(" " + program + ": unknown setting ");
    if (at != std::string::npos) found.push_back(line.substr(at + 1));
  }
  return found;
}

struct TypoCase {
  const char* name;
  const char* path;
  std::vector<std::string> arguments;  // besides the parameter files
  std::string shipped;                 // the shipped file loaded first
  std::string mine;                    // the user's file after it
  std::string line;                    // what the program says of it, "%s" standing for its path
};

std::string withPath(std::string line, const std::string& path) {
  return line.replace(line.find("%s"), 2, path);
}

TEST(ProgramFlagsTest, KeyOfAParameterFileThatNothingReadsIsNamedWithItsFileAndEndsWithStatusOne) {
  const std::string config = std::string(TAVREL_SOURCE_DIR) + "/config/";
  const TypoCase cases[] = {
      {"tavrel_vehicle",
       TAVREL_VEHICLE_PATH,
       {},
       config + "vehicle.yaml",
       "vda5050:\n  brokr_url: tcp://127.0.0.1:1\n",
       "tavrel_vehicle: unknown setting vda5050/brokr_url in %s — did you mean vda5050/broker_url?"},
      {"tavrel_vehicle, a driver's key",
       TAVREL_VEHICLE_PATH,
       {},
       config + "vehicle.yaml",
       "vehicle:\n  sped: 2.0\n",
       "tavrel_vehicle: unknown setting vehicle/sped in %s — did you mean vehicle/speed?"},
      {"tavrel_vehicle, no key near",
       TAVREL_VEHICLE_PATH,
       {},
       config + "vehicle.yaml",
       "colour: blue\n",
       "tavrel_vehicle: unknown setting colour in %s"},
      {"tavrel_fleet_host",
       TAVREL_FLEET_HOST_PATH,
       {"--vehicles", "2"},
       config + "vehicle.yaml",
       "vehicle:\n  sped: 2.0\n",
       "tavrel_fleet_host: unknown setting vehicle/sped in %s — did you mean vehicle/speed?"},
      {"tavrel_fleetview",
       TAVREL_FLEETVIEW_PATH,
       {},
       config + "fleetview.yaml",
       "fleetview:\n  listn: 127.0.0.1:0\n",
       "tavrel_fleetview: unknown setting fleetview/listn in %s — did you mean fleetview/listen?"},
      {"wiring_sample, an order source's key",
       WIRING_SAMPLE_PATH,
       {},
       config + "tavrel_params.yaml",
       "fleet_orders:\n  global_frme: map\n",
       "wiring_sample: unknown setting fleet_orders/global_frme in %s — did you mean "
       "fleet_orders/global_frame?"},
  };
  const tavrel_test::TempDir dir;
  for (const TypoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mine = dir.write("my.yaml", c.mine);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--params-file", c.shipped, "--params-file", mine});
    ChildProcess child(c.path, arguments);
    EXPECT_EQ(child.waitForExit(kBound), 1);
    // Only the user's key: the shipped file passes.
    const std::string program = c.line.substr(0, c.line.find(':'));
    EXPECT_EQ(unknownSettingLines(child.standardError(), program),
              std::vector<std::string>{withPath(c.line, mine)})
        << child.standardError();
  }
}

// The core's namespace is the core's: the vehicle does not check what it holds.
TEST(ProgramFlagsTest, VehicleLeavesTheCoresNamespaceUnchecked) {
  const tavrel_test::TempDir dir;
  const std::string mine =
      dir.write("my.yaml", "vda5050:\n  broker_url: tcp://127.0.0.1:1\ntavrel:\n  integrator_key: 1\n");
  ChildProcess child(
      TAVREL_VEHICLE_PATH,
      {"--params-file", std::string(TAVREL_SOURCE_DIR) + "/config/vehicle.yaml", "--params-file", mine});
  EXPECT_TRUE(child.waitForStderr("tavrel_vehicle: tavrel/sim-001 connecting to", kBound))
      << child.standardError();
  child.signal(SIGTERM);
  EXPECT_EQ(child.waitForExit(kBound), 0) << child.standardError();
  EXPECT_EQ(child.standardError().find("unknown setting"), std::string::npos) << child.standardError();
}

}  // namespace
