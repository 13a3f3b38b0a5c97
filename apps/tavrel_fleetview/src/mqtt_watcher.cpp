/*
 * Watches an MQTT broker through libmosquitto and hands the messages that arrive to a receiver
 * callback. start() checks the URL, creates and configures the client and then launches a thread.
 * On that thread run() connects, drives mosquitto_loop and retries after a growing wait. The loop
 * calls onConnect, which subscribes, and onMessage, which passes topic and payload on. running_ is
 * the stop flag that both threads share, and stop() clears it, ends the session and joins the
 * thread before it destroys the client.
 */
#include "tavrel/fleetview/mqtt_watcher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "robot/log.h"

namespace tavrel::fleetview {
namespace {

constexpr const char* kTopics[] = {"connection", "state", "visualization", "factsheet", "order", "zoneSet"};
constexpr const char* kSystemCertificates = "/etc/ssl/certs";

// The process id keeps two viewers on one host apart: an MQTT broker drops the older session when
// a second client connects with the same id. The zeroed buffer, filled to one byte less than its
// size, stays terminated even if the host name is cut.
std::string defaultClientId() {
  char host[64] = {};
  gethostname(host, sizeof host - 1);
  return "tavrel_fleetview_" + std::string(host) + "_" + std::to_string(getpid());
}

// MOSQ_ERR_ERRNO says only that the cause is in errno, so call this before anything else can
// overwrite errno.
std::string errorText(int code) {
  return code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code);
}

}  // namespace

bool splitBrokerUrl(const std::string& url, std::string& host, int& port, bool& tls) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  const std::string scheme = url.substr(0, scheme_end);
  if (scheme != "tcp" && scheme != "ssl") return false;
  tls = scheme == "ssl";
  const std::string rest = url.substr(scheme_end + 3);
  const auto colon = rest.rfind(':');
  // Refuses an empty host, and also user names and paths, which have no place in this form;
  // credentials come from the options.
  if (colon == std::string::npos || colon == 0 || rest.find_first_of("@/") != std::string::npos) return false;
  host = rest.substr(0, colon);
  const std::string digits = rest.substr(colon + 1);
  // Five digits at most keep std::stoi within int, so it cannot throw here; the range check then
  // refuses 0 and 65536 to 99999.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(digits);
  return port > 0 && port <= 65535;
}

MqttWatcher::MqttWatcher(WatcherOptions options, Receiver receiver)
    : options_(std::move(options)), receiver_(std::move(receiver)) {}

// The thread uses this object's members, so it has to be joined before they are destroyed.
MqttWatcher::~MqttWatcher() { stop(); }

// The three wildcards each match one level, in VDA 5050 the version, manufacturer and serial
// number: interface name "uagv" gives "uagv/+/+/+/state".
std::vector<std::string> MqttWatcher::subscriptions() const {
  std::vector<std::string> out;
  for (const char* topic : kTopics) out.push_back(options_.interface_name + "/+/+/+/" + topic);
  return out;
}

bool MqttWatcher::start() {
  // A second call while running returns true here and creates no second client or thread.
  if (running_.exchange(true)) return true;
  static std::once_flag library;
  std::call_once(library, [] { mosquitto_lib_init(); });
  if (!splitBrokerUrl(options_.broker_url, host_, port_, tls_)) {
    robot::log_error("FleetView: the broker URL %s is not tcp://host:port or ssl://host:port",
                     options_.broker_url.c_str());
    running_ = false;
    return false;
  }
  const std::string client_id = options_.client_id.empty() ? defaultClientId() : options_.client_id;
  // true asks for a clean session, so the broker keeps no subscriptions between connections. this
  // comes back as the self argument of the callbacks.
  client_ = mosquitto_new(client_id.c_str(), true, this);
  // stop() copes with both cases: without a client it returns early, and with one that was not
  // configured it finds no thread to join and just destroys it.
  if (client_ == nullptr || !configure()) {
    stop();
    return false;
  }
  robot::log_info("FleetView: connecting to %s as %s", options_.broker_url.c_str(), client_id.c_str());
  thread_ = std::thread([this] { run(); });
  return true;
}

// Connects, serves the session until it is lost, waits and connects again (1 s, doubling up to 30 s)
// until stopped. mosquitto_loop waits for the socket at most a second, also to send the keep-alive.
void MqttWatcher::run() {
  std::chrono::seconds delay{1};
  bool first = true;
  while (running_) {
    const int keep_alive = static_cast<int>(options_.keep_alive.count());
    // The first call hands over host, port and keep-alive; later ones reuse what the client
    // stored.
    int code = first ? mosquitto_connect_async(client_, host_.c_str(), port_, keep_alive)
                     : mosquitto_reconnect_async(client_);
    first = false;
    if (code == MOSQ_ERR_SUCCESS) {
      while (running_ && (code = mosquitto_loop(client_, 1000, 1)) == MOSQ_ERR_SUCCESS) {
      }
      // A lost session was logged by onDisconnect already.
      if (connected_.exchange(false)) {
        delay = std::chrono::seconds(1);
        unreachable_logged_ = true;
      }
    }
    if (!running_) break;
    // Warns once, not at every retry; onConnect clears the flag after a successful subscription.
    if (!unreachable_logged_.exchange(true)) {
      robot::log_warning("FleetView: cannot reach %s (%s); retrying", options_.broker_url.c_str(),
                         errorText(code).c_str());
    }
    waitWhileRunning(delay);
    // While attempts keep failing, the waits are 1, 2, 4, 8, 16 and then 30 s, since 32 is capped.
    delay = std::min(delay * 2, std::chrono::seconds(30));
  }
}

