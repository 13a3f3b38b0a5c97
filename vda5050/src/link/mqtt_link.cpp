#include "tavrel/vda5050/mqtt_link.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>

#include "robot/log.h"

namespace tavrel::vda5050 {
namespace {

using Clock = MqttLoopClient::Clock;

constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLastRetry{30000};
constexpr std::chrono::seconds kConnectTimeout{10};
// For the broker's answer to a subscription, the OFFLINE message and the disconnection.
constexpr std::chrono::seconds kAnswerBound{5};
constexpr int kDataQos = 0;        // order, instantActions, state, visualization, factsheet (VDA 5050 §6.2)
constexpr int kConnectionQos = 1;  // connection (VDA 5050 §6.14)
constexpr int kSubscriptionRefused = 0x80;  // the SUBACK code of MQTT 3.1.1
constexpr unsigned char kConnack = 0x20;    // the first byte of a broker's answer to CONNECT
// Packets read for one link before the loop turns to the others.
constexpr int kReadsPerTurn = 64;
// A session the broker ends this soon, this many times in a row, was most likely taken over by another
// client with the same client id: the broker ends the older session of an id for each new one.
constexpr std::chrono::seconds kBriefSession{2};
constexpr int kBriefSessionsForWarning = 3;

// The MQTT 3.1.1 CONNACK return codes.
const char* connackText(int code) {
  switch (code) {
    case 1:
      return "unacceptable protocol version";
    case 2:
      return "client id rejected";
    case 3:
      return "server unavailable";
    case 4:
      return "bad user name or password";
    case 5:
      return "not authorized";
    default:
      return "unknown return code";
  }
}

// The library logs "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"; the text
// after the last ':' says what went wrong.
std::string tlsReason(const std::string& line) {
  const std::size_t colon = line.rfind(':');
  return colon == std::string::npos ? line : line.substr(colon + 1);
}

double seconds(std::chrono::milliseconds delay) { return std::chrono::duration<double>(delay).count(); }

// Deadlines of links with the same keep-alive fall on one grid, so that a loop of many idle links wakes
// once for all of them.
Clock::time_point onGrid(Clock::time_point earliest, Clock::duration step) {
  const auto ticks = (earliest.time_since_epoch() + step - Clock::duration(1)) / step;
  return Clock::time_point(ticks * step);
}

}  // namespace

// The library's client and the C callbacks it calls, which hand each call to the link.
struct MqttLink::Client {
  explicit Client(MqttLink& owner) : link(owner) {}
  ~Client() {
    if (handshake != nullptr) SSL_free(handshake);
    if (mosq != nullptr) mosquitto_destroy(mosq);
  }

  // Marks the link's calls that come from inside the library, which must not call back into its reading.
  template <class Call>
  static void inCallback(void* user, Call call) {
    Client& client = *static_cast<Client*>(user);
    const bool outer = client.in_callback;
    client.in_callback = true;
    call(client.link);
    client.in_callback = outer;
  }

  static void onConnect(mosquitto*, void* user, int code) {
    inCallback(user, [&](MqttLink& link) { link.onConnect(code); });
  }
  static void onSubscribe(mosquitto*, void* user, int, int count, const int* granted) {
    inCallback(user, [&](MqttLink& link) { link.onSubscribe(count, granted); });
  }
  static void onPublish(mosquitto*, void* user, int message_id) {
    inCallback(user, [&](MqttLink& link) { link.onPublish(message_id); });
  }
  static void onMessage(mosquitto*, void* user, const mosquitto_message* message) {
    inCallback(user, [&](MqttLink& link) {
      link.onMessage(message->topic, message->payload, static_cast<std::size_t>(message->payloadlen),
                     message->retain);
    });
  }
  static void onDisconnect(mosquitto*, void* user, int code) {
    const int error_number = errno;  // of the failed read or write, before anything else runs
    inCallback(user, [&](MqttLink& link) { link.onDisconnect(code, error_number); });
  }
  static void onLog(mosquitto*, void* user, int level, const char* text) {
    if (level == MOSQ_LOG_ERR) static_cast<Client*>(user)->link.onLibraryLog(text);
  }

