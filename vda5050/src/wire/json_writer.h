#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Writes minified JSON text straight into a string: the encoders of the codec call it field by field,
// so no document is built on the way. Strings are escaped as JSON asks and broken UTF-8 becomes U+FFFD;
// numbers take the shortest form that reads back to the same double.
namespace tavrel::vda5050 {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The key of the next member of the object being written.
  void key(std::string_view name);

  void string(std::string_view text);
  void number(double value);
  void integer(std::int64_t value);
  void integer(std::uint64_t value);
  void boolean(bool value);
  void null();
  // JSON text already made, written as it is.
  void raw(std::string_view json);

 private:
  // A comma before every value but the first of its array, and before every key but the first.
  void separate();

  std::string& out_;
  bool first_ = true;
  bool afterKey_ = false;
};

// Writes the JSON text `json` as the next value, re-read so that only valid JSON goes out; false, with
// nothing written, when it is no valid JSON (or, with `objectOnly`, no object).
bool writeJsonValue(JsonWriter& out, std::string_view json, bool objectOnly);

// `value` as the shortest JSON number that reads back as it, with ".0" on whole numbers and an exponent
// outside 1e-5 .. 1e15, e.g. "0.1", "100.0", "1e+39".
void appendNumber(std::string& out, double value);

// `text` as the body of a JSON string (without the quotes).
void appendEscaped(std::string& out, std::string_view text);

}  // namespace tavrel::vda5050
