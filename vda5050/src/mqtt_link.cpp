/*
 * Keeps a vehicle's MQTT session alive on a worker thread and reads the settings for it. start
 * runs spin, which connects, subscribes to the two incoming topics, sends ONLINE, then sleeps
 * until the connection is lost or stop is called; failed attempts are repeated with growing
 * pauses. Paho calls back on its own threads: messages go to the receiver, while losses and TLS
 * errors are stored under mutex_ for the worker to find. publish hands outgoing messages straight
 * to Paho while connected. On stop, the worker sends OFFLINE and disconnects before it ends.
 */
#include "tavrel/vda5050/mqtt_link.h"

#include <mqtt/async_client.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"

namespace tavrel::vda5050 {
namespace {

constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLastRetry{30000};
constexpr std::chrono::seconds kConnectTimeout{10};
// For the broker's answer to a subscription, the OFFLINE message and the disconnection.
constexpr std::chrono::seconds kAnswerBound{5};
constexpr int kDataQos = 0;        // order, instantActions, state, visualization, factsheet (VDA 5050 §6.2)
constexpr int kConnectionQos = 1;  // connection (VDA 5050 §6.14)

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

// OpenSSL's lines read "<thread>:error:<code>:<library>:<function>:<reason>:<file>:<line>:"; the
// reason alone says what went wrong.
std::string tlsReason(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  for (std::string field; std::getline(stream, field, ':');) fields.push_back(field);
  if (fields.size() > 5 && fields[1] == "error") return fields[5];
  std::string trimmed = line;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  return trimmed;
}

bool readable(const std::string& path) { return std::ifstream(path).good(); }

bool readFile(const std::string& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  content = text.str();
  return !file.bad();
}

// An editor's final line break is not part of the password.
std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The MQTT wildcards and '/' split or widen a topic; '$' marks broker topics (VDA 5050 §6.3).
bool fitsTopicLevel(const std::string& text) {
  return !text.empty() && text.find_first_of("/+#$") == std::string::npos;
}

bool isSerialNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':' || c == '-';
  });
}

std::optional<ProtocolVersion> protocolVersion(const std::string& text) {
  if (text == versionText(ProtocolVersion::V2_0_0)) return ProtocolVersion::V2_0_0;
  if (text == versionText(ProtocolVersion::V2_1_0)) return ProtocolVersion::V2_1_0;
  return std::nullopt;
}

std::string readString(const robot::NodeHandle& node, const std::string& key, const std::string& fallback) {
  std::string value;
  node.getParam(key, value, fallback);
  return value;
}

// Each reader below fills its part of the options and returns what to fix, or nothing.

std::string readBroker(const robot::NodeHandle& node, MqttLinkOptions& options) {
  options.broker_url = readString(node, "vda5050/broker_url", options.broker_url);
  const bool known_scheme =
      options.broker_url.rfind("tcp://", 0) == 0 || options.broker_url.rfind("ssl://", 0) == 0;
  // Six is the length of either scheme, so that size means no host was given.
  if (!known_scheme || options.broker_url.size() == 6) {
    return "vda5050/broker_url must be tcp://host:port or ssl://host:port, not \"" + options.broker_url +
           "\"";
  }
  options.client_id = readString(node, "vda5050/client_id", "");
  double keep_alive = 0.0;
  node.getParam("vda5050/keep_alive", keep_alive, static_cast<double>(options.keep_alive.count()));
  // The negated form also refuses NaN, for which both comparisons are false. 2.5 passes the range
  // but not the floor test, as its floor is 2.
  if (!(keep_alive >= 1.0 && keep_alive <= 65535.0) || std::floor(keep_alive) != keep_alive) {
    return "vda5050/keep_alive must be a whole number of seconds from 1 to 65535";
  }
  options.keep_alive = std::chrono::seconds(static_cast<long>(keep_alive));
  options.username = readString(node, "vda5050/username", "");
  return "";
}