  MqttLink& link;
  mosquitto* mosq = nullptr;
  BrokerAddress address;
  // The TLS session of the attempt under way, held past the library's own release so that the reason
  // of a failed certificate check can still be read from it.
  SSL* handshake = nullptr;
  bool tcp_connected = false;  // the attempt under way got past the TCP handshake
  bool answer_seen = false;    // the first byte of the answer to the attempt's CONNECT was looked at
  bool in_callback = false;
};

namespace {

// order and instantActions; 3.0.0 adds zoneSet and responses.
std::vector<MqttLink::Subscription> subscriptionsOf(const MqttLinkOptions& options) {
  std::vector<MqttLink::Subscription> subscriptions{
      {IncomingTopic::ORDER, topicName(options, "order")},
      {IncomingTopic::INSTANT_ACTIONS, topicName(options, "instantActions")}};
  if (options.version == ProtocolVersion::V3_0_0) {
    subscriptions.push_back({IncomingTopic::ZONE_SET, topicName(options, "zoneSet")});
    subscriptions.push_back({IncomingTopic::RESPONSES, topicName(options, "responses")});
  }
  return subscriptions;
}

}  // namespace

MqttLink::MqttLink(MqttLinkOptions options, MqttLinkReceiver& receiver, MqttLoop& loop)
    : options_(std::move(options)),
      client_id_(options_.client_id.empty() ? options_.manufacturer + "_" + options_.serial_number
                                            : options_.client_id),
      subscriptions_(subscriptionsOf(options_)),
      connection_topic_(topicName(options_, "connection")),
      receiver_(receiver),
      loop_(loop),
      retry_delay_(kFirstRetry) {
  mosquitto_lib_init();
  const std::optional<BrokerAddress> address = brokerAddress(options_.broker_url);
  if (!address) {
    robot::log_error("MqttLink: cannot use broker URL %s", options_.broker_url.c_str());
    return;
  }
  auto client = std::make_unique<Client>(*this);
  client->address = *address;
  // Clean session and QoS 0 subscriptions: nothing of a lost session is worth keeping, so every
  // connection subscribes afresh.
  client->mosq = mosquitto_new(client_id_.c_str(), true, client.get());
  if (client->mosq == nullptr) {
    robot::log_error("MqttLink: cannot create the MQTT client — %s", std::strerror(errno));
    return;
  }
  mosquitto* mosq = client->mosq;
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_callback_set(mosq, &Client::onConnect);
  mosquitto_subscribe_callback_set(mosq, &Client::onSubscribe);
  mosquitto_publish_callback_set(mosq, &Client::onPublish);
  mosquitto_message_callback_set(mosq, &Client::onMessage);
  mosquitto_disconnect_callback_set(mosq, &Client::onDisconnect);
  int rc = MOSQ_ERR_SUCCESS;
  if (!options_.username.empty()) {
    rc = mosquitto_username_pw_set(mosq, options_.username.c_str(),
                                   options_.password.empty() ? nullptr : options_.password.c_str());
  }
  if (rc == MOSQ_ERR_SUCCESS && address->tls) {
    const auto file = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
    if (options_.tls_ca_file.empty()) mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    // Without a CA file the system's CAs are used; the certificate must name the host of the URL.
    rc = mosquitto_tls_set(mosq, file(options_.tls_ca_file),
                           options_.tls_ca_file.empty() ? "/etc/ssl/certs" : nullptr,
                           file(options_.tls_cert_file), file(options_.tls_key_file), nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq, SSL_VERIFY_PEER, nullptr, nullptr);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    robot::log_error("MqttLink: cannot set up the client for %s — %s", options_.broker_url.c_str(),
                     mosquitto_strerror(rc));
    return;
  }
  client_ = std::move(client);
}

MqttLink::~MqttLink() {
  stop();
  loop_.runAndWait([this] { loop_.remove(*this); });
  client_.reset();
  mosquitto_lib_cleanup();
}

void MqttLink::start() {
  if (!client_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_) return;
    stopped_ = false;
  }
  const bool posted = loop_.post([this] {
    retry_delay_ = kFirstRetry;
    brief_sessions_ = 0;
    beginAttempt();
  });
  if (!posted) {
    robot::log_error("MqttLink: its loop is not running; %s is not connected", options_.broker_url.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
}

void MqttLink::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
  }
  if (!loop_.running()) {
    // Nothing would carry OFFLINE or its answer: the socket is closed and the broker sends the last will.
    loop_.runAndWait([this] {
      abandonSocket();
      finishStop();
    });
    return;
  }
  loop_.runAndWait([this] { beginStop(); });
  std::unique_lock<std::mutex> lock(mutex_);
  // Each step has its own bound on the loop; this one only guards against a loop that stopped meanwhile.
  stopped_cv_.wait_for(lock, kConnectTimeout + 3 * kAnswerBound, [this] { return stopped_; });
  stopped_ = true;
}

