// Drives the real vda5050_lint binary with the messages under lint/ and checks its exit status and both
// outputs. What a valid message re-encodes to, and what the decoder says of an invalid one, come from
// the library itself: the lint must print exactly that, and nothing else.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "tavrel/vda5050/codec.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrel::vda5050;
using tavrel_test::ChildProcess;

// Upper bound on the wait for one child process, not for the whole table. A case that reaches it
// fails with "still running" and ends the table test, so one hanging lint costs at most one
// timeout there.
constexpr auto kExitTimeout = 10s;

// Compared byte for byte. The bad-usage cases expect one line naming the mistake followed by this
// text, while a file that cannot be read gets its error line alone. A change to the lint's help
// text has to be made here too.
const std::string kUsage =
    "usage: vda5050_lint [--version 2.0.0|2.1.0|3.0.0] TOPIC [FILE|-]\n"
    "  TOPIC: order, instantActions, state, connection, factsheet, visualization,\n"
    "         responses, zoneSet (3.0.0 only)\n"
    "  FILE: the message; '-' or none reads standard input\n";

// Joins the name to the data directory given as a macro at build time and does not check that the
// file exists. The MissingFile case depends on that to get a path that leads nowhere.
std::string dataPath(const std::string& name) { return std::string(TAVREL_LINT_DATA_DIR) + "/" + name; }

std::string readData(const std::string& name) {
  // Binary mode keeps line endings as they are in the file, so the library decodes the same bytes
  // that the lint is given.
  std::ifstream file(dataPath(name), std::ios::binary);
  std::ostringstream bytes;
  // If the file could not be opened or is empty, this inserts nothing and the function returns an
  // empty string instead of reporting an error. A mistyped data file name therefore first shows up
  // in what the decoder makes of empty text.
  bytes << file.rdbuf();
  return bytes.str();
}

// Default arguments are not part of a function pointer's type, so a call through this alias must
// pass the limits explicitly, which is why the helpers below hand over {}.
template <class Record>
using Decoder = DecodeResult<Record> (*)(std::string_view, const DecodeLimits&);
// Takes the target version as an argument, so one decoded record can be expected in several
// versions: order.json is expected in 2.1.0 by one case and in 3.0.0 by another.
template <class Record>
using Encoder = std::string (*)(const Record&, ProtocolVersion);
// Has no version parameter. Encoders of this shape do not fit Encoder, which is why reencoded3
// exists beside reencoded.
template <class Record>
using Encoder3 = std::string (*)(const Record&);

// What the lint prints for a valid message: the library's re-encoding in `version`.
template <class Record>
std::string reencoded(Decoder<Record> decode, Encoder<Record> encode, const std::string& file,
                      ProtocolVersion version) {
  const auto result = decode(readData(file), {});
  // The record is dereferenced only after ok(). For a data file that does not decode, the text in
  // parentheses becomes the expected output, so the case fails on comparison and names the file
  // instead of crashing while the table is being built.
  return result.ok() ? encode(*result.record, version) + "\n" : "(" + file + " does not decode)";
}

// The same for the topics of 3.0.0 only, which are written in 3.0.0.
template <class Record>
std::string reencoded3(Decoder<Record> decode, Encoder3<Record> encode, const std::string& file) {
  // Passes the same default limits as reencoded, so both helpers decode under equal conditions.
  const auto result = decode(readData(file), {});
  return result.ok() ? encode(*result.record) + "\n" : "(" + file + " does not decode)";
}

// What the lint prints for a message of one problem that the decoder refuses: the decoder's one line.
template <class Record>
std::string refusal(Decoder<Record> decode, const std::string& file) {
  // The mirror image of reencoded: here a file that decodes is the surprise, and it yields the
  // placeholder. error.text() supplies a single line, so a file with several problems cannot use
  // this helper and needs its lines spelled out, as StateOfManyProblems does.
  const auto result = decode(readData(file), {});
  return result.ok() ? "(" + file + " decodes)" : result.error.text() + "\n";
}