// What names the vehicle on the topics and in the connection messages' header.
std::string readIdentity(const robot::NodeHandle& node, MqttLinkOptions& options) {
  options.interface_name = readString(node, "vda5050/interface_name", options.interface_name);
  if (!fitsTopicLevel(options.interface_name))
    return "vda5050/interface_name must be a topic level without / + # $";
  const std::string version = readString(node, "vda5050/version", "2.1.0");
  const std::optional<ProtocolVersion> known_version = protocolVersion(version);
  if (!known_version) return "vda5050/version must be 2.0.0 or 2.1.0, not \"" + version + "\"";
  options.version = *known_version;
  options.manufacturer = readString(node, "vda5050/manufacturer", "");
  if (options.manufacturer.empty()) return "vda5050/manufacturer is required";
  if (!fitsTopicLevel(options.manufacturer)) return "vda5050/manufacturer must not hold / + # $";
  options.serial_number = readString(node, "vda5050/serial_number", "");
  if (options.serial_number.empty()) return "vda5050/serial_number is required";
  if (!isSerialNumber(options.serial_number))
    return "vda5050/serial_number may hold only A-Z a-z 0-9 _ . : -";
  return "";
}

// Fills options.password from vda5050/password_file or vda5050/password_env; the refusal otherwise.
std::string readPassword(const robot::NodeHandle& node, MqttLinkOptions& options) {
  std::string ignored;
  if (node.getParam("vda5050/password", ignored, "")) {
    return "vda5050/password is not read: name a file (vda5050/password_file) or an environment variable "
           "(vda5050/password_env) that holds it";
  }
  const std::string file = readString(node, "vda5050/password_file", "");
  const std::string variable = readString(node, "vda5050/password_env", "");
  if (!file.empty() && !variable.empty())
    return "set vda5050/password_file or vda5050/password_env, not both";
  if (file.empty() && variable.empty()) return "";
  // MQTT 3.1.1 allows no password without a user name. The check relies on readBroker having
  // filled the username earlier.
  if (options.username.empty()) return "vda5050/username is required with a password";
  if (!file.empty()) {
    if (!readFile(file, options.password)) return "vda5050/password_file: cannot read " + file;
    options.password = withoutLineEnd(std::move(options.password));
    return "";
  }
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) return "vda5050/password_env: " + variable + " is not set";
  options.password = value;
  return "";
}

std::string readTls(const robot::NodeHandle& node, MqttLinkOptions& options) {
  options.tls_ca_file = readString(node, "vda5050/tls/ca_file", "");
  options.tls_cert_file = readString(node, "vda5050/tls/cert_file", "");
  options.tls_key_file = readString(node, "vda5050/tls/key_file", "");
  const std::pair<const char*, const std::string*> files[] = {
      {"vda5050/tls/ca_file", &options.tls_ca_file},
      {"vda5050/tls/cert_file", &options.tls_cert_file},
      {"vda5050/tls/key_file", &options.tls_key_file}};
  const bool tls = options.broker_url.rfind("ssl://", 0) == 0;
  for (const auto& [key, path] : files) {
    if (path->empty()) continue;
    if (!tls) return std::string(key) + " needs an ssl:// vda5050/broker_url";
    if (!readable(*path)) return std::string(key) + ": cannot read " + *path;
  }
  if (options.tls_cert_file.empty() != options.tls_key_file.empty()) {
    return "vda5050/tls/cert_file and vda5050/tls/key_file go together";
  }
  return "";
}

// Clean session and QoS 0 subscriptions: nothing of a lost session is worth keeping, so every
// connection subscribes afresh. The last will is CONNECTIONBROKEN, retained (VDA 5050 §6.14).
mqtt::connect_options connectOptions(const MqttLinkOptions& link, const std::string& will_topic,
                                     const std::string& will, mqtt::ssl_options::error_handler on_tls_error) {
  // The will is handed over at connect time, and the broker publishes it when the connection ends
  // without a regular disconnect.
  auto options = mqtt::connect_options_builder()
                     .mqtt_version(MQTTVERSION_3_1_1)
                     .clean_session(true)
                     .keep_alive_interval(link.keep_alive)
                     .connect_timeout(kConnectTimeout)
                     .will(mqtt::will_options(will_topic, will, kConnectionQos, true))
                     .finalize();
  if (!link.username.empty()) options.set_user_name(link.username);
  if (!link.password.empty()) options.set_password(link.password);
  if (link.broker_url.rfind("ssl://", 0) == 0) {
    mqtt::ssl_options ssl;
    if (!link.tls_ca_file.empty()) ssl.set_trust_store(link.tls_ca_file);
    if (!link.tls_cert_file.empty()) ssl.set_key_store(link.tls_cert_file);
    if (!link.tls_key_file.empty()) ssl.set_private_key(link.tls_key_file);
    // Without this the server's certificate would not be checked against the trust store, and a CA
    // file would prove nothing.
    ssl.set_enable_server_cert_auth(true);
    ssl.set_verify(true);  // the certificate must name the host of the URL
    ssl.set_error_handler(std::move(on_tls_error));
    options.set_ssl(std::move(ssl));
  }
  return options;
}

}  // namespace