void MqttWatcher::waitWhileRunning(std::chrono::seconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns early when stop() notifies, and at once if running_ is already false.
  stopping_.wait_for(lock, delay, [this] { return !running_; });
}

// Has to run before the thread starts, because credentials and TLS must be set before the client
// connects.
bool MqttWatcher::configure() {
  mosquitto_connect_callback_set(client_, &MqttWatcher::onConnect);
  mosquitto_disconnect_callback_set(client_, &MqttWatcher::onDisconnect);
  mosquitto_message_callback_set(client_, &MqttWatcher::onMessage);
  mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
  if (!options_.username.empty() &&
      mosquitto_username_pw_set(client_, options_.username.c_str(),
                                options_.password.empty() ? nullptr : options_.password.c_str()) !=
          MOSQ_ERR_SUCCESS) {
    robot::log_error("FleetView: the user name was not taken by the MQTT library");
    return false;
  }
  if (!tls_) return true;
  const auto optional = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
  // The library needs a CA file or a CA directory, so the system's directory stands in when no
  // file is set. It refuses a certificate without a key, or a key without a certificate.
  const int code = mosquitto_tls_set(
      client_, optional(options_.tls_ca_file), options_.tls_ca_file.empty() ? kSystemCertificates : nullptr,
      optional(options_.tls_cert_file), optional(options_.tls_key_file), nullptr);
  if (code != MOSQ_ERR_SUCCESS) {
    robot::log_error(
        "FleetView: TLS settings refused: %s — check fleetview/tls/ca_file, cert_file and key_file",
        errorText(code).c_str());
    return false;
  }
  return true;
}

// May be called repeatedly, but not from the receiver: that runs on thread_, which would then join
// itself.
void MqttWatcher::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Changed under the mutex so that waitWhileRunning cannot miss the notification between
    // testing running_ and going to sleep.
    running_ = false;
  }
  stopping_.notify_all();
  if (client_ == nullptr) return;
  // Wakes the session's wait on its socket; nothing to say to the broker, the view sent nothing.
  mosquitto_disconnect(client_);
  // The thread still uses client_ until it ends, so the join has to come before the destroy.
  if (thread_.joinable()) thread_.join();
  mosquitto_destroy(client_);
  client_ = nullptr;
  connected_ = false;
}

void MqttWatcher::onConnect(mosquitto* client, void* self, int result) {
  auto& watcher = *static_cast<MqttWatcher*>(self);
  if (result != 0) {
    robot::log_warning("FleetView: %s refused the connection: %s", watcher.options_.broker_url.c_str(),
                       mosquitto_connack_string(result));
    return;
  }
  // Subscribes on each successful connection, since a clean session starts without subscriptions.
  // names only points into topics, which must therefore outlive the call below.
  const std::vector<std::string> topics = watcher.subscriptions();
  std::vector<char*> names;
  for (const auto& topic : topics) names.push_back(const_cast<char*>(topic.c_str()));
  const int code = mosquitto_subscribe_multiple(client, nullptr, static_cast<int>(names.size()), names.data(),
                                                0, 0, nullptr);
  if (code != MOSQ_ERR_SUCCESS) {
    robot::log_warning("FleetView: subscribing failed: %s", errorText(code).c_str());
    return;
  }
  watcher.connected_ = true;
  watcher.loss_logged_ = false;
  watcher.unreachable_logged_ = false;
  robot::log_info("FleetView: connected to %s, watching %s/+/+/+/...", watcher.options_.broker_url.c_str(),
                  watcher.options_.interface_name.c_str());
}

void MqttWatcher::onDisconnect(mosquitto*, void* self, int result) {
  auto& watcher = *static_cast<MqttWatcher*>(self);
  watcher.connected_ = false;
  // A result of 0 is a disconnect that was asked for. The exchange comes last, so a deliberate
  // stop does not use up the one warning allowed until the next successful subscription.
  if (result != 0 && watcher.running_ && !watcher.loss_logged_.exchange(true)) {
    robot::log_warning("FleetView: lost the connection to %s; reconnecting",
                       watcher.options_.broker_url.c_str());
  }
}

// Both views point into the library's message, which is freed after the callback, so the receiver
// must copy what it keeps. A null payload becomes an empty text.
void MqttWatcher::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto& watcher = *static_cast<MqttWatcher*>(self);
  if (message == nullptr || message->topic == nullptr) return;
  const char* payload = static_cast<const char*>(message->payload);
  watcher.receiver_(message->topic, std::string_view(payload == nullptr ? "" : payload,
                                                     static_cast<std::size_t>(message->payloadlen)));
}

}  // namespace tavrel::fleetview
