#include "tavrel/vda5050/codec.h"

namespace tavrel::vda5050 {

std::string_view versionText(ProtocolVersion version) {
  return version == ProtocolVersion::V2_0_0 ? "2.0.0" : "2.1.0";
}

}  // namespace tavrel::vda5050
