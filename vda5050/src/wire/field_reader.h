#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "field_spec.h"
#include "json_reader.h"

// Decodes one JSON object into a record by walking the record's description (mapping_v2.cpp,
// mapping_v3_*.cpp): each call of the description names a field, and this reads it, checks it and stores
// it, or records the first error with its JSON path; once one failed, the rest is skipped, unless the
// reader lists every problem (the lint's reading), when it goes on with the next field.
// `Wire` is the mapping's tag: nested records are read by its descriptions.
//
// Each object of the message is walked once, its values put in the slots of the description's key
// table; the description's calls then take them in turn. A field the message lacks is reset to its
// default, so that a record read before (strings and lists keeping their capacity) comes out as a fresh
// one would.
namespace tavrel::vda5050::wire {

// Walks a description to build its key table: every field named, in the order of the description.
class KeyCollector {
 public:
  template <class T>
  using Ref = T;

  const MaxArrayLens& lens() const {
    static const MaxArrayLens kNone;
    return kNone;
  }
  bool writes(ProtocolVersion) const { return false; }
  bool allows(ProtocolVersion) const { return true; }

  template <class Message>
  void header(Message&, Need, Need) {
    for (const char* name : {"headerId", "timestamp", "version", "manufacturer", "serialNumber"}) add(name);
  }

