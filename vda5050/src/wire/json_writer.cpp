/*
 * Turns a run of calls for objects, keys and values into JSON text, appended straight to the
 * caller's string. Each key and value first passes through separate(), which decides on the comma
 * from two flags; no stack of open containers is kept, so the caller must pair begins with ends
 * and give a key before each member's value. Strings and numbers are formed by appendEscaped and
 * appendNumber, which write no separators themselves. writeJsonValue instead parses finished JSON
 * text and replays its tree through the same calls.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#define SIMDJSON_EXCEPTIONS 0
#include <simdjson.h>

namespace tavrel::vda5050 {

// For {"a":1,"b":2}: key a finds first_ set and writes no comma, its value only clears afterKey_,
// and key b then finds first_ false and writes one.
void JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_) out_ += ',';
  first_ = false;
}

void JsonWriter::beginObject() {
  separate();
  out_ += '{';
  first_ = true;
}

void JsonWriter::endObject() {
  out_ += '}';
  // One flag is enough for any nesting: the closed object was itself a value of its parent, so
  // whatever follows there needs a comma.
  first_ = false;
}

void JsonWriter::beginArray() {
  separate();
  out_ += '[';
  first_ = true;
}

void JsonWriter::endArray() {
  out_ += ']';
  first_ = false;
}

void JsonWriter::key(std::string_view name) {
  separate();
  out_ += '"';
  appendEscaped(out_, name);
  out_ += "\":";
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  separate();
  out_ += '"';
  appendEscaped(out_, text);
  out_ += '"';
}

void JsonWriter::number(double value) {
  separate();
  appendNumber(out_, value);
}

void JsonWriter::integer(std::int64_t value) {
  separate();
  // The longest 64-bit integers take 20 characters, so to_chars cannot run out of room; it writes
  // no terminator, hence the length taken from end.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out_.append(text, static_cast<std::size_t>(end - text));
}

void JsonWriter::integer(std::uint64_t value) {
  separate();
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out_.append(text, static_cast<std::size_t>(end - text));
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

// The text must be exactly one JSON value, since separate() counts it as one and it is not parsed
// here.
void JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
}

namespace {

// Outside these decimal exponents a number is written with an exponent.
constexpr int kMinExponent = -4;
// Compared with the position of the decimal point, one more than the exponent: 1e14 is written as
// 100000000000000.0, 1e15 as 1e+15.
constexpr int kMaxExponent = 15;

void appendExponent(std::string& out, int exponent) {
  out += exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
}

}  // namespace

void appendNumber(std::string& out, double value) {
  // Must come first: to_chars gives infinity and NaN no 'e', and the digit loop below stops only
  // at one.
  if (!std::isfinite(value)) {  // JSON has no such number; the standard none either
    out += "null";
    return;
  }
  // The shortest digits that read back as `value`, taken from the scientific form d.ddde±x.
  char scientific[40];
  const char* end =
      std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  const char* at = scientific;
  if (*at == '-') {
    out += '-';
    ++at;
  }
  std::string digits;
  for (; *at != 'e'; ++at) {
    if (*at != '.') digits += *at;
  }
  int exponent = 0;
  // from_chars takes a minus sign but no plus, so a plus is stepped over.
  std::from_chars(at + 1 + (at[1] == '+'), end, exponent);
  const int length = static_cast<int>(digits.size());
  // For 123.45 the digits are 12345 and the exponent 2, so the point goes after 3 digits; for 0.05
  // they are 5 and -2, which gives -1 and so one zero after "0.".
  const int point = exponent + 1;  // where the decimal point goes in the digits
  if (length <= point && point <= kMaxExponent) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    // Keeps a whole double a double when it is read again: 100 has the digit 1 and point 3, so two
    // zeros and ".0" follow.
    out += ".0";
  } else if (0 < point && point <= kMaxExponent) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  } else if (kMinExponent < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    appendExponent(out, exponent);
  }
}

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at `at`, or 0; a continuation byte that does not fit ends the
// sequence before it, and that byte is read again as the start of the next one.
std::size_t validSequence(std::string_view text, std::size_t at, std::size_t& consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrower bounds hold for the second byte only; the loop resets them after it. Below A0
    // here, or below 90 after F0, the sequence would be an overlong form.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    consumed = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) {
      consumed = text.size() - at;
      return 0;
    }
    const unsigned char next = byte(at + i);
    if (next < low || next > high) {
      // E2 82 41 stops at i = 2: one U+FFFD stands for E2 82, and 41 is read again as the letter
      // A.
      consumed = i;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  consumed = length;
  return length;
}

void appendControl(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

// Copies runs of plain ASCII in one append, flushing the run before each byte that needs care.
// consumed is at least 1 even for broken input, so the loop moves on.
void appendEscaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;  // start of the run of bytes that need nothing
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text, plain, i - plain);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else {
        appendControl(out, c);
      }
      ++i;
    } else {
      std::size_t consumed = 0;
      const std::size_t valid = validSequence(text, i, consumed);
      if (valid != 0) {
        out.append(text, i, valid);
      } else {
        out += kReplacement;
      }
      i += consumed;
    }
    plain = i;
  }
  out.append(text, plain, std::string::npos);
}

namespace {

// The switch has settled the type, so each value_unsafe reads one known to match. The parser's
// depth limit bounds the recursion.
void writeElement(JsonWriter& out, simdjson::dom::element value) {
  namespace dom = simdjson::dom;
  switch (value.type()) {
    case dom::element_type::ARRAY: {
      const dom::array array = value.get_array().value_unsafe();
      out.beginArray();
      for (dom::element item : array) writeElement(out, item);
      out.endArray();
      return;
    }
    case dom::element_type::OBJECT: {
      const dom::object object = value.get_object().value_unsafe();
      out.beginObject();
      for (dom::key_value_pair pair : object) {
        out.key(pair.key);
        writeElement(out, pair.value);
      }
      out.endObject();
      return;
    }
    case dom::element_type::STRING:
      out.string(value.get_string().value_unsafe());
      return;
    case dom::element_type::INT64:
      out.integer(value.get_int64().value_unsafe());
      return;
    case dom::element_type::UINT64:
      out.integer(value.get_uint64().value_unsafe());
      return;
    case dom::element_type::DOUBLE:
      out.number(value.get_double().value_unsafe());
      return;
    case dom::element_type::BOOL:
      out.boolean(value.get_bool().value_unsafe());
      return;
    case dom::element_type::NULL_VALUE:
      out.null();
      return;
  }
}

}  // namespace

bool writeJsonValue(JsonWriter& out, std::string_view json, bool objectOnly) {
  // The thread's own parser, apart from the decoder's: kept values are small, and an encoder may run
  // while a decoded document is still being read.
  thread_local simdjson::dom::parser parser;
  // Points into the parser's memory, which lasts until this thread's next parse; the tree is
  // written out before then. Both checks come before the first write, so a false return leaves the
  // writer's text and flags as they were.
  simdjson::dom::element root;
  if (parser.parse(json.data(), json.size()).get(root) != simdjson::SUCCESS) return false;
  if (objectOnly && !root.is_object()) return false;
  writeElement(out, root);
  return true;
}

}  // namespace tavrel::vda5050