MqttLinkOptionsReading readMqttLinkOptions(const robot::NodeHandle& node) {
  MqttLinkOptions options;
  // readPassword needs the username and readTls the broker URL, both set by readBroker, so the
  // order must stay. The first refusal ends the reading, and the options filled so far are
  // dropped.
  for (const auto read : {readBroker, readIdentity, readPassword, readTls}) {
    if (std::string refusal = read(node, options); !refusal.empty())
      return {std::nullopt, std::move(refusal)};
  }
  return {std::move(options), ""};
}

// Interface fleet, manufacturer acme, serial number 7 and topic state give fleet/v2/acme/7/state.
// The parts are joined unchecked, so they must have passed readIdentity.
std::string topicName(const MqttLinkOptions& options, std::string_view topic) {
  return options.interface_name + "/v2/" + options.manufacturer + "/" + options.serial_number + "/" +
         std::string(topic);
}

// Owns the Paho client and passes its callbacks on to the link. They run on Paho's threads, not
// the worker's, so the link methods they call must lock what they share with it. The plain
// reference to the link means that this object must be destroyed first.
struct MqttLink::Client final : mqtt::callback {
  Client(MqttLink& owner, const std::string& url, const std::string& id)
      : link(owner), paho(url, id, nullptr) {
    paho.set_callback(*this);
  }

  void connection_lost(const std::string&) override { link.onConnectionLost(); }
  void message_arrived(mqtt::const_message_ptr message) override {
    link.onMessage(message->get_topic(), message->get_payload_str());
  }

  MqttLink& link;
  mqtt::async_client paho;
};

// The other members are built from options_, not from the parameter, which has been moved from by
// then; options_ must therefore be declared ahead of them. With no client id set, manufacturer
// acme and serial number 7 give acme_7.
MqttLink::MqttLink(MqttLinkOptions options, MqttLinkReceiver& receiver)
    : options_(std::move(options)),
      client_id_(options_.client_id.empty() ? options_.manufacturer + "_" + options_.serial_number
                                            : options_.client_id),
      order_topic_(topicName(options_, "order")),
      instant_actions_topic_(topicName(options_, "instantActions")),
      connection_topic_(topicName(options_, "connection")),
      receiver_(receiver) {
  try {
    // Paho throws on a URL it cannot use. client_ then stays null, start does nothing and publish
    // returns false.
    client_ = std::make_unique<Client>(*this, options_.broker_url, client_id_);
  } catch (const std::exception& error) {
    robot::log_error("MqttLink: cannot use broker URL %s — %s", options_.broker_url.c_str(), error.what());
  }
}

MqttLink::~MqttLink() {
  stop();
  // Gone before the members its callbacks use.
  client_.reset();
}

void MqttLink::start() {
  if (running_ || !client_) return;
  running_ = true;
  try {
    thread_ = std::thread(&MqttLink::spin, this);
  } catch (const std::exception& error) {
    running_ = false;
    robot::log_error("MqttLink: could not start the worker thread — %s", error.what());
  }
}

