#pragma once

#include <string_view>

#include "tavrel/vda5050/records.h"

// Decoding and encoding of VDA 5050 messages.
namespace tavrel::vda5050 {

// The header's `version` text of a protocol version: "2.0.0" or "2.1.0".
std::string_view versionText(ProtocolVersion version);

}  // namespace tavrel::vda5050
