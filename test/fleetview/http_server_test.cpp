/*
 * Runs the fleet view's HTTP server over real sockets and its MQTT watcher against a real broker.
 * In the server tests a state message goes into the FleetModel, the key it returns is marked in
 * the StreamCoalescer, and the server answers from the model and streams the batches. In the
 * watcher tests the watcher's callback feeds the model instead, and without a mosquitto program
 * they are skipped. Work goes on in other threads, so the tests wait for a condition with a time
 * limit rather than for a fixed time.
 */
#include "tavrel/fleetview/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <mosquitto.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "support/log_capture.h"
#include "support/mosquitto_broker.h"
#include "tavrel/fleetview/fleet_model.h"
#include "tavrel/fleetview/mqtt_watcher.h"
#include "tavrel/fleetview/stream_coalescer.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace tavrel::fleetview;

// The same arguments give the same text, so a test can compare what the server returns with a
// second call. The manufacturer has to agree with the "acme" in the topics used below.
std::string state(const std::string& serial, double x) {
  return json({{"manufacturer", "acme"},
               {"serialNumber", serial},
               {"version", "2.1.0"},
               {"driving", true},
               {"agvPosition", {{"x", x}, {"y", 0.0}, {"theta", 0.0}, {"mapId", "hall"}}}})
      .dump();
}

// What a stream client has read so far; waits are bounded.
class StreamText {
 public:
  // Called by the HTTP client on its reading thread for each piece received; returning false would
  // end the download.
  bool append(const char* data, std::size_t length) {
    {
      // The inner block lets go of the mutex before the notify, so a woken waiter does not run
      // straight into a held lock.
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(data, length);
    }
    changed_.notify_all();
    return !done_;
  }
  // Searches all the text read so far: a part that came before the call is found at once, and one
  // split over two pieces is still matched.
  bool waitFor(const std::string& part, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return text_.find(part) != std::string::npos; });
  }
  void finish() { done_ = true; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  // Atomic because append() reads it after letting go of the mutex.
  std::atomic<bool> done_{false};
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so runs side by side do not collide; the tests ask
  // server_.port() for the real one. The coalescer encodes a batch by asking the model for the
  // changed vehicles.
  HttpServerTest()
      : coalescer_(10ms, [this](const auto& keys) { return model_.changesJson(keys); }),
        server_({"127.0.0.1", 0, TAVREL_FLEETVIEW_WEB_DIR}, model_, coalescer_) {}
  void SetUp() override {
    coalescer_.start();
    ASSERT_TRUE(server_.start());
  }
  // Also runs after a test that has stopped the server itself, so server_.stop() has to bear a
  // second call.
  void TearDown() override {
    server_.stop();
    coalescer_.stop();
  }

  // Does by hand what a message source would: only a message for which the model returns a key is
  // marked as a change for the stream.
  void receive(const std::string& serial, double x) {
    if (auto key = model_.receive("uagv/v2/acme/" + serial + "/state", state(serial, x),
                                  FleetModel::WallClock::now())) {
      coalescer_.markChanged(*key);
    }
  }
  // The read timeout of 5 s makes a silent server fail the test instead of hanging it.
  httplib::Client client() {
    httplib::Client client("127.0.0.1", server_.port());
    client.set_read_timeout(5, 0);
    return client;
  }

  // The order of these members matters: the coalescer's callback uses the model and the server is
  // given both, so they are built in this order and destroyed in reverse.
  FleetModel model_{"uagv"};
  StreamCoalescer coalescer_;
  HttpServer server_;
};

TEST_F(HttpServerTest, TheApiServesTheModelAndThePageItsFiles) {
  receive("r1", 1.5);
  auto http = client();
  auto all = http.Get("/api/vehicles");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->status, 200);
  EXPECT_EQ(all->get_header_value("Content-Type"), "application/json");
  const json vehicles = json::parse(all->body);
  ASSERT_EQ(vehicles.size(), 1u);
  EXPECT_EQ(vehicles[0]["serialNumber"], "r1");
  // Derived by the model: the message itself only says "driving": true.
  EXPECT_EQ(vehicles[0]["status"], "driving");
  EXPECT_EQ(vehicles[0]["position"]["x"], 1.5);

  auto one = http.Get("/api/vehicles/acme/r1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 200);
  // lastState is a JSON string that holds the message text as received, not a nested object.
  EXPECT_EQ(json::parse(one->body)["lastState"], state("r1", 1.5));
  auto none = http.Get("/api/vehicles/acme/r9");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);

  auto page = http.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<ol id=\"vehicles\">"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:; style-src 'self'");
  auto script = http.Get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
  // The path points above the web directory. Any status but 200 will do: what counts is that the
  // file is not served, not how the refusal looks.
  auto outside = http.Get("/../CMakeLists.txt");
  ASSERT_TRUE(outside);
  EXPECT_NE(outside->status, 200);
}