  template <class... Rest>
  void text(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void choice(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void number(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void numberOr(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void wholeNumber(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void integer(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void integerOr(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void boolean(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void object(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void array(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void arrayOf(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void texts(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void choices(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void numbers(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void parameterValue(Key key, Rest&&...) {
    add(key);
  }
  template <class... Rest>
  void jsonObject(Key key, Rest&&...) {
    add(key);
  }
  void atLeast(Key, std::size_t, std::size_t) {}

  const KeyTable& table() const { return table_; }

 private:
  // Both names of a field are looked up on every read, the other one second.
  void add(const Key& key) {
    table_.add(key.name);
    if (!key.alsoRead.empty()) table_.add(key.alsoRead);
  }

  KeyTable table_;
};

// The key table of `describeOne(visitor, record)`, built at its first use; one per description.
template <class Record, class Describe>
const KeyTable& keyTableOf(const Describe& describeOne) {
  static const KeyTable table = [&describeOne] {
    KeyCollector collector;
    Record record;
    describeOne(collector, record);
    return collector.table();
  }();
  return table;
}

template <class Wire, class Record>
const KeyTable& keyTable() {
  return keyTableOf<Record>([](auto& visitor, Record& record) { describe(Wire{}, visitor, record); });
}

template <class Wire>
class FieldReader {
 public:
  template <class T>
  using Ref = T;

  FieldReader(Reader& reader, const ObjectFields& object, const KeyTable& table)
      : reader_(reader), object_(object), table_(table) {}

  const MaxArrayLens& lens() const { return reader_.limits().maxArrayLens; }
  // A reader takes what any version may send; only a writer leaves fields out.
  bool writes(ProtocolVersion) const { return false; }
  bool allows(ProtocolVersion) const { return true; }

  template <class Message>
  void header(Message& message, Need stamp, Need identity) {
    integer("headerId", message.headerId, stamp);
    text("timestamp", message.timestamp, stamp);
    text("version", message.version, identity);
    text("manufacturer", message.manufacturer, identity, StringKind::kTopicElement);
    text("serialNumber", message.serialNumber, identity, StringKind::kSerial);
  }

  // The readers of single values are kept inline in each description: a field's name is then a
  // constant, and a call cost as much as the read.
  template <class String>
  [[gnu::always_inline]] void text(Key key, String& out, Need need, StringKind kind = StringKind::kText) {
    dom::element value;
    if (!field(key, need, value)) return out.clear();
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
      reader_.fail(key_, "expected a string");
      return;
    }
    if (checkString(key_, text, kind)) copyText(text, out);
  }

  // `rule`, when given, is what a value not allowed is refused with, before the value itself.
  template <class String>
  [[gnu::always_inline]] void choice(Key key, String& out, Need need, Enumeration allowed,
                                     const char* rule = nullptr) {
    dom::element value;
    if (!field(key, need, value)) return out.clear();
    readChoice(key_, value, out, allowed, rule);
  }

  template <class Number>
  [[gnu::always_inline]] void number(Key key, Number& out, Need need, const Range& range = kAnyNumber) {
    dom::element value;
    double number = 0.0;
    if (!field(key, need, value)) {
      out = Number{};
    } else if (numberValue(key_, value, range, number)) {
      out = number;
    }
  }

  template <class Number>
  [[gnu::always_inline]] void number(Key key, Number& out, bool& present, const Range& range = kAnyNumber) {
    dom::element value;
    double number = 0.0;
    present = field(key, kOptional, value);
    if (!present) {
      out = Number{};
    } else if (numberValue(key_, value, range, number)) {
      out = number;
    }
  }

  [[gnu::always_inline]] void number(Key key, std::optional<double>& out, const Range& range = kAnyNumber,
                                     Need need = kOptional) {
    dom::element value;
    double number = 0.0;
    if (!field(key, need, value)) {
      out.reset();
    } else if (numberValue(key_, value, range, number)) {
      out = number;
    }
  }

  // A number the standard gives a default for, taken when the field is absent.
  void numberOr(Key key, double& out, double fallback, const Range& range) {
    bool present = false;
    number(key, out, present, range);
    if (!present) out = fallback;
  }

  // Written as an integer: read as any number.
  void wholeNumber(Key key, std::optional<double>& out, const Range& range) { number(key, out, range); }

  // Integers as the schema has them: a number without a fraction, 2.0 included.
  template <class Integer>
  [[gnu::always_inline]] void integer(Key key, Integer& out, Need need, std::int64_t min = 0,
                                      std::int64_t max = kUint32Max) {
    dom::element value;
    std::int64_t integer = 0;
    if (!field(key, need, value)) {
      out = Integer{};
    } else if (integerValue(key_, value, min, max, integer)) {
      out = static_cast<Integer>(integer);
    }
  }

  // An integer the standard gives a default for, taken when the field is absent.
  template <class Integer>
  void integerOr(Key key, Integer& out, Integer fallback, std::int64_t min, std::int64_t max) {
    dom::element value;
    std::int64_t integer = 0;
    if (!field(key, kOptional, value)) {
      out = fallback;
    } else if (integerValue(key_, value, min, max, integer)) {
      out = static_cast<Integer>(integer);
    }
  }

  [[gnu::always_inline]] void boolean(Key key, bool& out, Need need) {
    dom::element value;
    out = false;
    if (field(key, need, value)) readBool(value, out);
  }

  [[gnu::always_inline]] void boolean(Key key, bool& out, bool& present) {
    dom::element value;
    out = false;
    present = field(key, kOptional, value);
    if (present) readBool(value, out);
  }

  void boolean(Key key, std::optional<bool>& out) {
    dom::element value;
    bool flag = false;
    out.reset();
    if (field(key, kOptional, value) && readBool(value, flag)) out = flag;
  }

  template <class Record>
  void object(Key key, Record& out, Need need) {
    dom::element value;
    if (!field(key, need, value)) return reset(out);
    readObject(key_, value, out);
  }

  template <class Record>
  void object(Key key, Record& out, bool& present) {
    dom::element value;
    present = field(key, kOptional, value);
    if (!present) return reset(out);
    readObject(key_, value, out);
  }

  template <class Record>
  void object(Key key, std::optional<Record>& out) {
    dom::element value;
    if (!field(key, kOptional, value)) return out.reset();
    if (!out) out.emplace();
    readObject(key_, value, *out);
  }

  // An array of records; `maxCount` 0 is no limit.
  template <class List>
  void array(Key key, List& out, Need need, std::uint32_t maxCount = 0) {
    dom::element value;
    if (!field(key, need, value)) return out.clear();
    readList(value, out, maxCount,
             [this](dom::element item, auto& record) { return this->readObject({}, item, record); });
  }

  // Absent, or present and maybe empty: two different things.
  template <class Record>
  void array(Key key, std::optional<std::vector<Record>>& out, std::uint32_t maxCount) {
    dom::element value;
    if (!field(key, kOptional, value)) return out.reset();
    if (!out) out.emplace();
    readList(value, *out, maxCount,
             [this](dom::element item, Record& record) { return this->readObject({}, item, record); });
  }

  // An array of records read by `describeOne(visitor, record)` in place of the records' own description.
  template <class List, class Describe>
  void arrayOf(Key key, List& out, Need need, std::uint32_t maxCount, Describe describeOne) {
    using Record = typename List::value_type;
    dom::element value;
    if (!field(key, need, value)) return out.clear();
    const KeyTable& table = keyTableOf<Record>(describeOne);
    readList(value, out, maxCount, [this, &describeOne, &table](dom::element item, Record& record) {
      ObjectFields inner;
      if (!inner.collect(reader_, item, table)) return false;
      FieldReader nested(reader_, inner, table);
      describeOne(nested, record);
      return !reader_.failed();
    });
  }

  // An array read before that holds fewer than `minimum` entries is refused.
  void atLeast(Key key, std::size_t count, std::size_t minimum) {
    dom::element value;
    const int slot = table_.find(key.name);
    if (reader_.stopped() || slot == KeyTable::kUnknown || !object_.find(slot, value) || count >= minimum)
      return;
    // The array itself was refused: its count says nothing.
    if (reader_.lastProblemAt(key.name)) return;
    reader_.fail(key.name, "fewer entries than " + std::to_string(minimum));
  }

  void texts(Key key, std::vector<std::string>& out, Need need) {
    dom::element value;
    if (!field(key, need, value)) return out.clear();
    readList(value, out, 0, [this](dom::element item, std::string& text) { return readText(item, text); });
  }

  void choices(Key key, std::vector<std::string>& out, Need need, Enumeration allowed) {
    dom::element value;
    if (!field(key, need, value)) return out.clear();
    readList(value, out, 0, [this, allowed](dom::element item, std::string& text) {
      return readChoice({}, item, text, allowed);
    });
  }

  template <class List>
  void numbers(Key key, List& out, Need need, std::uint32_t maxCount, const Range& range) {
    dom::element value;
    if (!field(key, need, value)) return out.clear();
    readList(value, out, maxCount, [this, &range](dom::element item, double& number) {
      return numberValue({}, item, range, number);
    });
  }

  // An action parameter's value: a string as it is, any other JSON value but null as its JSON text.
  void parameterValue(Key key, std::string& out, bool& isJson) {
    dom::element value;
    if (!field(key, kRequired, value)) return;
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) {
      copyText(text, out);
      isJson = false;
      return;
    }
    if (value.is_null()) {
      reader_.fail(key_, "expected an array, a boolean, a number, a string or an object");
      return;
    }
    isJson = true;
    readJsonText(reader_, key_, value, out);
  }

  // An object of any content, kept as its JSON text; empty when absent.
  void jsonObject(Key key, std::string& out) {
    dom::element value;
    if (!field(key, kOptional, value)) return out.clear();
    if (!value.is_object()) {
      reader_.fail(key_, "expected an object");
      return;
    }
    readJsonText(reader_, key_, value, out);
  }

 private:
  // The field under `key` (or its other name), in `value`; false when absent or after an error, with
  // an error when it is required. The name found is kept for the errors of its value.
  [[gnu::always_inline]] bool field(Key key, Need need, dom::element& value) {
    if (reader_.stopped()) return false;
    key_ = key.name;
    const int slot = nextSlot();
    if (key.alsoRead.empty()) {
      if (object_.find(slot, value)) return true;
    } else {
      const int otherSlot = nextSlot();
      if (object_.find(slot, value)) return true;
      if (object_.find(otherSlot, value)) {
        key_ = key.alsoRead;
        return true;
      }
    }
    if (need == kRequired) reader_.fail(key_, "required field missing");
    return false;
  }

  // The description reads its fields in the order the table was built in: the n-th read is in slot n.
  [[gnu::always_inline]] int nextSlot() { return static_cast<int>(next_++); }

  // Into the string's own memory: a plain append, without the aliasing checks of assign.
  template <class String>
  static void copyText(std::string_view text, String& out) {
    out.clear();
    out.append(text.data(), text.size());
  }

  // A field the message lacks: as a fresh record has it.
  template <class Record>
  static void reset(Record& out) {
    out = Record{};
  }

  [[gnu::always_inline]] bool checkString(std::string_view key, std::string_view text, StringKind kind) {
    const std::uint32_t limit = reader_.stringLimit(kind);
    if (limit != 0 && text.size() > limit) {
      return reader_.fail(key, "longer than " + std::to_string(limit) + " bytes");
    }
    if (kind == StringKind::kId && reader_.limits().maxStringLens.idNumericalOnly &&
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return reader_.fail(key, "expected digits only");
    }
    return true;
  }

  bool readText(dom::element value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return reader_.fail({}, "expected a string");
    copyText(text, out);
    return true;
  }

  template <class String>
  bool readChoice(std::string_view key, dom::element value, String& out, Enumeration allowed,
                  const char* rule = nullptr) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return reader_.fail(key, "expected a string");
    if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
      return reader_.fail(key,
                          rule == nullptr ? expectedOneOf(allowed) : rule + (", not " + std::string(text)));
    }
    copyText(text, out);
    return true;
  }

  static std::string expectedOneOf(Enumeration allowed) {
    std::string text = "expected one of ";
    for (const std::string_view& name : allowed) {
      if (&name != allowed.begin()) text += ", ";
      text += name;
    }
    return text;
  }

  bool numberValue(std::string_view key, dom::element value, const Range& range, double& out) {
    if (value.get_double().get(out) != simdjson::SUCCESS) return reader_.fail(key, "expected a number");
    if (out < range.min || out > range.max) return reader_.fail(key, range.text);
    return true;
  }

  bool integerValue(std::string_view key, dom::element value, std::int64_t min, std::int64_t max,
                    std::int64_t& out) {
    const auto outOfRange = [&] {
      return reader_.fail(key,
                          "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
    };
    double number = 0.0;
    switch (value.type()) {
      case dom::element_type::INT64:
        out = value.get_int64().value_unsafe();
        break;
      case dom::element_type::UINT64:
        return outOfRange();
      case dom::element_type::DOUBLE:
        number = value.get_double().value_unsafe();
        if (std::floor(number) != number) return reader_.fail(key, "expected an integer");
        if (number < static_cast<double>(min) || number > static_cast<double>(max)) return outOfRange();
        out = static_cast<std::int64_t>(number);
        break;
      default:
        return reader_.fail(key, "expected an integer");
    }
    return (out >= min && out <= max) || outOfRange();
  }

  bool readBool(dom::element value, bool& out) {
    if (value.get_bool().get(out) != simdjson::SUCCESS) return reader_.fail(key_, "expected a boolean");
    return true;
  }

  template <class Record>
  bool readObject(std::string_view key, dom::element value, Record& out) {
    if (!key.empty()) reader_.enter(key);
    const KeyTable& table = keyTable<Wire, Record>();
    ObjectFields inner;
    if (inner.collect(reader_, value, table)) {
      FieldReader nested(reader_, inner, table);
      describe(Wire{}, nested, out);
    }
    if (!key.empty()) reader_.leave();
    return !reader_.failed();
  }

  // The array `value`, each element read by `readOne(element, item)` into the list's entries, which
  // keep what they held of memory.
  template <class List, class ReadOne>
  void readList(dom::element value, List& out, std::uint32_t maxCount, ReadOne readOne) {
    dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
      reader_.fail(key_, "expected an array");
      return;
    }
    const std::size_t count = array.size();
    if (maxCount != 0 && count > maxCount) {
      reader_.fail(key_, "more entries than the limit of " + std::to_string(maxCount));
      return;
    }
    out.resize(count);
    reader_.enter(key_);
    std::size_t index = 0;
    for (dom::element item : array) {
      reader_.enterIndex(index);
      const bool read = readOne(item, out[index++]);
      reader_.leave();
      if (!read && reader_.stopped()) return;
    }
    reader_.leave();
  }

  Reader& reader_;
  const ObjectFields& object_;
  const KeyTable& table_;
  std::size_t next_ = 0;  // the read of the table the description comes to next
  std::string_view key_;  // the name of the field being read
};

// Decodes the message's object `root` into `record` by the description of `Wire`; false with the
// reader's error set when it fails.
template <class Wire, class Record>
bool decodeWith(Reader& reader, dom::element root, Record& record) {
  const KeyTable& table = keyTable<Wire, Record>();
  ObjectFields fields;
  if (!fields.collect(reader, root, table)) return false;
  FieldReader<Wire> visitor(reader, fields, table);
  describe(Wire{}, visitor, record);
  return !reader.failed();
}

}  // namespace tavrel::vda5050::wire
