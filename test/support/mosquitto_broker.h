#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace tavrel_test {

struct MosquittoConfig {
  bool allow_anonymous = true;
  // Appended after the listener line, so that listener options (certfile, require_certificate ...)
  // apply to it.
  std::vector<std::string> extra_lines;
};

// A mosquitto broker of a test's own on a free 127.0.0.1 port, with a configuration generated in a
// temp dir. It can be stopped and started again on the same port, and it is always stopped when the
// object goes away. Tests skip when available() is false.
class MosquittoBroker {
 public:
  static constexpr const char* kProgram = "/usr/sbin/mosquitto";
  static constexpr std::chrono::milliseconds kStartBound{5000};
  static constexpr std::chrono::milliseconds kStopBound{5000};

  static bool available() { return access(kProgram, X_OK) == 0; }

  explicit MosquittoBroker(MosquittoConfig config = {})
      : config_(std::move(config)), port_(freeLoopbackPort()) {}
  ~MosquittoBroker() { stop(); }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts the broker and waits until it runs; false (with the reason in error()) when it cannot start
  // within kStartBound. Starting a running broker does nothing. A port found free may be taken before the
  // broker binds it, by another test's broker even, which would then answer in its place: the broker counts
  // as started once its own log says so, and a first start that finds its port taken moves to another one
  // (a restart keeps its port, which its clients know).
  bool start() {
    if (process_) return true;
    if (port_ == 0 || dir_.path().empty()) return fail("no free port or temp dir");
    for (int attempt = 1;; ++attempt) {
      if (launch()) {
        started_once_ = true;
        return true;
      }
      if (started_once_ || attempt == 5 || log().find("Address already in use") == std::string::npos)
        return false;
      port_ = freeLoopbackPort();
    }
  }

  // SIGTERM, then SIGKILL when it has not ended within kStopBound. Idempotent.
  void stop() {
    if (!process_) return;
    process_->signal(SIGTERM);
    if (!process_->waitForExit(kStopBound)) {
      process_->signal(SIGKILL);
      process_->waitForExit(kStopBound);
    }
    process_.reset();
  }

  bool running() const { return process_ != nullptr; }
  int port() const { return port_; }
  std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& directory() const { return dir_.path(); }
  const std::string& error() const { return error_; }

  // What the broker has logged so far, for failure messages.
  std::string log() const {
    std::ifstream file(dir_.path() / "mosquitto.log");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  bool launch() {
    const std::size_t runs_before = count(log(), " running\n");
    const std::string config_path = dir_.write("mosquitto.conf", configText());
    process_ = std::make_unique<ChildProcess>(kProgram, std::vector<std::string>{"-c", config_path});
    if (!process_->started()) return fail("could not start " + std::string(kProgram));
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (count(log(), " running\n") == runs_before || !acceptsConnections()) {
      const bool ended = process_->waitForExit(std::chrono::milliseconds(1)).has_value();
      if (ended || std::chrono::steady_clock::now() >= deadline) {
        // One that has ended is reaped already: no signal for a pid that may be another's by now.
        if (ended) process_.reset();
        stop();
        return fail("mosquitto did not start on port " + std::to_string(port_) + ": " + log());
      }
      poll(nullptr, 0, 10);
    }
    return true;
  }

  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++found;
    return found;
  }

  bool acceptsConnections() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  std::string configText() const {
    // Nagle's algorithm would hold a small message back until the one before is acknowledged.
    std::string text = "per_listener_settings false\npersistence false\nset_tcp_nodelay true\n";
    // Run as root, mosquitto would change to its own user, which cannot read the temp dir.
    if (const passwd* user = getpwuid(geteuid())) text += std::string("user ") + user->pw_name + "\n";
    text += "log_dest file " + (dir_.path() / "mosquitto.log").string() + "\n";
    text += std::string("allow_anonymous ") + (config_.allow_anonymous ? "true" : "false") + "\n";
    text += "listener " + std::to_string(port_) + " 127.0.0.1\n";
    for (const auto& line : config_.extra_lines) text += line + "\n";
    return text;
  }

  bool fail(const std::string& reason) {
    error_ = reason;
    return false;
  }

  MosquittoConfig config_;
  TempDir dir_;
  int port_ = 0;
  bool started_once_ = false;
  std::unique_ptr<ChildProcess> process_;
  std::string error_;
};

}  // namespace tavrel_test