// One run of the lint and everything it must produce. The table fills these fields by position,
// and four of them are strings, so reordering them could compile and still check the wrong stream.
struct LintCase {
  // Used only as the trace label on a failure, so it selects nothing and must merely let a reader
  // find the row.
  std::string name;
  std::vector<std::string> arguments;  // an argument "@x" is the path of data file x
  std::string standard_input;          // data file on standard input; empty: none
  // The table uses three values: 0 when the lint prints a re-encoded message or its own version, 1
  // when the message is invalid, 2 when the command line is wrong or the file cannot be read.
  int status;
  // Compared in full, as is standard_error. An empty string is a real expectation: the lint must
  // write nothing to that stream.
  std::string standard_output;
  std::string standard_error;
};

// The order of the lines is part of the expectation. Node 'c' appears twice for its sequenceId
// because 3 breaks two rules at once: it is odd, and it is not above the 4 of the edge before it.
// The same text is expected from a file and from standard input, so it must not mention where the
// message came from.
const std::string kGraphProblems =
    "edges[1].sequenceId: edge 'b-c' has sequenceId 4, an edge needs an odd one\n"
    "nodes[2].sequenceId: node 'c' has sequenceId 3, a node needs an even one\n"
    "nodes[2].sequenceId: node 'c' has sequenceId 3, not above the 4 of edge 'b-c' before it\n"
    "edges[1].startNodeId: edge 'b-c' starts at 'x', not at node 'b' before it\n"
    "nodes[2].released: node 'c' is released, but edge 'b-c' before it is not\n";