bool MqttLink::publish(OutgoingTopic topic, std::string payload) {
  if (!connected_ || !client_) return false;
  if (loop_.onLoopThread()) {
    publishNow(topic, payload);
    return true;
  }
  return loop_.post([this, topic, payload = std::move(payload)] { publishNow(topic, payload); });
}

bool MqttLink::publishConnection(const std::string& connection_state) {
  if (!connected_ || !client_) return false;
  return loop_.post([this, connection_state] {
    if (phase_ != Phase::ONLINE) return;
    const std::string message = connectionMessage(connection_state.c_str());
    mosquitto_publish(client_->mosq, nullptr, connection_topic_.c_str(), static_cast<int>(message.size()),
                      message.data(), kConnectionQos, true);
    writeQueued();
    syncWithLoop();
  });
}

void MqttLink::publishNow(OutgoingTopic topic, const std::string& payload) {
  if (phase_ != Phase::ONLINE) return;
  const char* name = topic == OutgoingTopic::STATE           ? "state"
                     : topic == OutgoingTopic::VISUALIZATION ? "visualization"
                                                             : "factsheet";
  // The factsheet is retained, so that a fleet controller starting later finds it (VDA 5050 §6.15).
  const bool retained = topic == OutgoingTopic::FACTSHEET;
  mosquitto_publish(client_->mosq, nullptr, topicName(options_, name).c_str(),
                    static_cast<int>(payload.size()), payload.data(), kDataQos, retained);
  writeQueued();
  syncWithLoop();
}

// --- the session, on the loop's thread ---

void MqttLink::beginAttempt() {
  refusal_.clear();
  tls_error_.clear();
  client_->tcp_connected = false;
  client_->answer_seen = false;
  if (client_->handshake != nullptr) {
    SSL_free(client_->handshake);
    client_->handshake = nullptr;
  }
  mosquitto* mosq = client_->mosq;
  // The last will is CONNECTIONBROKEN, retained (VDA 5050 §6.14); its header is new for each attempt.
  const std::string will = connectionMessage(
      options_.version == ProtocolVersion::V3_0_0 ? "CONNECTION_BROKEN" : "CONNECTIONBROKEN");
  mosquitto_will_set(mosq, connection_topic_.c_str(), static_cast<int>(will.size()), will.data(),
                     kConnectionQos, true);
  // The library's errors (TLS above all) are read while connecting only: it formats a line for every
  // packet while a log callback is set.
  mosquitto_log_callback_set(mosq, &Client::onLog);
  enter(Phase::CONNECTING, kConnectTimeout);
  errno = 0;
  const int rc = mosquitto_connect_async(mosq, client_->address.host.c_str(), client_->address.port,
                                         static_cast<int>(options_.keep_alive.count()));
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_CONN_PENDING) {
    const int error_number = errno;
    if (rc == MOSQ_ERR_EAI) return attemptFailed("cannot resolve the host name " + client_->address.host);
    if (rc == MOSQ_ERR_ERRNO) return attemptFailed(connectionFailure(error_number));
    if (rc == MOSQ_ERR_TLS) return attemptFailed(connectionFailure(0));
    return attemptFailed(std::string("broker unreachable or not accepting connections (") +
                         mosquitto_strerror(rc) + ")");
  }
  holdHandshake();
  writeQueued();
  syncWithLoop();
}

