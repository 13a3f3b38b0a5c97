#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#define SIMDJSON_EXCEPTIONS 0
#include <simdjson.h>

#include "field_spec.h"
#include "tavrel/vda5050/codec.h"

// Reading one VDA 5050 message: the thread's parser, the JSON path of the value at hand, the fields of
// one object gathered for lookup, and values kept as their JSON text. The field readers of the codec
// (field_reader.h) stand on it; nothing outside the codec includes it.
namespace tavrel::vda5050::wire {

namespace dom = simdjson::dom;

// Minified JSON text, written by simdjson's own minify formatter, so a value reads exactly as its public
// minify would give it; that one builds a fresh buffer for every value, while this one keeps its
// capacity across values and messages.
using JsonText = simdjson::internal::mini_formatter;

// One message being read: the path to the value at hand (formatted only when something is wrong),
// the limits, and the first error.
class Reader {
 public:
  Reader(const DecodeLimits& limits, JsonText& jsonText) : limits_(limits), jsonText_(jsonText) {
    path_.resize(16);
  }

  const DecodeLimits& limits() const { return limits_; }
  // The thread's buffer for the JSON text of a value kept as it came.
  JsonText& jsonText() { return jsonText_; }
  DecodeError& error() { return error_; }
  bool failed() const { return failed_; }

  // Entered and left for every value of a message: kept to a store and a count.
  void enter(std::string_view key) { push({key, kKey}); }
  void enterIndex(std::size_t index) { push({{}, index}); }
  void leave() { --depth_; }

  // Records the error at the current path (extended by `key` if given); always false, to return.
  bool fail(std::string_view key, std::string reason) {
    error_.path = formatPath(key);
    error_.reason = std::move(reason);
    failed_ = true;
    return false;
  }

  std::uint32_t stringLimit(StringKind kind) const {
    switch (kind) {
      case StringKind::kId:
        return limits_.maxStringLens.idLen;
      case StringKind::kSerial:
        return limits_.maxStringLens.topicSerialLen;
      case StringKind::kTopicElement:
        return limits_.maxStringLens.topicElemLen;
      case StringKind::kLoadId:
        return limits_.maxStringLens.loadIdLen;
      case StringKind::kText:
        break;
    }
    return 0;
  }

 private:
  // A key, or an array index; a key may be empty in a value kept as JSON text.
  struct Segment {
    std::string_view key;
    std::size_t index;  // kKey for a key
  };
  static constexpr std::size_t kKey = std::numeric_limits<std::size_t>::max();

  void push(const Segment& segment) {
    if (depth_ == path_.size()) path_.resize(2 * depth_);
    path_[depth_++] = segment;
  }

  std::string formatPath(std::string_view key) const {
    std::string path;
    for (std::size_t i = 0; i < depth_; ++i) appendSegment(path, path_[i]);
    if (!key.empty()) appendSegment(path, {key, kKey});
    return path;
  }

  static void appendSegment(std::string& path, const Segment& segment) {
    if (segment.index != kKey) {
      path += '[';
      path += std::to_string(segment.index);
      path += ']';
      return;
    }
    if (!path.empty()) path += '.';
    path += segment.key;
  }

  const DecodeLimits& limits_;
  JsonText& jsonText_;
  std::vector<Segment> path_;
  std::size_t depth_ = 0;
  DecodeError error_;
  bool failed_ = false;
};

// The fields of one JSON object, gathered in one pass so that each lookup scans a small local array
// instead of the document; duplicate keys are found on the way.
class Fields {
 public:
  // False, with the error at the reader's path, if `element` is no object or repeats a key.
  bool gather(Reader& reader, dom::element element) {
    dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) return reader.fail({}, "expected an object");
    const std::size_t count = object.size();
    fields_ = reinterpret_cast<Field*>(inline_);
    if (count > kInline) {
      spilled_.resize(count);
      fields_ = spilled_.data();
    }
    for (dom::key_value_pair pair : object) {
      const std::uint64_t bit = keyBit(pair.key);
      // A key whose filter bit is new cannot be a repeat; a small object checks the others at once.
      if ((keyBits_ & bit) != 0 && count <= kInline && isGathered(pair.key)) {
        return reader.fail(pair.key, "duplicate key");
      }
      new (&fields_[size_++]) Field{pair.key, pair.value};
      keyBits_ |= bit;
    }
    std::string_view duplicate;
    if (count > kInline && findDuplicate(duplicate)) return reader.fail(duplicate, "duplicate key");
    return true;
  }

