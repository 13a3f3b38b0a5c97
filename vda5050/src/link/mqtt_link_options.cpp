/*
 * Reads the MQTT link's settings from the node's parameters, checks them, and builds topic names
 * from them. readMqttLinkOptions passes one options object through four readers, and the first
 * refusal ends the reading. Their order counts: the password reader needs the username and the TLS
 * reader the broker URL, and the broker reader sets both. Taking a password or naming a private
 * key file also makes the process non-dumpable.
 */
#include "tavrel/vda5050/mqtt_link_options.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "robot/log.h"
#include "robot/node_handle.h"

namespace tavrel::vda5050 {
namespace {

bool readable(const std::string& path) { return std::ifstream(path).good(); }

bool readFile(const std::string& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  // An empty file still succeeds with empty content: copying no characters marks text as failed,
  // not file.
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
  // Empty is refused too, since it would leave a nameless level in the topic.
  return !text.empty() && text.find_first_of("/+#$") == std::string::npos;
}

// A NUL byte ends the topic for the MQTT library: every vehicle would share the topics cut there.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Not dumpable: no core dump, and /proc/<pid>/mem and ptrace are closed to other users' processes.
void protectSecrets() {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    robot::log_warning("MqttLink: could not mark the process not dumpable; a core dump may hold its secrets");
  }
}

void warnIfOthersMayRead(const std::string& path) {
  struct stat status {};
  // Any permission bit for group or others counts: 0640 warns, 0600 does not. A failed stat is
  // passed over, as the file has already been read by then.
  if (stat(path.c_str(), &status) != 0 || (status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  robot::log_warning("MqttLink: the password file %s may be read by other users (mode %03o); chmod 600 it",
                     path.c_str(), static_cast<unsigned>(status.st_mode & 0777));
}

bool isSerialNumber(const std::string& text) {
  // The cast matters: isalnum is undefined for the negative values a plain char can have. A NUL
  // byte fails this test, so the serial number needs no holdsNul check.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':' || c == '-';
  });
}

std::optional<ProtocolVersion> protocolVersion(const std::string& text) {
  if (text == versionText(ProtocolVersion::V2_0_0)) return ProtocolVersion::V2_0_0;
  if (text == versionText(ProtocolVersion::V2_1_0)) return ProtocolVersion::V2_1_0;
  if (text == versionText(ProtocolVersion::V3_0_0)) return ProtocolVersion::V3_0_0;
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
  // A URL with credentials would put the password into every line that names the broker: not echoed.
  if (options.broker_url.find('@') != std::string::npos) {
    return "vda5050/broker_url must not carry a user name or password: give them as vda5050/username and "
           "vda5050/password_file";
  }
  const bool known_scheme =
      options.broker_url.rfind("tcp://", 0) == 0 || options.broker_url.rfind("ssl://", 0) == 0;
  // Both schemes are six characters long, so a size of 6 means that nothing follows the scheme.
  if (!known_scheme || options.broker_url.size() == 6) {
    return "vda5050/broker_url must be tcp://host:port or ssl://host:port, not \"" + options.broker_url +
           "\"";
  }
  if (!brokerAddress(options.broker_url)) {
    return "vda5050/broker_url must end in a port from 1 to 65535 (tcp://host:port or ssl://host:port), "
           "not \"" +
           options.broker_url + "\"";
  }
  // May stay empty: the link then makes an id from manufacturer and serial number.
  options.client_id = readString(node, "vda5050/client_id", "");
  // libmosquitto takes no keep-alive under 5 s.
  const char* const keep_alive_refusal =
      "vda5050/keep_alive must be a whole number of seconds from 5 to 65535";
  // Read as a double so that a fraction such as 7.5 reaches the check below and is refused.
  double keep_alive = 0.0;
  YAML::Node given;
  const bool read =
      node.getParam("vda5050/keep_alive", keep_alive, static_cast<double>(options.keep_alive.count()));
  // Present but not a number ("abc") must not fall back to the default unnoticed.
  if (!read && node.getParam("vda5050/keep_alive", given, YAML::Node())) return keep_alive_refusal;
  // The negated range also refuses NaN, which fails both comparisons. 7.5 is in range but differs
  // from its floor of 7. What passes is a whole number that the cast to long keeps exactly.
  if (!(keep_alive >= 5.0 && keep_alive <= 65535.0) || std::floor(keep_alive) != keep_alive) {
    return keep_alive_refusal;
  }
  options.keep_alive = std::chrono::seconds(static_cast<long>(keep_alive));
  options.username = readString(node, "vda5050/username", "");
  return "";
}

// What names the vehicle on the topics and in the connection messages' header.
std::string readIdentity(const robot::NodeHandle& node, MqttLinkOptions& options) {
  options.interface_name = readString(node, "vda5050/interface_name", options.interface_name);
  if (!fitsTopicLevel(options.interface_name) || holdsNul(options.interface_name))
    return "vda5050/interface_name must be a topic level without / + # $";
  const std::string version = readString(node, "vda5050/version", "2.1.0");
  const std::optional<ProtocolVersion> known_version = protocolVersion(version);
  if (!known_version) return "vda5050/version must be 2.0.0, 2.1.0 or 3.0.0, not \"" + version + "\"";
  options.version = *known_version;
  options.manufacturer = readString(node, "vda5050/manufacturer", "");
  if (options.manufacturer.empty()) return "vda5050/manufacturer is required";
  if (holdsNul(options.manufacturer)) return "vda5050/manufacturer must not hold a NUL byte";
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
  // The mere presence of this key ends the reading; its value is dropped and kept out of the
  // message.
  if (node.getParam("vda5050/password", ignored, "")) {
    return "vda5050/password is not read: name a file (vda5050/password_file) or an environment variable "
           "(vda5050/password_env) that holds it";
  }
  const std::string file = readString(node, "vda5050/password_file", "");
  const std::string variable = readString(node, "vda5050/password_env", "");
  if (!file.empty() && !variable.empty())
    return "set vda5050/password_file or vda5050/password_env, not both";
  // No password source is a valid choice; a username may then stand alone.
  if (file.empty() && variable.empty()) return "";
  if (options.username.empty()) return "vda5050/username is required with a password";
  if (!file.empty()) {
    if (!readFile(file, options.password)) return "vda5050/password_file: cannot read " + file;
    // A file holding secret followed by CR LF gives secret; spaces at the end stay part of the
    // password.
    options.password = withoutLineEnd(std::move(options.password));
    warnIfOthersMayRead(file);
    protectSecrets();
    return "";
  }
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) return "vda5050/password_env: " + variable + " is not set";
  // Copied first, because value points into the environment entry that unsetenv removes. A line
  // break at its end is kept, unlike in the file case.
  options.password = value;
  // Read at start, before any thread of ours runs: nothing else looks at the environment meanwhile.
  unsetenv(variable.c_str());
  protectSecrets();
  return "";
}

