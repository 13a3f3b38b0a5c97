/*
 * Checks what robot::init does to the command line, the parameter store, the node name and the
 * running flag. The tests hand it a writable argv, then look at which arguments remain, which
 * values the YAML files left in the store and which lines were logged. The parameter store belongs
 * to the whole process, so the fixture empties it around each test. The signal tests use no
 * fixture; they rely on init setting the running flag again, and the one that must die by a signal
 * does so in a child process.
 */
#include "robot/init.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// A writable argv with the terminating null pointer, as main() receives it.
class Arguments {
 public:
  // The pointers lead into the strings of storage_, so they are taken only after the strings have
  // reached their final place, and storage_ must not change afterwards. A copy of the object would
  // still point into the strings of the first one.
  explicit Arguments(std::vector<std::string> arguments) : storage_(std::move(arguments)) {
    for (auto& argument : storage_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    argc_ = static_cast<int>(storage_.size());
  }

  // Handed out by reference because init lowers the count in place; remaining() and terminated()
  // then work with the lowered value.
  int& argc() { return argc_; }
  char** argv() { return pointers_.data(); }

  std::vector<std::string> remaining() const {
    std::vector<std::string> out;
    for (int i = 0; i < argc_; ++i) out.emplace_back(pointers_[i]);
    return out;
  }
  // argv[argc] must be null for main(), and taking arguments out has to keep that true at the new,
  // smaller count.
  bool terminated() const { return pointers_[argc_] == nullptr; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
  int argc_ = 0;
};

std::string readString(const std::string& key) {
  std::string out;
  // The returned bool is ignored: an absent key leaves the fallback "<missing>" in out, a text
  // that none of the files here contain.
  robot::NodeHandle().getParam(key, out, "<missing>");
  return out;
}

class InitTest : public ::testing::Test {
 protected:
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  tavrel_test::TempDir dir_;
  tavrel_test::LogCapture log_;
};

// Each key tells something about the order: v is in all three files and must end as c, ab is in
// the first two and must end as b, and only_a must survive both later files. The option is given
// in both spellings, with a separate path and with "=".
TEST_F(InitTest, ParamsFilesLoadInOrderAndAreTakenOutOfArgv) {
  const std::string a = dir_.write("a.yaml", "x: {v: a, ab: a, only_a: 1}\n");
  const std::string b = dir_.write("b.yaml", "x: {v: b, ab: b}\n");
  const std::string c = dir_.write("c.yaml", "x: {v: c, only_c: 3}\n");
  Arguments args(
      {"node", "--params-file", a, "--verbose", "--params-file=" + b, "positional", "--params-file", c});

  robot::init(args.argc(), args.argv(), "tavrel_example", false);

  EXPECT_EQ(args.remaining(), (std::vector<std::string>{"node", "--verbose", "positional"}));
  EXPECT_TRUE(args.terminated());
  EXPECT_EQ(readString("x/v"), "c");
  EXPECT_EQ(readString("x/ab"), "b");
  EXPECT_EQ(readString("x/only_a"), "1");
  EXPECT_EQ(readString("x/only_c"), "3");
  EXPECT_EQ(robot::nodeName(), "tavrel_example");
  EXPECT_TRUE(log_.lines().empty());
}

// "--params" is only the beginning of the option's name, so a match by prefix would wrongly
// swallow it and the path behind it.
TEST_F(InitTest, ArgvWithoutMiddlewareArgumentsIsLeftAlone) {
  Arguments args({"node", "--params", "file.yaml", "-p"});
  robot::init(args.argc(), args.argv(), "plain", false);
  EXPECT_EQ(args.remaining(), (std::vector<std::string>{"node", "--params", "file.yaml", "-p"}));
  EXPECT_TRUE(log_.lines().empty());
}

struct BadParamsFileCase {
  const char* description;
  const char* file_name;  // nullptr: the file does not exist
  const char* content;
};

TEST_F(InitTest, BadParamsFileGivesOneErrorLineNamingItAndTheOthersStillLoad) {
  const BadParamsFileCase cases[] = {
      {"missing file", nullptr, ""},
      {"malformed", "malformed.yaml", "x: {middle: 1\n  broken: [1, 2\n"},
      {"top level is a list", "list.yaml", "- x\n- middle\n"},
  };
  const std::string before = dir_.write("before.yaml", "x: {before: 1}\n");
  const std::string after = dir_.write("after.yaml", "x: {after: 2}\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The cases share one fixture. Without this reset, x/before and x/after of the previous case
    // would satisfy the checks even if nothing was loaded.
    robot::clearParameters();
    log_.clear();
    const std::string bad =
        c.file_name ? dir_.write(c.file_name, c.content) : (dir_.path() / "does_not_exist.yaml").string();
    // The bad file stands between two good ones, so x/after can only be there if loading went on
    // past the failure.
    Arguments args({"node", "--params-file", before, "--params-file", bad, "--params-file=" + after});

    robot::init(args.argc(), args.argv(), "node", false);

    EXPECT_EQ(args.remaining(), std::vector<std::string>{"node"});
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, robot::LogLevel::ERROR);
    // What follows the prefix depends on the kind of failure, so only the prefix is compared, and
    // after it merely that some text follows.
    const std::string prefix = "robot: could not load parameter file '" + bad + "': ";
    EXPECT_EQ(lines[0].text.compare(0, prefix.size(), prefix), 0) << lines[0].text;
    EXPECT_GT(lines[0].text.size(), prefix.size()) << "the line carries the YAML error";
    EXPECT_EQ(readString("x/before"), "1");
    EXPECT_EQ(readString("x/after"), "2");
    // malformed.yaml sets x/middle before its syntax error, so a load that stored values while
    // still parsing would leave it behind.
    EXPECT_EQ(readString("x/middle"), "<missing>");
  }
}

// A directory or /proc/self/mem once threw out of init and aborted the node.
TEST_F(InitTest, ParamsFilePathThatCannotBeReadIsNamedWithWhatIsWrong) {
  const std::string directory = dir_.makeDirectory("params.d");
  const std::string after = dir_.write("after.yaml", "x: {after: 2}\n");
  // /proc/self/mem can be opened, but reading from its start fails because nothing is mapped at
  // address 0. It therefore covers an error that shows up after a successful open.
  Arguments args(
      {"node", "--params-file", directory, "--params-file=/proc/self/mem", "--params-file", after});

  robot::init(args.argc(), args.argv(), "node", false);

  EXPECT_EQ(args.remaining(), std::vector<std::string>{"node"});
  EXPECT_EQ(
      log_.lines(),
      (std::vector<tavrel_test::LogLine>{
          {robot::LogLevel::ERROR,
           "robot: could not load parameter file '" + directory + "': it is a directory"},
          {robot::LogLevel::ERROR,
           "robot: could not load parameter file '/proc/self/mem': cannot be read: Input/output error"}}));
  EXPECT_EQ(readString("x/after"), "2");
}

TEST_F(InitTest, ParamsFileOptionWithoutPathIsReportedAndRemoved) {
  // The option is the last argument, so the place where its path would be holds the terminating
  // null pointer.
  Arguments args({"node", "keep", "--params-file"});
  robot::init(args.argc(), args.argv(), "node", false);
  EXPECT_EQ(args.remaining(), (std::vector<std::string>{"node", "keep"}));
  EXPECT_TRUE(args.terminated());
  EXPECT_EQ(log_.lines(), (std::vector<tavrel_test::LogLine>{
                              {robot::LogLevel::ERROR, "robot: --params-file needs a file path"}}));
}

TEST(InitSignalTest, SigintAndSigtermTurnOkFalse) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    Arguments args({"node"});
    // The second round depends on this call turning ok() true again after the SIGINT of the first.
    robot::init(args.argc(), args.argv(), "node", true);
    ASSERT_TRUE(robot::ok());
    // raise() returns only after the handler has run in this thread, so ok() can be checked at
    // once without waiting.
    ASSERT_EQ(std::raise(signal_number), 0);
    EXPECT_FALSE(robot::ok());
  }
}

TEST(InitSignalTest, InitStartsRunningAgainAndShutdownStopsIt) {
  Arguments args({"node"});
  robot::init(args.argc(), args.argv(), "node", false);
  EXPECT_TRUE(robot::ok());
  robot::shutdown();
  EXPECT_FALSE(robot::ok());
  robot::init(args.argc(), args.argv(), "node", false);
  EXPECT_TRUE(robot::ok());
}

// A host that handles its own signals passes false: init must leave their disposition alone.
TEST(InitSignalDeathTest, WithoutSignalHandlingSigtermKeepsItsDefaultAction) {
  // The block runs in a child process, as it is meant to end by SIGTERM. The default action is set
  // first so that a handler inherited from the parent cannot decide the outcome. If init installed
  // its own handler, raise() would return and the block would end without the expected death.
  EXPECT_EXIT(
      {
        std::signal(SIGTERM, SIG_DFL);
        Arguments args({"node"});
        robot::init(args.argc(), args.argv(), "node", false);
        std::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
