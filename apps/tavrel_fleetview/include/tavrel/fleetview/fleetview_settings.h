#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tavrel/fleetview/mqtt_watcher.h"

namespace robot {
class NodeHandle;
}

// The settings of tavrel_fleetview, read from its parameter files under fleetview/. Read by the program.
namespace tavrel::fleetview {

struct FleetViewSettings {
  WatcherOptions watcher;
  std::string listen_host = "127.0.0.1";
  int listen_port = 8050;  // 0: any free port
  std::string web_root;    // empty: the page installed beside the program
  std::chrono::milliseconds stream_period{100};
  std::size_t max_message_bytes = 1 << 20;
};

struct FleetViewSettingsReading {
  std::optional<FleetViewSettings> settings;  // set when usable
  std::string refusal;                        // otherwise what to fix

  bool ok() const { return settings.has_value(); }
};

// Reads fleetview/broker_url, interface_name, client_id, keep_alive, username, password_file or
// password_env, tls/ca_file, tls/cert_file, tls/key_file (as the vehicle's vda5050/ keys mean them),
// listen ("host:port"), web_root, stream_period (seconds) and max_message_bytes.
FleetViewSettingsReading readFleetViewSettings(const robot::NodeHandle& node);

}  // namespace tavrel::fleetview