TEST_F(HttpServerTest, TheStreamSendsTheFleetThenItsChangesAndEndsWithTheServer) {
  receive("r1", 1.0);
  StreamText text;
  // Get() returns only when the stream ends, so it needs its own thread. The future is declared
  // after text, so its destructor, which waits for that thread, runs before text is destroyed.
  auto reader = std::async(std::launch::async, [&] {
    auto http = client();
    return http.Get("/api/stream",
                    [&](const char* data, std::size_t length) { return text.append(data, length); });
  });
  // Without this wait r2 could already be in the opening list, and the checks below would not show
  // that it came as a change.
  ASSERT_TRUE(text.waitFor("event: vehicles\ndata: [{", 5s));
  receive("r2", 7.25);
  ASSERT_TRUE(text.waitFor("event: changes\ndata: [{", 5s));
  EXPECT_TRUE(text.waitFor("\"serialNumber\":\"r2\"", 5s));
  EXPECT_TRUE(text.waitFor("\"x\":7.25", 5s));
  // The request is still open here, so the future becomes ready only once the stream has ended for
  // the client.
  server_.stop();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
}

TEST_F(HttpServerTest, APortInUseIsRefusedWithALine) {
  tavrel_test::LogCapture log;
  // Takes the very port on which the fixture's server already listens.
  HttpServer second({"127.0.0.1", server_.port(), TAVREL_FLEETVIEW_WEB_DIR}, model_, coalescer_);
  EXPECT_FALSE(second.start());
  // The whole list is compared, so a second error line would fail the test as well.
  EXPECT_EQ(
      log.texts(robot::LogLevel::ERROR),
      std::vector<std::string>{"FleetView: cannot listen on 127.0.0.1:" + std::to_string(server_.port()) +
                               " — is another program there? Set fleetview/listen"});
}

// A plain libmosquitto client of the test: publishes what the vehicles would, or counts what comes.
class TestClient {
 public:
  explicit TestClient(int port) {
    mosquitto_lib_init();
    // Without an id libmosquitto makes one up, which it allows only with a clean session; so two
    // of these clients can share a broker. The last argument comes back as self in the callback.
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message*) {
      ++static_cast<TestClient*>(self)->received_;
    });
    // connected_ keeps the result of these two calls and is not updated if the connection is lost
    // later.
    connected_ = mosquitto_connect(client_, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
                 mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
  }
  // The order matters: the disconnect lets the network thread finish, the unforced stop then waits
  // for it, and only then may the client be destroyed.
  ~TestClient() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  bool connected() const { return connected_; }
  bool subscribe(const char* pattern) {
    return mosquitto_subscribe(client_, nullptr, pattern, 1) == MOSQ_ERR_SUCCESS;
  }
  // Sent with QoS 1. True means that the library took the message, not that it has arrived, so the
  // tests wait for its effect.
  bool publish(const std::string& topic, const std::string& payload, bool retain = false) {
    return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
  }
  int received() const { return received_; }

 private:
  mosquitto* client_ = nullptr;
  bool connected_ = false;
  // Counted on the library's network thread and read by the test's, hence atomic.
  std::atomic<int> received_{0};
};

