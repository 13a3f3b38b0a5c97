#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

// Listening sockets on a free loopback port, for the tests of what a client meets at a port that is not
// a broker's.
namespace tavrel_test {

// A listening socket, closed with the object; nothing accepts on it unless the test does.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    url_ = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~LoopbackListener() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  const std::string& url() const { return url_; }  // empty when it could not listen

 private:
  int fd_ = -1;
  std::string url_;
};

// A web server: every connection's first bytes get a 400 and the end, as an HTTP server answers an MQTT
// CONNECT. Serves until it goes away.
class FakeWebServer {
 public:
  FakeWebServer() {
    if (!listener_.url().empty()) thread_ = std::thread([this] { serve(); });
  }
  ~FakeWebServer() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeWebServer(const FakeWebServer&) = delete;
  FakeWebServer& operator=(const FakeWebServer&) = delete;

  const std::string& url() const { return listener_.url(); }  // empty when it could not listen

 private:
  void serve() {
    const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    while (running_) {
      pollfd incoming{listener_.fd(), POLLIN, 0};
      if (poll(&incoming, 1, 50) != 1) continue;
      const int session = accept(listener_.fd(), nullptr, nullptr);
      if (session < 0) continue;
      pollfd request{session, POLLIN, 0};
      char buffer[512];
      if (poll(&request, 1, 5000) == 1 && read(session, buffer, sizeof buffer) > 0 &&
          write(session, answer.data(), answer.size()) > 0) {
        shutdown(session, SHUT_WR);
      }
      close(session);
    }
  }

  LoopbackListener listener_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace tavrel_test