// Blocks until the worker is done, which may include a pending wait for the broker's answer. It
// must not be called from the receiver's connected(), which runs on the worker itself. Clearing
// the flag is not enough, as the worker may be asleep in a pause of up to 30 s; hence the
// notification.
void MqttLink::stop() {
  {
    // Cleared under the mutex so that a worker waiting for a loss or a retry cannot miss it.
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// True means that Paho took the message, not that it arrived: at QoS 0 nobody confirms it. Without
// a session the message is refused rather than queued, so the caller must decide whether to send
// it again.
bool MqttLink::publish(OutgoingTopic topic, std::string payload) {
  if (!connected_ || !client_) return false;
  const char* name = topic == OutgoingTopic::STATE           ? "state"
                     : topic == OutgoingTopic::VISUALIZATION ? "visualization"
                                                             : "factsheet";
  // The factsheet is retained, so that a fleet controller starting later finds it (VDA 5050 §6.15).
  const bool retained = topic == OutgoingTopic::FACTSHEET;
  try {
    client_->paho.publish(topicName(options_, name), payload.data(), payload.size(), kDataQos, retained);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void MqttLink::spin() {
  std::chrono::milliseconds delay = kFirstRetry;
  while (running_) {
    if (!connectOnce(delay)) {
      waitWhileRunning(delay);
      // Doubles up to the cap: pauses of 0.5, 1, 2, 4, 8 and 16 s, then 30 s, since 32 is over the
      // limit.
      delay = std::min(delay * 2, kLastRetry);
      continue;
    }
    delay = kFirstRetry;
    try {
      // Called on the worker thread after each new session, reconnections included. An exception
      // leaving this thread would end the process.
      receiver_.connected();
    } catch (const std::exception& error) {
      robot::log_error("MqttLink: the receiver threw — %s", error.what());
    }
    waitForLossOrStop();
    // When stop was called, the session is left for disconnect below, which sends OFFLINE.
    if (!running_) break;
    robot::log_warning("MqttLink: lost the connection to %s; reconnecting in %.1f s",
                       options_.broker_url.c_str(), std::chrono::duration<double>(kFirstRetry).count());
    // The first new attempt waits as well, so that a broker that drops each session at once is not
    // flooded with connections.
    waitWhileRunning(kFirstRetry);
  }
  disconnect();
}

bool MqttLink::connectOnce(std::chrono::milliseconds retry_delay) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the attempt, not after it: from here on a loss belongs to the new session. An
    // old TLS error would otherwise be blamed for a new failure.
    lost_ = false;
    tls_error_.clear();
  }
  const std::string failure = openSession();
  if (!failure.empty()) {
    robot::log_error("MqttLink: %s; retrying in %.1f s", failure.c_str(),
                     std::chrono::duration<double>(retry_delay).count());
    dropSession();
    return false;
  }
  {
    // A loss reported since the attempt began must not be overwritten.
    std::lock_guard<std::mutex> lock(mutex_);
    // If the broker hangs up right after ONLINE, lost_ may already be true: connected_ then stays
    // false, publish refuses, and waitForLossOrStop returns without sleeping.
    connected_ = !lost_;
  }
  robot::log_info("MqttLink: connected to %s as %s", options_.broker_url.c_str(), client_id_.c_str());
  return true;
}

// Connects, subscribes, sends ONLINE: empty when done, else what failed and why.
std::string MqttLink::openSession() {
  std::string step = "cannot connect to " + options_.broker_url;
  const std::string no_answer = " — no answer";
  try {
    const auto options = connectOptions(options_, connection_topic_, connectionMessage("CONNECTIONBROKEN"),
                                        [this](const std::string& text) { onTlsError(text); });
    // Waits 15 s, 5 s longer than Paho's own connect timeout of 10 s, so that Paho's failure and
    // its reason can come first. False means no answer in that time; a refusal is thrown.
    if (!client_->paho.connect(options)->wait_for(kConnectTimeout + kAnswerBound)) return step + no_answer;
    step = "cannot subscribe at " + options_.broker_url;
    const auto topics = mqtt::string_collection::create({order_topic_, instant_actions_topic_});
    // Subscribed before ONLINE goes out, so that an order sent in response to it is not missed.
    if (!client_->paho.subscribe(topics, {kDataQos, kDataQos})->wait_for(kAnswerBound))
      return step + no_answer;
    step = "cannot send ONLINE to " + options_.broker_url;
    client_->paho.publish(connection_topic_, connectionMessage("ONLINE"), kConnectionQos, true);
  } catch (const mqtt::exception& error) {
    return step + " — " + failureReason(error.get_return_code(), error.get_message());
  } catch (const std::exception& error) {
    return step + " — " + error.what();
  }
  return "";
}

std::string MqttLink::failureReason(int return_code, const std::string& message) {
  // Positive codes are taken as the broker's CONNACK answers, such as 5 for not authorized; Paho's
  // own errors are negative and go on to the checks below.
  if (return_code > 0) return std::string("refused by the broker: ") + connackText(return_code);
  std::string tls_error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tls_error = tls_error_;
  }
  if (!tls_error.empty()) return "TLS failed: " + tlsReason(tls_error);
  // A broker that requires a client certificate ends the session after the handshake, which the
  // client sees as a failed connection without a TLS error.
  if (options_.broker_url.rfind("ssl://", 0) == 0 && options_.tls_cert_file.empty()) {
    return "broker unreachable, or it closed the TLS session: no client certificate is set "
           "(vda5050/tls/cert_file and vda5050/tls/key_file), and a broker that requires one does that";
  }
  return "broker unreachable or not accepting connections (" +
         (message.empty() ? "no reason given" : message) + ")";
}

// After a failure past the connection itself, so that the next attempt starts from nothing.
void MqttLink::dropSession() {
  // Needed when the subscription or ONLINE failed on a live connection; if the connect itself
  // failed, is_connected is false and nothing is sent.
  try {
    if (client_->paho.is_connected()) client_->paho.disconnect()->wait_for(kAnswerBound);
  } catch (const std::exception&) {
    // already gone: nothing to end
  }
}

void MqttLink::waitForLossOrStop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping, so a loss that came while the receiver's connected()
  // ran is not missed.
  cv_.wait(lock, [this] { return lost_ || !running_; });
}