std::string readTls(const robot::NodeHandle& node, MqttLinkOptions& options) {
  options.tls_ca_file = readString(node, "vda5050/tls/ca_file", "");
  options.tls_cert_file = readString(node, "vda5050/tls/cert_file", "");
  options.tls_key_file = readString(node, "vda5050/tls/key_file", "");
  // Pointers to the strings just filled, paired with their keys so that a refusal can name the
  // parameter.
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
  // True when exactly one of the two is given; a CA file needs neither.
  if (options.tls_cert_file.empty() != options.tls_key_file.empty()) {
    return "vda5050/tls/cert_file and vda5050/tls/key_file go together";
  }
  // The process will hold the private key once TLS loads it.
  if (!options.tls_key_file.empty()) protectSecrets();
  return "";
}

}  // namespace

MqttLinkOptionsReading readMqttLinkOptions(const robot::NodeHandle& node) {
  MqttLinkOptions options;
  // A refusal drops the half-filled options, so the caller gets either complete options or a
  // reason, not both.
  for (const auto read : {readBroker, readIdentity, readPassword, readTls}) {
    if (std::string refusal = read(node, options); !refusal.empty())
      return {std::nullopt, std::move(refusal)};
  }
  return {std::move(options), ""};
}

// Expects options that passed readIdentity, as nothing is checked here. Interface fleet, version
// 2.1.0, manufacturer acme, serial number 7 and topic order give fleet/v2/acme/7/order; version
// 3.0.0 changes only v2 to v3.
std::string topicName(const MqttLinkOptions& options, std::string_view topic) {
  const char* major = options.version == ProtocolVersion::V3_0_0 ? "/v3/" : "/v2/";
  return options.interface_name + major + options.manufacturer + "/" + options.serial_number + "/" +
         std::string(topic);
}

}  // namespace tavrel::vda5050
