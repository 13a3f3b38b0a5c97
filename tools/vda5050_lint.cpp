// vda5050_lint: checks one VDA 5050 message the way a tavrel vehicle reads it, for integrators who want
// to see what a fleet controller or a vehicle sends. A valid message is printed re-encoded on stdout
// (exit 0); an invalid one gives one line per problem on stderr, every problem the decoder finds and not
// only the first that stops a vehicle, each starting with its JSON path (exit 1); bad usage or an unreadable
// file exit 2. A 2.x order is also put through the graph and header checks, all but the vehicle's identity,
// which the lint cannot know; those checks do not know 3.0.0's graphs (edges without start and end node) yet,
// so a 3.0.0 order is checked as a message only.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "robot/program.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/order_rules.h"

namespace {

using namespace tavrel::vda5050;

robot::ProgramInfo programInfo() {
  robot::ProgramInfo program;
  program.name = "vda5050_lint";
  program.synopsis = "[--version 2.0.0|2.1.0|3.0.0] TOPIC [FILE|-]";
  program.summary =
      "Checks one VDA 5050 message as a tavrel vehicle reads it: prints it re-encoded or its problems.";
  program.flags = {{"--version", "2.0.0|2.1.0|3.0.0", "the version to write it in (default: its own)"}};
  program.operands = true;
  program.notes =
      "  TOPIC: order, instantActions, state, connection, factsheet, visualization,\n"
      "         responses, zoneSet (3.0.0 only)\n"
      "  FILE: the message; '-' or none reads standard input\n";
  return program;
}

constexpr int kValid = 0;
constexpr int kInvalid = 1;
constexpr int kUsageError = 2;

struct Outcome {
  std::string encoded;  // the message re-encoded, when valid
  std::vector<std::string> problems;
};

std::optional<ProtocolVersion> parseVersion(std::string_view text) {
  if (text == "2.0.0") return ProtocolVersion::V2_0_0;
  if (text == "2.1.0") return ProtocolVersion::V2_1_0;
  if (text == "3.0.0") return ProtocolVersion::V3_0_0;
  return std::nullopt;
}

// The message's own version, read as its major and minor version (a patch changes nothing on the wire),
// else 2.1.0.
ProtocolVersion versionOf(const std::string& message_version) {
  if (message_version.compare(0, 2, "3.") == 0) return ProtocolVersion::V3_0_0;
  return message_version.compare(0, 4, "2.0.") == 0 ? ProtocolVersion::V2_0_0 : ProtocolVersion::V2_1_0;
}

// The message's every problem, read again past the first one that failed it.
template <class Record>
Outcome refused(std::string_view bytes) {
  Outcome outcome;
  for (const DecodeError& problem : decodeProblems<Record>(bytes)) outcome.problems.push_back(problem.text());
  return outcome;
}

template <class Record>
Outcome reencode(std::string_view bytes, const DecodeResult<Record>& result,
                 std::optional<ProtocolVersion> asked,
                 std::string (*encode)(const Record&, ProtocolVersion)) {
  if (!result.ok()) return refused<Record>(bytes);
  return {encode(*result.record, asked.value_or(versionOf(result.record->version))), {}};
}

Outcome lintOrder(std::string_view bytes, std::optional<ProtocolVersion> asked) {
  const auto result = decodeOrder(bytes);
  Outcome outcome = reencode(bytes, result, asked, encodeOrder);
  if (!result.ok()) return outcome;
  for (const Error& error : checkOrder(*result.record, std::nullopt, versionOf(result.record->version))) {
    outcome.problems.push_back(error.errorDescription);
  }
  return outcome;
}

Outcome lintInstantActions(std::string_view bytes, std::optional<ProtocolVersion> asked) {
  return reencode(bytes, decodeInstantActions(bytes), asked, encodeInstantActions);
}

Outcome lintState(std::string_view bytes, std::optional<ProtocolVersion> asked) {
  return reencode(bytes, decodeState(bytes), asked, encodeState);
}

Outcome lintConnection(std::string_view bytes, std::optional<ProtocolVersion> asked) {
  return reencode(bytes, decodeConnection(bytes), asked, encodeConnection);
}

Outcome lintFactsheet(std::string_view bytes, std::optional<ProtocolVersion> asked) {
  return reencode(bytes, decodeFactsheet(bytes), asked, encodeFactsheet);
}

Outcome lintVisualization(std::string_view bytes, std::optional<ProtocolVersion> asked) {
  return reencode(bytes, decodeVisualization(bytes), asked, encodeVisualization);
}

// The topics 3.0.0 brought are written in 3.0.0 whatever the message states.
template <class Record>
Outcome reencode3(std::string_view bytes, const DecodeResult<Record>& result,
                  std::string (*encode)(const Record&)) {
  if (!result.ok()) return refused<Record>(bytes);
  return {encode(*result.record), {}};
}

Outcome lintResponses(std::string_view bytes, std::optional<ProtocolVersion>) {
  return reencode3(bytes, decodeResponses(bytes), encodeResponses);
}

Outcome lintZoneSet(std::string_view bytes, std::optional<ProtocolVersion>) {
  return reencode3(bytes, decodeZoneSet(bytes), encodeZoneSet);
}

struct Topic {
  const char* name;
  Outcome (*lint)(std::string_view bytes, std::optional<ProtocolVersion> asked);
  bool only3_0 = false;  // a topic of 3.0.0 only
};

constexpr Topic kTopics[] = {
    {"order", lintOrder},
    {"instantActions", lintInstantActions},
    {"state", lintState},
    {"connection", lintConnection},
    {"factsheet", lintFactsheet},
    {"visualization", lintVisualization},
    {"responses", lintResponses, true},
    {"zoneSet", lintZoneSet, true},
};

const Topic* findTopic(std::string_view name) {
  for (const Topic& topic : kTopics) {
    if (name == topic.name) return &topic;
  }
  return nullptr;
}

struct Arguments {
  std::optional<ProtocolVersion> version;
  const Topic* topic = nullptr;
  std::string file = "-";
};

// The problem, then the usage line and what the operands are: not the whole of --help.
int usageError(const std::string& problem) {
  const robot::ProgramInfo program = programInfo();
  std::fprintf(stderr, "vda5050_lint: %s\nusage: vda5050_lint %s\n%s", problem.c_str(),
               program.synopsis.c_str(), program.notes.c_str());
  return kUsageError;
}

// The exit status of a usage error, or nothing when the arguments are good.
std::optional<int> parseArguments(int argc, char** argv, Arguments& arguments) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--version") {  // with a value: alone, it asked for the lint's own version
      arguments.version = parseVersion(argv[++i]);
      if (!arguments.version) return usageError("unknown version '" + std::string(argv[i]) + "'");
    } else if (argument.size() > 1 && argument[0] == '-') {
      return usageError("unknown option '" + argument + "'");
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.empty()) return usageError("no TOPIC given");
  if (positional.size() > 2) return usageError("unexpected argument '" + positional[2] + "'");
  arguments.topic = findTopic(positional[0]);
  if (arguments.topic == nullptr) return usageError("unknown TOPIC '" + positional[0] + "'");
  if (arguments.topic->only3_0 && arguments.version && *arguments.version != ProtocolVersion::V3_0_0) {
    return usageError("TOPIC '" + positional[0] + "' has no version " +
                      std::string(versionText(*arguments.version)));
  }
  if (positional.size() == 2) arguments.file = positional[1];
  return std::nullopt;
}