void MqttLink::waitWhileRunning(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only stop ends the pause early; after any other wake-up the wait goes on for the rest of the
  // delay.
  cv_.wait_for(lock, delay, [this] { return !running_; });
}

void MqttLink::disconnect() {
  // After a loss there is no session to end, and OFFLINE could not be sent: the last will speaks
  // for the vehicle.
  if (!connected_) return;
  // Cleared first so that publish refuses new messages before OFFLINE goes out.
  connected_ = false;
  try {
    const auto offline =
        client_->paho.publish(connection_topic_, connectionMessage("OFFLINE"), kConnectionQos, true);
    // Waited for before disconnecting, as the message could otherwise be cut off. The regular
    // disconnect that follows makes the broker discard the last will, so OFFLINE stays the
    // retained state.
    if (!offline->wait_for(kAnswerBound)) {
      robot::log_warning("MqttLink: %s did not confirm OFFLINE", options_.broker_url.c_str());
    }
    client_->paho.disconnect()->wait_for(kAnswerBound);
    robot::log_info("MqttLink: disconnected from %s", options_.broker_url.c_str());
  } catch (const std::exception& error) {
    robot::log_warning("MqttLink: disconnecting from %s failed — %s", options_.broker_url.c_str(),
                       error.what());
  }
}

std::string MqttLink::connectionMessage(const char* connection_state) {
  Connection connection;
  // Each message takes the next number, the will included: if the will of an attempt has 4, its
  // ONLINE has 5 and the OFFLINE that ends the session 6. The calls here come from the worker
  // thread, so the counter takes no lock.
  connection.headerId = connection_header_id_++;
  connection.timestamp = formatTimestamp(std::chrono::system_clock::now());
  connection.manufacturer = options_.manufacturer;
  connection.serialNumber = options_.serial_number;
  connection.connectionState = connection_state;
  return encodeConnection(connection, options_.version);
}

void MqttLink::onMessage(const std::string& topic, const std::string& payload) {
  IncomingTopic kind;
  if (topic == order_topic_) {
    kind = IncomingTopic::ORDER;
  } else if (topic == instant_actions_topic_) {
    kind = IncomingTopic::INSTANT_ACTIONS;
  } else {
    return;  // only the two subscriptions deliver; anything else is not ours
  }
  try {
    // A payload of exactly the limit is still delivered. For a dropped one the receiver learns the
    // kind and size, not the content.
    if (payload.size() > options_.max_message_bytes) {
      robot::log_warning("MqttLink: dropped a %zu-byte message on %s — larger than the limit of %zu bytes",
                         payload.size(), topic.c_str(), options_.max_message_bytes);
      receiver_.refused(kind, payload.size());
      return;
    }
    // Runs on a Paho thread, so the receiver must be ready for this call while the worker is in
    // connected(). The catch below keeps its exceptions out of Paho's code.
    receiver_.received(kind, payload);
  } catch (const std::exception& error) {
    robot::log_error("MqttLink: the receiver threw — %s", error.what());
  }
}

void MqttLink::onConnectionLost() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both change together under the mutex. connectOnce reads lost_ under the same lock, so it
    // cannot mark a session as connected after its loss was recorded here.
    connected_ = false;
    lost_ = true;
  }
  cv_.notify_all();
}

void MqttLink::onTlsError(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each call replaces the text before it, so failureReason reports the last one.
  tls_error_ = text;
}

}  // namespace tavrel::vda5050
