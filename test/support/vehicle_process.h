#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tavrel_test {

// One tavrel_vehicle process started by a test, its output (standard output and error both) in a
// log file, so that a test that waits for messages never blocks the node's writers. The process id
// is at hand for signals and /proc; it is killed when the object goes away. Every wait is bounded.
class VehicleProcess {
 public:
  using Clock = std::chrono::steady_clock;

  VehicleProcess(const std::string& program, const std::vector<std::string>& params_files,
                 std::string log_path)
      : log_path_(std::move(log_path)) {
    std::vector<std::string> arguments{program};
    for (const auto& file : params_files) {
      arguments.push_back("--params-file");
      arguments.push_back(file);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~VehicleProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  VehicleProcess(const VehicleProcess&) = delete;
  VehicleProcess& operator=(const VehicleProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void signal(int signal_number) const {
    if (pid_ > 0 && !status_) kill(pid_, signal_number);
  }

  // The exit status (128 + signal when killed), or nothing when it still runs at the deadline.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_ && pid_ > 0) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (Clock::now() >= deadline) break;
      poll(nullptr, 0, 5);
    }
    return status_;
  }

  // SIGTERM, then SIGKILL when it has not ended within the bound.
  std::optional<int> stop(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    signal(SIGTERM);
    if (!waitForExit(bound)) {
      signal(SIGKILL);
      waitForExit(bound);
    }
    return status_;
  }

  std::string log() const {
    std::ifstream file(log_path_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Whether the log holds `text` `count` times or more before the deadline; the log is looked at every
  // 10 ms, the node writes it as it goes.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout, std::size_t count = 1) const {
    const auto deadline = Clock::now() + timeout;
    while (occurrences(text) < count) {
      if (Clock::now() >= deadline) return false;
      poll(nullptr, 0, 10);
    }
    return true;
  }

  std::size_t occurrences(const std::string& text) const {
    const std::string content = log();
    std::size_t count = 0;
    for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + text.size())) {
      ++count;
    }
    return count;
  }

  // A figure in kB from /proc/<pid>/status: "VmRSS" (the resident set) or "VmHWM" (its peak so far);
  // nothing once the process is gone.
  std::optional<long> statusKilobytes(const std::string& field = "VmRSS") const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return std::nullopt;
  }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace tavrel_test
