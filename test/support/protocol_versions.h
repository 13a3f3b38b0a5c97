#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tavrel/vda5050/records.h"

namespace tavrel_test {

// Every protocol version the vehicle side speaks, for tests run once in each; the newest 2.x first.
inline constexpr tavrel::vda5050::ProtocolVersion kEveryVersion[] = {
    tavrel::vda5050::ProtocolVersion::V2_1_0, tavrel::vda5050::ProtocolVersion::V2_0_0,
    tavrel::vda5050::ProtocolVersion::V3_0_0};

// The name of such a test case's version: V2_0_0, V2_1_0 or V3_0_0.
inline std::string versionTestName(const ::testing::TestParamInfo<tavrel::vda5050::ProtocolVersion>& info) {
  switch (info.param) {
    case tavrel::vda5050::ProtocolVersion::V2_0_0:
      return "V2_0_0";
    case tavrel::vda5050::ProtocolVersion::V2_1_0:
      return "V2_1_0";
    case tavrel::vda5050::ProtocolVersion::V3_0_0:
      return "V3_0_0";
  }
  return "unknown";
}

}  // namespace tavrel_test
