#pragma once

#include <mosquitto.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "tavrel/vda5050/broker_address.h"

namespace tavrel_test {

struct MqttTestMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retained = false;
};

// TLS and credentials, where the broker asks for them.
struct MqttTestClientOptions {
  std::string username;
  std::string password;
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

// A plain MQTT client in the part of a fleet controller, for tests and benchmarks: libmosquitto with its
// own thread (simple, unlike the vehicle's link), TCP_NODELAY set, MQTT 3.1.1, clean session. Each call
// that waits for the broker is bounded; the handler runs on the client's thread.
class MqttTestClient {
 public:
  using Handler = std::function<void(const MqttTestMessage&)>;
  static constexpr std::chrono::seconds kBound{10};

  MqttTestClient(const std::string& url, const std::string& client_id, Handler handler = {},
                 const MqttTestClientOptions& options = {})
      : handler_(std::move(handler)) {
    // A broker gone mid-write must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    mosquitto_lib_init();
    const auto address = tavrel::vda5050::brokerAddress(url);
    mosq_ = mosquitto_new(client_id.c_str(), true, this);
    if (!address || mosq_ == nullptr) return;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, &MqttTestClient::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttTestClient::onDisconnect);
    mosquitto_subscribe_callback_set(mosq_, &MqttTestClient::onSubscribe);
    mosquitto_publish_callback_set(mosq_, &MqttTestClient::onPublish);
    mosquitto_message_callback_set(mosq_, &MqttTestClient::onMessage);
    if (!options.username.empty()) {
      mosquitto_username_pw_set(mosq_, options.username.c_str(),
                                options.password.empty() ? nullptr : options.password.c_str());
    }
    if (address->tls) {
      const auto file = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
      if (mosquitto_tls_set(mosq_, file(options.ca_file), nullptr, file(options.cert_file),
                            file(options.key_file), nullptr) != MOSQ_ERR_SUCCESS) {
        return;
      }
    }
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return;
    looping_ = true;
    if (mosquitto_connect_async(mosq_, address->host.c_str(), address->port, 30) != MOSQ_ERR_SUCCESS) return;
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, kBound, [this] { return answered_; });
  }

  ~MqttTestClient() {
    if (mosq_ == nullptr) return;
    if (connected_) {
      mosquitto_disconnect(mosq_);
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_for(lock, kBound, [this] { return !connected_; });
    }
    if (looping_) mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
    mosquitto_lib_cleanup();
  }
  MqttTestClient(const MqttTestClient&) = delete;
  MqttTestClient& operator=(const MqttTestClient&) = delete;

  bool connected() const { return connected_; }

  // Waits for the broker's answer; false when it refused or did not answer.
  bool subscribe(const std::string& filter, int qos) {
    int message_id = 0;
    if (!connected_ || mosquitto_subscribe(mosq_, &message_id, filter.c_str(), qos) != MOSQ_ERR_SUCCESS) {
      return false;
    }
    return waitForAnswer(message_id);
  }

  // QoS 0: waits until it went out on the socket; QoS 1 and 2: until the broker confirmed it.
  bool publish(const std::string& topic, const std::string& payload, int qos = 0, bool retained = false) {
    int message_id = 0;
    if (!send(topic, payload, qos, retained, &message_id)) return false;
    return waitForAnswer(message_id);
  }

  // Queued only: for benchmarks that send many at once.
  bool send(const std::string& topic, const std::string& payload, int qos = 0, bool retained = false,
            int* message_id = nullptr) {
    return connected_ && mosquitto_publish(mosq_, message_id, topic.c_str(), static_cast<int>(payload.size()),
                                           payload.data(), qos, retained) == MOSQ_ERR_SUCCESS;
  }

 private:
  static MqttTestClient& of(void* user) { return *static_cast<MqttTestClient*>(user); }

  static void onConnect(mosquitto*, void* user, int code) {
    MqttTestClient& client = of(user);
    {
      std::lock_guard<std::mutex> lock(client.mutex_);
      client.answered_ = true;
      client.connected_ = code == 0;
    }
    client.cv_.notify_all();
  }
  static void onDisconnect(mosquitto*, void* user, int) {
    MqttTestClient& client = of(user);
    {
      std::lock_guard<std::mutex> lock(client.mutex_);
      client.answered_ = true;
      client.connected_ = false;
    }
    client.cv_.notify_all();
  }
  static void onSubscribe(mosquitto*, void* user, int message_id, int count, const int* granted) {
    const bool refused = count < 1 || granted[0] > 2;
    if (!refused) of(user).answer(message_id);
  }
  static void onPublish(mosquitto*, void* user, int message_id) { of(user).answer(message_id); }
  static void onMessage(mosquitto*, void* user, const mosquitto_message* message) {
    MqttTestClient& client = of(user);
    if (!client.handler_) return;
    client.handler_({message->topic,
                     std::string(static_cast<const char*>(message->payload),
                                 static_cast<std::size_t>(message->payloadlen)),
                     message->qos, message->retain});
  }

  void answer(int message_id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.insert(message_id);
    }
    cv_.notify_all();
  }

  bool waitForAnswer(int message_id) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool answered = cv_.wait_for(lock, kBound, [&] { return answers_.count(message_id) > 0; });
    answers_.erase(message_id);
    return answered;
  }

  const Handler handler_;
  mosquitto* mosq_ = nullptr;
  bool looping_ = false;
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool answered_ = false;  // guarded by mutex_: the first CONNACK or failure came
  std::set<int> answers_;  // guarded by mutex_: message ids the broker answered
};

}  // namespace tavrel_test
