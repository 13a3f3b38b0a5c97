/*
 * Turns the fleetview/ parameters of a node into one FleetViewSettings, or into one sentence that
 * says why they are refused. The readers for watcher, credentials, TLS and server fill their part
 * of the options and return an empty string on success; other text is the refusal. The watcher
 * part runs first and goes on to credentials and then TLS; the server part follows only if all of
 * that passed. The first refusal ends the reading, so one run reports one mistake.
 */
#include "tavrel/fleetview/fleetview_settings.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "robot/node_handle.h"

namespace tavrel::fleetview {
namespace {

std::string readString(const robot::NodeHandle& node, const std::string& key, const std::string& fallback) {
  std::string value;
  node.getParam(key, value, fallback);
  return value;
}

// An editor's final line break is not part of the password.
bool readPassword(const std::string& path, std::string& out) {
  // A file that cannot be opened gives false and leaves out as it was; an empty file is a success
  // with an empty password.
  std::ifstream file(path);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  // The loop below takes off all trailing \n and \r, so "abc\r\n" gives "abc", while trailing
  // spaces stay part of the password.
  out = text.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return true;
}

std::string readCredentials(const robot::NodeHandle& node, WatcherOptions& options) {
  std::string ignored;
  // Only the presence of the parameter counts: its value goes to a throwaway string and stays out
  // of the refusal text.
  if (node.getParam("fleetview/password", ignored, "")) {
    return "fleetview/password is not read: name a file (fleetview/password_file) or an environment variable "
           "(fleetview/password_env) that holds it";
  }
  options.username = readString(node, "fleetview/username", "");
  const std::string file = readString(node, "fleetview/password_file", "");
  const std::string variable = readString(node, "fleetview/password_env", "");
  if (!file.empty() && !variable.empty())
    return "set fleetview/password_file or fleetview/password_env, not both";
  // With neither source set the password is left alone, and a username by itself is accepted.
  if (file.empty() && variable.empty()) return "";
  if (options.username.empty()) return "fleetview/username is required with a password";
  if (!file.empty())
    return readPassword(file, options.password) ? "" : "fleetview/password_file: cannot read " + file;
  // Unlike the file's text, the variable's value is taken as it stands, line breaks included.
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) return "fleetview/password_env: " + variable + " is not set";
  options.password = value;
  return "";
}

std::string readTls(const robot::NodeHandle& node, WatcherOptions& options) {
  options.tls_ca_file = readString(node, "fleetview/tls/ca_file", "");
  options.tls_cert_file = readString(node, "fleetview/tls/cert_file", "");
  options.tls_key_file = readString(node, "fleetview/tls/key_file", "");
  for (const auto& [key, path] :
       {std::pair<const char*, const std::string*>{"fleetview/tls/ca_file", &options.tls_ca_file},
        {"fleetview/tls/cert_file", &options.tls_cert_file},
        {"fleetview/tls/key_file", &options.tls_key_file}}) {
    // An empty path means the option is not set. Opening the file here turns a wrong path into a
    // refusal that names the parameter.
    if (!path->empty() && !std::ifstream(*path)) return std::string(key) + ": cannot read " + *path;
  }
  // True when exactly one of the two is set. A CA file alone passes.
  if (options.tls_cert_file.empty() != options.tls_key_file.empty()) {
    return "fleetview/tls/cert_file and fleetview/tls/key_file go together";
  }
  return "";
}

std::string readWatcher(const robot::NodeHandle& node, WatcherOptions& options) {
  options.broker_url = readString(node, "fleetview/broker_url", options.broker_url);
  std::string host;
  int port = 0;
  bool tls = false;
  if (!splitBrokerUrl(options.broker_url, host, port, tls)) {
    return "fleetview/broker_url must be tcp://host:port or ssl://host:port";
  }
  options.interface_name = readString(node, "fleetview/interface_name", options.interface_name);
  if (options.interface_name.empty() || options.interface_name.find_first_of("+#") != std::string::npos) {
    return "fleetview/interface_name must be a topic level without + or #";
  }
  options.client_id = readString(node, "fleetview/client_id", "");
  double keep_alive = 0.0;
  node.getParam("fleetview/keep_alive", keep_alive, static_cast<double>(options.keep_alive.count()));
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // floor test then refuses 1.5 rather than cutting it to 1.
  if (!(keep_alive >= 1.0 && keep_alive <= 65535.0) || std::floor(keep_alive) != keep_alive) {
    return "fleetview/keep_alive must be a whole number of seconds from 1 to 65535";
  }
  options.keep_alive = std::chrono::seconds(static_cast<long>(keep_alive));
  if (std::string refusal = readCredentials(node, options); !refusal.empty()) return refusal;
  return readTls(node, options);
}

std::string readServer(const robot::NodeHandle& node, FleetViewSettings& settings) {
  const std::string listen = readString(node, "fleetview/listen", "127.0.0.1:8050");
  // The last colon splits host from port, so a host that itself has colons stays whole:
  // "[::1]:8050" gives "[::1]" and "8050".
  const auto colon = listen.rfind(':');
  const std::string digits = colon == std::string::npos ? "" : listen.substr(colon + 1);
  // The order matters: std::stoi runs only on one to five digits, at most 99999, so it can neither
  // throw nor overflow. A missing colon leaves digits empty and is refused here. Port 0 passes;
  // HttpServer then binds to any free port.
  if (colon == 0 || digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos || std::stoi(digits) > 65535) {
    return "fleetview/listen must be host:port, e.g. 127.0.0.1:8050";
  }
  settings.listen_host = listen.substr(0, colon);
  settings.listen_port = std::stoi(digits);
  settings.web_root = readString(node, "fleetview/web_root", "");
  double period = 0.0;
  node.getParam("fleetview/stream_period", period, 0.1);
  if (!(period >= 0.01 && period <= 10.0)) return "fleetview/stream_period must be from 0.01 to 10 seconds";
  // Rounds instead of truncating, since a product such as period * 1000.0 can land just below the
  // whole number. The default 0.1 becomes 100 ms.
  settings.stream_period = std::chrono::milliseconds(static_cast<long>(std::lround(period * 1000.0)));
  double bytes = 0.0;
  node.getParam("fleetview/max_message_bytes", bytes, static_cast<double>(settings.max_message_bytes));
  if (!(bytes >= 1024.0 && bytes <= 256.0 * 1024 * 1024)) {
    return "fleetview/max_message_bytes must be from 1024 to 268435456";
  }
  settings.max_message_bytes = static_cast<std::size_t>(bytes);
  return "";
}

}  // namespace

FleetViewSettingsReading readFleetViewSettings(const robot::NodeHandle& node) {
  FleetViewSettingsReading reading;
  // Filled in a local, so that a refusal halfway through never hands out partly read settings.
  FleetViewSettings settings;
  reading.refusal = readWatcher(node, settings.watcher);
  if (reading.refusal.empty()) reading.refusal = readServer(node, settings);
  if (reading.refusal.empty()) reading.settings = std::move(settings);
  return reading;
}

}  // namespace tavrel::fleetview
