#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

// The fleet view's web server: the page's files from the web root, GET /api/vehicles (every vehicle's
// summary), GET /api/vehicles/<manufacturer>/<serialNumber> (one, with its last state's text) and
// GET /api/stream, Server-Sent Events: "vehicles" with all summaries when a page connects (and again
// when it fell behind), then "changes" with the coalescer's batches (see FleetModel::changesJson). Started
// and stopped by tavrel_fleetview; the tests run it on port 0.
namespace tavrel::fleetview {

class FleetModel;
class StreamCoalescer;

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  int port = 8050;  // 0: any free port
  std::string web_root;
};

class HttpServer {
 public:
  static constexpr int kMaxStreams = 16;  // more pages than that get 503: each holds a thread

  HttpServer(HttpServerOptions options, const FleetModel& model, StreamCoalescer& coalescer);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and serves on a thread of its own; false, with a logged line, when it cannot bind or the web
  // root is no directory. Idempotent.
  bool start();
  // Ends every stream and the server, and joins; idempotent. The coalescer must outlive this call.
  void stop();
  int port() const { return port_; }

 private:
  void addRoutes();

  const HttpServerOptions options_;
  const FleetModel& model_;
  StreamCoalescer& coalescer_;
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> running_{false};
  std::atomic<int> streams_{0};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tavrel::fleetview
