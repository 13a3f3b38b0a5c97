#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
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

// A key of the JSON path, or an array index; a key may be empty in a value kept as JSON text.
struct PathSegment {
  std::string_view key;
  std::size_t index;  // kKey for a key
  static constexpr std::size_t kKey = std::numeric_limits<std::size_t>::max();
};

// What a thread keeps from one message to the next: the buffer for the JSON text of values kept as
// they came, and the one for the path.
struct ReadBuffers {
  JsonText jsonText;
  std::vector<PathSegment> path;
};

// One message being read: the path to the value at hand (formatted only when something is wrong),
// the limits, and the first error. A reader given a list of problems goes on past each one and lists
// them all, for the lint; one without stops at the first, as a vehicle reads.
class Reader {
 public:
  Reader(const DecodeLimits& limits, ReadBuffers& buffers, std::vector<DecodeError>* problems = nullptr)
      : limits_(limits), jsonText_(buffers.jsonText), path_(buffers.path), problems_(problems) {
    if (path_.size() < 16) path_.resize(16);
    pathSize_ = path_.size();
  }

  const DecodeLimits& limits() const { return limits_; }
  // The thread's buffer for the JSON text of a value kept as it came.
  JsonText& jsonText() { return jsonText_; }
  DecodeError& error() { return error_; }
  bool failed() const { return failed_; }
  // Failed, and not listing every problem: the rest of the message is skipped.
  bool stopped() const { return stopped_; }
  // The last problem listed is at the current path extended by `key`.
  bool lastProblemAt(std::string_view key) const {
    return problems_ != nullptr && !problems_->empty() && problems_->back().path == formatPath(key);
  }

  // Entered and left for every value of a message: kept to a store and a count.
  void enter(std::string_view key) { push({key, PathSegment::kKey}); }
  void enterIndex(std::size_t index) { push({{}, index}); }
  void leave() { --depth_; }