// The library makes the TLS session once the TCP connection is up, within one of its calls.
void MqttLink::holdHandshake() {
  if (!client_->address.tls || client_->handshake != nullptr) return;
  client_->handshake = static_cast<SSL*>(mosquitto_ssl_get(client_->mosq));
  if (client_->handshake != nullptr) SSL_up_ref(client_->handshake);
}

void MqttLink::enter(Phase phase, Clock::duration bound) {
  phase_ = phase;
  loop_.schedule(*this, bound == Clock::duration::max() ? Clock::time_point::max() : Clock::now() + bound);
}

// What failed before the session was up; `socket_error` is the errno of the socket, 0 when unknown.
std::string MqttLink::connectionFailure(int socket_error) const {
  if (!refusal_.empty()) return refusal_;
  const bool tls = client_->address.tls;
  // The library checks the host name itself and fails the verification without naming a cause
  // (X509_V_ERR_UNSPECIFIED); OpenSSL's own checks of the chain always name theirs.
  SSL* session = static_cast<SSL*>(mosquitto_ssl_get(client_->mosq));
  if (session == nullptr) session = client_->handshake;
  const long verified = session == nullptr ? X509_V_OK : SSL_get_verify_result(session);
  if (tls && (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_UNSPECIFIED)) {
    return "TLS failed: the broker's certificate is not made out to " + client_->address.host +
           " (host name mismatch)";
  }
  // A broker that requires a client certificate ends the session once the handshake is through, with
  // an alert, a reset or without a word, depending on how far the client got meanwhile.
  const bool cut_off = socket_error == EPROTO || socket_error == ECONNRESET || socket_error == EPIPE;
  const bool ended_after_handshake =
      tls_error_.empty() || cut_off || tls_error_.find("certificate required") != std::string::npos;
  if (tls && options_.tls_cert_file.empty() && (client_->tcp_connected || cut_off) && ended_after_handshake &&
      socket_error != ECONNREFUSED) {
    return "broker unreachable, or it closed the TLS session: no client certificate is set "
           "(vda5050/tls/cert_file and vda5050/tls/key_file), and a broker that requires one does that";
  }
  if (!tls_error_.empty()) return "TLS failed: " + tlsReason(tls_error_);
  if (socket_error == 0 || socket_error == ECONNREFUSED) {
    return "broker unreachable or not accepting connections (TCP/TLS connect failure)";
  }
  return std::string("broker unreachable or not accepting connections (") + std::strerror(socket_error) + ")";
}

void MqttLink::attemptFailed(const std::string& failure) {
  const char* step = phase_ == Phase::SUBSCRIBING ? "cannot subscribe at " : "cannot connect to ";
  robot::log_error("MqttLink: %s%s — %s; retrying in %.1f s", step, options_.broker_url.c_str(),
                   failure.c_str(), seconds(retry_delay_));
  abandonSocket();
  enter(Phase::WAITING, retry_delay_);
  retry_delay_ = std::min(retry_delay_ * 2, kLastRetry);
  syncWithLoop();
}

// Ends the socket of a session that is given up. Shut down first, so that the library, reading its
// end, releases it the way it does for a lost connection (its callback then finds the phase moved on).
void MqttLink::abandonSocket() {
  mosquitto_log_callback_set(client_->mosq, nullptr);
  const int fd = mosquitto_socket(client_->mosq);
  if (fd < 0) return;
  if (client_->in_callback) {
    // Within the library's reading: a DISCONNECT is queued and goes out once the reading returns,
    // and its callback then finds the phase moved on.
    mosquitto_disconnect(client_->mosq);
    return;
  }
  const Phase phase = phase_;
  phase_ = Phase::WAITING;
  shutdown(fd, SHUT_RDWR);
  mosquitto_loop_read(client_->mosq, 1);
  if (mosquitto_socket(client_->mosq) >= 0) mosquitto_disconnect(client_->mosq);
  phase_ = phase;
}

