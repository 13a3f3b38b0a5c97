#pragma once

#include <cstdlib>
#include <string>

#include "support/mqtt_library_tsan_suppressions.h"

// For a test program that starts programs running MQTT links: under ThreadSanitizer they report the same
// lock orders inside libmosquitto as this process, and read their suppressions (mqtt_library.tsan.supp)
// from the environment they inherit, which this sets before main. Without the sanitizer the variable is
// not read. Included once per test program, which defines TAVREL_SOURCE_DIR.
namespace tavrel_test {

inline const bool kChildTsanSuppressions = [] {
  const char* options = std::getenv("TSAN_OPTIONS");
  const std::string value = std::string(options == nullptr ? "" : options) +
                            " suppressions=" TAVREL_SOURCE_DIR "/test/support/mqtt_library.tsan.supp";
  return setenv("TSAN_OPTIONS", value.c_str(), 1) == 0;
}();

}  // namespace tavrel_test
