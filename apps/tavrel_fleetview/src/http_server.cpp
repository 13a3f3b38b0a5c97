#include "tavrel/fleetview/http_server.h"

#include <httplib.h>

#include <chrono>
#include <utility>

#include "robot/log.h"
#include "tavrel/fleetview/fleet_model.h"
#include "tavrel/fleetview/stream_coalescer.h"

namespace tavrel::fleetview {
namespace {

constexpr const char* kJson = "application/json";
constexpr std::chrono::milliseconds kKeepAlive{1000};
constexpr std::chrono::seconds kStartBound{5};
// Worker threads of the server: the streams plus a few for the files and the API.
constexpr int kWorkers = HttpServer::kMaxStreams + 8;

// The page runs only its own files: nothing a vehicle sends can load or run anything else.
const httplib::Headers kSafetyHeaders = {
    {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; style-src 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"}};

std::string event(const char* name, const std::string& data) {
  return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

// One page's place in the stream; gives its slot back when the connection's response goes.
struct StreamCursor {
  explicit StreamCursor(std::atomic<int>& streams) : streams_(streams) {}
  ~StreamCursor() { --streams_; }
  std::atomic<int>& streams_;
  std::uint64_t sequence = 0;
  bool started = false;
};

}  // namespace

HttpServer::HttpServer(HttpServerOptions options, const FleetModel& model, StreamCoalescer& coalescer)
    : options_(std::move(options)), model_(model), coalescer_(coalescer) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start() {
  if (running_.exchange(true)) return true;
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_->set_default_headers(kSafetyHeaders);
  server_->set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, with which a second server on the same port starts
  // silently and takes half the pages; SO_REUSEADDR alone lets a restart bind at once and no more.
  server_->set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (!server_->set_mount_point("/", options_.web_root)) {
    robot::log_error("FleetView: the page's files are not at %s — set fleetview/web_root",
                     options_.web_root.c_str());
    running_ = false;
    return false;
  }
  addRoutes();
  port_ = options_.port == 0 ? server_->bind_to_any_port(options_.host) : options_.port;
  if (port_ <= 0 || (options_.port != 0 && !server_->bind_to_port(options_.host, options_.port))) {
    robot::log_error("FleetView: cannot listen on %s:%d — is another program there? Set fleetview/listen",
                     options_.host.c_str(), options_.port);
    running_ = false;
    server_.reset();
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The library's stop does nothing before its loop runs: a stop right after start would never end it.
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void HttpServer::stop() {
  if (!running_.exchange(false)) return;
  // The stream handlers see running_ false within one keep-alive wait and end their responses.
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void HttpServer::addRoutes() {
  server_->Get("/api/vehicles", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(model_.vehiclesJson(), kJson);
  });
  server_->Get(R"(/api/vehicles/([^/]+)/([^/]+))", [this](const httplib::Request& request,
                                                          httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    const auto vehicle = model_.vehicleJson(request.matches[1].str() + "/" + request.matches[2].str());
    if (!vehicle) {
      response.status = 404;
      response.set_content(R"({"error":"no such vehicle"})", kJson);
      return;
    }
    response.set_content(*vehicle, kJson);
  });
  server_->Get("/api/stream", [this](const httplib::Request&, httplib::Response& response) {
    if (++streams_ > kMaxStreams) {
      --streams_;
      response.status = 503;
      response.set_content(R"({"error":"too many live pages; close one"})", kJson);
      return;
    }
    response.set_header("Cache-Control", "no-store");
    auto cursor = std::make_shared<StreamCursor>(streams_);
    response.set_chunked_content_provider(
        "text/event-stream", [this, cursor](std::size_t, httplib::DataSink& sink) {
          if (!running_) return false;
          std::string text;
          if (!cursor->started) {
            cursor->started = true;
            cursor->sequence = coalescer_.latestSequence();
            text = event("vehicles", model_.vehiclesJson());
          } else if (auto batch = coalescer_.waitForBatch(cursor->sequence, kKeepAlive)) {
            // A page that missed a batch gets the whole fleet again rather than a gap.
            text = batch->sequence == cursor->sequence + 1 ? event("changes", *batch->json)
                                                           : event("vehicles", model_.vehiclesJson());
            cursor->sequence = batch->sequence;
          } else {
            text = ": keep-alive\n\n";
          }
          return running_ && sink.write(text.data(), text.size());
        });
  });
}

}  // namespace tavrel::fleetview