void MqttLink::onConnect(int return_code) {
  if (phase_ != Phase::CONNECTING) return;
  if (return_code != 0) {
    // The library ends the session itself; its disconnection callback reports this.
    refusal_ = std::string("refused by the broker: ") + connackText(return_code);
    return;
  }
  mosquitto_log_callback_set(client_->mosq, nullptr);
  enter(Phase::SUBSCRIBING, kAnswerBound);
  std::vector<char*> topics;
  for (const auto& subscription : subscriptions_)
    topics.push_back(const_cast<char*>(subscription.topic.c_str()));
  const int rc = mosquitto_subscribe_multiple(client_->mosq, nullptr, static_cast<int>(topics.size()),
                                              topics.data(), kDataQos, 0, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) attemptFailed(mosquitto_strerror(rc));
}

void MqttLink::onSubscribe(int granted_count, const int* granted_qos) {
  if (phase_ != Phase::SUBSCRIBING) return;
  for (int i = 0; i < static_cast<int>(subscriptions_.size()); ++i) {
    // A broker's ACL that denies a topic answers 0x80 for it: the vehicle would be ONLINE and deaf.
    if (i >= granted_count || granted_qos[i] == kSubscriptionRefused || granted_qos[i] > 2) {
      return attemptFailed("the broker refused the subscription to " + subscriptions_[i].topic +
                           " (is it denied by the broker's ACL?)");
    }
  }
  const std::string online = connectionMessage("ONLINE");
  mosquitto_publish(client_->mosq, nullptr, connection_topic_.c_str(), static_cast<int>(online.size()),
                    online.data(), kConnectionQos, true);
  enter(Phase::ONLINE, miscInterval());
  retry_delay_ = kFirstRetry;
  session_start_ = Clock::now();
  connected_ = true;
  robot::log_info("MqttLink: connected to %s as %s", options_.broker_url.c_str(), client_id_.c_str());
  try {
    receiver_.connected();
  } catch (const std::exception& error) {
    robot::log_error("MqttLink: the receiver threw — %s", error.what());
  }
}

void MqttLink::onPublish(int message_id) {
  if (phase_ == Phase::SENDING_OFFLINE && message_id == offline_message_id_) disconnectNow();
}

void MqttLink::onMessage(const char* topic, const void* payload, std::size_t bytes, bool retained) {
  const auto subscription = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                         [topic](const Subscription& s) { return s.topic == topic; });
  if (subscription == subscriptions_.end())
    return;  // only the subscriptions deliver; anything else is not ours
  const IncomingTopic kind = subscription->kind;
  try {
    if (bytes > options_.max_message_bytes) {
      robot::log_warning("MqttLink: dropped a %zu-byte message on %s — larger than the limit of %zu bytes",
                         bytes, topic, options_.max_message_bytes);
      return receiver_.refused(kind, bytes);
    }
    std::string text(static_cast<const char*>(payload), bytes);
    if (retained) {
      // The broker hands a retained message to every new subscription: reported once, then dropped quietly.
      std::size_t& seen = retained_seen_[static_cast<std::size_t>(kind)];
      const std::size_t hash = std::hash<std::string>()(text) | 1;
      if (seen == hash) return;
      seen = hash;
      robot::log_warning(
          "MqttLink: dropped a retained message on %s — a command left on the broker is not carried "
          "out; clear it there",
          topic);
      return receiver_.refusedRetained(kind);
    }
    receiver_.received(kind, std::move(text));
  } catch (const std::exception& error) {
    robot::log_error("MqttLink: the receiver threw — %s", error.what());
  }
}

void MqttLink::onDisconnect(int return_code, int error_number) {
  switch (phase_) {
    case Phase::CONNECTING:
    case Phase::SUBSCRIBING:
      return attemptFailed(return_code == MOSQ_ERR_ERRNO || return_code == MOSQ_ERR_CONN_LOST
                               ? connectionFailure(error_number)
                               : connectionFailure(0));
    case Phase::ONLINE:
      return sessionLost();
    case Phase::SENDING_OFFLINE:
    case Phase::DISCONNECTING:
      return finishStop();
    case Phase::STOPPED:
    case Phase::WAITING:
      return;
  }
}