// Polls every 5 ms. The predicate is tried before the deadline is looked at, so it runs at least
// once and once more after the last sleep.
template <typename Predicate>
bool within(std::chrono::milliseconds bound, Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(MqttWatcherTest, TheWatcherFeedsTheModelFromABrokerAndPublishesNothing) {
  if (!tavrel_test::MosquittoBroker::available()) GTEST_SKIP() << "no mosquitto at /usr/sbin/mosquitto";
  tavrel_test::MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  TestClient vehicles(broker.port());
  TestClient spy(broker.port());
  ASSERT_TRUE(vehicles.connected() && spy.connected());
  // The spy takes every ordinary topic, so anything the watcher published there would raise its
  // count.
  ASSERT_TRUE(spy.subscribe("#"));
  // Retained before the watcher comes: it must see it on subscribing, as a fleet controller does.
  ASSERT_TRUE(vehicles.publish("uagv/v2/acme/r1/connection", R"({"connectionState":"ONLINE"})", true));

  FleetModel model("uagv");
  WatcherOptions options;
  options.broker_url = broker.url();
  options.client_id = "view-test";
  MqttWatcher watcher(options, [&](std::string_view topic, std::string_view payload) {
    model.receive(topic, payload, FleetModel::WallClock::now());
  });
  ASSERT_TRUE(watcher.start());
  ASSERT_TRUE(within(5s, [&] { return watcher.connected() && model.size() == 1; })) << broker.log();
  ASSERT_TRUE(vehicles.publish("uagv/v3/acme/r2/state", state("r2", 2.0)));
  ASSERT_TRUE(vehicles.publish("uagv/v2/acme/r3/state", "garbage"));
  ASSERT_TRUE(vehicles.publish("elsewhere/v2/acme/r4/state", state("r4", 2.0)));
  // Four messages, three vehicles: r1, r2 and r3 count, r3 even though its payload is garbage,
  // while r4 came under another interface name and is left out.
  ASSERT_TRUE(within(5s, [&] { return model.size() == 3 && spy.received() == 4; }));
  const json all = json::parse(model.vehiclesJson());
  EXPECT_EQ(all[0]["connectionState"], "ONLINE");
  EXPECT_EQ(all[1]["position"]["x"], 2.0);
  EXPECT_EQ(all[2]["decodeProblem"],
            "state: not JSON: The JSON document has an improper structure: missing or superfluous commas, "
            "braces, missing keys, etc.");
  watcher.stop();
  // The spy saw the test's own four messages and nothing from the view.
  EXPECT_EQ(spy.received(), 4);
}

// Started before its broker and across the broker's restart: it connects when it can and reads on.
TEST(MqttWatcherTest, TheWatcherConnectsWhenTheBrokerComesAndAgainAfterItsRestart) {
  if (!tavrel_test::MosquittoBroker::available()) GTEST_SKIP() << "no mosquitto at /usr/sbin/mosquitto";
  tavrel_test::LogCapture log;
  tavrel_test::MosquittoBroker broker;
  FleetModel model("uagv");
  WatcherOptions options;
  // The URL is taken before the broker runs and used again after its restart, so the broker object
  // has to keep one port throughout.
  options.broker_url = broker.url();
  MqttWatcher watcher(options, [&](std::string_view topic, std::string_view payload) {
    model.receive(topic, payload, FleetModel::WallClock::now());
  });
  // Succeeds with no broker there yet: an unreachable broker is a matter for retries, not a failed
  // start.
  ASSERT_TRUE(watcher.start());
  ASSERT_TRUE(log.waitFor("FleetView: cannot reach " + broker.url() + " (Connection refused); retrying", 5s));
  ASSERT_TRUE(broker.start()) << broker.error();
  ASSERT_TRUE(within(10s, [&] { return watcher.connected(); }));

  broker.stop();
  // The loss has to be seen before the restart; otherwise connected() could still be true from the
  // old connection and the check below would prove nothing.
  ASSERT_TRUE(log.waitFor("FleetView: lost the connection to " + broker.url() + "; reconnecting", 5s));
  ASSERT_TRUE(broker.start()) << broker.error();
  ASSERT_TRUE(within(10s, [&] { return watcher.connected(); }));
  TestClient vehicle(broker.port());
  ASSERT_TRUE(vehicle.connected());
  // Not retained, so its arrival shows that the watcher has a working subscription on the new
  // connection.
  ASSERT_TRUE(vehicle.publish("uagv/v2/acme/r1/state", state("r1", 3.0)));
  ASSERT_TRUE(within(5s, [&] { return model.size() == 1; }));
  watcher.stop();
}

}  // namespace