// A function rather than a constant table, because many expected outputs are computed by reading
// data files and calling the library, which thus happens while the test runs.
std::vector<LintCase> lintCases() {
  constexpr auto V200 = ProtocolVersion::V2_0_0;
  constexpr auto V210 = ProtocolVersion::V2_1_0;
  constexpr auto V300 = ProtocolVersion::V3_0_0;
  // Computed once for three cases that must print the same: the file given by path, standard input
  // as '-', and standard input by default. None of them passes --version, so V210 has to stay
  // equal to the version written in order.json.
  const std::string order = reencoded<Order>(decodeOrder, encodeOrder, "order.json", V210);
  // Rows without --version also check that the lint takes the version from the message; rows with
  // it check the override. For example, order_2_0_0.json is expected in 2.0.0 when nothing is
  // asked and in 2.1.0 after "--version 2.1.0". StateAskedVersion200 puts the option after the
  // file, so its position must not matter.
  return {
      // Valid messages, in the message's own version unless one is asked for.
      {"Order", {"order", "@order.json"}, "", 0, order, ""},
      {"OrderOwnVersion200",
       {"order", "@order_2_0_0.json"},
       "",
       0,
       reencoded<Order>(decodeOrder, encodeOrder, "order_2_0_0.json", V200),
       ""},
      {"OrderAskedVersion",
       {"--version", "2.1.0", "order", "@order_2_0_0.json"},
       "",
       0,
       reencoded<Order>(decodeOrder, encodeOrder, "order_2_0_0.json", V210),
       ""},
      {"InstantActions",
       {"instantActions", "@instant_actions.json"},
       "",
       0,
       reencoded<InstantActions>(decodeInstantActions, encodeInstantActions, "instant_actions.json", V210),
       ""},
      {"InstantActionsUnderTheOldName",
       {"instantActions", "@instant_actions_legacy.json"},
       "",
       0,
       reencoded<InstantActions>(decodeInstantActions, encodeInstantActions, "instant_actions_legacy.json",
                                 V200),
       ""},
      {"State",
       {"state", "@state.json"},
       "",
       0,
       reencoded<State>(decodeState, encodeState, "state.json", V210),
       ""},
      {"StateAskedVersion200",
       {"state", "@state.json", "--version", "2.0.0"},
       "",
       0,
       reencoded<State>(decodeState, encodeState, "state.json", V200),
       ""},
      {"Connection",
       {"connection", "@connection.json"},
       "",
       0,
       reencoded<Connection>(decodeConnection, encodeConnection, "connection.json", V210),
       ""},
      {"Factsheet",
       {"factsheet", "@factsheet.json"},
       "",
       0,
       reencoded<Factsheet>(decodeFactsheet, encodeFactsheet, "factsheet.json", V210),
       ""},
      {"Visualization",
       {"visualization", "@visualization.json"},
       "",
       0,
       reencoded<Visualization>(decodeVisualization, encodeVisualization, "visualization.json", V210),
       ""},
      // 3.0.0: every topic in the message's own version; a 2.1.0 message asked for in 3.0.0.
      {"Order300",
       {"order", "@order_3_0_0.json"},
       "",
       0,
       reencoded<Order>(decodeOrder, encodeOrder, "order_3_0_0.json", V300),
       ""},
      {"OrderAskedVersion300",
       {"--version", "3.0.0", "order", "@order.json"},
       "",
       0,
       reencoded<Order>(decodeOrder, encodeOrder, "order.json", V300),
       ""},
      {"InstantActions300",
       {"instantActions", "@instant_actions_3_0_0.json"},
       "",
       0,
       reencoded<InstantActions>(decodeInstantActions, encodeInstantActions, "instant_actions_3_0_0.json",
                                 V300),
       ""},
      {"State300",
       {"--version", "3.0.0", "state", "@state_3_0_0.json"},
       "",
       0,
       reencoded<State>(decodeState, encodeState, "state_3_0_0.json", V300),
       ""},
      {"Connection300",
       {"connection", "@connection_3_0_0.json"},
       "",
       0,
       reencoded<Connection>(decodeConnection, encodeConnection, "connection_3_0_0.json", V300),
       ""},
      {"Factsheet300",
       {"factsheet", "@factsheet_3_0_0.json"},
       "",
       0,
       reencoded<Factsheet>(decodeFactsheet, encodeFactsheet, "factsheet_3_0_0.json", V300),
       ""},
      {"Visualization300",
       {"visualization", "@visualization_3_0_0.json"},
       "",
       0,
       reencoded<Visualization>(decodeVisualization, encodeVisualization, "visualization_3_0_0.json", V300),
       ""},
      {"Responses",
       {"--version", "3.0.0", "responses", "@responses.json"},
       "",
       0,
       reencoded3<Responses>(decodeResponses, encodeResponses, "responses.json"),
       ""},
      {"ZoneSet",
       {"zoneSet", "@zone_set.json"},
       "",
       0,
       reencoded3<ZoneSetMessage>(decodeZoneSet, encodeZoneSet, "zone_set.json"),
       ""},
      {"Order300Malformed",
       {"order", "@order_3_0_0_bad.json"},
       "",
       1,
       "",
       refusal<Order>(decodeOrder, "order_3_0_0_bad.json")},
      {"ResponsesBadEnumeration",
       {"responses", "@responses_bad.json"},
       "",
       1,
       "",
       refusal<Responses>(decodeResponses, "responses_bad.json")},
      {"ZoneSetMissingWhatItsTypeNeeds",
       {"zoneSet", "@zone_set_bad.json"},
       "",
       1,
       "",
       refusal<ZoneSetMessage>(decodeZoneSet, "zone_set_bad.json")},
      {"ZoneSetInTwoOne",
       {"--version", "2.1.0", "zoneSet", "@zone_set.json"},
       "",
       2,
       "",
       "vda5050_lint: TOPIC 'zoneSet' has no version 2.1.0\n" + kUsage},
      // Standard input, named or by default.
      {"OrderFromStandardInput", {"order", "-"}, "order.json", 0, order, ""},
      {"OrderFromStandardInputByDefault", {"order"}, "order.json", 0, order, ""},
      // Invalid messages: the decoder's line, or every graph problem of an order (not its addressee).
      {"OrderWrongType",
       {"order", "@order_bad_type.json"},
       "",
       1,
       "",
       refusal<Order>(decodeOrder, "order_bad_type.json")},
      {"OrderTruncated",
       {"order", "@truncated.json"},
       "",
       1,
       "",
       refusal<Order>(decodeOrder, "truncated.json")},
      {"OrderGraph", {"order", "@order_bad_graph.json"}, "", 1, "", kGraphProblems},
      {"OrderGraphFromStandardInput", {"order"}, "order_bad_graph.json", 1, "", kGraphProblems},
      {"InstantActionsBadEnumeration",
       {"instantActions", "@instant_actions_bad.json"},
       "",
       1,
       "",
       refusal<InstantActions>(decodeInstantActions, "instant_actions_bad.json")},
      {"StateMissingField",
       {"state", "@state_bad.json"},
       "",
       1,
       "",
       refusal<State>(decodeState, "state_bad.json")},
      // Every problem of a message, not the first only.
      {"StateOfManyProblems",
       {"state", "@state_many_problems.json"},
       "",
       1,
       "",
       "orderId: required field missing\n"
       "orderUpdateId: required field missing\n"
       "lastNodeId: required field missing\n"
       "lastNodeSequenceId: required field missing\n"
       "driving: required field missing\n"
       "operatingMode: required field missing\n"
       "nodeStates: required field missing\n"
       "edgeStates: required field missing\n"
       "actionStates[0].actionStatus: expected one of WAITING, INITIALIZING, RUNNING, PAUSED, FINISHED, "
       "FAILED\n"
       "batteryState.batteryCharge: expected a number\n"},
      {"InstantActions300Blocking",
       {"instantActions", "@instant_actions_3_0_0_blocking.json"},
       "",
       1,
       "",
       "actions[0].blockingType: instant actions must have blockingType NONE at VDA 5050 3.0.0, not HARD\n"},
      {"ConnectionBadEnumeration",
       {"connection", "@connection_bad.json"},
       "",
       1,
       "",
       refusal<Connection>(decodeConnection, "connection_bad.json")},
      {"FactsheetMissingSection",
       {"factsheet", "@factsheet_bad.json"},
       "",
       1,
       "",
       refusal<Factsheet>(decodeFactsheet, "factsheet_bad.json")},
      {"VisualizationWrongType",
       {"visualization", "@visualization_bad.json"},
       "",
       1,
       "",
       refusal<Visualization>(decodeVisualization, "visualization_bad.json")},
      {"WrongTopicForTheMessage",
       {"connection", "@order.json"},
       "",
       1,
       "",
       refusal<Connection>(decodeConnection, "order.json")},
      // Bad usage and unreadable files.
      {"NoArguments", {}, "", 2, "", "vda5050_lint: no TOPIC given\n" + kUsage},
      {"UnknownTopic",
       {"orders", "@order.json"},
       "",
       2,
       "",
       "vda5050_lint: unknown TOPIC 'orders'\n" + kUsage},
      {"UnknownVersion",
       {"--version", "3.1.0", "order", "@order.json"},
       "",
       2,
       "",
       "vda5050_lint: unknown version '3.1.0'\n" + kUsage},
      // Without a value, --version asks for the lint's own version, as on every program.
      {"VersionWithoutValue",
       {"order", "@order.json", "--version"},
       "",
       0,
       "vda5050_lint " TAVREL_VERSION "\n",
       ""},
      {"UnknownOption",
       {"--strict", "order", "@order.json"},
       "",
       2,
       "",
       "vda5050_lint: unknown option '--strict'\n" + kUsage},
      {"TwoFiles",
       {"order", "@order.json", "@state.json"},
       "",
       2,
       "",
       "vda5050_lint: unexpected argument '" + dataPath("state.json") + "'\n" + kUsage},
      {"MissingFile",
       {"order", "@no_such_file.json"},
       "",
       2,
       "",
       "vda5050_lint: cannot read '" + dataPath("no_such_file.json") + "': No such file or directory\n"},
      {"DirectoryAsFile",
       {"order", std::string(TAVREL_LINT_DATA_DIR)},
       "",
       2,
       "",
       "vda5050_lint: cannot read '" + std::string(TAVREL_LINT_DATA_DIR) + "': Is a directory\n"},
  };
}

