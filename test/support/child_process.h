#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavrel_test {

// Runs a program as a child process with its standard output and standard error captured, for tests
// that drive the real binaries. Every wait is bounded by a deadline.
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(err_pipe[1], STDERR_FILENO);
      close(out_pipe[0]);
      close(err_pipe[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }

  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // Reads until standard error contains `text`; false when the deadline passes or the child closes it.
  bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (stderr_.find(text) == std::string::npos) {
      if (!readSome(deadline)) return stderr_.find(text) != std::string::npos;
    }
    return true;
  }

  void signal(int signal_number) const {
    if (pid_ > 0) kill(pid_, signal_number);
  }

  // The exit status, or nothing when the child is still running at the deadline. Drains its output.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (readSome(deadline)) {
    }
    while (!status_ && Clock::now() < deadline) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      poll(nullptr, 0, 5);
    }
    return status_;
  }

  const std::string& standardOutput() const { return stdout_; }
  const std::string& standardError() const { return stderr_; }

 private:
  // Waits for output on either pipe and appends it; false once both are closed or the deadline passed.
  bool readSome(Clock::time_point deadline) {
    std::vector<pollfd> fds;
    if (out_fd_ >= 0) fds.push_back({out_fd_, POLLIN, 0});
    if (err_fd_ >= 0) fds.push_back({err_fd_, POLLIN, 0});
    if (fds.empty()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) return false;
    for (const auto& entry : fds) {
      if (entry.revents == 0) continue;
      char buffer[4096];
      const ssize_t count = read(entry.fd, buffer, sizeof buffer);
      std::string& sink = entry.fd == out_fd_ ? stdout_ : stderr_;
      if (count > 0) {
        sink.append(buffer, static_cast<std::size_t>(count));
      } else {
        close(entry.fd);
        (entry.fd == out_fd_ ? out_fd_ : err_fd_) = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string stdout_;
  std::string stderr_;
  std::optional<int> status_;
};

}  // namespace tavrel_test
