#include "tavrel/vda5050/broker_address.h"

#include <algorithm>

namespace tavrel::vda5050 {

std::optional<BrokerAddress> brokerAddress(const std::string& url) {
  BrokerAddress address;
  address.tls = url.rfind("ssl://", 0) == 0;
  if (!address.tls && url.rfind("tcp://", 0) != 0) return std::nullopt;
  const std::string rest = url.substr(6);
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
  const std::string port = rest.substr(colon + 1);
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  address.port = std::stoi(port);
  if (address.port < 1 || address.port > 65535) return std::nullopt;
  address.host = rest.substr(0, colon);
  // "[::1]" names an IPv6 address; the library takes it bare.
  if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']')
    address.host = address.host.substr(1, address.host.size() - 2);
  // No credentials ("user:password@host"): a password in the URL would be logged wherever the broker is.
  if (address.host.find_first_of(std::string("/ @\0", 4)) != std::string::npos) return std::nullopt;
  return address;
}

}  // namespace tavrel::vda5050