// Through a shell only to redirect standard input from a file.
std::unique_ptr<ChildProcess> startLint(const LintCase& lint) {
  std::vector<std::string> arguments;
  for (const auto& argument : lint.arguments) {
    // rfind with position 0 can match only at the start, so this is a prefix test. "@order.json"
    // becomes the full path of order.json, while "order", "-" and "--version" pass unchanged.
    arguments.push_back(argument.rfind('@', 0) == 0 ? dataPath(argument.substr(1)) : argument);
  }
  // Without redirected input the lint is started directly, so no shell comes between the test and
  // the arguments or the exit status.
  if (lint.standard_input.empty()) return std::make_unique<ChildProcess>(VDA5050_LINT_PATH, arguments);
  // Everything goes in front of the lint's own arguments. After the script, "sh" fills $0, the
  // data file is $1, and the lint's path and arguments follow. For {"order", "-"}, shift drops the
  // data file and "$@" is the lint's path, order and -. Passing paths as arguments spares them any
  // quoting inside the script, and exec replaces the shell, so the awaited exit status is the
  // lint's own.
  arguments.insert(arguments.begin(), {"-c", "input=$1; shift; exec \"$@\" <\"$input\"", "sh",
                                       dataPath(lint.standard_input), VDA5050_LINT_PATH});
  return std::make_unique<ChildProcess>("/bin/sh", arguments);
}

