#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/records.h"

namespace robot {
class NodeHandle;
}

// The vehicle's MQTT session with the fleet controller's broker (VDA 5050 §6.2–§6.5, §6.14). It knows
// nothing of orders: it hands the bytes received on order and instantActions to its receiver and
// publishes the encoded bytes it is given on state, visualization and factsheet. The connection topic
// is its own: it fills those messages itself (headerId counted per topic, the version and timestamp
// of the header) and sends ONLINE after each connection, OFFLINE on stop, and leaves CONNECTIONBROKEN
// as the last will, all retained. Created and stopped by the vehicle node; the agent publishes.
namespace tavrel::vda5050 {

enum class IncomingTopic { ORDER, INSTANT_ACTIONS };
enum class OutgoingTopic { STATE, VISUALIZATION, FACTSHEET };

// Of these, only the broker URL, the client id and the topic names are ever logged. The password in
// particular is read from a file or an environment variable, never from the parameter file's own
// text, and it goes to the broker only.
struct MqttLinkOptions {
  std::string broker_url = "tcp://127.0.0.1:1883";  // tcp://host:port or ssl://host:port
  std::string interface_name = "uagv";
  ProtocolVersion version = ProtocolVersion::V2_1_0;  // of the connection messages
  std::string manufacturer;
  std::string serial_number;
  std::string client_id;  // empty: "<manufacturer>_<serial_number>"
  std::chrono::seconds keep_alive{15};
  std::string username;  // empty: none
  std::string password;
  std::string tls_ca_file;    // ssl://: the CA of the broker's certificate; empty: the system's CAs
  std::string tls_cert_file;  // ssl://: the vehicle's own certificate and key, both or neither
  std::string tls_key_file;
  // Larger messages are dropped before they are decoded; the decoder's own limit.
  std::size_t max_message_bytes = DecodeLimits{}.maxMessageBytes;
};

struct MqttLinkOptionsReading {
  std::optional<MqttLinkOptions> options;  // set when the parameters are usable
  std::string refusal;                     // otherwise what to fix, e.g. "vda5050/serial_number is required"

  bool ok() const { return options.has_value(); }
};

// Reads vda5050/broker_url, interface_name, version ("2.0.0" or "2.1.0"), manufacturer and
// serial_number (both required), client_id, keep_alive (whole seconds), username, password_file or
// password_env (the name of the variable), tls/ca_file, tls/cert_file and tls/key_file; the files are
// read or checked for reading now.
MqttLinkOptionsReading readMqttLinkOptions(const robot::NodeHandle& node);

// "<interface_name>/v2/<manufacturer>/<serial_number>/<topic>" (VDA 5050 §6.3).
std::string topicName(const MqttLinkOptions& options, std::string_view topic);

// Implemented by the link's owner. Every call only queues what it is given and returns at once: the
// first two run on the MQTT client's thread, which delivers nothing else while they run.
class MqttLinkReceiver {
 public:
  virtual ~MqttLinkReceiver() = default;
  // A message on order or instantActions, not yet decoded.
  virtual void received(IncomingTopic topic, std::string payload) = 0;
  // A message larger than max_message_bytes, dropped undecoded (for a validationError).
  virtual void refused(IncomingTopic topic, std::size_t bytes) = 0;
  // Subscribed and ONLINE sent, after the first connection and after every reconnection: the time to
  // publish a fresh state. On the link's own thread.
  virtual void connected() = 0;
};

// Connects in the background and keeps connecting: a failed attempt is logged with what failed
// (refused by the broker, TLS, unreachable) and retried after 0.5 s, doubling up to 30 s; a lost
// connection is retried after 0.5 s. No call throws.
class MqttLink {
 public:
  // The receiver must outlive the link.
  MqttLink(MqttLinkOptions options, MqttLinkReceiver& receiver);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Idempotent; a client or thread that cannot be created is logged and leaves the link stopped.
  void start();
  // Sends OFFLINE and waits for the broker to take it, then disconnects; idempotent. An attempt under
  // way is finished first. Every wait on the broker is bounded: 10 s to connect, 5 s for each answer.
  void stop();

  // Hands the message to the client without waiting for it to go out (QoS 0; factsheet retained).
  // False when not connected or the client refused it. Any thread, also during start and stop.
  bool publish(OutgoingTopic topic, std::string payload);
  bool connected() const { return connected_; }

 private:
  struct Client;  // the MQTT library's client and the callbacks it calls

  void spin();
  bool connectOnce(std::chrono::milliseconds retry_delay);
  std::string openSession();
  void dropSession();
  void waitForLossOrStop();
  void waitWhileRunning(std::chrono::milliseconds delay);
  void disconnect();
  std::string connectionMessage(const char* connection_state);
  std::string failureReason(int return_code, const std::string& message);

  // Called by the client on its own thread.
  void onMessage(const std::string& topic, const std::string& payload);
  void onConnectionLost();
  void onTlsError(const std::string& text);

  const MqttLinkOptions options_;
  const std::string client_id_;
  const std::string order_topic_;
  const std::string instant_actions_topic_;
  const std::string connection_topic_;
  MqttLinkReceiver& receiver_;
  std::unique_ptr<Client> client_;
  std::uint32_t connection_header_id_ = 0;  // the worker's only

  std::mutex mutex_;
  std::condition_variable cv_;
  bool lost_ = false;      // guarded by mutex_
  std::string tls_error_;  // guarded by mutex_: the last TLS error of the attempt under way
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

}  // namespace tavrel::vda5050
