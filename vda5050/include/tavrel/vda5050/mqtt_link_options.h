#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel/vda5050/broker_address.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/records.h"

namespace robot {
class NodeHandle;
}

// The settings of the vehicle's MQTT link and their reading from the node's parameters, checked so
// that a link started with them can work: the topics they make are valid, the files they name readable.
// Read once at start by the vehicle node (or the fleet host, once per vehicle).
namespace tavrel::vda5050 {

// ZONE_SET and RESPONSES come in 3.0.0 only.
enum class IncomingTopic { ORDER, INSTANT_ACTIONS, ZONE_SET, RESPONSES };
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

// Reads vda5050/broker_url, interface_name, version ("2.0.0", "2.1.0" or "3.0.0"), manufacturer and
// serial_number (both required), client_id, keep_alive (whole seconds), username, password_file or
// password_env (the name of the variable), tls/ca_file, tls/cert_file and tls/key_file; the files are
// read or checked for reading now. A password file that others may read is warned about; a password
// taken from the environment is removed from it; once a password or a private key is held, the process
// is marked not dumpable (no core dump, no ptrace by other users), so that neither ends up on disk.
MqttLinkOptionsReading readMqttLinkOptions(const robot::NodeHandle& node);

// "<interface_name>/v2/<manufacturer>/<serial_number>/<topic>" (VDA 5050 §6.3); v3 for 3.0.0.
std::string topicName(const MqttLinkOptions& options, std::string_view topic);

}  // namespace tavrel::vda5050
