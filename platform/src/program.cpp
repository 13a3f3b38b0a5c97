/*
 * Turns a program's command line into an exit status or a started node. startProgram reads the
 * arguments into a CommandLine, answers help, version or a refusal, then loads the parameter files
 * and calls init with just the program's own argv[0]. The flags in ProgramInfo drive both the
 * parsing and the usage text. StopSignals stands apart: it blocks the stop signals so that a
 * thread can wait for them.
 */
#include "robot/program.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "robot/init.h"
#include "robot/log.h"
#include "robot/node_handle.h"

namespace robot {
namespace {

bool asksForHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

// A lone "-" counts as an operand, while "-5" counts as an option unless a flag before it takes it
// as its value.
bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// The pointer leads into program.flags, so it holds only while that container is unchanged.
const ProgramFlag* findFlag(const ProgramInfo& program, const std::string& name) {
  const auto found = std::find_if(program.flags.begin(), program.flags.end(),
                                  [&name](const ProgramFlag& flag) { return flag.name == name; });
  return found == program.flags.end() ? nullptr : &*found;
}

constexpr const char* kVersionFlag = "--version";

// argv[i] asks for the program's version: --version, unless it is a flag of the program's own and a
// value follows.
bool asksForVersion(const ProgramInfo& program, int argc, char** argv, int i) {
  if (argv[i] != std::string(kVersionFlag)) return false;
  // If the program has its own --version flag, "--version 2" is left to readArgument, but
  // "--version" at the end or before another option still asks for the version.
  return findFlag(program, kVersionFlag) == nullptr || i + 1 >= argc || isOption(argv[i + 1]);
}

// Reads argv[i] (and its value, moving i past it) into the command line; the refusal when it is at fault.
std::string readArgument(const ProgramInfo& program, int argc, char** argv, int& i, CommandLine& line) {
  const std::string argument = argv[i];
  if (!isOption(argument)) {
    if (!program.operands) return "unexpected argument '" + argument + "'";
    line.operands.push_back(argument);
    return "";
  }
  const std::size_t equals = argument.find('=');
  // Without an '=' the whole argument is looked up. Only the first '=' splits: "--a=b=c" gives
  // flag --a the value "b=c", and "--a=" gives it an empty value.
  const ProgramFlag* flag = findFlag(program, argument.substr(0, equals));
  if (flag == nullptr) return "unknown option '" + argument + "'";
  if (equals != std::string::npos) {
    line.flags.emplace_back(flag->name, argument.substr(equals + 1));
  } else if (i + 1 < argc) {
    // The next argument is the value even if it starts with a dash, so "--help" here is not a
    // request for help.
    line.flags.emplace_back(flag->name, argv[++i]);
  } else {
    return flag->name + " needs " + flag->value;
  }
  return "";
}

struct UsageEntry {
  std::string left;
  std::string help;
};

std::vector<UsageEntry> usageEntries(const ProgramInfo& program) {
  std::vector<UsageEntry> entries;
  for (const ProgramFlag& flag : program.flags) entries.push_back({flag.name + " " + flag.value, flag.help});
  if (program.parameter_files) {
    entries.push_back({"--params-file FILE",
                       "a YAML file of parameters; repeatable, a later file overriding an earlier one"});
  }
  entries.push_back({"-h, --help", "print this text and exit"});
  entries.push_back({kVersionFlag, "print the program's version and exit"});
  return entries;
}

}  // namespace

CommandLine readCommandLine(const ProgramInfo& program, int argc, char** argv) {
  CommandLine line;
  std::vector<char*> arguments(argv, argv + argc);
  // Parsing works on a copy of the pointers, so the caller's argv stays whole. The extra null is
  // the slot that takeParameterFileArguments writes to when it removes nothing.
  arguments.push_back(nullptr);
  int count = argc;
  bool missing_path = false;
  if (program.parameter_files) {
    ParameterFileArguments files = takeParameterFileArguments(count, arguments.data());
    line.parameter_files = std::move(files.paths);
    missing_path = files.missing_path;
  }
  for (int i = 1; i < count; ++i) {
    if (asksForHelp(arguments[i])) {
      CommandLine help;
      help.help = true;
      return help;
    }
    if (asksForVersion(program, count, arguments.data(), i)) {
      CommandLine version;
      version.version = true;
      return version;
    }
    const std::string refusal = readArgument(program, count, arguments.data(), i, line);
    // The first refusal is kept, but the scan goes on, so a later --help or --version still wins
    // over an earlier mistake.
    if (line.refusal.empty()) line.refusal = refusal;
  }
  // "--params-file" alone can only be the last argument: any other refusal came before it.
  if (missing_path && line.refusal.empty()) line.refusal = "--params-file needs FILE";
  return line;
}

std::string usageText(const ProgramInfo& program) {
  std::string text = "usage: " + program.name;
  if (!program.synopsis.empty()) text += " " + program.synopsis;
  text += "\n" + program.summary + "\n";
  if (!program.notes.empty()) text += "\n" + program.notes;
  text += "\n";
  const std::vector<UsageEntry> entries = usageEntries(program);
  std::size_t width = 0;
  for (const UsageEntry& entry : entries) width = std::max(width, entry.left.size());
  for (const UsageEntry& entry : entries) {
    // Pads to the widest left column plus two: beside "--params-file FILE" with 18 characters,
    // "-h, --help" with 10 gets 10 spaces.
    text += "  " + entry.left + std::string(width - entry.left.size() + 2, ' ') + entry.help + "\n";
  }
  return text;
}

std::string versionLine(const ProgramInfo& program) { return program.name + " " + TAVREL_VERSION; }

// An empty result means the program should go on. Help and version go to stdout with status 0, a
// refusal to stderr with kUsageError; help wins if both it and version are set.
std::optional<int> answerHelpOrRefusal(const ProgramInfo& program, const CommandLine& command_line) {
  if (command_line.help || command_line.version) {
    std::fputs((command_line.help ? usageText(program) : versionLine(program) + "\n").c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (command_line.refusal.empty()) return std::nullopt;
  // The refusal, then the usage line, so that the right form is in sight at once.
  const std::string usage = usageText(program);
  std::fprintf(stderr, "%s: %s (see --help)\n%s\n", program.name.c_str(), command_line.refusal.c_str(),
               usage.substr(0, usage.find('\n')).c_str());
  return kUsageError;
}

bool loadParameterFiles(const std::string& program_name, const std::vector<std::string>& paths) {
  bool loaded = true;
  for (const std::string& path : paths) {
    std::string error;
    // A failure does not end the loop, so one run reports every file at fault.
    if (loadParameterFile(path, error)) continue;
    log_error("%s: parameter file %s: %s — fix it or leave it out", program_name.c_str(), path.c_str(),
              error.c_str());
    loaded = false;
  }
  // One bad file empties the whole store, including what the good files and earlier loads put
  // there, so no partial set of parameters remains.
  if (!loaded) clearParameters();
  return loaded;
}

ProgramStart startProgram(const ProgramInfo& program, int argc, char** argv) {
  ProgramStart start;
  start.command_line = readCommandLine(program, argc, argv);
  start.exit_status = answerHelpOrRefusal(program, start.command_line);
  if (start.exit_status) return start;
  if (!loadParameterFiles(program.name, start.command_line.parameter_files)) {
    start.exit_status = 1;
    return start;
  }
  // The command line is read: init is given none of it and only names the node.
  char* node_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  int node_argc = argc > 0 ? 1 : 0;
  // init takes argc by reference and writes a null at argv[argc], hence the local variable and the
  // two-element array. No handlers are installed, so SIGINT and SIGTERM do not lower the flag
  // behind ok.
  init(node_argc, node_argv, program.name, false);
  return start;
}

// The mask applies to the calling thread and is inherited by threads it starts later. Construct
// this before starting others: a thread without the mask could receive the signal, and its usual
// action would run instead of wait returning.
StopSignals::StopSignals(std::initializer_list<int> further) {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  for (const int signal_number : further) sigaddset(&signals_, signal_number);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

// A signal sent after the constructor but before this call stays pending, so wait returns it at
// once. sigwait also takes it off the pending set, so the next call waits for another.
int StopSignals::wait() const {
  int signal_number = 0;
  while (sigwait(&signals_, &signal_number) != 0) {
  }
  return signal_number;
}

}  // namespace robot
