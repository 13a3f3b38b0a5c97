/*
 * Checks what a program does from its command line to its stop signal: reading arguments, printing
 * help, version or a refusal, loading parameter files, starting the node and waiting for signals.
 * Three sample ProgramInfo values drive the parsing tests, which pass through read() and compare
 * the resulting CommandLine with tables. Whatever ends the process or changes its signal mask runs
 * as a death test in a child process. Parameters are shared by the whole process, so
 * ProgramParameterTest clears them before and after each test.
 */
#include "robot/program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "robot/init.h"
#include "robot/log.h"
#include "robot/node_handle.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using Flags = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// Takes parameter files but no operands; kTool is the reverse. The two booleans say so in that
// order, and the cases below rely on it: "extra" is refused here, and --params-file is an unknown
// option there.
const robot::ProgramInfo kHost{"host",
                               "--vehicles N --params-file FILE...",
                               "Runs many vehicles.",
                               {{"--vehicles", "N", "how many vehicles"}},
                               true,
                               false,
                               ""};
const robot::ProgramInfo kTool{"tool", "TOPIC [FILE]", "Checks one message.",      {},
                               false,  true,           "  TOPIC: order or state\n"};
// A tool whose own --version takes the protocol version, as vda5050_lint's does.
const robot::ProgramInfo kLint{
    "lint", "[--version V] TOPIC", "Checks one message.", {{"--version", "V", "the version"}}, false, true,
    ""};

// main()'s argv, with the program's name before the arguments and the null pointer after them.
class Argv {
 public:
  // The pointers are gathered only once storage_ is complete: inserting the name shifts the
  // strings, and a short string keeps its characters inside the object, so earlier pointers would
  // go stale. For the same reason storage_ must not change afterwards.
  explicit Argv(Strings arguments) : storage_(std::move(arguments)) {
    storage_.insert(storage_.begin(), "program");
    for (auto& argument : storage_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
  }
  // Counts the program's name but not the closing null pointer, as main() receives it.
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  Strings storage_;
  std::vector<char*> pointers_;
};

// The Argv is gone when this returns, so the result can be used only because its lists hold
// strings of their own.
robot::CommandLine read(const robot::ProgramInfo& program, Strings arguments) {
  Argv argv(std::move(arguments));
  return robot::readCommandLine(program, argv.argc(), argv.argv());
}

// One command line and what reading it must give. The last three members have defaults, so a case
// that expects no files, flags or operands may stop at the refusal.
struct CommandLineCase {
  const char* name;
  const robot::ProgramInfo& program;
  Strings arguments;
  bool help;
  std::string refusal;
  Strings parameter_files = {};
  Flags flags = {};
  Strings operands = {};
};

TEST(ProgramTest, CommandLineIsReadAgainstTheProgramAndTheFirstArgumentAtFaultIsNamed) {
  // Reading goes on after a fault, but the first one is kept: "--param-file x.yaml" is refused for
  // the option, not for the stray operand. What was read properly still counts, so "--vehicles 2
  // extra" keeps the flag, and for kTool "a.yaml" after the unknown --params-file is an operand.
  const CommandLineCase cases[] = {
      {"nothing", kHost, {}, false, "", {}, {}, {}},
      {"both forms of each flag, in order",
       kHost,
       {"--params-file", "a.yaml", "--vehicles", "3", "--params-file=b.yaml", "--vehicles=4"},
       false,
       "",
       {"a.yaml", "b.yaml"},
       {{"--vehicles", "3"}, {"--vehicles", "4"}},
       {}},
      {"typo of --params-file", kHost, {"--param-file", "x.yaml"}, false, "unknown option '--param-file'"},
      {"unknown flag with a value", kHost, {"--vehicle=3"}, false, "unknown option '--vehicle=3'"},
      {"help after a fault", kHost, {"--param-file", "x.yaml", "--help"}, true, ""},
      {"short help", kTool, {"order", "-h"}, true, ""},
      {"operand where none is taken",
       kHost,
       {"--vehicles", "2", "extra"},
       false,
       "unexpected argument 'extra'",
       {},
       {{"--vehicles", "2"}}},
      {"flag without its value", kHost, {"--vehicles"}, false, "--vehicles needs N"},
      {"parameter file without its path",
       kHost,
       {"--vehicles", "2", "--params-file"},
       false,
       "--params-file needs FILE",
       {},
       {{"--vehicles", "2"}}},
      {"the first fault is named",
       kHost,
       {"--bogus", "--worse", "--params-file"},
       false,
       "unknown option '--bogus'"},
      {"no parameter files taken",
       kTool,
       {"--params-file", "a.yaml"},
       false,
       "unknown option '--params-file'",
       {},
       {},
       {"a.yaml"}},
      {"operands, '-' among them", kTool, {"order", "-"}, false, "", {}, {}, {"order", "-"}},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const robot::CommandLine line = read(c.program, c.arguments);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.refusal, c.refusal);
    // A request for help overrides any fault, hence the empty refusal checked above; what else was
    // collected is left open.
    if (c.help) continue;
    EXPECT_EQ(line.parameter_files, c.parameter_files);
    EXPECT_EQ(line.flags, c.flags);
    EXPECT_EQ(line.operands, c.operands);
  }
}

