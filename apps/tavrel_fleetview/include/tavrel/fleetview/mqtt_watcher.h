#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// The fleet view's read-only MQTT session: subscribes to every vehicle's connection, state,
// visualization, factsheet, order and 3.0 zoneSet topics under one interface name and hands each message
// to its receiver. It publishes nothing. The session runs on a thread of its own, which reconnects after
// 1 s, doubling up to 30 s, also when the broker was not there at the start. Created and stopped by
// tavrel_fleetview.
namespace tavrel::fleetview {

// The same meaning as the vehicle's link settings. Only the broker URL and the client id are ever
// logged; the password goes to the broker only.
struct WatcherOptions {
  std::string broker_url = "tcp://127.0.0.1:1883";  // tcp://host:port or ssl://host:port
  std::string interface_name = "uagv";
  std::string client_id;  // empty: "tavrel_fleetview_<host>_<pid>"
  std::chrono::seconds keep_alive{15};
  std::string username;
  std::string password;
  std::string tls_ca_file;  // ssl://: empty means the system's CAs
  std::string tls_cert_file;
  std::string tls_key_file;
};

class MqttWatcher {
 public:
  // Called on the MQTT thread, one message at a time; it must not block for long.
  using Receiver = std::function<void(std::string_view topic, std::string_view payload)>;

  MqttWatcher(WatcherOptions options, Receiver receiver);
  ~MqttWatcher();
  MqttWatcher(const MqttWatcher&) = delete;
  MqttWatcher& operator=(const MqttWatcher&) = delete;

  // Creates the client and starts connecting; false, with a logged line, when the client or its TLS
  // settings cannot be made. Idempotent.
  bool start();
  void stop();
  bool connected() const { return connected_; }

  // "<interface_name>/+/+/+/<topic>" for each topic the view reads.
  std::vector<std::string> subscriptions() const;

 private:
  static void onConnect(mosquitto* client, void* self, int result);
  static void onDisconnect(mosquitto* client, void* self, int result);
  static void onMessage(mosquitto* client, void* self, const mosquitto_message* message);
  bool configure();
  void run();
  void waitWhileRunning(std::chrono::seconds delay);

  const WatcherOptions options_;
  const Receiver receiver_;
  std::string host_;
  int port_ = 0;
  bool tls_ = false;
  mosquitto* client_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> loss_logged_{false};
  std::atomic<bool> unreachable_logged_{false};
  std::mutex mutex_;  // for the back-off's wait only
  std::condition_variable stopping_;
  std::thread thread_;
};

// Splits tcp://host:port or ssl://host:port; false when the URL is neither.
bool splitBrokerUrl(const std::string& url, std::string& host, int& port, bool& tls);

}  // namespace tavrel::fleetview