TEST(Vda5050LintTest, StatusAndOutputsPerCase) {
  // One test runs all rows in sequence. A differing status or output is recorded and the loop goes
  // on, but a failed ASSERT leaves the test and skips the remaining rows.
  for (const LintCase& lint : lintCases()) {
    // Lives for one pass of the loop, so each failure carries the name of its own row.
    SCOPED_TRACE(lint.name);
    const auto process = startLint(lint);
    ASSERT_TRUE(process->started());
    const auto status = process->waitForExit(kExitTimeout);
    // Must come before the status is dereferenced below, since it is empty when the child has not
    // exited in time.
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, lint.status);
    EXPECT_EQ(process->standardOutput(), lint.standard_output);
    EXPECT_EQ(process->standardError(), lint.standard_error);
  }
}

// The lines taken from the decoder above must each start with the path of the value at fault.
TEST(Vda5050LintTest, DecoderLinesStartWithTheJsonPath) {
  // The table test compares the lint with the library, so it would still pass if both named the
  // wrong place. These literal paths fix the place independently. Each ends in ": " so that a
  // longer field name cannot match, and the indices count from 0: zones[4] is the fifth zone.
  const struct {
    std::string line;
    const char* path;
  } cases[] = {
      {refusal<Order>(decodeOrder, "order_bad_type.json"), "nodes[0].sequenceId: "},
      {refusal<InstantActions>(decodeInstantActions, "instant_actions_bad.json"),
       "actions[0].blockingType: "},
      {refusal<Connection>(decodeConnection, "connection_bad.json"), "connectionState: "},
      {refusal<Visualization>(decodeVisualization, "visualization_bad.json"), "agvPosition.x: "},
      {refusal<Order>(decodeOrder, "order_3_0_0_bad.json"), "nodes[0].nodePosition.allowedDeviationXY.b: "},
      {refusal<Responses>(decodeResponses, "responses_bad.json"), "responses[1].grantType: "},
      {refusal<ZoneSetMessage>(decodeZoneSet, "zone_set_bad.json"), "zoneSet.zones[4].maximumSpeed: "},
  };
  // Another prefix test: a path found later in the line, or not at all, gives npos. A file that
  // unexpectedly decodes fails too, because its placeholder begins with a parenthesis.
  for (const auto& entry : cases) EXPECT_EQ(entry.line.rfind(entry.path, 0), 0u) << entry.line;
}

// Checks literal text rather than the library's encoding, so a change in the encoder that the
// table would follow silently is caught here.
TEST(Vda5050LintTest, OldInstantActionsNameIsWrittenAsActions) {
  ChildProcess lint(VDA5050_LINT_PATH, {"instantActions", dataPath("instant_actions_legacy.json")});
  // An empty optional never equals 0, so a timeout fails this check just as a nonzero exit does.
  ASSERT_EQ(lint.waitForExit(kExitTimeout), 0);
  // Requires compact JSON and at least one action object in the array; an empty array would not
  // match.
  EXPECT_NE(lint.standardOutput().find("\"actions\":[{"), std::string::npos) << lint.standardOutput();
  // Searches the whole output, values included, so the data file must not carry this word in any
  // text that is written back.
  EXPECT_EQ(lint.standardOutput().find("instantActions"), std::string::npos) << lint.standardOutput();
  // No --version is passed, so the 2.0.0 here shows that the message's own version was kept.
  EXPECT_NE(lint.standardOutput().find("\"version\":\"2.0.0\""), std::string::npos) << lint.standardOutput();
}

}  // namespace
