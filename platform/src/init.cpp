/*
 * Keeps the process-wide running flag and node name, and takes parameter-file options out of the
 * command line. init stores the name, raises the flag, installs signal handlers if asked, then
 * loads the files in command-line order, so later ones override earlier ones. shutdown or a
 * handled signal lowers the flag, which ok reports.
 */
#include "robot/init.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"

namespace robot {
namespace {

// Lock-free, so the signal handler may store into it.
std::atomic<bool> g_ok{true};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

std::string& storedNodeName() {
  static std::string name;
  return name;
}

extern "C" void onShutdownSignal(int) { g_ok.store(false); }

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onShutdownSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void loadParameterFileLogged(const std::string& path) {
  std::string error;
  if (!loadParameterFile(path, error)) {
    log_error("robot: could not load parameter file '%s': %s", path.c_str(), error.c_str());
  }
}

constexpr const char* kParamsFileOption = "--params-file";

}  // namespace

// Compacts argv in place and shrinks argc to match: "prog --params-file a.yaml x" goes from 4
// arguments to 2, with a.yaml in paths. argv[argc] must be writable, as a null goes there.
ParameterFileArguments takeParameterFileArguments(int& argc, char** argv) {
  const std::string with_value = std::string(kParamsFileOption) + "=";
  ParameterFileArguments files;
  std::vector<char*> kept;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (i > 0 && argument == kParamsFileOption) {
      if (i + 1 >= argc) {
        files.missing_path = true;
        continue;
      }
      // The next argument is the path whatever it looks like, even with a leading dash.
      files.paths.emplace_back(argv[++i]);
    } else if (i > 0 && argument.compare(0, with_value.size(), with_value) == 0) {
      files.paths.push_back(argument.substr(with_value.size()));
    } else {
      kept.push_back(argv[i]);
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i) argv[i] = kept[i];
  argc = static_cast<int>(kept.size());
  if (argv != nullptr) argv[argc] = nullptr;
  return files;
}

void init(int& argc, char** argv, const std::string& node_name, bool handle_signals) {
  storedNodeName() = node_name;
  // Raised before the handlers go in; the other way round, this store could wipe out a signal that
  // had just arrived.
  g_ok.store(true);
  if (handle_signals) installSignalHandlers();
  const ParameterFileArguments files = takeParameterFileArguments(argc, argv);
  for (const std::string& path : files.paths) loadParameterFileLogged(path);
  if (files.missing_path) log_error("robot: %s needs a file path", kParamsFileOption);
}

bool ok() { return g_ok.load(); }

void shutdown() { g_ok.store(false); }

const std::string& nodeName() { return storedNodeName(); }

}  // namespace robot