  // Records the error at the current path (extended by `key` if given); always false, to return.
  bool fail(std::string_view key, std::string reason) {
    if (problems_ != nullptr) {
      problems_->push_back({formatPath(key), std::move(reason), {}});
      if (!failed_) error_ = problems_->back();
    } else {
      error_.path = formatPath(key);
      error_.reason = std::move(reason);
      stopped_ = true;
    }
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
  void push(const PathSegment& segment) {
    if (depth_ == pathSize_) {
      pathSize_ = 2 * depth_;
      path_.resize(pathSize_);
    }
    path_[depth_++] = segment;
  }

  std::string formatPath(std::string_view key) const {
    std::string path;
    for (std::size_t i = 0; i < depth_; ++i) appendSegment(path, path_[i]);
    if (!key.empty()) appendSegment(path, {key, PathSegment::kKey});
    return path;
  }

  static void appendSegment(std::string& path, const PathSegment& segment) {
    if (segment.index != PathSegment::kKey) {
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
  std::vector<PathSegment>& path_;
  std::size_t pathSize_;  // the path's size, kept apart: the vector's own costs a division per step
  std::size_t depth_ = 0;
  std::vector<DecodeError>* problems_;
  DecodeError error_;
  bool failed_ = false;
  bool stopped_ = false;
};

// Most keys are 4 to 16 bytes: two overlapping word compares, kept inline, instead of a call of memcmp.
template <class Word>
Word wordAt(std::string_view text, std::size_t at) {
  Word value;
  std::memcpy(&value, text.data() + at, sizeof value);
  return value;
}

inline bool sameKey(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  if (size >= 8) {
    return wordAt<std::uint64_t>(a, 0) == wordAt<std::uint64_t>(b, 0) &&
           wordAt<std::uint64_t>(a, size - 8) == wordAt<std::uint64_t>(b, size - 8) &&
           (size <= 16 || std::memcmp(a.data() + 8, b.data() + 8, size - 16) == 0);
  }
  if (size >= 4) {
    return wordAt<std::uint32_t>(a, 0) == wordAt<std::uint32_t>(b, 0) &&
           wordAt<std::uint32_t>(a, size - 4) == wordAt<std::uint32_t>(b, size - 4);
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Many keys (hostile input, or an unknown object): the first repeated key in sorted order, found without
// quadratic cost; false when none repeats.
bool findDuplicateKey(dom::object object, std::string_view& duplicate);

// Objects of more keys than this are checked for repeats by sorting them, smaller ones as they are read.
constexpr std::size_t kSmallObject = 24;

// The keys one record's description reads, in the order it reads them; the n-th read keeps its value
// in slot n while the record is read. Built once per description (field_reader.h); each key of a
// message's object is looked up once.
class KeyTable {
 public:
  static constexpr std::size_t kMaxSlots = 64;  // one bit each; the largest description, a state, has half
  static constexpr int kUnknown = -1;

  // `name` as the next key the description reads. More fields than slots, or a field read twice, is a
  // description's mistake, found by the first test that decodes it.
  void add(std::string_view name) {
    if (reads_.size() == kMaxSlots) throw std::length_error("more than 64 fields in one description");
    if (find(name) != kUnknown) throw std::logic_error("a description reads " + std::string(name) + " twice");
    std::size_t bucket = hash(name);
    while (buckets_[bucket].slot != kUnknown) bucket = (bucket + 1) % kBuckets;
    buckets_[bucket] = {name, static_cast<int>(reads_.size())};
    reads_.push_back(name);
  }

  // Keys mostly come in the order the description reads them: the reads after `cursor` (the one
  // after the last key found) are tried first, the hash for a key out of that order or unknown.
  int findFrom(std::string_view key, std::size_t& cursor) const {
    const std::string_view* reads = reads_.data();
    const std::size_t count = reads_.size();
    for (std::size_t read = cursor; read < count; ++read) {
      if (sameKey(reads[read], key)) {
        cursor = read + 1;
        return static_cast<int>(read);
      }
    }
    return find(key);
  }

  int find(std::string_view key) const {
    for (std::size_t bucket = hash(key);; bucket = (bucket + 1) % kBuckets) {
      const Bucket& entry = buckets_[bucket];
      if (entry.slot == kUnknown || sameKey(entry.key, key)) return entry.slot;
    }
  }

 private:
  struct Bucket {
    std::string_view key;
    int slot = kUnknown;
  };
  static constexpr std::size_t kBuckets = 2 * kMaxSlots;  // never more than half full: probes stay short

  static std::size_t hash(std::string_view key) {
    if (key.empty()) return 0;
    const auto at = [&key](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(key[i]));
    };
    return (31u * key.size() + 7u * at(0) + 13u * at(key.size() - 1) + at(key.size() / 2)) % kBuckets;
  }

  std::array<Bucket, kBuckets> buckets_{};
  std::vector<std::string_view> reads_;
};

// The values of one JSON object by the slots of a key table, filled in one pass over the object that
// also refuses repeated keys, known or not; a field's lookup is then a bit test.
class ObjectFields {
 public:
  // False, with the error at the reader's path, if `element` is no object or repeats a key.
  bool collect(Reader& reader, dom::element element, const KeyTable& table) {
    dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) return reader.fail({}, "expected an object");
    const bool small = object.size() <= kSmallObject;
    std::string_view duplicate;
    if (!small && findDuplicateKey(object, duplicate)) return reader.fail(duplicate, "duplicate key");
    std::size_t cursor = 0;
    for (dom::key_value_pair pair : object) {
      const int slot = table.findFrom(pair.key, cursor);
      if (slot == KeyTable::kUnknown) {
        if (small && isRepeatedUnknown(pair.key)) return reader.fail(pair.key, "duplicate key");
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << slot;
      if ((present_ & bit) != 0) return reader.fail(pair.key, "duplicate key");
      present_ |= bit;
      new (&values()[slot]) dom::element(pair.value);
    }
    return true;
  }

  // `slot` is a read of the table.
  bool find(int slot, dom::element& value) const {
    if (((present_ >> slot) & 1u) == 0) return false;
    value = values()[slot];
    return true;
  }

 private:
  // Unknown keys are rare: kept only to find their repeats.
  bool isRepeatedUnknown(std::string_view key) {
    for (std::size_t i = 0; i < unknownCount_; ++i) {
      if (sameKey(unknown()[i], key)) return true;
    }
    new (&unknown()[unknownCount_++]) std::string_view(key);
    return false;
  }

  dom::element* values() { return reinterpret_cast<dom::element*>(values_); }
  const dom::element* values() const { return reinterpret_cast<const dom::element*>(values_); }
  std::string_view* unknown() { return reinterpret_cast<std::string_view*>(unknown_); }

  // Left uninitialized: a slot is read only once its bit is set, an unknown key once it is counted.
  alignas(dom::element) unsigned char values_[KeyTable::kMaxSlots * sizeof(dom::element)];
  alignas(std::string_view) unsigned char unknown_[kSmallObject * sizeof(std::string_view)];
  std::uint64_t present_ = 0;
  std::size_t unknownCount_ = 0;
};

// `value`, the field `key`, into `out` as its minified JSON text; objects in it may not repeat a key.
bool readJsonText(Reader& reader, std::string_view key, dom::element value, std::string& out);

// Parses `json` with the thread's parser, held to `limits`; false with `error.reason` set when it is no
// JSON object.
bool parseMessage(std::string_view json, const DecodeLimits& limits, dom::element& root, DecodeError& error);

// The thread's buffers for reading messages.
ReadBuffers& threadReadBuffers();

// Best effort, so that even a message failing later can be referenced in the error that reports it.
HeaderReading readHeaderLeniently(dom::element root);

}  // namespace tavrel::vda5050::wire
