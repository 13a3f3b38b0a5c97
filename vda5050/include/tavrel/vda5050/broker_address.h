#pragma once

#include <optional>
#include <string>

// Where a vehicle and its fleet controller meet: the broker URL of the link's settings, read without the
// link, so that a fleet controller or a tool can take the same URLs as the vehicle.
namespace tavrel::vda5050 {

// The parts of a broker URL "tcp://host:port" or "ssl://host:port"; none when it is not one, or the
// port is not 1 to 65535.
struct BrokerAddress {
  bool tls = false;
  std::string host;
  int port = 0;
};
std::optional<BrokerAddress> brokerAddress(const std::string& url);

}  // namespace tavrel::vda5050