void MqttLink::onLibraryLog(const char* text) {
  if (tls_error_.empty() && std::strncmp(text, "OpenSSL Error", 13) == 0) tls_error_ = text;
}

void MqttLink::sessionLost() {
  connected_ = false;
  const bool brief = Clock::now() - session_start_ < kBriefSession;
  brief_sessions_ = brief ? brief_sessions_ + 1 : 0;
  robot::log_warning("MqttLink: lost the connection to %s; reconnecting in %.1f s",
                     options_.broker_url.c_str(), seconds(kFirstRetry));
  if (brief_sessions_ == kBriefSessionsForWarning) {
    robot::log_warning(
        "MqttLink: %s ended %d sessions in a row within %lld s of their start: another client may "
        "be connected with the same client id %s",
        options_.broker_url.c_str(), brief_sessions_, static_cast<long long>(kBriefSession.count()),
        client_id_.c_str());
  }
  enter(Phase::WAITING, kFirstRetry);
  syncWithLoop();
}

void MqttLink::beginStop() {
  switch (phase_) {
    case Phase::ONLINE:
    case Phase::SUBSCRIBING: {
      connected_ = false;
      const std::string offline = connectionMessage("OFFLINE");
      const int rc =
          mosquitto_publish(client_->mosq, &offline_message_id_, connection_topic_.c_str(),
                            static_cast<int>(offline.size()), offline.data(), kConnectionQos, true);
      if (rc != MOSQ_ERR_SUCCESS) return disconnectNow();
      enter(Phase::SENDING_OFFLINE, kAnswerBound);
      writeQueued();
      syncWithLoop();
      return;
    }
    case Phase::SENDING_OFFLINE:
    case Phase::DISCONNECTING:
      return;
    case Phase::CONNECTING:
    case Phase::WAITING:
    case Phase::STOPPED:
      abandonSocket();
      return finishStop();
  }
}

void MqttLink::disconnectNow() {
  enter(Phase::DISCONNECTING, kAnswerBound);
  if (mosquitto_disconnect(client_->mosq) != MOSQ_ERR_SUCCESS) return finishStop();
  writeQueued();
  syncWithLoop();
}

