/*
 * Parses a message with simdjson and turns parts of the parsed tree back into JSON text or into a
 * few header fields. parseMessage comes first and yields the root that the field readers and
 * readHeaderLeniently walk. That root and the string views taken from it live in the thread's
 * parser, so they hold only until the next parse on the same thread. readJsonText serialises a
 * subtree through writeJson, which recurses by way of the array and object writers and moves the
 * reader's path along, so that a refusal deep inside names its place.
 */
#include "json_reader.h"

#include <cmath>

namespace tavrel::vda5050::wire {

namespace {

bool writeJson(Reader& reader, dom::element value, JsonText& out);

bool writeJsonArray(Reader& reader, dom::array array, JsonText& out) {
  out.start_array();
  std::size_t index = 0;
  for (dom::element item : array) {
    if (index > 0) out.comma();
    reader.enterIndex(index++);
    // The result is held until leave() has run, so the path stays balanced on failure too.
    const bool written = writeJson(reader, item, out);
    reader.leave();
    if (!written) return false;
  }
  out.end_array();
  return true;
}

// Refuses repeated keys as every object of a message does: the record keeps the text, and whoever reads
// it back (the encoder among them) would keep only one of them.
bool writeJsonObject(Reader& reader, dom::element value, JsonText& out) {
  static const KeyTable kNoKeys;
  // Collected against an empty table for the check of repeated keys alone; the members are then
  // walked from the object itself.
  ObjectFields keys;
  if (!keys.collect(reader, value, kNoKeys)) return false;
  dom::object object = value.get_object().value_unsafe();
  out.start_object();
  bool first = true;
  for (dom::key_value_pair pair : object) {
    if (!first) out.comma();
    first = false;
    out.key(pair.key);
    reader.enter(pair.key);
    const bool written = writeJson(reader, pair.value, out);
    reader.leave();
    if (!written) return false;
  }
  out.end_object();
  return true;
}

// The switch on type() is what permits the value_unsafe() calls. Integers keep their own 64-bit
// types: 9007199254740993 sent through a double would come out as 9007199254740992.
bool writeJson(Reader& reader, dom::element value, JsonText& out) {
  switch (value.type()) {
    case dom::element_type::ARRAY:
      return writeJsonArray(reader, value.get_array().value_unsafe(), out);
    case dom::element_type::OBJECT:
      return writeJsonObject(reader, value, out);
    case dom::element_type::STRING:
      out.string(value.get_string().value_unsafe());
      break;
    case dom::element_type::INT64:
      out.number(value.get_int64().value_unsafe());
      break;
    case dom::element_type::UINT64:
      out.number(value.get_uint64().value_unsafe());
      break;
    case dom::element_type::DOUBLE:
      out.number(value.get_double().value_unsafe());
      break;
    case dom::element_type::BOOL:
      value.get_bool().value_unsafe() ? out.true_atom() : out.false_atom();
      break;
    case dom::element_type::NULL_VALUE:
      out.null_atom();
      break;
  }
  return true;
}

// Truncated input is a prefix of a document: it ends inside a string or with brackets still open.
bool looksTruncated(std::string_view json) {
  // Brackets count only outside strings: {"a":[1 ends at depth 2 and {"a":"} ends inside a string,
  // both truncated, while {"a":1}} ends at -1 and is plainly invalid.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return inString || depth > 0;
}

std::string parseFailure(simdjson::error_code code, std::string_view json, const DecodeLimits& limits) {
  switch (code) {
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8";
    case simdjson::DEPTH_ERROR:
      return "nested deeper than " + std::to_string(limits.maxDepth) + " levels";
    case simdjson::EMPTY:
      return "empty message";
    case simdjson::NUMBER_ERROR:
      return "invalid JSON: a number is malformed or out of range";
    case simdjson::STRING_ERROR:
      return "invalid JSON: a string is malformed";
    case simdjson::UNESCAPED_CHARS:
      return "invalid JSON: a string holds an unescaped control character";
    default:
      break;
  }
  return looksTruncated(json) ? "truncated JSON" : "invalid JSON";
}

// One parser per thread: its buffers grow to the largest message seen and are reused.
struct ThreadParser {
  dom::parser parser;
  std::string padded;  // the message with the padding simdjson reads past its end
  ReadBuffers buffers;
};

ThreadParser& threadParser() {
  thread_local ThreadParser local;
  return local;
}

}  // namespace

// Sorting brings equal keys together: b, a, b becomes a, b, b and b is reported. The view points
// into the parsed document, and stays untouched when all keys differ.
bool findDuplicateKey(dom::object object, std::string_view& duplicate) {
  std::vector<std::string_view> keys;
  keys.reserve(object.size());
  for (dom::key_value_pair pair : object) keys.push_back(pair.key);
  std::sort(keys.begin(), keys.end());
  const auto same = std::adjacent_find(keys.begin(), keys.end());
  if (same == keys.end()) return false;
  duplicate = *same;
  return true;
}

bool readJsonText(Reader& reader, std::string_view key, dom::element value, std::string& out) {
  JsonText& text = reader.jsonText();
  text.clear();
  reader.enter(key);
  const bool written = writeJson(reader, value, text);
  reader.leave();
  if (!written) return false;
  // Reached only after the whole value was written, so a refusal leaves the caller's string as it
  // was, never with half a value.
  out.clear();
  out.append(text.str().data(), text.str().size());
  return true;
}

bool parseMessage(std::string_view json, const DecodeLimits& limits, dom::element& root, DecodeError& error) {
  // Checked before the thread's buffers are touched, so an oversized message cannot make them
  // grow.
  if (json.size() > limits.maxMessageBytes) {
    error.reason = "message of " + std::to_string(json.size()) + " bytes, more than " +
                   std::to_string(limits.maxMessageBytes);
    error.no_room = true;
    return false;
  }
  ThreadParser& local = threadParser();
  const std::size_t depth = limits.maxDepth + 1;  // simdjson counts the document itself as a level
  // Reallocates only when the depth limit changes, keeping at least the present capacity.
  if (local.parser.max_depth() != depth &&
      local.parser.allocate(std::max(json.size(), local.parser.capacity()), depth) != simdjson::SUCCESS) {
    error.reason = "out of memory";
    return false;
  }
  local.padded.resize(json.size() + simdjson::SIMDJSON_PADDING);
  std::copy(json.begin(), json.end(), local.padded.begin());
  // The length passed excludes the padding; false tells simdjson the buffer is already padded,
  // which saves another copy.
  const simdjson::error_code code = local.parser.parse(local.padded.data(), json.size(), false).get(root);
  if (code != simdjson::SUCCESS) {
    error.reason = parseFailure(code, json, limits);
    return false;
  }
  if (!root.is_object()) {
    error.reason = "expected an object";
    return false;
  }
  return true;
}

ReadBuffers& threadReadBuffers() { return threadParser().buffers; }

HeaderReading readHeaderLeniently(dom::element root) {
  dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return {};
  HeaderReading header;
  std::uint64_t number;
  std::string_view text;
  // Each field stands alone: a missing, mistyped or oversized one keeps its default and the rest
  // are still read. 4294967295 is taken, 4294967296 is not, nor is 2.0, which FieldReader's
  // integer accepts.
  if (object.at_key("headerId").get_uint64().get(number) == simdjson::SUCCESS &&
      number <= std::numeric_limits<std::uint32_t>::max()) {
    header.headerId = static_cast<std::uint32_t>(number);
  }
  if (object.at_key("orderId").get_string().get(text) == simdjson::SUCCESS)
    header.orderId = std::string(text);
  if (object.at_key("orderUpdateId").get_uint64().get(number) == simdjson::SUCCESS &&
      number <= std::numeric_limits<std::uint32_t>::max()) {
    header.orderUpdateId = static_cast<std::uint32_t>(number);
  }
  return header;
}

}  // namespace tavrel::vda5050::wire