// For kLint the next argument decides: "--version 3.0.0" is its own flag, whereas --version at the
// end or before another flag asks for the program's version. For kHost "--version=2" is neither a
// request nor a flag.
TEST(ProgramTest, VersionIsAskedByTheFlagWithoutAValueOfItsOwn) {
  const struct {
    const char* name;
    const robot::ProgramInfo& program;
    Strings arguments;
    bool version;
    Flags flags;
  } cases[] = {
      {"alone", kHost, {"--version"}, true, {}},
      {"after a fault", kHost, {"--bogus", "--version"}, true, {}},
      {"with a value where the program has no --version", kHost, {"--version=2"}, false, {}},
      {"the program's own, with its value",
       kLint,
       {"--version", "3.0.0", "order"},
       false,
       {{"--version", "3.0.0"}}},
      {"the program's own, with its value after '='",
       kLint,
       {"--version=3.0.0"},
       false,
       {{"--version", "3.0.0"}}},
      {"the program's own, last", kLint, {"order", "--version"}, true, {}},
      {"the program's own, before another flag", kLint, {"--version", "--help"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const robot::CommandLine line = read(c.program, c.arguments);
    EXPECT_EQ(line.version, c.version);
    // Matters for "--version --help", where the version was asked first and the later --help must
    // not count.
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.flags, c.flags);
  }
}

TEST(ProgramTest, ReadingLeavesArgvAsItWas) {
  // With the program's name at index 0, the first argument is at 1 and the last, "3", at 4. Some
  // parsers, such as GNU getopt, reorder argv; this one must not.
  Argv argv({"--params-file", "a.yaml", "--vehicles", "3"});
  robot::readCommandLine(kHost, argv.argc(), argv.argv());
  EXPECT_EQ(std::string(argv.argv()[1]), "--params-file");
  EXPECT_EQ(std::string(argv.argv()[4]), "3");
}

// The descriptions line up two columns after the longest flag: "--params-file FILE" has 18
// characters, so "-h, --help" with 10 is followed by 10 spaces. Without parameter files the
// longest is "-h, --help" itself. Notes get a blank line on either side, and without them a single
// blank line remains.
TEST(ProgramTest, UsageTextHasTheUsageLineSummaryNotesAndEveryFlag) {
  EXPECT_EQ(robot::usageText(kHost),
            "usage: host --vehicles N --params-file FILE...\n"
            "Runs many vehicles.\n"
            "\n"
            "  --vehicles N        how many vehicles\n"
            "  --params-file FILE  a YAML file of parameters; repeatable, a later file overriding an earlier "
            "one\n"
            "  -h, --help          print this text and exit\n"
            "  --version           print the program's version and exit\n");
  EXPECT_EQ(robot::usageText(kTool),
            "usage: tool TOPIC [FILE]\n"
            "Checks one message.\n"
            "\n"
            "  TOPIC: order or state\n"
            "\n"
            "  -h, --help  print this text and exit\n"
            "  --version   print the program's version and exit\n");
}

// Standard output joins standard error in the child, so that the death test's pattern sees both.
void answerAndExit(const robot::ProgramInfo& program, Strings arguments) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  const std::optional<int> status = robot::answerHelpOrRefusal(program, read(program, std::move(arguments)));
  // 100 stands for no answer, meaning the program would carry on, and keeps that apart from a
  // status of 0. Leaving through std::exit also flushes standard output, which is buffered when it
  // goes to a pipe or file.
  std::exit(status.value_or(100));
}

// Patterns closed with $ pin the whole output; the one for help is left open, as the full text is
// compared in the usage test. A refusal prints only the usage line after its message, and an
// acceptable command line prints nothing.
TEST(ProgramDeathTest, HelpAndVersionPrintTheirTextAndARefusalItsLineThenTheStatusToEndWith) {
  EXPECT_EXIT(answerAndExit(kTool, {"--help"}), ::testing::ExitedWithCode(0),
              "^usage: tool TOPIC \\[FILE\\]\nChecks one message.\n");
  EXPECT_EXIT(answerAndExit(kTool, {"order", "--version"}), ::testing::ExitedWithCode(0),
              "^tool " TAVREL_VERSION "\n$");
  EXPECT_EXIT(answerAndExit(kHost, {"--param-file", "x.yaml"}), ::testing::ExitedWithCode(robot::kUsageError),
              "^host: unknown option '--param-file' \\(see --help\\)\n"
              "usage: host --vehicles N --params-file FILE\\.\\.\\.\n$");
  EXPECT_EXIT(answerAndExit(kHost, {"--vehicles", "1"}), ::testing::ExitedWithCode(100), "^$");
}