// The whole file, or nothing with `problem` set.
std::optional<std::string> readInput(const std::string& file, std::string& problem) {
  const bool from_stdin = file == "-";
  std::FILE* stream = from_stdin ? stdin : std::fopen(file.c_str(), "rb");
  const std::string name = from_stdin ? "standard input" : "'" + file + "'";
  if (stream == nullptr) {
    problem = "cannot read " + name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, count);
  const bool failed = std::ferror(stream) != 0;
  const int read_errno = errno;
  if (!from_stdin) std::fclose(stream);
  if (failed) {
    problem = "cannot read " + name + ": " + std::strerror(read_errno);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // The shared reader only for --help and --version: the lint's refusals are its own, each followed by
  // the usage.
  const robot::ProgramInfo program = programInfo();
  const robot::CommandLine command_line = robot::readCommandLine(program, argc, argv);
  if (command_line.help || command_line.version) return *robot::answerHelpOrRefusal(program, command_line);
  Arguments arguments;
  if (const auto status = parseArguments(argc, argv, arguments)) return *status;

  std::string problem;
  const auto bytes = readInput(arguments.file, problem);
  if (!bytes) {
    std::fprintf(stderr, "vda5050_lint: %s\n", problem.c_str());
    return kUsageError;
  }

  const Outcome outcome = arguments.topic->lint(*bytes, arguments.version);
  if (!outcome.problems.empty()) {
    for (const auto& line : outcome.problems) std::fprintf(stderr, "%s\n", line.c_str());
    return kInvalid;
  }
  std::fprintf(stdout, "%s\n", outcome.encoded.c_str());
  return kValid;
}