void MqttLink::finishStop() {
  const bool was_connected = phase_ == Phase::SENDING_OFFLINE || phase_ == Phase::DISCONNECTING;
  if (mosquitto_socket(client_->mosq) >= 0) abandonSocket();
  enter(Phase::STOPPED, Clock::duration::max());
  connected_ = false;
  syncWithLoop();
  if (was_connected) robot::log_info("MqttLink: disconnected from %s", options_.broker_url.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  stopped_cv_.notify_all();
}

void MqttLink::deadlineReached(Clock::time_point now) {
  switch (phase_) {
    case Phase::WAITING:
      return beginAttempt();
    case Phase::CONNECTING: {
      const std::string bound = std::to_string(kConnectTimeout.count()) + " s";
      return attemptFailed(
          tcpConnected() ? "connected over TCP, but no answer to the MQTT connection within " + bound +
                               ": is this the broker's MQTT port, and is tcp:// or ssl:// the right one?"
                         : "no answer to the TCP connection within " + bound +
                               " (the host is down, or a firewall drops the connection)");
    }
    case Phase::SUBSCRIBING:
      return attemptFailed("no answer");
    case Phase::ONLINE: {
      // Keep-alive: the library sends its ping, or finds the broker silent, only when asked.
      const int rc = mosquitto_loop_misc(client_->mosq);
      if (rc != MOSQ_ERR_SUCCESS) socketEnded(rc, errno);
      if (phase_ != Phase::ONLINE) return;
      writeQueued();
      loop_.schedule(*this, onGrid(now + miscInterval(), miscInterval()));
      return syncWithLoop();
    }
    case Phase::SENDING_OFFLINE:
      robot::log_warning("MqttLink: %s did not confirm OFFLINE", options_.broker_url.c_str());
      return disconnectNow();
    case Phase::DISCONNECTING:
      return finishStop();
    case Phase::STOPPED:
      return;
  }
}

// A quarter of the keep-alive: the ping goes out at most that late, well before the broker's 1.5 times.
Clock::duration MqttLink::miscInterval() const {
  return std::max<Clock::duration>(std::chrono::milliseconds(options_.keep_alive) / 4,
                                   std::chrono::milliseconds(250));
}

bool MqttLink::tcpConnected() const {
  if (client_->tcp_connected) return true;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const int fd = mosquitto_socket(client_->mosq);
  return fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

void MqttLink::socketReady(bool readable, bool writable, bool failed) {
  const int fd = mosquitto_socket(client_->mosq);
  if (fd < 0) return syncWithLoop();
  const bool connecting = phase_ == Phase::CONNECTING;
  if (connecting) {
    int error = 0;
    socklen_t length = sizeof error;
    if (failed) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return attemptFailed(connectionFailure(error));
    client_->tcp_connected = true;
    if (readable && answerIsNotMqtt(fd)) {
      return attemptFailed("connected, but the answer is not MQTT — is this the broker's MQTT port?");
    }
    // The TLS handshake moves on in the library's read, also when the socket is only writable.
    readable = true;
  }
  if (readable || failed) readAll();
  if (writable) writeQueued();
  if (connecting) holdHandshake();
  // A hang-up the library did not take for the end (a TLS handshake cut short) would wake the loop
  // for ever.
  if (connecting && failed && phase_ == Phase::CONNECTING && mosquitto_socket(client_->mosq) == fd) {
    return attemptFailed(connectionFailure(0));
  }
  syncWithLoop();
}

// A web server or another service on the port answers the CONNECT in its own terms (an HTTP server with
// "HTTP/1.1 400"), which the library would only take for a lost connection. Looked at before the library
// reads, once per attempt; a TLS session's bytes are no MQTT yet.
bool MqttLink::answerIsNotMqtt(int fd) {
  if (client_->address.tls || client_->answer_seen) return false;
  unsigned char first = 0;
  if (recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) != 1) return false;
  client_->answer_seen = true;
  return first != kConnack;
}

void MqttLink::readAll() {
  const int fd = mosquitto_socket(client_->mosq);
  for (int i = 0; i < kReadsPerTurn && fd >= 0; ++i) {
    errno = 0;
    const int rc = mosquitto_loop_read(client_->mosq, 1);
    if (phase_ == Phase::CONNECTING) holdHandshake();
    if (rc != MOSQ_ERR_SUCCESS) return socketEnded(rc, errno);
    if (errno == EAGAIN || errno == EWOULDBLOCK || mosquitto_socket(client_->mosq) != fd) break;
  }
  // What the callbacks queued (a subscription, ONLINE) goes out now, not one wait later.
  writeQueued();
}

// Not from within the library's callbacks, which hold its locks: what they queue goes out once the
// library's reading has returned (readAll).
void MqttLink::writeQueued() {
  if (client_->in_callback) return;
  if (mosquitto_socket(client_->mosq) < 0 || !mosquitto_want_write(client_->mosq)) return;
  errno = 0;
  const int rc = mosquitto_loop_write(client_->mosq, 1);
  if (rc != MOSQ_ERR_SUCCESS) socketEnded(rc, errno);
}

// The library closes the socket of a failed TLS handshake without its disconnection callback; a
// callback that did run has moved the phase on, which makes this a no-op.
void MqttLink::socketEnded(int return_code, int error_number) {
  if (mosquitto_socket(client_->mosq) >= 0) return;
  onDisconnect(return_code, error_number);
}

void MqttLink::syncWithLoop() {
  const int fd = mosquitto_socket(client_->mosq);
  loop_.watch(*this, fd, fd >= 0 && mosquitto_want_write(client_->mosq));
}

std::string MqttLink::connectionMessage(const char* connection_state) {
  Connection connection;
  connection.headerId = connection_header_id_++;
  connection.timestamp = formatTimestamp(std::chrono::system_clock::now());
  connection.manufacturer = options_.manufacturer;
  connection.serialNumber = options_.serial_number;
  connection.connectionState = connection_state;
  return encodeConnection(connection, options_.version);
}

}  // namespace tavrel::vda5050
