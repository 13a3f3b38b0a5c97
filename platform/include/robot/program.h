#pragma once

#include <signal.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace robot {

// What every program's main() does with its command line, written once: the usage text of --help, the
// version of --version, the refusal of an argument it does not take, its parameter files. A program
// with a syntax of its own takes the parts that fit; startProgram() is all of them in the usual order.

// A flag of the program's own besides --params-file, --help and --version; each one takes a value. A
// flag of its own named --version (the protocol version of demo_master and vda5050_lint) takes the
// value that follows it; --version without one still asks for the program's version.
struct ProgramFlag {
  std::string name;   // "--vehicles"
  std::string value;  // the value as the usage shows it: "N"
  std::string help;   // what it does, in a line
};

struct ProgramInfo {
  std::string name;      // the program's refusals start with it
  std::string synopsis;  // the usage line after the name: "--vehicles N --params-file FILE..."
  std::string summary;   // what the program does, in a line
  std::vector<ProgramFlag> flags;
  bool parameter_files = false;  // takes --params-file FILE, repeatable, into the parameter store
  bool operands = false;         // takes arguments that are not flags (a FILE, a TOPIC)
  std::string notes;             // further lines of --help before the flags, each ending in '\n'
};

// A command line read against its program. The common flags, "--flag VALUE" and "--flag=VALUE" alike.
struct CommandLine {
  bool help = false;     // -h or --help: nothing else counts then
  bool version = false;  // --version: nothing else counts then either
  std::string refusal;   // the first argument at fault, named: "unknown option '--param-file'"
  std::vector<std::string> parameter_files;                // in the order given
  std::vector<std::pair<std::string, std::string>> flags;  // the program's own, with their values, in order
  std::vector<std::string> operands;
};

// Leaves argv as it is.
CommandLine readCommandLine(const ProgramInfo& program, int argc, char** argv);

// The text --help prints: usage line, summary, notes and every flag with its help.
std::string usageText(const ProgramInfo& program);

// The line --version prints: "<name> <the project's version>", e.g. "tavrel_vehicle 0.1.0".
std::string versionLine(const ProgramInfo& program);

constexpr int kUsageError = 2;

// After --help prints the usage text, after --version the version line, on standard output, and gives 0;
// after a refusal writes "<name>: <refusal> (see --help)" on standard error and gives kUsageError;
// nothing otherwise.
std::optional<int> answerHelpOrRefusal(const ProgramInfo& program, const CommandLine& command_line);

// Loads the files in order, all or nothing: a program must not run on half its parameters. Each file
// that cannot be read is logged as "<name>: parameter file <path>: <what is wrong> — fix it or leave it
// out", and the store is left empty then.
bool loadParameterFiles(const std::string& program_name, const std::vector<std::string>& paths);

struct ProgramStart {
  std::optional<int> exit_status;  // set: main() returns it at once
  CommandLine command_line;
};

// The start of a program: reads the command line, answers --help or a refusal, loads the parameter
// files (status 1 when one cannot be read) and starts the node (robot::init) under the program's name.
ProgramStart startProgram(const ProgramInfo& program, int argc, char** argv);

// SIGINT, SIGTERM and any further signals given, blocked for good from construction in the calling
// thread and every thread it starts from then on, so that only wait() takes them: an idle program wakes
// no thread of its own, and a second signal during the shutdown changes nothing. Made in main() before
// any thread starts.
class StopSignals {
 public:
  explicit StopSignals(std::initializer_list<int> further = {});

  // Sleeps until one of the signals comes; gives its number.
  int wait() const;

 private:
  sigset_t signals_;
};

}  // namespace robot
