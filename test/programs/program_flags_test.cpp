// Every installed program answers --help with its usage and refuses a flag it does not take by name,
// before it reads a parameter or touches a broker; those that take parameter files end on one they
// cannot read.

#include <gtest/gtest.h>

#include <chrono>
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
  // The first line on standard error after "--param-file X".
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
    // The lint follows its refusals with its usage line instead.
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

TEST(ProgramFlagsTest, UnknownFlagIsNamedAndEndsWithStatusTwo) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    ChildProcess child(program.path, {"--param-file", "X"});
    EXPECT_EQ(child.waitForExit(kBound), 2) << child.standardError();
    EXPECT_EQ(firstLine(child.standardError()), program.refusal) << child.standardError();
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

}  // namespace
