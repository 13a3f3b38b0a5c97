/*
 * Turns VDA 5050 messages from JSON text into records and back. Decoding parses with simdjson,
 * gathers each object's fields in a Fields, and lets one read function per record pull them out in
 * a fixed order, while a Reader tracks the path and keeps the error that ends the read. A failed
 * decode returns that error and no partial record. Encoding builds an ordered nlohmann tree
 * through the put helpers and serializes it, with a Writer telling which protocol version to
 * speak. Decoder buffers are kept per thread, and simdjson's views into them last only until the
 * next parse.
 */
#include "tavrel/vda5050/codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <new>
#include <utility>
#include <vector>

// Must stand before the simdjson include. Without exceptions every access hands back an error
// code, which the readers below turn into a DecodeError.
#define SIMDJSON_EXCEPTIONS 0
#include <simdjson.h>

#include <nlohmann/json.hpp>

namespace tavrel::vda5050 {

// The text that goes into the `version` field of each encoded message.
std::string_view versionText(ProtocolVersion version) {
  return version == ProtocolVersion::V2_0_0 ? "2.0.0" : "2.1.0";
}

// Gives UTC with exactly three decimals, such as 1970-01-01T00:00:01.250Z for 1250 ms after the
// epoch.
std::string formatTimestamp(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  // duration_cast cuts towards zero, so a time before the epoch leaves a negative remainder. For
  // -1 ms it gives 0 s and -1 ms, which the correction below turns into -1 s and 999 ms:
  // 1969-12-31T23:59:59.999Z.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  auto millis = (sinceEpoch - seconds).count();
  if (millis < 0) {  // times before 1970 round down to the second before
    millis += 1000;
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  // gmtime_r writes into the caller's struct; gmtime would share one static buffer between
  // threads.
  gmtime_r(&whole, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Continues at the end of what strftime wrote. With a four-digit year that is 19 characters, and
  // the fraction adds 5 more, well inside the 32.
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

// Reads like "nodes[2].released: required field missing"; an error about the message as a whole
// has no path and shows the reason alone.
std::string DecodeError::text() const { return path.empty() ? reason : path + ": " + reason; }

namespace {

namespace dom = simdjson::dom;

// --- reading -------------------------------------------------------------------------------------

enum class Need { kRequired, kOptional };

// Which of the factsheet's string limits a string field is held to.
enum class StringKind { kText, kId, kSerial, kTopicElement, kLoadId };

// Both bounds belong to the range. The text is a pointer to a literal, so a Range costs nothing to
// pass around.
struct Range {
  double min;
  double max;
  const char* text;  // as the error names it
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// No number lies outside infinite bounds, so the empty text is never shown.
constexpr Range kAnyNumber{-kInfinity, kInfinity, ""};
// The two angle ranges differ in their last digits: 3.1415926536 is refused here but accepted as a
// deviation. The double nearest to pi passes both.
constexpr Range kAngle{-3.14159265359, 3.14159265359,
                       "expected a number from -3.14159265359 to 3.14159265359"};
constexpr Range kAngleDeviation{-3.141592654, 3.141592654,
                                "expected a number from -3.141592654 to 3.141592654"};
constexpr Range kNonNegative{0.0, kInfinity, "expected a number ≥ 0"};
constexpr Range kFraction{0.0, 1.0, "expected a number from 0 to 1"};
constexpr Range kPercent{0.0, 100.0, "expected a number from 0 to 100"};

// As a namespace-scope object the list keeps its array for the whole run of the program. The array
// readers made by enumElement rely on that, since copying an initializer_list does not copy its
// elements.
const std::initializer_list<std::string_view> kBlockingTypes{"NONE", "SOFT", "HARD"};

// Minified JSON text, written by simdjson's own minify formatter, so a value reads exactly as its public
// minify would give it; that one builds a fresh buffer for every value, while this one keeps its
// capacity across values and messages.
using JsonText = simdjson::internal::mini_formatter;

// One message being read: the path to the value at hand (formatted only when something is wrong),
// the limits, and the first error.
class Reader {
 public:
  // Both references must outlive the Reader. The path starts with 16 slots because push grows it
  // by doubling depth_, and that only works from a size above zero.
  Reader(const DecodeLimits& limits, JsonText& jsonText) : limits_(limits), jsonText_(jsonText) {
    path_.resize(16);
  }

  const DecodeLimits& limits() const { return limits_; }
  // The thread's buffer for the JSON text of a value kept as it came.
  JsonText& jsonText() { return jsonText_; }
  // Handed out as a reference so that decodeUnguarded can move the error out once reading has
  // failed.
  DecodeError& error() { return error_; }

  // Entered and left for every value of a message: kept to a store and a count.
  void enter(std::string_view key) { push({key, kKey}); }
  // An index segment has an empty key; what marks it as an index is that its number differs from
  // kKey.
  void enterIndex(std::size_t index) { push({{}, index}); }
  // Called only after a value was read successfully. A failing reader returns with the path still
  // entered, which is fine because the first failure ends the message.
  void leave() { --depth_; }

  // Records the error at the current path (extended by `key` if given); always false, to return.
  bool fail(std::string_view key, std::string reason) {
    // A second call would overwrite the first error, so callers return straight away. The path is
    // turned into text here because the key views die with the parser's next message.
    error_.path = formatPath(key);
    error_.reason = std::move(reason);
    return false;
  }

  // The limits come from the factsheet's maxStringLens and count bytes. Zero, also the answer for
  // plain text, means that no limit applies.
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
    // A view into the parser's text or a literal; nothing is copied while the path is only being
    // tracked.
    std::string_view key;
    std::size_t index;  // kKey for a key
  };
  // The largest size_t marks a key segment. An empty key could not serve as the mark, since an
  // empty key is legal JSON.
  static constexpr std::size_t kKey = std::numeric_limits<std::size_t>::max();

  // Slots above depth_ hold leftovers of values already left and are overwritten here. The vector
  // never shrinks, so a deep message pays for growth only once.
  void push(const Segment& segment) {
    if (depth_ == path_.size()) path_.resize(2 * depth_);
    path_[depth_++] = segment;
  }

  // The additional key lets a field reader name its field without entering it first.
  std::string formatPath(std::string_view key) const {
    std::string path;
    for (std::size_t i = 0; i < depth_; ++i) appendSegment(path, path_[i]);
    if (!key.empty()) appendSegment(path, {key, kKey});
    return path;
  }

  // Builds paths such as nodes[2].nodePosition.x: an index follows directly in brackets, a key
  // gets a dot unless it comes first.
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
};

// The fields of one JSON object, gathered in one pass so that each lookup scans a small local array
// instead of the document; duplicate keys are found on the way.
class Fields {
 public:
  // False, with the error at the reader's path, if `element` is no object or repeats a key.
  bool gather(Reader& reader, dom::element element) {
    dom::object object;
    // The element may be anything, an array element or null included, so the type is checked here
    // once for every object reader.
    if (element.get_object().get(object) != simdjson::SUCCESS) return reader.fail({}, "expected an object");
    const std::size_t count = object.size();
    // From here on fields_ points into this very object, so a Fields must not be copied or moved
    // after gather; the copy would still point at the old buffer. The readers keep each one as a
    // local and pass it by reference.
    fields_ = reinterpret_cast<Field*>(inline_);
    if (count > kInline) {
      // Resized, not reserved, so that the slots exist when the loop below constructs into them.
      spilled_.resize(count);
      fields_ = spilled_.data();
    }
    for (dom::key_value_pair pair : object) {
      const std::uint64_t bit = keyBit(pair.key);
      // A key whose filter bit is new cannot be a repeat; a small object checks the others at once.
      if ((keyBits_ & bit) != 0 && count <= kInline && isGathered(pair.key)) {
        // The key goes into the path, so the error points at the repeated field itself.
        return reader.fail(pair.key, "duplicate key");
      }
      // Constructs over raw inline storage or over a default entry of spilled_. Neither needs
      // destroying first, as a Field holds only views.
      new (&fields_[size_++]) Field{pair.key, pair.value};
      keyBits_ |= bit;
    }
    std::string_view duplicate;
    // A large object is checked after all its fields are stored; its keys skipped the check in the
    // loop.
    if (count > kInline && findDuplicate(duplicate)) return reader.fail(duplicate, "duplicate key");
    return true;
  }

  // Senders mostly write fields in the order they are read, so the search starts after the last hit.
  // Kept inline at every field read: as a call, its cost was that of the search itself.
  [[gnu::always_inline]] bool find(std::string_view key, dom::element& value) const {
    // A clear bit proves that the key is absent. A set bit proves nothing: minHeight and maxHeight
    // have the same length, first and last letter and so share a bit, and asking for the one while
    // only the other is there costs a full scan.
    if ((keyBits_ & keyBit(key)) == 0) return false;  // most absent fields end here
    // With the last hit at index 3 the search runs from 4 to the end and then from 0 to 3, so
    // every field is tried at most once. Fields read in message order are found at the first try.
    for (std::size_t i = next_; i < size_; ++i) {
      if (take(i, key, value)) return true;
    }
    for (std::size_t i = 0; i < next_; ++i) {
      if (take(i, key, value)) return true;
    }
    // A miss leaves both `value` and the cursor as they were.
    return false;
  }

  // A hit moves the cursor just as find does. That changes where the next search starts but not
  // what it finds, because gather has refused repeated keys.
  bool has(std::string_view key) const {
    dom::element value;
    return find(key, value);
  }

  // The fields in the order of the message.
  std::size_t size() const { return size_; }
  // The index must be below size(); it is not checked.
  std::string_view key(std::size_t i) const { return fields_[i].key; }
  dom::element value(std::size_t i) const { return fields_[i].value; }

 private:
  // Neither member owns its text: both refer to the parser's document, so a Fields is valid only
  // until that parser reads another message.
  struct Field {
    std::string_view key;
    dom::element value;
  };

  // A 64-bit filter of the keys present: an optional field that is absent costs no scan.
  static std::uint64_t keyBit(std::string_view key) {
    // The empty key is handled apart because front() and back() are undefined on it. The casts to
    // unsigned char keep bytes above 127 from turning negative.
    const std::size_t mix = key.empty() ? 0
                                        : key.size() + 7u * static_cast<unsigned char>(key.front()) +
                                              13u * static_cast<unsigned char>(key.back());
    // The mask keeps the shift between 0 and 63. For "theta" the sum is 5 + 7*116 + 13*97 = 2078,
    // which gives bit 30.
    return std::uint64_t{1} << (mix & 63u);
  }

  // Most keys are 4 to 16 bytes: two overlapping word compares, kept inline, instead of a call of memcmp.
  static bool sameKey(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    // The last word is taken from the end and may overlap the first: 12 bytes are covered by the
    // words at 0 and 4. At 20 bytes the words cover 0-7 and 12-19, and memcmp compares the 4 bytes
    // between them.
    if (size >= 8) {
      return word<std::uint64_t>(a, 0) == word<std::uint64_t>(b, 0) &&
             word<std::uint64_t>(a, size - 8) == word<std::uint64_t>(b, size - 8) &&
             (size <= 16 || std::memcmp(a.data() + 8, b.data() + 8, size - 16) == 0);
    }
    // The same with 4-byte words for 4 to 7 bytes: "theta" is compared as bytes 0-3 and 1-4.
    if (size >= 4) {
      return word<std::uint32_t>(a, 0) == word<std::uint32_t>(b, 0) &&
             word<std::uint32_t>(a, size - 4) == word<std::uint32_t>(b, size - 4);
    }
    // Only keys of 0 to 3 bytes, such as "x" or "vx", get here.
    for (std::size_t i = 0; i < size; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  template <class Word>
  static Word word(std::string_view text, std::size_t at) {
    Word value;
    // memcpy reads from any address, aligned or not, without breaking the aliasing rules. The
    // caller must make sure that `at` plus the word's size stays within the text.
    std::memcpy(&value, text.data() + at, sizeof value);
    return value;
  }

  bool take(std::size_t i, std::string_view key, dom::element& value) const {
    if (!sameKey(fields_[i].key, key)) return false;
    value = fields_[i].value;
    // The next search starts behind this hit, which is what makes reading in message order cheap.
    next_ = i + 1;
    return true;
  }

  // A plain scan is enough: gather calls it only for objects of at most 24 fields and only when
  // the filter bit was already set.
  bool isGathered(std::string_view key) const {
    for (std::size_t i = 0; i < size_; ++i) {
      if (sameKey(fields_[i].key, key)) return true;
    }
    return false;
  }

  // Many keys (hostile input, or an unknown object): sorting keeps this from being quadratic.
  bool findDuplicate(std::string_view& duplicate) const {
    // Sorts a copy of the keys, since fields_ must keep the order of the message for
    // writeJsonObject. The duplicate reported is the first in byte order, not in the message: for
    // b, b, a, a it is a.
    std::vector<std::string_view> keys;
    keys.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) keys.push_back(fields_[i].key);
    std::sort(keys.begin(), keys.end());
    const auto same = std::adjacent_find(keys.begin(), keys.end());
    if (same == keys.end()) return false;
    duplicate = *same;
    return true;
  }

  // An edge with all 18 fields it can have stays inline, while a state with all 26 spills into the
  // vector.
  static constexpr std::size_t kInline = 24;
  // Left uninitialized: only the first size_ entries are ever read, after gather wrote them.
  alignas(Field) unsigned char inline_[kInline * sizeof(Field)];
  // Used only above kInline fields; otherwise it stays empty and allocates nothing.
  std::vector<Field> spilled_;
  // Points at inline_ or at spilled_'s data, so the lookups need not know which of them is in use.
  Field* fields_ = nullptr;
  std::size_t size_ = 0;
  // Mutable because lookups are const: it is a hint for speed and has no influence on results.
  mutable std::size_t next_ = 0;
  // The union of keyBit over the gathered keys.
  std::uint64_t keyBits_ = 0;
};

// The field `key` of `object`: false when absent, with an error if it is required.
[[gnu::always_inline]] inline bool field(Reader& reader, const Fields& object, std::string_view key,
                                         Need need, dom::element& value, bool& ok) {
  // Three outcomes: true means present; false with ok set means an optional field is absent; false
  // with ok cleared means a required one is missing and the error is recorded. That is why callers
  // answer a false with `return ok`.
  ok = true;
  if (object.find(key, value)) return true;
  if (need == Need::kRequired) ok = reader.fail(key, "required field missing");
  return false;
}

bool checkString(Reader& reader, std::string_view key, std::string_view text, StringKind kind) {
  // The length is counted in bytes of UTF-8, so a text with accented letters reaches the limit
  // with fewer characters.
  const std::uint32_t limit = reader.stringLimit(kind);
  if (limit != 0 && text.size() > limit) {
    return reader.fail(key, "longer than " + std::to_string(limit) + " bytes");
  }
  // Only identifiers can be held to digits, and only if the factsheet's idNumericalOnly says so.
  // An empty identifier passes, having no character to object to.
  if (kind == StringKind::kId && reader.limits().maxStringLens.idNumericalOnly &&
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return reader.fail(key, "expected digits only");
  }
  return true;
}

template <class String>
bool readString(Reader& reader, const Fields& object, std::string_view key, String& out, Need need,
                StringKind kind = StringKind::kText) {
  // An absent optional string leaves `out` as it was, which in a fresh record is the member's
  // default. A field that is present but null is an error, because null is no string.
  dom::element value;
  bool ok;
  if (!field(reader, object, key, need, value, ok)) return ok;
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return reader.fail(key, "expected a string");
  if (!checkString(reader, key, text, kind)) return false;
  // Copied, because the view points into the parser's buffer, which the next message overwrites.
  out.assign(text.data(), text.size());
  return true;
}

std::string expectedOneOf(std::initializer_list<std::string_view> allowed) {
  std::string text = "expected one of ";
  for (const std::string_view& name : allowed) {
    // Compares addresses to recognise the first name, so no separator precedes it: "expected one
    // of NONE, SOFT, HARD".
    if (&name != allowed.begin()) text += ", ";
    text += name;
  }
  return text;
}

bool readEnum(Reader& reader, const Fields& object, std::string_view key, std::string& out, Need need,
              std::initializer_list<std::string_view> allowed) {
  dom::element value;
  bool ok;
  if (!field(reader, object, key, need, value, ok)) return ok;
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return reader.fail(key, "expected a string");
  // The comparison is exact, case included: "none" is refused where "NONE" is allowed. The record
  // keeps the name as a string.
  if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
    return reader.fail(key, expectedOneOf(allowed));
  }
  out.assign(text.data(), text.size());
  return true;
}

bool readBool(Reader& reader, const Fields& object, std::string_view key, bool& out, bool& present,
              Need need) {
  dom::element value;
  bool ok;
  // `present` is set before the value is checked, so it means something only when the function
  // returns true.
  present = field(reader, object, key, need, value, ok);
  if (!present) return ok;
  if (value.get_bool().get(out) != simdjson::SUCCESS) return reader.fail(key, "expected a boolean");
  return true;
}

// For callers that do not need to know whether the field was there; an absent optional one leaves
// `out` untouched.
bool readBool(Reader& reader, const Fields& object, std::string_view key, bool& out, Need need) {
  bool present;
  return readBool(reader, object, key, out, present, need);
}

bool readBool(Reader& reader, const Fields& object, std::string_view key, std::optional<bool>& out) {
  // Read into a local first, so an absent field leaves the optional untouched and a present false
  // still sets it.
  bool value = false;
  bool present;
  if (!readBool(reader, object, key, value, present, Need::kOptional)) return false;
  if (present) out = value;
  return true;
}

bool numberValue(Reader& reader, std::string_view key, dom::element value, const Range& range, double& out) {
  // simdjson converts integers here too, so 5 and 5.0 are both accepted for a number field.
  if (value.get_double().get(out) != simdjson::SUCCESS) return reader.fail(key, "expected a number");
  // NaN needs no test of its own, since JSON has no way to write it.
  if (out < range.min || out > range.max) return reader.fail(key, range.text);
  return true;
}

template <class Number>
bool readNumber(Reader& reader, const Fields& object, std::string_view key, Number& out, bool& present,
                Need need, const Range& range = kAnyNumber) {
  dom::element value;
  bool ok;
  present = field(reader, object, key, need, value, ok);
  // An absent field leaves `out` alone; has-flags such as hasTheta receive `present` and tell a
  // missing value from a 0.
  if (!present) return ok;
  double number;
  if (!numberValue(reader, key, value, range, number)) return false;
  // The order records hold the deviations as float32: a larger value cannot be kept.
  if (std::fabs(number) > static_cast<double>(std::numeric_limits<Number>::max())) {
    return reader.fail(key, "expected a number within float32 range");
  }
  // The test above makes this cast valid, as converting a double beyond float's range is
  // undefined. For a double record the test cannot trip.
  out = static_cast<Number>(number);
  return true;
}

template <class Number>
bool readNumber(Reader& reader, const Fields& object, std::string_view key, Number& out, Need need,
                const Range& range = kAnyNumber) {
  bool present;
  // Drops the presence flag: suited to required numbers, and to optional ones whose default in the
  // record is good enough.
  return readNumber(reader, object, key, out, present, need, range);
}

bool readNumber(Reader& reader, const Fields& object, std::string_view key, std::optional<double>& out,
                const Range& range = kAnyNumber) {
  // As with booleans, the optional is set only for a field that is there, so 0.0 and absent stay
  // different.
  double value = 0.0;
  bool present;
  if (!readNumber(reader, object, key, value, present, Need::kOptional, range)) return false;
  if (present) out = value;
  return true;
}

// Integers as the schema has them: a number without a fraction, 2.0 included.
template <class Integer>
bool readInteger(Reader& reader, const Fields& object, std::string_view key, Integer& out, Need need,
                 std::int64_t min = 0, std::int64_t max = std::numeric_limits<std::uint32_t>::max()) {
  // The default bounds span uint32, 0 to 4294967295. Other bounds must fit the type of `out`,
  // because the last cast does not check.
  dom::element value;
  bool ok;
  if (!field(reader, object, key, need, value, ok)) return ok;
  // A lambda, so the text is put together only when it is needed.
  const auto outOfRange = [min, max] {
    return "expected an integer from " + std::to_string(min) + " to " + std::to_string(max);
  };
  std::int64_t integer = 0;
  double number = 0.0;
  switch (value.type()) {
    case dom::element_type::INT64:
      // value_unsafe skips the error check, which the type switch has already done.
      integer = value.get_int64().value_unsafe();
      break;
    // simdjson uses this type only for values above the largest int64, hence above any `max` that
    // can be given.
    case dom::element_type::UINT64:
      return reader.fail(key, outOfRange());
    case dom::element_type::DOUBLE:
      number = value.get_double().value_unsafe();
      // Lets 2.0 through as 2 and refuses 2.5.
      if (std::floor(number) != number) return reader.fail(key, "expected an integer");
      // Checked as a double before the cast, since casting something like 1e300 to an integer is
      // undefined.
      if (number < static_cast<double>(min) || number > static_cast<double>(max)) {
        return reader.fail(key, outOfRange());
      }
      integer = static_cast<std::int64_t>(number);
      break;
    default:
      return reader.fail(key, "expected an integer");
  }
  // The check for numbers written as integers: -1 for a sequenceId ends here.
  if (integer < min || integer > max) return reader.fail(key, outOfRange());
  out = static_cast<Integer>(integer);
  return true;
}

// Relies on readInteger's default bounds, which are exactly those of the type.
bool readUint32(Reader& reader, const Fields& object, std::string_view key, std::uint32_t& out, Need need) {
  return readInteger(reader, object, key, out, need);
}

// The array `key` of `object`, each element read by `readOne(reader, element, record)`.
template <class List, class ReadOne>
bool readArray(Reader& reader, const Fields& object, std::string_view key, List& out, Need need,
               std::uint32_t maxCount, ReadOne readOne) {
  dom::element value;
  bool ok;
  if (!field(reader, object, key, need, value, ok)) return ok;
  dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return reader.fail(key, "expected an array");
  // The count is compared with the limit before anything is reserved, so an oversized array is
  // refused without storage for its records. A limit of 0 means unlimited.
  const std::size_t count = array.size();
  if (maxCount != 0 && count > maxCount) {
    return reader.fail(key, "more entries than the limit of " + std::to_string(maxCount));
  }
  out.clear();
  out.reserve(count);
  // Path segments nest: the field's key stays entered while one index after another is entered and
  // left, which gives paths like edges[3].
  reader.enter(key);
  std::size_t index = 0;
  for (dom::element item : array) {
    reader.enterIndex(index++);
    // The record is appended first and filled in place, which saves a move. The storage was
    // reserved above, so no reference is invalidated. After a failure the half-read record stays
    // in `out`; decodeUnguarded drops the whole message then.
    out.emplace_back();
    if (!readOne(reader, item, out.back())) return false;
    reader.leave();
  }
  reader.leave();
  return true;
}

// The sub-object `key` of `object`, read by `readOne(reader, object, record)`; `present` says if it was
// there.
template <class Record, class ReadOne>
bool readObject(Reader& reader, const Fields& object, std::string_view key, Record& out, bool& present,
                Need need, ReadOne readOne) {
  dom::element value;
  bool ok;
  present = field(reader, object, key, need, value, ok);
  if (!present) return ok;
  // Entered before gathering, so that "expected an object" and "duplicate key" carry this field's
  // path.
  reader.enter(key);
  Fields inner;
  // gather must succeed before readOne sees the fields; the short circuit guarantees that order.
  if (!inner.gather(reader, value) || !readOne(reader, inner, out)) return false;
  reader.leave();
  return true;
}

template <class Record, class ReadOne>
bool readObject(Reader& reader, const Fields& object, std::string_view key, Record& out, Need need,
                ReadOne readOne) {
  // For objects that are required, or whose absence shows in the record's defaults.
  bool present;
  return readObject(reader, object, key, out, present, need, readOne);
}

template <class Record, class ReadOne>
bool readObject(Reader& reader, const Fields& object, std::string_view key, std::optional<Record>& out,
                ReadOne readOne) {
  // The record is built aside and moved in only if the field was there. An empty object whose
  // fields are all optional therefore still sets the optional.
  Record record;
  bool present;
  if (!readObject(reader, object, key, record, present, Need::kOptional, readOne)) return false;
  if (present) out = std::move(record);
  return true;
}

// Adapts an object reader `read(reader, object, record)` to an array element.
template <class Read>
auto element(Read read) {
  // Takes the function by value, so the returned callable does not depend on the caller's scope.
  // `record` is generic, which lets one adapter serve every record type.
  return [read](Reader& reader, dom::element item, auto& record) {
    Fields object;
    return object.gather(reader, item) && read(reader, object, record);
  };
}

auto stringElement(StringKind kind = StringKind::kText) {
  return [kind](Reader& reader, dom::element item, std::string& out) {
    std::string_view text;
    // No key is given, because readArray has already entered the index; the error reads like
    // "loadPositions[1]: expected a string".
    if (item.get_string().get(text) != simdjson::SUCCESS) return reader.fail({}, "expected a string");
    if (!checkString(reader, {}, text, kind)) return false;
    out.assign(text.data(), text.size());
    return true;
  };
}

auto enumElement(std::initializer_list<std::string_view> allowed) {
  // Captures the list by value, but its elements stay where they were: pass only lists that
  // outlive the call, such as the constants here.
  return [allowed](Reader& reader, dom::element item, std::string& out) {
    std::string_view text;
    if (item.get_string().get(text) != simdjson::SUCCESS) return reader.fail({}, "expected a string");
    if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
      return reader.fail({}, expectedOneOf(allowed));
    }
    out.assign(text.data(), text.size());
    return true;
  };
}

auto numberElement(const Range& range) {
  // Captures the range by reference, so it must be one of the namespace-scope constants; a
  // temporary Range would be gone by the time the lambda runs.
  return [&range](Reader& reader, dom::element item, double& out) {
    return numberValue(reader, {}, item, range, out);
  };
}

// --- values kept as JSON text -----------------------------------------------------------------------

bool writeJson(Reader& reader, dom::element value, JsonText& out);

// Calls writeJson, which calls back for nested values. The recursion is bounded, because the
// parser has already refused anything nested deeper than the limit.
bool writeJsonArray(Reader& reader, dom::array array, JsonText& out) {
  out.start_array();
  std::size_t index = 0;
  for (dom::element item : array) {
    if (index > 0) out.comma();
    // The path is kept up inside the raw value as well, so a duplicate key deep within a parameter
    // is reported at its exact place.
    reader.enterIndex(index++);
    if (!writeJson(reader, item, out)) return false;
    reader.leave();
  }
  out.end_array();
  return true;
}

// Refuses repeated keys as every object of a message does: the record keeps the text, and whoever reads
// it back (the encoder among them) would keep only one of them.
bool writeJsonObject(Reader& reader, dom::element value, JsonText& out) {
  Fields object;
  if (!object.gather(reader, value)) return false;
  out.start_object();
  // Walks the fields in message order, so the kept text has the sender's order.
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (i > 0) out.comma();
    out.key(object.key(i));
    reader.enter(object.key(i));
    if (!writeJson(reader, object.value(i), out)) return false;
    reader.leave();
  }
  out.end_object();
  return true;
}

// Each simdjson type has its case, and value_unsafe is allowed since the case proves the type.
// Numbers are written anew from their parsed values, so 1.50 comes out as 1.5 while integers keep
// all their digits.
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

// `value`, the field `key`, into `out` as its minified JSON text.
bool readJsonText(Reader& reader, std::string_view key, dom::element value, std::string& out) {
  // The buffer is shared by all values read with this Reader, so it has to be cleared first. Only
  // after writeJson has succeeded is the text copied out, so a failure leaves `out` as it was.
  JsonText& text = reader.jsonText();
  text.clear();
  reader.enter(key);
  if (!writeJson(reader, value, text)) return false;
  reader.leave();
  out.assign(text.str().data(), text.str().size());
  return true;
}

// --- the messages ----------------------------------------------------------------------------------

const std::initializer_list<std::string_view> kCorridorRefPoints{"KINEMATICCENTER", "CONTOUR"};
// These lists hold the only spellings the decoder accepts for their fields. The encoder does not
// consult them and writes whatever string the record holds.
const std::initializer_list<std::string_view> kActionStatuses{"WAITING", "INITIALIZING", "RUNNING",
                                                              "PAUSED",  "FINISHED",     "FAILED"};
const std::initializer_list<std::string_view> kOperatingModes{"AUTOMATIC", "SEMIAUTOMATIC", "MANUAL",
                                                              "SERVICE", "TEACHIN"};
const std::initializer_list<std::string_view> kEStops{"AUTOACK", "MANUAL", "REMOTE", "NONE"};
const std::initializer_list<std::string_view> kErrorLevels{"WARNING", "FATAL"};
const std::initializer_list<std::string_view> kInfoLevels{"INFO", "DEBUG"};
const std::initializer_list<std::string_view> kMapStatuses{"ENABLED", "DISABLED"};
const std::initializer_list<std::string_view> kConnectionStates{"ONLINE", "OFFLINE", "CONNECTIONBROKEN"};
const std::initializer_list<std::string_view> kAgvKinematics{"DIFF", "OMNI", "THREEWHEEL"};
const std::initializer_list<std::string_view> kAgvClasses{"FORKLIFT", "CONVEYOR", "TUGGER", "CARRIER"};
const std::initializer_list<std::string_view> kLocalizationTypes{"NATURAL", "REFLECTOR", "RFID",
                                                                 "DMC",     "SPOT",      "GRID"};
const std::initializer_list<std::string_view> kNavigationTypes{"PHYSICAL_LINE_GUIDED", "VIRTUAL_LINE_GUIDED",
                                                               "AUTONOMOUS"};
const std::initializer_list<std::string_view> kSupports{"SUPPORTED", "REQUIRED"};
const std::initializer_list<std::string_view> kActionScopes{"INSTANT", "NODE", "EDGE"};
const std::initializer_list<std::string_view> kValueDataTypes{"BOOL",   "NUMBER", "INTEGER", "FLOAT",
                                                              "STRING", "OBJECT", "ARRAY"};
const std::initializer_list<std::string_view> kWheelTypes{"DRIVE", "CASTER", "FIXED", "MECANUM"};

// Short names for the reader calls that follow.
constexpr Need kRequired = Need::kRequired;
constexpr Need kOptional = Need::kOptional;

// The header fields every message has; the factsheet and the visualization may leave some out.
template <class Message>
bool readHeader(Reader& reader, const Fields& object, Message& message, Need needStamp, Need needIdentity) {
  // The chain of && stops at the first failure, as in all readers below, so the error names the
  // first bad field in reading order, whatever the order in the message. needStamp covers headerId
  // and timestamp, needIdentity the other three. Timestamp and version are taken as text without a
  // look at their format.
  return readUint32(reader, object, "headerId", message.headerId, needStamp) &&
         readString(reader, object, "timestamp", message.timestamp, needStamp) &&
         readString(reader, object, "version", message.version, needIdentity) &&
         readString(reader, object, "manufacturer", message.manufacturer, needIdentity,
                    StringKind::kTopicElement) &&
         readString(reader, object, "serialNumber", message.serialNumber, needIdentity, StringKind::kSerial);
}

// A parameter's value: a string as it is, any other JSON value as its (minified) JSON text.
bool readParameter(Reader& reader, const Fields& object, ActionParameter& parameter) {
  // The flag valueIsJson records which form the value had: the number 5 and the string "5" are
  // both kept as the text 5, with the flag set for the number only. parameterValue needs it to
  // write the parameter back as it came.
  if (!readString(reader, object, "key", parameter.key, kRequired)) return false;
  dom::element value;
  bool ok;
  // With kRequired a false from field always means a recorded error, so `ok` is false here.
  if (!field(reader, object, "value", kRequired, value, ok)) return ok;
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) {
    parameter.value.assign(text.data(), text.size());
    parameter.valueIsJson = false;
    return true;
  }
  // Null would otherwise be kept as the text null; it is refused along with an absent value.
  if (value.is_null())
    return reader.fail("value", "expected an array, a boolean, a number, a string or an object");
  parameter.valueIsJson = true;
  return readJsonText(reader, "value", value, parameter.value);
}

// Shared by nodes, edges and instant actions. The parameter list may be missing and is held to its
// own limit from the factsheet.
bool readAction(Reader& reader, const Fields& object, Action& action) {
  return readString(reader, object, "actionType", action.actionType, kRequired) &&
         readString(reader, object, "actionId", action.actionId, kRequired, StringKind::kId) &&
         readString(reader, object, "actionDescription", action.actionDescription, kOptional) &&
         readEnum(reader, object, "blockingType", action.blockingType, kRequired, kBlockingTypes) &&
         readArray(reader, object, "actionParameters", action.actionParameters, kOptional,
                   reader.limits().maxArrayLens.actionsActionsParameters, element(readParameter));
}

// 2.0.0 spells the deviation allowedDeviationXy; either is read, the 2.1.0 name first.
bool readDeviationXY(Reader& reader, const Fields& object, NodePosition& position) {
  // Once the first name is found the second is not looked at, so an invalid value under the old
  // name goes unnoticed. The first call has to run first: it sets the flag that the second
  // condition tests.
  return readNumber(reader, object, "allowedDeviationXY", position.allowedDeviationXY,
                    position.hasAllowedDeviationXY, kOptional, kNonNegative) &&
         (position.hasAllowedDeviationXY ||
          readNumber(reader, object, "allowedDeviationXy", position.allowedDeviationXY,
                     position.hasAllowedDeviationXY, kOptional, kNonNegative));
}

// Theta and the two deviations have flags beside them, because 0 is a meaningful value for each.
// The map is required, the coordinates are taken as any number.
bool readNodePosition(Reader& reader, const Fields& object, NodePosition& position) {
  return readNumber(reader, object, "x", position.x, kRequired) &&
         readNumber(reader, object, "y", position.y, kRequired) &&
         readNumber(reader, object, "theta", position.theta, position.hasTheta, kOptional, kAngle) &&
         readDeviationXY(reader, object, position) &&
         readNumber(reader, object, "allowedDeviationTheta", position.allowedDeviationTheta,
                    position.hasAllowedDeviationTheta, kOptional, kAngleDeviation) &&
         readString(reader, object, "mapId", position.mapId, kRequired, StringKind::kId) &&
         readString(reader, object, "mapDescription", position.mapDescription, kOptional);
}

// `actions` must be there even when a node has none; an empty array satisfies it.
bool readNode(Reader& reader, const Fields& object, Node& node) {
  return readString(reader, object, "nodeId", node.nodeId, kRequired, StringKind::kId) &&
         readUint32(reader, object, "sequenceId", node.sequenceId, kRequired) &&
         readString(reader, object, "nodeDescription", node.nodeDescription, kOptional) &&
         readBool(reader, object, "released", node.released, kRequired) &&
         readObject(reader, object, "nodePosition", node.nodePosition, node.hasNodePosition, kOptional,
                    readNodePosition) &&
         readArray(reader, object, "actions", node.actions, kRequired,
                   reader.limits().maxArrayLens.nodeActions, element(readAction));
}

bool readControlPoint(Reader& reader, const Fields& object, ControlPoint& point) {
  bool hasWeight;
  // The flag is local: after reading, a missing weight and a weight of 1.0 look the same in the
  // record, and writeTrajectory writes the weight either way.
  if (!readNumber(reader, object, "weight", point.weight, hasWeight, kOptional, kNonNegative)) return false;
  if (!hasWeight) point.weight = 1.0;  // the standard's default
  return readNumber(reader, object, "x", point.x, kRequired) &&
         readNumber(reader, object, "y", point.y, kRequired);
}

bool readTrajectory(Reader& reader, const Fields& object, Trajectory& trajectory) {
  const MaxArrayLens& lens = reader.limits().maxArrayLens;
  // The degree must be at least 1 and fit an int32; each knot must lie between 0 and 1. Values are
  // checked one at a time; how the counts of knots and control points fit the degree is not
  // examined here.
  return readInteger(reader, object, "degree", trajectory.degree, kRequired, 1,
                     std::numeric_limits<std::int32_t>::max()) &&
         readArray(reader, object, "knotVector", trajectory.knotVector, kRequired, lens.trajectoryKnotVector,
                   numberElement(kFraction)) &&
         readArray(reader, object, "controlPoints", trajectory.controlPoints, kRequired,
                   lens.trajectoryControlPoints, element(readControlPoint));
}

bool readCorridor(Reader& reader, const Fields& object, Corridor& corridor) {
  // Widths are distances to either side and may be 0 but not negative. The reference point is
  // optional and stays at the record's default when absent.
  return readNumber(reader, object, "leftWidth", corridor.leftWidth, kRequired, kNonNegative) &&
         readNumber(reader, object, "rightWidth", corridor.rightWidth, kRequired, kNonNegative) &&
         readEnum(reader, object, "corridorRefPoint", corridor.corridorRefPoint, kOptional,
                  kCorridorRefPoints);
}

bool readEdge(Reader& reader, const Fields& object, Edge& edge) {
  // The optional numbers each set a has-flag, so writeEdge can leave out what the sender left out.
  // orientationType and direction are taken as any string, unlike the enumerated fields, and only
  // orientation has a range.
  return readString(reader, object, "edgeId", edge.edgeId, kRequired, StringKind::kId) &&
         readUint32(reader, object, "sequenceId", edge.sequenceId, kRequired) &&
         readString(reader, object, "edgeDescription", edge.edgeDescription, kOptional) &&
         readBool(reader, object, "released", edge.released, kRequired) &&
         readString(reader, object, "startNodeId", edge.startNodeId, kRequired, StringKind::kId) &&
         readString(reader, object, "endNodeId", edge.endNodeId, kRequired, StringKind::kId) &&
         readNumber(reader, object, "maxSpeed", edge.maxSpeed, edge.hasMaxSpeed, kOptional) &&
         readNumber(reader, object, "maxHeight", edge.maxHeight, edge.hasMaxHeight, kOptional) &&
         readNumber(reader, object, "minHeight", edge.minHeight, edge.hasMinHeight, kOptional) &&
         readNumber(reader, object, "orientation", edge.orientation, edge.hasOrientation, kOptional,
                    kAngle) &&
         readString(reader, object, "orientationType", edge.orientationType, kOptional) &&
         readString(reader, object, "direction", edge.direction, kOptional) &&
         readBool(reader, object, "rotationAllowed", edge.rotationAllowed, edge.hasRotationAllowed,
                  kOptional) &&
         readNumber(reader, object, "maxRotationSpeed", edge.maxRotationSpeed, edge.hasMaxRotationSpeed,
                    kOptional) &&
         readObject(reader, object, "trajectory", edge.trajectory, edge.hasTrajectory, kOptional,
                    readTrajectory) &&
         readNumber(reader, object, "length", edge.length, edge.hasLength, kOptional) &&
         readObject(reader, object, "corridor", edge.corridor, edge.hasCorridor, kOptional, readCorridor) &&
         readArray(reader, object, "actions", edge.actions, kRequired,
                   reader.limits().maxArrayLens.edgeActions, element(readAction));
}

bool readOrder(Reader& reader, const Fields& object, Order& order) {
  // Only form is checked here: types, ranges, lengths and counts. Whether nodes and edges join
  // into a route is not a question for this reader.
  const MaxArrayLens& lens = reader.limits().maxArrayLens;
  return readHeader(reader, object, order, kRequired, kRequired) &&
         readString(reader, object, "orderId", order.orderId, kRequired, StringKind::kId) &&
         readUint32(reader, object, "orderUpdateId", order.orderUpdateId, kRequired) &&
         readString(reader, object, "zoneSetId", order.zoneSetId, kOptional, StringKind::kId) &&
         readArray(reader, object, "nodes", order.nodes, kRequired, lens.orderNodes, element(readNode)) &&
         readArray(reader, object, "edges", order.edges, kRequired, lens.orderEdges, element(readEdge));
}

bool readInstantActions(Reader& reader, const Fields& object, InstantActions& message) {
  // Some fleet controllers still send the array under its 1.1 name; `actions` wins when both are there.
  const std::string_view key =
      object.has("actions") || !object.has("instantActions") ? "actions" : "instantActions";
  // With neither name present the key is "actions", so the error about the missing field uses the
  // current name. The limit is the same under both names.
  return readHeader(reader, object, message, kRequired, kRequired) &&
         readArray(reader, object, key, message.actions, kRequired,
                   reader.limits().maxArrayLens.instantActions, element(readAction));
}

// The same pair serves the references of errors and of information entries.
bool readReference(Reader& reader, const Fields& object, ErrorReference& reference) {
  return readString(reader, object, "referenceKey", reference.referenceKey, kRequired) &&
         readString(reader, object, "referenceValue", reference.referenceValue, kRequired);
}

bool readError(Reader& reader, const Fields& object, Error& error) {
  // The level is the only enumerated field; errorType is free text, so types this code does not
  // know pass through.
  return readString(reader, object, "errorType", error.errorType, kRequired) &&
         readArray(reader, object, "errorReferences", error.errorReferences, kOptional,
                   reader.limits().maxArrayLens.errorErrorReferences, element(readReference)) &&
         readString(reader, object, "errorDescription", error.errorDescription, kOptional) &&
         readString(reader, object, "errorHint", error.errorHint, kOptional) &&
         readEnum(reader, object, "errorLevel", error.errorLevel, kRequired, kErrorLevels);
}

bool readInformation(Reader& reader, const Fields& object, Information& information) {
  // Built like readError, with its own limit for the references and its own levels.
  return readString(reader, object, "infoType", information.infoType, kRequired) &&
         readArray(reader, object, "infoReferences", information.infoReferences, kOptional,
                   reader.limits().maxArrayLens.informationInfoReferences, element(readReference)) &&
         readString(reader, object, "infoDescription", information.infoDescription, kOptional) &&
         readEnum(reader, object, "infoLevel", information.infoLevel, kRequired, kInfoLevels);
}

bool readNodeStatePosition(Reader& reader, const Fields& object, NodeStatePosition& position) {
  // Theta may take any value here, while the position of an order's node is held to plus or minus
  // pi.
  return readNumber(reader, object, "x", position.x, kRequired) &&
         readNumber(reader, object, "y", position.y, kRequired) &&
         readNumber(reader, object, "theta", position.theta) &&
         readString(reader, object, "mapId", position.mapId, kRequired, StringKind::kId);
}

bool readNodeState(Reader& reader, const Fields& object, NodeState& node) {
  return readString(reader, object, "nodeId", node.nodeId, kRequired, StringKind::kId) &&
         readUint32(reader, object, "sequenceId", node.sequenceId, kRequired) &&
         readString(reader, object, "nodeDescription", node.nodeDescription, kOptional) &&
         readBool(reader, object, "released", node.released, kRequired) &&
         readObject(reader, object, "nodePosition", node.nodePosition, readNodeStatePosition);
}

bool readEdgeState(Reader& reader, const Fields& object, EdgeState& edge) {
  // The trajectory is an optional record here, whereas an order's Edge keeps a plain one beside a
  // flag; readTrajectory fills both.
  return readString(reader, object, "edgeId", edge.edgeId, kRequired, StringKind::kId) &&
         readUint32(reader, object, "sequenceId", edge.sequenceId, kRequired) &&
         readString(reader, object, "edgeDescription", edge.edgeDescription, kOptional) &&
         readBool(reader, object, "released", edge.released, kRequired) &&
         readObject(reader, object, "trajectory", edge.trajectory, readTrajectory);
}

bool readAgvPosition(Reader& reader, const Fields& object, AgvPosition& position) {
  // Only localizationScore is held to a range, 0 to 1. deviationRange and the angle accept any
  // number.
  return readNumber(reader, object, "x", position.x, kRequired) &&
         readNumber(reader, object, "y", position.y, kRequired) &&
         readNumber(reader, object, "theta", position.theta, kRequired) &&
         readString(reader, object, "mapId", position.mapId, kRequired, StringKind::kId) &&
         readString(reader, object, "mapDescription", position.mapDescription, kOptional) &&
         readBool(reader, object, "positionInitialized", position.positionInitialized, kRequired) &&
         readNumber(reader, object, "localizationScore", position.localizationScore, kFraction) &&
         readNumber(reader, object, "deviationRange", position.deviationRange);
}

bool readVelocity(Reader& reader, const Fields& object, Velocity& velocity) {
  // All three parts are optional, and one that is absent keeps the record's default. writeVelocity
  // writes all three, so a partial velocity comes back complete.
  return readNumber(reader, object, "vx", velocity.vx, kOptional) &&
         readNumber(reader, object, "vy", velocity.vy, kOptional) &&
         readNumber(reader, object, "omega", velocity.omega, kOptional);
}

bool readBoundingBox(Reader& reader, const Fields& object, BoundingBoxReference& box) {
  // The angle is the only optional part and stays unset when absent, rather than becoming 0.
  return readNumber(reader, object, "x", box.x, kRequired) &&
         readNumber(reader, object, "y", box.y, kRequired) &&
         readNumber(reader, object, "z", box.z, kRequired) && readNumber(reader, object, "theta", box.theta);
}

bool readLoadDimensions(Reader& reader, const Fields& object, LoadDimensions& dimensions) {
  return readNumber(reader, object, "length", dimensions.length, kRequired) &&
         readNumber(reader, object, "width", dimensions.width, kRequired) &&
         readNumber(reader, object, "height", dimensions.height);
}

bool readLoad(Reader& reader, const Fields& object, Load& load) {
  // Every field is optional, so an empty object is a valid load. The identifier has a length limit
  // of its own, loadIdLen, and is not held to digits.
  return readString(reader, object, "loadId", load.loadId, kOptional, StringKind::kLoadId) &&
         readString(reader, object, "loadType", load.loadType, kOptional) &&
         readString(reader, object, "loadPosition", load.loadPosition, kOptional) &&
         readObject(reader, object, "boundingBoxReference", load.boundingBoxReference, readBoundingBox) &&
         readObject(reader, object, "loadDimensions", load.loadDimensions, readLoadDimensions) &&
         readNumber(reader, object, "weight", load.weight, kNonNegative);
}

bool readActionState(Reader& reader, const Fields& object, ActionState& action) {
  // Only the id and the status are needed. The status must match one of the six names exactly.
  return readString(reader, object, "actionId", action.actionId, kRequired, StringKind::kId) &&
         readString(reader, object, "actionType", action.actionType, kOptional) &&
         readString(reader, object, "actionDescription", action.actionDescription, kOptional) &&
         readEnum(reader, object, "actionStatus", action.actionStatus, kRequired, kActionStatuses) &&
         readString(reader, object, "resultDescription", action.resultDescription, kOptional);
}

bool readBatteryState(Reader& reader, const Fields& object, BatteryState& battery) {
  // Health is a percentage from 0 to 100 and reach cannot be negative; charge and voltage are
  // taken without bounds.
  return readNumber(reader, object, "batteryCharge", battery.batteryCharge, kRequired) &&
         readNumber(reader, object, "batteryVoltage", battery.batteryVoltage) &&
         readNumber(reader, object, "batteryHealth", battery.batteryHealth, kPercent) &&
         readBool(reader, object, "charging", battery.charging, kRequired) &&
         readNumber(reader, object, "reach", battery.reach, kNonNegative);
}

bool readSafetyState(Reader& reader, const Fields& object, SafetyState& safety) {
  return readEnum(reader, object, "eStop", safety.eStop, kRequired, kEStops) &&
         readBool(reader, object, "fieldViolation", safety.fieldViolation, kRequired);
}

bool readMap(Reader& reader, const Fields& object, Map& map) {
  return readString(reader, object, "mapId", map.mapId, kRequired, StringKind::kId) &&
         readString(reader, object, "mapVersion", map.mapVersion, kRequired) &&
         readString(reader, object, "mapDescription", map.mapDescription, kOptional) &&
         readEnum(reader, object, "mapStatus", map.mapStatus, kRequired, kMapStatuses);
}

bool readLoads(Reader& reader, const Fields& object, std::optional<std::vector<Load>>& loads) {
  std::vector<Load> list;
  // Tells a missing field from an empty one: without `loads` the optional stays unset, with an
  // empty array it holds an empty list. readArray returns true in both cases, so the question has
  // to be asked first.
  if (!object.has("loads")) return true;
  if (!readArray(reader, object, "loads", list, kOptional, reader.limits().maxArrayLens.stateLoads,
                 element(readLoad))) {
    return false;
  }
  loads = std::move(list);
  return true;
}

bool readState(Reader& reader, const Fields& object, State& state) {
  // The arrays are held to the state limits of maxArrayLens, apart from `maps`, whose 0 means
  // unlimited. Optional flags and figures are std::optional, so encodeState can leave out the ones
  // that were absent.
  const MaxArrayLens& lens = reader.limits().maxArrayLens;
  return readHeader(reader, object, state, kRequired, kRequired) &&
         readArray(reader, object, "maps", state.maps, kOptional, 0, element(readMap)) &&
         readString(reader, object, "orderId", state.orderId, kRequired, StringKind::kId) &&
         readUint32(reader, object, "orderUpdateId", state.orderUpdateId, kRequired) &&
         readString(reader, object, "zoneSetId", state.zoneSetId, kOptional, StringKind::kId) &&
         readString(reader, object, "lastNodeId", state.lastNodeId, kRequired, StringKind::kId) &&
         readUint32(reader, object, "lastNodeSequenceId", state.lastNodeSequenceId, kRequired) &&
         readBool(reader, object, "driving", state.driving, kRequired) &&
         readBool(reader, object, "paused", state.paused) &&
         readBool(reader, object, "newBaseRequest", state.newBaseRequest) &&
         readNumber(reader, object, "distanceSinceLastNode", state.distanceSinceLastNode) &&
         readEnum(reader, object, "operatingMode", state.operatingMode, kRequired, kOperatingModes) &&
         readArray(reader, object, "nodeStates", state.nodeStates, kRequired, lens.stateNodeStates,
                   element(readNodeState)) &&
         readArray(reader, object, "edgeStates", state.edgeStates, kRequired, lens.stateEdgeStates,
                   element(readEdgeState)) &&
         readObject(reader, object, "agvPosition", state.agvPosition, readAgvPosition) &&
         readObject(reader, object, "velocity", state.velocity, readVelocity) &&
         readLoads(reader, object, state.loads) &&
         readArray(reader, object, "actionStates", state.actionStates, kRequired, lens.stateActionStates,
                   element(readActionState)) &&
         readObject(reader, object, "batteryState", state.batteryState, kRequired, readBatteryState) &&
         readArray(reader, object, "errors", state.errors, kRequired, lens.stateErrors, element(readError)) &&
         readArray(reader, object, "information", state.information, kOptional, lens.stateInformation,
                   element(readInformation)) &&
         readObject(reader, object, "safetyState", state.safetyState, kRequired, readSafetyState);
}

bool readConnection(Reader& reader, const Fields& object, Connection& connection) {
  return readHeader(reader, object, connection, kRequired, kRequired) &&
         readEnum(reader, object, "connectionState", connection.connectionState, kRequired,
                  kConnectionStates);
}

bool readVisualization(Reader& reader, const Fields& object, Visualization& visualization) {
  // Nothing is required, so even an empty object decodes; absent header fields keep the record's
  // defaults.
  return readHeader(reader, object, visualization, kOptional, kOptional) &&
         readObject(reader, object, "agvPosition", visualization.agvPosition, readAgvPosition) &&
         readObject(reader, object, "velocity", visualization.velocity, readVelocity);
}

bool readTypeSpecification(Reader& reader, const Fields& object, TypeSpecification& type) {
  // The two type lists have no count limit, but each entry must be one of the known names; an
  // error gives its index, as in localizationTypes[1].
  return readString(reader, object, "seriesName", type.seriesName, kRequired) &&
         readString(reader, object, "seriesDescription", type.seriesDescription, kOptional) &&
         readEnum(reader, object, "agvKinematic", type.agvKinematic, kRequired, kAgvKinematics) &&
         readEnum(reader, object, "agvClass", type.agvClass, kRequired, kAgvClasses) &&
         readNumber(reader, object, "maxLoadMass", type.maxLoadMass, kRequired, kNonNegative) &&
         readArray(reader, object, "localizationTypes", type.localizationTypes, kRequired, 0,
                   enumElement(kLocalizationTypes)) &&
         readArray(reader, object, "navigationTypes", type.navigationTypes, kRequired, 0,
                   enumElement(kNavigationTypes));
}

bool readPhysicalParameters(Reader& reader, const Fields& object, PhysicalParameters& physical) {
  // heightMin is the one optional figure. Minima are not compared with maxima here.
  return readNumber(reader, object, "speedMin", physical.speedMin, kRequired) &&
         readNumber(reader, object, "speedMax", physical.speedMax, kRequired) &&
         readNumber(reader, object, "accelerationMax", physical.accelerationMax, kRequired) &&
         readNumber(reader, object, "decelerationMax", physical.decelerationMax, kRequired) &&
         readNumber(reader, object, "heightMin", physical.heightMin) &&
         readNumber(reader, object, "heightMax", physical.heightMax, kRequired) &&
         readNumber(reader, object, "width", physical.width, kRequired) &&
         readNumber(reader, object, "length", physical.length, kRequired);
}

bool readMaxStringLens(Reader& reader, const Fields& object, MaxStringLens& lens) {
  // A limit that is absent keeps the value MaxStringLens starts with. Where the decoder applies a
  // limit, 0 switches it off.
  return readUint32(reader, object, "msgLen", lens.msgLen, kOptional) &&
         readUint32(reader, object, "topicSerialLen", lens.topicSerialLen, kOptional) &&
         readUint32(reader, object, "topicElemLen", lens.topicElemLen, kOptional) &&
         readUint32(reader, object, "idLen", lens.idLen, kOptional) &&
         readBool(reader, object, "idNumericalOnly", lens.idNumericalOnly, kOptional) &&
         readUint32(reader, object, "enumLen", lens.enumLen, kOptional) &&
         readUint32(reader, object, "loadIdLen", lens.loadIdLen, kOptional);
}

// The wire keys of maxArrayLens beside their fields.
const std::array<std::pair<std::string_view, std::uint32_t MaxArrayLens::*>, 16> kArrayLenKeys{{
    {"order.nodes", &MaxArrayLens::orderNodes},
    {"order.edges", &MaxArrayLens::orderEdges},
    {"node.actions", &MaxArrayLens::nodeActions},
    {"edge.actions", &MaxArrayLens::edgeActions},
    {"actions.actionsParameters", &MaxArrayLens::actionsActionsParameters},
    {"instantActions", &MaxArrayLens::instantActions},
    {"trajectory.knotVector", &MaxArrayLens::trajectoryKnotVector},
    {"trajectory.controlPoints", &MaxArrayLens::trajectoryControlPoints},
    {"state.nodeStates", &MaxArrayLens::stateNodeStates},
    {"state.edgeStates", &MaxArrayLens::stateEdgeStates},
    {"state.loads", &MaxArrayLens::stateLoads},
    {"state.actionStates", &MaxArrayLens::stateActionStates},
    {"state.errors", &MaxArrayLens::stateErrors},
    {"state.information", &MaxArrayLens::stateInformation},
    {"error.errorReferences", &MaxArrayLens::errorErrorReferences},
    {"information.infoReferences", &MaxArrayLens::informationInfoReferences},
}};

bool readMaxArrayLens(Reader& reader, const Fields& object, MaxArrayLens& lens) {
  for (const auto& [key, member] : kArrayLenKeys) {
    // Each wire key is looked up whole: "order.nodes" is one flat key with a dot in it, not a path
    // into an object. The pointer to member picks the field to fill, and writeProtocolLimits uses
    // the same table, so a new limit is added in one place for both directions.
    if (!readUint32(reader, object, key, lens.*member, kOptional)) return false;
  }
  return true;
}

bool readTiming(Reader& reader, const Fields& object, Timing& timing) {
  // The two minimum intervals are required; the other two stay unset when absent and are then left
  // out on writing.
  return readNumber(reader, object, "minOrderInterval", timing.minOrderInterval, kRequired) &&
         readNumber(reader, object, "minStateInterval", timing.minStateInterval, kRequired) &&
         readNumber(reader, object, "defaultStateInterval", timing.defaultStateInterval) &&
         readNumber(reader, object, "visualizationInterval", timing.visualizationInterval);
}

bool readProtocolLimits(Reader& reader, const Fields& object, ProtocolLimits& limits) {
  // All three blocks must be present, though the first two may be empty objects.
  return readObject(reader, object, "maxStringLens", limits.maxStringLens, kRequired, readMaxStringLens) &&
         readObject(reader, object, "maxArrayLens", limits.maxArrayLens, kRequired, readMaxArrayLens) &&
         readObject(reader, object, "timing", limits.timing, kRequired, readTiming);
}

bool readOptionalParameter(Reader& reader, const Fields& object, OptionalParameter& parameter) {
  return readString(reader, object, "parameter", parameter.parameter, kRequired) &&
         readEnum(reader, object, "support", parameter.support, kRequired, kSupports) &&
         readString(reader, object, "description", parameter.description, kOptional);
}

bool readParameterDefinition(Reader& reader, const Fields& object, ActionParameterDefinition& parameter) {
  // isOptional stays unset when the sender says nothing, which is kept apart from an explicit
  // false.
  return readString(reader, object, "key", parameter.key, kRequired) &&
         readEnum(reader, object, "valueDataType", parameter.valueDataType, kRequired, kValueDataTypes) &&
         readString(reader, object, "description", parameter.description, kOptional) &&
         readBool(reader, object, "isOptional", parameter.isOptional);
}

bool readAgvAction(Reader& reader, const Fields& object, AgvAction& action) {
  // blockingTypes reuses the names allowed for an action's blockingType. Scopes are required,
  // while parameters and blocking types may be left out.
  return readString(reader, object, "actionType", action.actionType, kRequired) &&
         readString(reader, object, "actionDescription", action.actionDescription, kOptional) &&
         readArray(reader, object, "actionScopes", action.actionScopes, kRequired, 0,
                   enumElement(kActionScopes)) &&
         readArray(reader, object, "actionParameters", action.actionParameters, kOptional, 0,
                   element(readParameterDefinition)) &&
         readString(reader, object, "resultDescription", action.resultDescription, kOptional) &&
         readArray(reader, object, "blockingTypes", action.blockingTypes, kOptional, 0,
                   enumElement(kBlockingTypes));
}

bool readProtocolFeatures(Reader& reader, const Fields& object, ProtocolFeatures& features) {
  // Both lists must be there but may be empty, and neither has a count limit.
  return readArray(reader, object, "optionalParameters", features.optionalParameters, kRequired, 0,
                   element(readOptionalParameter)) &&
         readArray(reader, object, "agvActions", features.agvActions, kRequired, 0, element(readAgvAction));
}

bool readWheelPosition(Reader& reader, const Fields& object, WheelPosition& position) {
  return readNumber(reader, object, "x", position.x, kRequired) &&
         readNumber(reader, object, "y", position.y, kRequired) &&
         readNumber(reader, object, "theta", position.theta);
}

bool readWheel(Reader& reader, const Fields& object, WheelDefinition& wheel) {
  // The position is a required object with an optional angle; centerDisplacement stays unset when
  // absent.
  return readEnum(reader, object, "type", wheel.type, kRequired, kWheelTypes) &&
         readBool(reader, object, "isActiveDriven", wheel.isActiveDriven, kRequired) &&
         readBool(reader, object, "isActiveSteered", wheel.isActiveSteered, kRequired) &&
         readObject(reader, object, "position", wheel.position, kRequired, readWheelPosition) &&
         readNumber(reader, object, "diameter", wheel.diameter, kRequired) &&
         readNumber(reader, object, "width", wheel.width, kRequired) &&
         readNumber(reader, object, "centerDisplacement", wheel.centerDisplacement) &&
         readString(reader, object, "constraints", wheel.constraints, kOptional);
}

bool readPolygonPoint(Reader& reader, const Fields& object, PolygonPoint& point) {
  return readNumber(reader, object, "x", point.x, kRequired) &&
         readNumber(reader, object, "y", point.y, kRequired);
}

bool readEnvelope2d(Reader& reader, const Fields& object, Envelope2d& envelope) {
  return readString(reader, object, "set", envelope.set, kRequired) &&
         readArray(reader, object, "polygonPoints", envelope.polygonPoints, kRequired, 0,
                   element(readPolygonPoint)) &&
         readString(reader, object, "description", envelope.description, kOptional);
}

bool readEnvelope3d(Reader& reader, const Fields& object, Envelope3d& envelope) {
  dom::element data;
  bool ok;
  // Read ahead of the required fields, so an error in `data` is reported before a missing `set`. A
  // false from field needs no look at `ok`, because an absent optional field is no error.
  if (field(reader, object, "data", kOptional, data, ok)) {
    // The type is checked here because readJsonText would keep any JSON value, while the encoder
    // writes this text back only if it is an object.
    if (!data.is_object()) return reader.fail("data", "expected an object");
    if (!readJsonText(reader, "data", data, envelope.data)) return false;
  }
  return readString(reader, object, "set", envelope.set, kRequired) &&
         readString(reader, object, "format", envelope.format, kRequired) &&
         readString(reader, object, "url", envelope.url, kOptional) &&
         readString(reader, object, "description", envelope.description, kOptional);
}

bool readAgvGeometry(Reader& reader, const Fields& object, AgvGeometry& geometry) {
  // All three lists may be missing, so an empty object is a valid geometry, although the factsheet
  // must have the object itself.
  return readArray(reader, object, "wheelDefinitions", geometry.wheelDefinitions, kOptional, 0,
                   element(readWheel)) &&
         readArray(reader, object, "envelopes2d", geometry.envelopes2d, kOptional, 0,
                   element(readEnvelope2d)) &&
         readArray(reader, object, "envelopes3d", geometry.envelopes3d, kOptional, 0,
                   element(readEnvelope3d));
}

bool readLoadSet(Reader& reader, const Fields& object, LoadSet& set) {
  // Only the name and the load type are required. The figures are optionals without range checks,
  // so a sender's 0 survives as a value.
  return readString(reader, object, "setName", set.setName, kRequired) &&
         readString(reader, object, "loadType", set.loadType, kRequired) &&
         readArray(reader, object, "loadPositions", set.loadPositions, kOptional, 0, stringElement()) &&
         readObject(reader, object, "boundingBoxReference", set.boundingBoxReference, readBoundingBox) &&
         readObject(reader, object, "loadDimensions", set.loadDimensions, readLoadDimensions) &&
         readNumber(reader, object, "maxWeight", set.maxWeight) &&
         readNumber(reader, object, "minLoadhandlingHeight", set.minLoadhandlingHeight) &&
         readNumber(reader, object, "maxLoadhandlingHeight", set.maxLoadhandlingHeight) &&
         readNumber(reader, object, "minLoadhandlingDepth", set.minLoadhandlingDepth) &&
         readNumber(reader, object, "maxLoadhandlingDepth", set.maxLoadhandlingDepth) &&
         readNumber(reader, object, "minLoadhandlingTilt", set.minLoadhandlingTilt) &&
         readNumber(reader, object, "maxLoadhandlingTilt", set.maxLoadhandlingTilt) &&
         readNumber(reader, object, "agvSpeedLimit", set.agvSpeedLimit) &&
         readNumber(reader, object, "agvAccelerationLimit", set.agvAccelerationLimit) &&
         readNumber(reader, object, "agvDecelerationLimit", set.agvDecelerationLimit) &&
         readNumber(reader, object, "pickTime", set.pickTime) &&
         readNumber(reader, object, "dropTime", set.dropTime) &&
         readString(reader, object, "description", set.description, kOptional);
}

bool readLoadSpecification(Reader& reader, const Fields& object, LoadSpecification& specification) {
  // Load positions are plain strings without a length limit, the default kind of stringElement.
  return readArray(reader, object, "loadPositions", specification.loadPositions, kOptional, 0,
                   stringElement()) &&
         readArray(reader, object, "loadSets", specification.loadSets, kOptional, 0, element(readLoadSet));
}

bool readVersionInfo(Reader& reader, const Fields& object, VersionInfo& version) {
  return readString(reader, object, "key", version.key, kRequired) &&
         readString(reader, object, "value", version.value, kRequired);
}

bool readNetwork(Reader& reader, const Fields& object, Network& network) {
  // Addresses are kept as the text they came in; their form is not checked.
  return readArray(reader, object, "dnsServers", network.dnsServers, kOptional, 0, stringElement()) &&
         readString(reader, object, "localIpAddress", network.localIpAddress, kOptional) &&
         readArray(reader, object, "ntpServers", network.ntpServers, kOptional, 0, stringElement()) &&
         readString(reader, object, "netmask", network.netmask, kOptional) &&
         readString(reader, object, "defaultGateway", network.defaultGateway, kOptional);
}

bool readVehicleConfig(Reader& reader, const Fields& object, VehicleConfig& config) {
  return readArray(reader, object, "versions", config.versions, kOptional, 0, element(readVersionInfo)) &&
         readObject(reader, object, "network", config.network, readNetwork);
}

bool readFactsheet(Reader& reader, const Fields& object, Factsheet& factsheet) {
  // The header number and the timestamp may be missing, the identity may not. Each block except
  // vehicleConfig is required, even if it is empty inside.
  return readHeader(reader, object, factsheet, kOptional, kRequired) &&
         readObject(reader, object, "typeSpecification", factsheet.typeSpecification, kRequired,
                    readTypeSpecification) &&
         readObject(reader, object, "physicalParameters", factsheet.physicalParameters, kRequired,
                    readPhysicalParameters) &&
         readObject(reader, object, "protocolLimits", factsheet.protocolLimits, kRequired,
                    readProtocolLimits) &&
         readObject(reader, object, "protocolFeatures", factsheet.protocolFeatures, kRequired,
                    readProtocolFeatures) &&
         readObject(reader, object, "agvGeometry", factsheet.agvGeometry, kRequired, readAgvGeometry) &&
         readObject(reader, object, "loadSpecification", factsheet.loadSpecification, kRequired,
                    readLoadSpecification) &&
         readObject(reader, object, "vehicleConfig", factsheet.vehicleConfig, readVehicleConfig);
}

// --- parsing ----------------------------------------------------------------------------------------

// Truncated input is a prefix of a document: it ends inside a string or with brackets still open.
bool looksTruncated(std::string_view json) {
  // Counts open brackets outside strings without matching their kinds. {"a":[1 ends at depth 2 and
  // counts as truncated, {"a":"x ends inside a string, and {"a":tru} is balanced and so merely
  // invalid.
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
  // Only the wording depends on this switch, since the message is refused in any case. Codes
  // without a case of their own fall through to the check for truncation.
  switch (code) {
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8";
    case simdjson::DEPTH_ERROR:
      // Names the caller's limit, not the parser's, which is one higher.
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
  // Owns the document that elements and string views refer to; parsing again invalidates them all.
  dom::parser parser;
  // Kept between messages, so its capacity is reused.
  std::string padded;  // the message with the padding simdjson reads past its end
  JsonText jsonText;
};

// Best effort, so that even a message failing later can be referenced in the error that reports it.
HeaderReading readHeaderLeniently(dom::object object) {
  // Looks up each field on its own: one that is missing, of the wrong type or too large is left
  // out and the others are still tried. Length limits and duplicate keys play no part here.
  HeaderReading header;
  std::uint64_t number;
  std::string_view text;
  // A number above the uint32 range is dropped, since cutting it down would name another message.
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

template <class Record, class ReadMessage>
DecodeResult<Record> decodeUnguarded(std::string_view json, const DecodeLimits& limits,
                                     ReadMessage readMessage) {
  DecodeResult<Record> result;
  // Checked before anything is copied or parsed, so an oversized message costs no more than this
  // comparison.
  if (json.size() > limits.maxMessageBytes) {
    result.error.reason = "message of " + std::to_string(json.size()) + " bytes, more than " +
                          std::to_string(limits.maxMessageBytes);
    return result;
  }
  // Being inside a template, this exists once per thread and per kind of message, created at the
  // first decode. No lock is needed, as no two threads share one.
  thread_local ThreadParser local;
  const std::size_t depth = limits.maxDepth + 1;  // simdjson counts the document itself as a level
  // Allocates anew only when the depth limit differs from the parser's. The larger of message size
  // and present capacity is asked for, so a change of depth does not shrink the buffers.
  if (local.parser.max_depth() != depth &&
      local.parser.allocate(std::max(json.size(), local.parser.capacity()), depth) != simdjson::SUCCESS) {
    result.error.reason = "out of memory";
    return result;
  }
  // The parser may read a fixed number of bytes past the end; they must be readable, but their
  // content does not matter, so leftovers of an earlier message may stand there.
  local.padded.resize(json.size() + simdjson::SIMDJSON_PADDING);
  std::copy(json.begin(), json.end(), local.padded.begin());
  dom::element root;
  // The length given excludes the padding. `false` tells simdjson that the buffer is padded
  // already and need not be copied again.
  const simdjson::error_code code = local.parser.parse(local.padded.data(), json.size(), false).get(root);
  if (code != simdjson::SUCCESS) {
    result.error.reason = parseFailure(code, json, limits);
    return result;
  }
  Reader reader(limits, local.jsonText);
  dom::object object;
  // An array or a bare value is valid JSON but no message. The object taken here also serves the
  // lenient header reading after a failure.
  if (root.get_object().get(object) != simdjson::SUCCESS) {
    result.error.reason = "expected an object";
    return result;
  }
  // Filled aside and moved into the result only at the end, so a failed decode hands out no
  // half-read record.
  Record record;
  Fields fields;
  if (!fields.gather(reader, root) || !readMessage(reader, fields, record)) {
    result.error = std::move(reader.error());
    // Set after the move, which replaces the whole error and would wipe a header filled in
    // earlier.
    result.error.header = readHeaderLeniently(object);
    return result;
  }
  result.record = std::move(record);
  return result;
}

// The records' strings and lists allocate; running out of memory is a result like any other.
template <class Record, class ReadMessage>
DecodeResult<Record> decode(std::string_view json, const DecodeLimits& limits, ReadMessage readMessage) {
  try {
    return decodeUnguarded<Record>(json, limits, readMessage);
  } catch (const std::bad_alloc&) {
    // A fresh result, because the one under construction was lost when the exception unwound. It
    // carries no header, unlike an error found while reading.
    DecodeResult<Record> result;
    result.error.reason = "out of memory";
    return result;
  }
}

}  // namespace

// The public decoders differ only in the record and its reader. The record and the error own
// copies of their text, so `json` need not outlive the call.
DecodeResult<Order> decodeOrder(std::string_view json, const DecodeLimits& limits) {
  return decode<Order>(json, limits, readOrder);
}

DecodeResult<InstantActions> decodeInstantActions(std::string_view json, const DecodeLimits& limits) {
  return decode<InstantActions>(json, limits, readInstantActions);
}

DecodeResult<State> decodeState(std::string_view json, const DecodeLimits& limits) {
  return decode<State>(json, limits, readState);
}

DecodeResult<Connection> decodeConnection(std::string_view json, const DecodeLimits& limits) {
  return decode<Connection>(json, limits, readConnection);
}

DecodeResult<Factsheet> decodeFactsheet(std::string_view json, const DecodeLimits& limits) {
  return decode<Factsheet>(json, limits, readFactsheet);
}

DecodeResult<Visualization> decodeVisualization(std::string_view json, const DecodeLimits& limits) {
  return decode<Visualization>(json, limits, readVisualization);
}

// --- writing ------------------------------------------------------------------------------------------

namespace {

// Insertion-ordered, so a message reads in the standard's field order.
using Json = nlohmann::ordered_json;

// Carries the protocol version down to the few write functions whose output depends on it; the
// others do not take a Writer.
class Writer {
 public:
  explicit Writer(ProtocolVersion version) : version_(version) {}

  // Asked wherever the two versions differ: field names, fields that 2.0.0 lacks, and whole
  // numbers.
  bool speaks2_1() const { return version_ == ProtocolVersion::V2_1_0; }
  ProtocolVersion version() const { return version_; }

 private:
  ProtocolVersion version_;
};

Json object(std::size_t fields) {
  Json json = Json::object();
  // ordered_json keeps its object as a vector of pairs, which is why it can reserve. The count is
  // a hint that includes optional fields; being off by some costs memory or a reallocation, not
  // correctness.
  json.get_ref<Json::object_t&>().reserve(fields);
  return json;
}

template <class List, class WriteOne>
Json array(const List& list, WriteOne writeOne) {
  // Starts as an array, so an empty list is written as [] and not as null. The decoder requires
  // several arrays to be there even when they are empty.
  Json json = Json::array();
  auto& items = json.get_ref<Json::array_t&>();
  items.reserve(list.size());
  for (const auto& item : list) items.push_back(writeOne(item));
  return json;
}

template <class Value>
void put(Json& json, const char* key, Value&& value) {
  // emplace on the ordered map appends a new key at the end and leaves an existing one as it is,
  // so the order of the calls is the order on the wire and a second put of the same key changes
  // nothing.
  json.get_ref<Json::object_t&>().emplace(key, std::forward<Value>(value));
}

template <class String>
void putText(Json& json, const char* key, const String& text) {
  // Leaves an empty text out. For fields that must appear even when empty, such as a state's
  // orderId, the callers use put instead.
  if (!text.empty()) put(json, key, std::string_view(text.data(), text.size()));
}

template <class Value>
void putOptional(Json& json, const char* key, const std::optional<Value>& value) {
  // Presence decides, not the value: a 0 or a false that was set is written.
  if (value) put(json, key, *value);
}

template <class Value>
void putIf(Json& json, const char* key, bool present, const Value& value) {
  // The counterpart for records that keep a has-flag beside a plain value.
  if (present) put(json, key, value);
}

template <class Message>
Json header(const Writer& writer, const Message& message, std::size_t moreFields) {
  // moreFields is the number of fields the caller will add, so the top-level object is allocated
  // once.
  Json json = object(5 + moreFields);
  put(json, "headerId", message.headerId);
  // A message without a timestamp is stamped with the present time, so encoding the same record
  // twice can give different texts.
  put(json, "timestamp",
      message.timestamp.empty() ? formatTimestamp(std::chrono::system_clock::now()) : message.timestamp);
  // Written from the Writer, so a version held in the message itself is ignored.
  put(json, "version", versionText(writer.version()));
  put(json, "manufacturer", message.manufacturer);
  put(json, "serialNumber", message.serialNumber);
  return json;
}

std::string serialize(const Json& json) {
  std::string text;
  text.reserve(1024);
  // Text from a driver may hold broken UTF-8: it is written as U+FFFD rather than failing the message.
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(text), ' ',
                                                nlohmann::detail::error_handler_t::replace);
  // Not indented and not escaped to ASCII: accented letters go out as UTF-8. A number that is not
  // finite becomes null, as JSON cannot express it.
  serializer.dump(json, false, false, 0);
  return text;
}

// A parameter written back as it came: a string as a string, anything else as its JSON value.
Json parameterValue(const ActionParameter& parameter) {
  if (!parameter.valueIsJson) return Json(parameter.value);
  // Parsed without exceptions; text that is no valid JSON gives a discarded value and is sent as a
  // plain string instead of being lost. With the flag set the text 5 becomes the number 5, without
  // it the string "5".
  Json value = Json::parse(parameter.value, nullptr, false);
  return value.is_discarded() ? Json(parameter.value) : value;
}

Json writeAction(const Action& action) {
  Json json = object(5);
  put(json, "actionType", action.actionType);
  put(json, "actionId", action.actionId);
  // An absent description and an empty one look alike in the record, and both are left out here.
  putText(json, "actionDescription", action.actionDescription);
  put(json, "blockingType", action.blockingType);
  // An action without parameters has no such field, which readAction accepts.
  if (!action.actionParameters.empty()) {
    put(json, "actionParameters", array(action.actionParameters, [](const ActionParameter& parameter) {
          Json item = object(2);
          put(item, "key", parameter.key);
          put(item, "value", parameterValue(parameter));
          return item;
        }));
  }
  return json;
}

// Gives [] for no actions, as nodes and edges must have the field.
Json writeActions(const std::vector<Action>& actions) { return array(actions, writeAction); }

Json writeTrajectory(const Trajectory& trajectory) {
  Json json = object(3);
  put(json, "degree", trajectory.degree);
  // A list of plain numbers converts directly; the control points need an object each.
  put(json, "knotVector", trajectory.knotVector);
  put(json, "controlPoints", array(trajectory.controlPoints, [](const ControlPoint& point) {
        Json item = object(3);
        put(item, "x", point.x);
        put(item, "y", point.y);
        put(item, "weight", point.weight);
        return item;
      }));
  return json;
}

Json writeNode(const Writer& writer, const Node& node) {
  // The Writer is needed only for the spelling of one field of the position.
  Json json = object(6);
  put(json, "nodeId", node.nodeId);
  put(json, "sequenceId", node.sequenceId);
  putText(json, "nodeDescription", node.nodeDescription);
  put(json, "released", node.released);
  if (node.hasNodePosition) {
    const NodePosition& position = node.nodePosition;
    Json item = object(7);
    put(item, "x", position.x);
    put(item, "y", position.y);
    // Flags decide here, so a heading of 0 that was set is sent and one that was not is left out.
    putIf(item, "theta", position.hasTheta, position.theta);
    // 2.0.0's schema spells it allowedDeviationXy.
    putIf(item, writer.speaks2_1() ? "allowedDeviationXY" : "allowedDeviationXy",
          position.hasAllowedDeviationXY, position.allowedDeviationXY);
    putIf(item, "allowedDeviationTheta", position.hasAllowedDeviationTheta, position.allowedDeviationTheta);
    put(item, "mapId", position.mapId);
    putText(item, "mapDescription", position.mapDescription);
    // Moved, since the finished sub-object would otherwise be copied with all it holds.
    put(json, "nodePosition", std::move(item));
  }
  put(json, "actions", writeActions(node.actions));
  return json;
}

Json writeEdge(const Writer& writer, const Edge& edge) {
  // Reserves for all 18 possible fields, though most edges use fewer.
  Json json = object(18);
  put(json, "edgeId", edge.edgeId);
  put(json, "sequenceId", edge.sequenceId);
  putText(json, "edgeDescription", edge.edgeDescription);
  put(json, "released", edge.released);
  put(json, "startNodeId", edge.startNodeId);
  put(json, "endNodeId", edge.endNodeId);
  putIf(json, "maxSpeed", edge.hasMaxSpeed, edge.maxSpeed);
  putIf(json, "maxHeight", edge.hasMaxHeight, edge.maxHeight);
  putIf(json, "minHeight", edge.hasMinHeight, edge.minHeight);
  putIf(json, "orientation", edge.hasOrientation, edge.orientation);
  putText(json, "orientationType", edge.orientationType);
  putText(json, "direction", edge.direction);
  putIf(json, "rotationAllowed", edge.hasRotationAllowed, edge.rotationAllowed);
  putIf(json, "maxRotationSpeed", edge.hasMaxRotationSpeed, edge.maxRotationSpeed);
  if (edge.hasTrajectory) put(json, "trajectory", writeTrajectory(edge.trajectory));
  putIf(json, "length", edge.hasLength, edge.length);
  // The corridor is left out for 2.0.0 without any notice, so whoever speaks that version to a
  // vehicle should not count on it arriving.
  if (edge.hasCorridor && writer.speaks2_1()) {
    Json corridor = object(3);
    put(corridor, "leftWidth", edge.corridor.leftWidth);
    put(corridor, "rightWidth", edge.corridor.rightWidth);
    putText(corridor, "corridorRefPoint", edge.corridor.corridorRefPoint);
    put(json, "corridor", std::move(corridor));
  }
  put(json, "actions", writeActions(edge.actions));
  return json;
}

Json writeReferences(const std::vector<ErrorReference>& references) {
  // The caller tests for an empty list first, so no empty reference array is sent.
  return array(references, [](const ErrorReference& reference) {
    Json json = object(2);
    put(json, "referenceKey", reference.referenceKey);
    put(json, "referenceValue", reference.referenceValue);
    return json;
  });
}

Json writeError(const Writer& writer, const Error& error) {
  Json json = object(5);
  put(json, "errorType", error.errorType);
  if (!error.errorReferences.empty()) put(json, "errorReferences", writeReferences(error.errorReferences));
  putText(json, "errorDescription", error.errorDescription);
  // The hint is dropped for 2.0.0; the description goes out in both versions.
  if (writer.speaks2_1()) putText(json, "errorHint", error.errorHint);
  put(json, "errorLevel", error.errorLevel);
  return json;
}

Json writeInformation(const Information& information) {
  // Takes no Writer, as information entries are written alike in both versions.
  Json json = object(4);
  put(json, "infoType", information.infoType);
  if (!information.infoReferences.empty())
    put(json, "infoReferences", writeReferences(information.infoReferences));
  putText(json, "infoDescription", information.infoDescription);
  put(json, "infoLevel", information.infoLevel);
  return json;
}

Json writeNodeState(const Writer& writer, const NodeState& node) {
  Json json = object(5);
  put(json, "nodeId", node.nodeId);
  put(json, "sequenceId", node.sequenceId);
  putText(json, "nodeDescription", node.nodeDescription);
  put(json, "released", node.released);
  if (node.nodePosition) {
    Json position = object(4);
    put(position, "x", node.nodePosition->x);
    put(position, "y", node.nodePosition->y);
    // 2.1.0 may omit the angle, so it is sent only when set. For 2.0.0 it is sent in any case, as
    // 0.0 when unset, and the receiver cannot tell that from a real 0.
    if (node.nodePosition->theta || !writer.speaks2_1())
      put(position, "theta", node.nodePosition->theta.value_or(0.0));
    put(position, "mapId", node.nodePosition->mapId);
    put(json, "nodePosition", std::move(position));
  }
  return json;
}

Json writeEdgeState(const EdgeState& edge) {
  Json json = object(5);
  put(json, "edgeId", edge.edgeId);
  put(json, "sequenceId", edge.sequenceId);
  putText(json, "edgeDescription", edge.edgeDescription);
  put(json, "released", edge.released);
  // Unset means that no trajectory is reported; an empty one would still be written.
  if (edge.trajectory) put(json, "trajectory", writeTrajectory(*edge.trajectory));
  return json;
}

Json writeAgvPosition(const AgvPosition& position) {
  Json json = object(8);
  put(json, "x", position.x);
  put(json, "y", position.y);
  put(json, "theta", position.theta);
  put(json, "mapId", position.mapId);
  putText(json, "mapDescription", position.mapDescription);
  put(json, "positionInitialized", position.positionInitialized);
  // The two quality figures appear only when set; the position and positionInitialized are written
  // in any case.
  putOptional(json, "localizationScore", position.localizationScore);
  putOptional(json, "deviationRange", position.deviationRange);
  return json;
}

Json writeVelocity(const Velocity& velocity) {
  Json json = object(3);
  // All three are written, zeros included, so a standing vehicle reports zeros rather than an
  // empty object.
  put(json, "vx", velocity.vx);
  put(json, "vy", velocity.vy);
  put(json, "omega", velocity.omega);
  return json;
}

Json writeBoundingBox(const BoundingBoxReference& box) {
  Json json = object(4);
  put(json, "x", box.x);
  put(json, "y", box.y);
  put(json, "z", box.z);
  putOptional(json, "theta", box.theta);
  return json;
}

Json writeLoadDimensions(const LoadDimensions& dimensions) {
  Json json = object(3);
  put(json, "length", dimensions.length);
  put(json, "width", dimensions.width);
  putOptional(json, "height", dimensions.height);
  return json;
}

Json writeLoad(const Load& load) {
  // Every field can be missing, so a load about which nothing is known becomes {}.
  Json json = object(6);
  putText(json, "loadId", load.loadId);
  putText(json, "loadType", load.loadType);
  putText(json, "loadPosition", load.loadPosition);
  if (load.boundingBoxReference)
    put(json, "boundingBoxReference", writeBoundingBox(*load.boundingBoxReference));
  if (load.loadDimensions) put(json, "loadDimensions", writeLoadDimensions(*load.loadDimensions));
  putOptional(json, "weight", load.weight);
  return json;
}

Json writeActionState(const ActionState& action) {
  Json json = object(5);
  put(json, "actionId", action.actionId);
  // Only the id and the status are certain to appear; the three texts vanish when empty.
  putText(json, "actionType", action.actionType);
  putText(json, "actionDescription", action.actionDescription);
  put(json, "actionStatus", action.actionStatus);
  putText(json, "resultDescription", action.resultDescription);
  return json;
}

// 2.0.0 has batteryHealth and reach as integers.
void putBatteryFigure(const Writer& writer, Json& json, const char* key, const std::optional<double>& value) {
  // Unset is left out in both versions rather than rounded to 0.
  if (!value) return;
  if (writer.speaks2_1()) {
    put(json, key, *value);
  } else {
    // llround goes to the nearest whole number, halves away from zero: 87.4 becomes 87 and 87.5
    // becomes 88.
    put(json, key, static_cast<std::int64_t>(std::llround(*value)));
  }
}

Json writeBatteryState(const Writer& writer, const BatteryState& battery) {
  Json json = object(5);
  // Charge and voltage keep their fractions in both versions; only health and reach go through
  // putBatteryFigure.
  put(json, "batteryCharge", battery.batteryCharge);
  putOptional(json, "batteryVoltage", battery.batteryVoltage);
  putBatteryFigure(writer, json, "batteryHealth", battery.batteryHealth);
  put(json, "charging", battery.charging);
  putBatteryFigure(writer, json, "reach", battery.reach);
  return json;
}

Json writeMap(const Map& map) {
  Json json = object(4);
  put(json, "mapId", map.mapId);
  put(json, "mapVersion", map.mapVersion);
  putText(json, "mapDescription", map.mapDescription);
  put(json, "mapStatus", map.mapStatus);
  return json;
}

Json writeTypeSpecification(const TypeSpecification& type) {
  Json json = object(7);
  put(json, "seriesName", type.seriesName);
  putText(json, "seriesDescription", type.seriesDescription);
  put(json, "agvKinematic", type.agvKinematic);
  put(json, "agvClass", type.agvClass);
  put(json, "maxLoadMass", type.maxLoadMass);
  // Lists of strings convert directly and are written even when empty, because the decoder
  // requires both.
  put(json, "localizationTypes", type.localizationTypes);
  put(json, "navigationTypes", type.navigationTypes);
  return json;
}

Json writePhysicalParameters(const PhysicalParameters& physical) {
  Json json = object(8);
  put(json, "speedMin", physical.speedMin);
  put(json, "speedMax", physical.speedMax);
  put(json, "accelerationMax", physical.accelerationMax);
  put(json, "decelerationMax", physical.decelerationMax);
  // The only figure that may be missing, in step with readPhysicalParameters.
  putOptional(json, "heightMin", physical.heightMin);
  put(json, "heightMax", physical.heightMax);
  put(json, "width", physical.width);
  put(json, "length", physical.length);
  return json;
}

Json writeProtocolLimits(const ProtocolLimits& limits) {
  // All limits are written, a 0 included, so the receiver sees "no limit" stated instead of having
  // to infer it.
  const MaxStringLens& strings = limits.maxStringLens;
  Json maxStringLens = object(7);
  put(maxStringLens, "msgLen", strings.msgLen);
  put(maxStringLens, "topicSerialLen", strings.topicSerialLen);
  put(maxStringLens, "topicElemLen", strings.topicElemLen);
  put(maxStringLens, "idLen", strings.idLen);
  put(maxStringLens, "idNumericalOnly", strings.idNumericalOnly);
  put(maxStringLens, "enumLen", strings.enumLen);
  put(maxStringLens, "loadIdLen", strings.loadIdLen);
  Json maxArrayLens = object(kArrayLenKeys.size());
  // The loop follows the table's order. data() can serve as a C string only because the table's
  // keys are literals, which end in a null byte.
  for (const auto& [key, member] : kArrayLenKeys) put(maxArrayLens, key.data(), limits.maxArrayLens.*member);
  Json timing = object(4);
  put(timing, "minOrderInterval", limits.timing.minOrderInterval);
  put(timing, "minStateInterval", limits.timing.minStateInterval);
  putOptional(timing, "defaultStateInterval", limits.timing.defaultStateInterval);
  putOptional(timing, "visualizationInterval", limits.timing.visualizationInterval);
  Json json = object(3);
  put(json, "maxStringLens", std::move(maxStringLens));
  put(json, "maxArrayLens", std::move(maxArrayLens));
  put(json, "timing", std::move(timing));
  return json;
}

Json writeAgvAction(const AgvAction& action) {
  Json json = object(6);
  put(json, "actionType", action.actionType);
  putText(json, "actionDescription", action.actionDescription);
  put(json, "actionScopes", action.actionScopes);
  // Parameters and blocking types are left out when empty, while scopes are always written,
  // matching what readAgvAction requires.
  if (!action.actionParameters.empty()) {
    put(json, "actionParameters",
        array(action.actionParameters, [](const ActionParameterDefinition& parameter) {
          Json item = object(4);
          put(item, "key", parameter.key);
          put(item, "valueDataType", parameter.valueDataType);
          putText(item, "description", parameter.description);
          putOptional(item, "isOptional", parameter.isOptional);
          return item;
        }));
  }
  putText(json, "resultDescription", action.resultDescription);
  if (!action.blockingTypes.empty()) put(json, "blockingTypes", action.blockingTypes);
  return json;
}

Json writeProtocolFeatures(const ProtocolFeatures& features) {
  Json json = object(2);
  // Both lists are written even when empty, as readProtocolFeatures insists on them.
  put(json, "optionalParameters", array(features.optionalParameters, [](const OptionalParameter& parameter) {
        Json item = object(3);
        put(item, "parameter", parameter.parameter);
        put(item, "support", parameter.support);
        putText(item, "description", parameter.description);
        return item;
      }));
  put(json, "agvActions", array(features.agvActions, writeAgvAction));
  return json;
}

Json writeWheel(const WheelDefinition& wheel) {
  Json json = object(8);
  put(json, "type", wheel.type);
  put(json, "isActiveDriven", wheel.isActiveDriven);
  put(json, "isActiveSteered", wheel.isActiveSteered);
  // Built apart because it is nested; the angle appears only when it was set.
  Json position = object(3);
  put(position, "x", wheel.position.x);
  put(position, "y", wheel.position.y);
  putOptional(position, "theta", wheel.position.theta);
  put(json, "position", std::move(position));
  put(json, "diameter", wheel.diameter);
  put(json, "width", wheel.width);
  putOptional(json, "centerDisplacement", wheel.centerDisplacement);
  putText(json, "constraints", wheel.constraints);
  return json;
}

Json writeEnvelope2d(const Envelope2d& envelope) {
  Json json = object(3);
  put(json, "set", envelope.set);
  // The polygon is written even without points, since the field is required.
  put(json, "polygonPoints", array(envelope.polygonPoints, [](const PolygonPoint& point) {
        Json item = object(2);
        put(item, "x", point.x);
        put(item, "y", point.y);
        return item;
      }));
  putText(json, "description", envelope.description);
  return json;
}

Json writeEnvelope3d(const Envelope3d& envelope) {
  Json json = object(5);
  put(json, "set", envelope.set);
  put(json, "format", envelope.format);
  if (!envelope.data.empty()) {
    // The stored text is parsed back so that it goes out as an object and not as a quoted string.
    // Text that is broken or no object fails the test, and then only `data` is missing from the
    // envelope.
    Json data = Json::parse(envelope.data, nullptr, false);
    if (data.is_object()) put(json, "data", std::move(data));
  }
  putText(json, "url", envelope.url);
  putText(json, "description", envelope.description);
  return json;
}

Json writeAgvGeometry(const AgvGeometry& geometry) {
  Json json = object(3);
  // Empty lists are left out, so a vehicle that describes nothing sends {}, which readAgvGeometry
  // accepts.
  if (!geometry.wheelDefinitions.empty())
    put(json, "wheelDefinitions", array(geometry.wheelDefinitions, writeWheel));
  if (!geometry.envelopes2d.empty()) put(json, "envelopes2d", array(geometry.envelopes2d, writeEnvelope2d));
  if (!geometry.envelopes3d.empty()) put(json, "envelopes3d", array(geometry.envelopes3d, writeEnvelope3d));
  return json;
}

Json writeLoadSet(const LoadSet& set) {
  // Room for all 18 fields. The optional figures follow the order in which readLoadSet reads them,
  // which keeps the decoder's lookups short.
  Json json = object(18);
  put(json, "setName", set.setName);
  put(json, "loadType", set.loadType);
  if (!set.loadPositions.empty()) put(json, "loadPositions", set.loadPositions);
  if (set.boundingBoxReference)
    put(json, "boundingBoxReference", writeBoundingBox(*set.boundingBoxReference));
  if (set.loadDimensions) put(json, "loadDimensions", writeLoadDimensions(*set.loadDimensions));
  putOptional(json, "maxWeight", set.maxWeight);
  putOptional(json, "minLoadhandlingHeight", set.minLoadhandlingHeight);
  putOptional(json, "maxLoadhandlingHeight", set.maxLoadhandlingHeight);
  putOptional(json, "minLoadhandlingDepth", set.minLoadhandlingDepth);
  putOptional(json, "maxLoadhandlingDepth", set.maxLoadhandlingDepth);
  putOptional(json, "minLoadhandlingTilt", set.minLoadhandlingTilt);
  putOptional(json, "maxLoadhandlingTilt", set.maxLoadhandlingTilt);
  putOptional(json, "agvSpeedLimit", set.agvSpeedLimit);
  putOptional(json, "agvAccelerationLimit", set.agvAccelerationLimit);
  putOptional(json, "agvDecelerationLimit", set.agvDecelerationLimit);
  putOptional(json, "pickTime", set.pickTime);
  putOptional(json, "dropTime", set.dropTime);
  putText(json, "description", set.description);
  return json;
}

Json writeLoadSpecification(const LoadSpecification& specification) {
  Json json = object(2);
  // Both lists are optional, so an empty specification becomes {}.
  if (!specification.loadPositions.empty()) put(json, "loadPositions", specification.loadPositions);
  if (!specification.loadSets.empty()) put(json, "loadSets", array(specification.loadSets, writeLoadSet));
  return json;
}

Json writeVehicleConfig(const VehicleConfig& config) {
  Json json = object(2);
  if (!config.versions.empty()) {
    put(json, "versions", array(config.versions, [](const VersionInfo& version) {
          Json item = object(2);
          put(item, "key", version.key);
          put(item, "value", version.value);
          return item;
        }));
  }
  if (config.network) {
    // A network that is set but holds nothing is still written, as {}, which keeps it apart from
    // one that is unset.
    const Network& network = *config.network;
    Json item = object(5);
    if (!network.dnsServers.empty()) put(item, "dnsServers", network.dnsServers);
    putText(item, "localIpAddress", network.localIpAddress);
    if (!network.ntpServers.empty()) put(item, "ntpServers", network.ntpServers);
    putText(item, "netmask", network.netmask);
    putText(item, "defaultGateway", network.defaultGateway);
    put(json, "network", std::move(item));
  }
  return json;
}

}  // namespace

// Encoders do not validate: limits, enumerated names and ranges are the decoder's matter, so a
// record filled by hand goes out as it is. The order of the puts here and in the helpers is the
// order on the wire.
std::string encodeOrder(const Order& order, ProtocolVersion version) {
  const Writer writer(version);
  Json json = header(writer, order, 5);
  put(json, "orderId", order.orderId);
  put(json, "orderUpdateId", order.orderUpdateId);
  putText(json, "zoneSetId", order.zoneSetId);
  put(json, "nodes", array(order.nodes, [&writer](const Node& node) { return writeNode(writer, node); }));
  put(json, "edges", array(order.edges, [&writer](const Edge& edge) { return writeEdge(writer, edge); }));
  return serialize(json);
}

std::string encodeInstantActions(const InstantActions& message, ProtocolVersion version) {
  const Writer writer(version);
  Json json = header(writer, message, 1);
  // Uses the current name of the array, even for a message that was decoded from the older one.
  put(json, "actions", writeActions(message.actions));
  return serialize(json);
}

std::string encodeState(const State& state, ProtocolVersion version) {
  const Writer writer(version);
  Json json = header(writer, state, 22);
  // Maps are sent only in 2.1.0, and only if there are any.
  if (writer.speaks2_1() && !state.maps.empty()) put(json, "maps", array(state.maps, writeMap));
  put(json, "orderId", state.orderId);
  put(json, "orderUpdateId", state.orderUpdateId);
  putText(json, "zoneSetId", state.zoneSetId);
  // Written even when empty: the field is required, and an empty text is how a vehicle without a
  // last node fills it.
  put(json, "lastNodeId", state.lastNodeId);
  put(json, "lastNodeSequenceId", state.lastNodeSequenceId);
  put(json, "driving", state.driving);
  putOptional(json, "paused", state.paused);
  putOptional(json, "newBaseRequest", state.newBaseRequest);
  putOptional(json, "distanceSinceLastNode", state.distanceSinceLastNode);
  put(json, "operatingMode", state.operatingMode);
  put(json, "nodeStates",
      array(state.nodeStates, [&writer](const NodeState& node) { return writeNodeState(writer, node); }));
  put(json, "edgeStates", array(state.edgeStates, writeEdgeState));
  if (state.agvPosition) put(json, "agvPosition", writeAgvPosition(*state.agvPosition));
  if (state.velocity) put(json, "velocity", writeVelocity(*state.velocity));
  // An engaged but empty list is sent as [], an unset one not at all: the two cases readLoads
  // keeps apart.
  if (state.loads) put(json, "loads", array(*state.loads, writeLoad));
  put(json, "actionStates", array(state.actionStates, writeActionState));
  put(json, "batteryState", writeBatteryState(writer, state.batteryState));
  put(json, "errors",
      array(state.errors, [&writer](const Error& error) { return writeError(writer, error); }));
  // Optional in the message and so left out when empty, unlike `errors`, which goes out as [].
  if (!state.information.empty()) put(json, "information", array(state.information, writeInformation));
  Json safety = object(2);
  put(safety, "eStop", state.safetyState.eStop);
  put(safety, "fieldViolation", state.safetyState.fieldViolation);
  put(json, "safetyState", std::move(safety));
  return serialize(json);
}

std::string encodeConnection(const Connection& connection, ProtocolVersion version) {
  const Writer writer(version);
  Json json = header(writer, connection, 1);
  // Written as it stands in the record; a name outside kConnectionStates would be refused by
  // decodeConnection.
  put(json, "connectionState", connection.connectionState);
  return serialize(json);
}

std::string encodeFactsheet(const Factsheet& factsheet, ProtocolVersion version) {
  const Writer writer(version);
  Json json = header(writer, factsheet, 7);
  // Blocks other than vehicleConfig are written unconditionally, because readFactsheet requires
  // each of them even if it is empty inside.
  put(json, "typeSpecification", writeTypeSpecification(factsheet.typeSpecification));
  put(json, "physicalParameters", writePhysicalParameters(factsheet.physicalParameters));
  put(json, "protocolLimits", writeProtocolLimits(factsheet.protocolLimits));
  put(json, "protocolFeatures", writeProtocolFeatures(factsheet.protocolFeatures));
  put(json, "agvGeometry", writeAgvGeometry(factsheet.agvGeometry));
  put(json, "loadSpecification", writeLoadSpecification(factsheet.loadSpecification));
  // Both conditions must hold: 2.0.0 gets no vehicleConfig even when it is set.
  if (writer.speaks2_1() && factsheet.vehicleConfig) {
    put(json, "vehicleConfig", writeVehicleConfig(*factsheet.vehicleConfig));
  }
  return serialize(json);
}

std::string encodeVisualization(const Visualization& visualization, ProtocolVersion version) {
  const Writer writer(version);
  Json json = header(writer, visualization, 2);
  // Either part may be missing; with both unset only the header is sent.
  if (visualization.agvPosition) put(json, "agvPosition", writeAgvPosition(*visualization.agvPosition));
  if (visualization.velocity) put(json, "velocity", writeVelocity(*visualization.velocity));
  return serialize(json);
}

}  // namespace tavrel::vda5050