class ProgramParameterTest : public ::testing::Test {
 protected:
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  // Gives "<missing>" for an absent key, so a test can tell it from one holding an empty string. A
  // number such as 1 is read as its text.
  static std::string readString(const std::string& key) {
    std::string out;
    robot::NodeHandle().getParam(key, out, "<missing>");
    return out;
  }

  tavrel_test::TempDir dir_;
  tavrel_test::LogCapture log_;
};

TEST_F(ProgramParameterTest, ParameterFilesLoadInOrder) {
  const std::string a = dir_.write("a.yaml", "x: {v: a, only_a: 1}\n");
  const std::string b = dir_.write("b.yaml", "x: {v: b}\n");
  EXPECT_TRUE(robot::loadParameterFiles("host", {a, b}));
  // The files are merged key by key: b.yaml replaces x/v but leaves x/only_a from a.yaml in place.
  EXPECT_EQ(readString("x/v"), "b");
  EXPECT_EQ(readString("x/only_a"), "1");
  EXPECT_TRUE(log_.lines().empty());
}

// The readable file comes first, so its parameters must be withheld or taken back when the later
// two fail. Loading does not stop at the first bad file: both are reported, in the order given.
TEST_F(ProgramParameterTest, EveryFileThatCannotBeReadIsNamedAndNoneStaysLoaded) {
  const std::string good = dir_.write("good.yaml", "x: {good: 1}\n");
  const std::string list = dir_.write("list.yaml", "- x\n");
  const std::string directory = dir_.makeDirectory("params.d");
  EXPECT_FALSE(robot::loadParameterFiles("host", {good, list, directory}));
  EXPECT_EQ(log_.lines(),
            (std::vector<tavrel_test::LogLine>{
                {robot::LogLevel::ERROR,
                 "host: parameter file " + list + ": the top level is not a map — fix it or leave it out"},
                {robot::LogLevel::ERROR,
                 "host: parameter file " + directory + ": it is a directory — fix it or leave it out"}}));
  EXPECT_EQ(readString("x/good"), "<missing>");
}

TEST_F(ProgramParameterTest, StartLoadsTheFilesAndNamesTheNodeOrGivesTheStatusToEndWith) {
  const std::string good = dir_.write("good.yaml", "x: {good: 1}\n");
  Argv started({"--vehicles", "2", "--params-file", good});
  const robot::ProgramStart start = robot::startProgram(kHost, started.argc(), started.argv());
  // Tests that there is no status at all; an optional holding 0 would count as true and fail here.
  EXPECT_FALSE(start.exit_status);
  EXPECT_EQ(start.command_line.flags, (Flags{{"--vehicles", "2"}}));
  EXPECT_EQ(readString("x/good"), "1");
  EXPECT_EQ(robot::nodeName(), "host");
  EXPECT_TRUE(robot::ok());

  // A second start in the same process. One missing file gives status 1, and x/good, which the
  // first start had set, is gone as well, although good.yaml is named again.
  Argv unreadable({"--params-file", good, "--params-file", (dir_.path() / "missing.yaml").string()});
  EXPECT_EQ(robot::startProgram(kHost, unreadable.argc(), unreadable.argv()).exit_status, 1);
  EXPECT_EQ(readString("x/good"), "<missing>");
}

// The signals stay blocked for good, so each case runs in a child of its own.
TEST(StopSignalsDeathTest, WaitTakesTheSignalsSentToTheProcessFromAnyThread) {
  // SIGINT and SIGTERM are waited for without being asked for; SIGUSR1 is there because the
  // constructor is given it.
  const struct {
    int signal_number;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGUSR1, "a further signal"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The signal may arrive before or after wait() begins: being blocked, it stays pending until
    // taken. Were it not blocked, its default action would kill the child, and a death by signal
    // does not satisfy ExitedWithCode(0). The child exits with 0 only when wait() returns the very
    // signal that was sent, and the empty pattern accepts any output.
    EXPECT_EXIT(
        {
          const robot::StopSignals stop_signals({SIGUSR1});
          // Started after the signals were blocked, the thread inherits the mask and cannot take them.
          std::thread sender([&c] { kill(getpid(), c.signal_number); });
          const int taken = stop_signals.wait();
          sender.join();
          std::exit(taken == c.signal_number ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