  // Senders mostly write fields in the order they are read, so the search starts after the last hit.
  // Kept inline at every field read: as a call, its cost was that of the search itself.
  [[gnu::always_inline]] bool find(std::string_view key, dom::element& value) const {
    if ((keyBits_ & keyBit(key)) == 0) return false;  // most absent fields end here
    for (std::size_t i = next_; i < size_; ++i) {
      if (take(i, key, value)) return true;
    }
    for (std::size_t i = 0; i < next_; ++i) {
      if (take(i, key, value)) return true;
    }
    return false;
  }

  bool has(std::string_view key) const {
    dom::element value;
    return find(key, value);
  }

  // The fields in the order of the message.
  std::size_t size() const { return size_; }
  std::string_view key(std::size_t i) const { return fields_[i].key; }
  dom::element value(std::size_t i) const { return fields_[i].value; }

 private:
  struct Field {
    std::string_view key;
    dom::element value;
  };

  // A 64-bit filter of the keys present: an optional field that is absent costs no scan.
  static std::uint64_t keyBit(std::string_view key) {
    const std::size_t mix = key.empty() ? 0
                                        : key.size() + 7u * static_cast<unsigned char>(key.front()) +
                                              13u * static_cast<unsigned char>(key.back());
    return std::uint64_t{1} << (mix & 63u);
  }

  // Most keys are 4 to 16 bytes: two overlapping word compares, kept inline, instead of a call of memcmp.
  static bool sameKey(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    if (size >= 8) {
      return word<std::uint64_t>(a, 0) == word<std::uint64_t>(b, 0) &&
             word<std::uint64_t>(a, size - 8) == word<std::uint64_t>(b, size - 8) &&
             (size <= 16 || std::memcmp(a.data() + 8, b.data() + 8, size - 16) == 0);
    }
    if (size >= 4) {
      return word<std::uint32_t>(a, 0) == word<std::uint32_t>(b, 0) &&
             word<std::uint32_t>(a, size - 4) == word<std::uint32_t>(b, size - 4);
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  template <class Word>
  static Word word(std::string_view text, std::size_t at) {
    Word value;
    std::memcpy(&value, text.data() + at, sizeof value);
    return value;
  }

  bool take(std::size_t i, std::string_view key, dom::element& value) const {
    if (!sameKey(fields_[i].key, key)) return false;
    value = fields_[i].value;
    next_ = i + 1;
    return true;
  }

  bool isGathered(std::string_view key) const {
    for (std::size_t i = 0; i < size_; ++i) {
      if (sameKey(fields_[i].key, key)) return true;
    }
    return false;
  }

  // Many keys (hostile input, or an unknown object): sorting keeps this from being quadratic.
  bool findDuplicate(std::string_view& duplicate) const {
    std::vector<std::string_view> keys;
    keys.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) keys.push_back(fields_[i].key);
    std::sort(keys.begin(), keys.end());
    const auto same = std::adjacent_find(keys.begin(), keys.end());
    if (same == keys.end()) return false;
    duplicate = *same;
    return true;
  }

  static constexpr std::size_t kInline = 24;
  // Left uninitialized: only the first size_ entries are ever read, after gather wrote them.
  alignas(Field) unsigned char inline_[kInline * sizeof(Field)];
  std::vector<Field> spilled_;
  Field* fields_ = nullptr;
  std::size_t size_ = 0;
  mutable std::size_t next_ = 0;
  std::uint64_t keyBits_ = 0;
};

// `value`, the field `key`, into `out` as its minified JSON text; objects in it may not repeat a key.
bool readJsonText(Reader& reader, std::string_view key, dom::element value, std::string& out);

// Parses `json` with the thread's parser, held to `limits`; false with `error.reason` set when it is no
// JSON object.
bool parseMessage(std::string_view json, const DecodeLimits& limits, dom::element& root, DecodeError& error);

// The thread's buffer for values kept as JSON text.
JsonText& threadJsonText();

// Best effort, so that even a message failing later can be referenced in the error that reports it.
HeaderReading readHeaderLeniently(dom::element root);

}  // namespace tavrel::vda5050::wire
