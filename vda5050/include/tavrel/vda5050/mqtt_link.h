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
#include <vector>

#include "tavrel/vda5050/mqtt_link_options.h"
#include "tavrel/vda5050/mqtt_loop.h"

// The vehicle's MQTT session with the fleet controller's broker (VDA 5050 §6.2–§6.5, §6.14). It knows
// nothing of orders: it hands the bytes received on order and instantActions (3.0.0: also zoneSet and
// responses) to its receiver and publishes the encoded bytes it is given on state, visualization and
// factsheet. The connection topic is its own: it fills those messages itself (headerId counted per topic,
// the version and timestamp of the header) and sends ONLINE after each connection, OFFLINE on stop, and
// leaves CONNECTIONBROKEN (3.0.0: CONNECTION_BROKEN) as the last will, all retained. Its client is
// libmosquitto, driven by the MqttLoop it is given, with TCP_NODELAY set so that a small state never waits
// for the acknowledgement of the one before. Created and stopped by the vehicle node (or the fleet host, many
// links on one loop); the agent publishes.
namespace tavrel::vda5050 {

// Implemented by the link's owner. Every call runs on the loop's thread, which serves every other link
// of the loop meanwhile: it must only queue what it is given (or decode it) and return at once.
class MqttLinkReceiver {
 public:
  virtual ~MqttLinkReceiver() = default;
  // A message on one of the subscribed topics, not yet decoded.
  virtual void received(IncomingTopic topic, std::string payload) = 0;
  // A message larger than max_message_bytes, dropped undecoded (for a validationError).
  virtual void refused(IncomingTopic topic, std::size_t bytes) = 0;
  // A message the broker kept retained, dropped: a command left on the broker is not carried out at
  // every connection. Once per retained message, not again when the broker repeats it on reconnecting.
  virtual void refusedRetained(IncomingTopic topic) = 0;
  // Subscribed and ONLINE sent, after the first connection and after every reconnection: the time to
  // publish a fresh state.
  virtual void connected() = 0;
};

// Connects in the background and keeps connecting: a failed attempt is logged with what failed
// (refused by the broker, a refused subscription, TLS, unreachable, no answer) and retried after 0.5 s,
// doubling up to 30 s; a lost connection is retried after 0.5 s. Runs on an MqttLoop, which owns its
// socket; no call throws.
class MqttLink final : private MqttLoopClient {
 public:
  // A topic the link subscribes to, and what it is.
  struct Subscription {
    IncomingTopic kind;
    std::string topic;
  };
  // The receiver and the loop must outlive the link.
  MqttLink(MqttLinkOptions options, MqttLinkReceiver& receiver, MqttLoop& loop);
  ~MqttLink() override;
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Idempotent; a client that cannot be created is logged and leaves the link stopped.
  void start();
  // Sends OFFLINE and waits for the broker to take it, then disconnects; idempotent. An attempt to
  // connect under way is given up. Every wait on the broker is bounded: 5 s for each answer. Not on
  // the loop's thread; after the loop has stopped it only closes the socket (the broker then sends the
  // last will).
  void stop();

  // Hands the message to the loop without waiting for it to go out (QoS 0; factsheet retained).
  // False when not connected or the client refused it. Any thread, also during start and stop.
  bool publish(OutgoingTopic topic, std::string payload);
  // A connection state the vehicle itself enters (3.0.0's HIBERNATING, and ONLINE again), retained like
  // ONLINE. False when not connected. Any thread.
  bool publishConnection(const std::string& connection_state);
  bool connected() const { return connected_; }

 private:
  struct Client;  // the MQTT library's client and the callbacks it calls
  enum class Phase { STOPPED, WAITING, CONNECTING, SUBSCRIBING, ONLINE, SENDING_OFFLINE, DISCONNECTING };

  // On the loop's thread, all of them.
  void socketReady(bool readable, bool writable, bool failed) override;
  void deadlineReached(Clock::time_point now) override;
  void beginAttempt();
  void attemptFailed(const std::string& failure);
  void abandonSocket();
  void sessionLost();
  void beginStop();
  void finishStop();
  void disconnectNow();
  void publishNow(OutgoingTopic topic, const std::string& payload);
  void readAll();
  void writeQueued();
  void socketEnded(int return_code, int error_number);
  void syncWithLoop();
  void enter(Phase phase, Clock::duration bound);
  std::string connectionFailure(int socket_error) const;
  bool tcpConnected() const;
  bool answerIsNotMqtt(int fd);
  void holdHandshake();
  Clock::duration miscInterval() const;
  std::string connectionMessage(const char* connection_state);

  // Called by the client, on the loop's thread.
  void onConnect(int return_code);
  void onSubscribe(int granted_count, const int* granted_qos);
  void onPublish(int message_id);
  void onMessage(const char* topic, const void* payload, std::size_t bytes, bool retained);
  void onDisconnect(int return_code, int error_number);
  void onLibraryLog(const char* text);

  const MqttLinkOptions options_;
  const std::string client_id_;
  const std::vector<Subscription> subscriptions_;
  const std::string connection_topic_;
  MqttLinkReceiver& receiver_;
  MqttLoop& loop_;
  std::unique_ptr<Client> client_;

  // The loop thread's only.
  Phase phase_ = Phase::STOPPED;
  std::chrono::milliseconds retry_delay_;
  std::string refusal_;    // what the broker said no to in the attempt under way
  std::string tls_error_;  // the first TLS error of the attempt under way
  int offline_message_id_ = -1;
  Clock::time_point session_start_;
  int brief_sessions_ = 0;  // sessions in a row that the broker ended soon after they began
  std::uint32_t connection_header_id_ = 0;
  std::size_t retained_seen_[4] = {0, 0, 0, 0};  // hash of the last retained message reported, per topic

  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopped_ = true;  // guarded by mutex_
  std::atomic<bool> connected_{false};
};

}  // namespace tavrel::vda5050
