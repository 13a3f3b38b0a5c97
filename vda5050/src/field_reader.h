#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "field_spec.h"
#include "json_reader.h"

// Decodes one JSON object into a record by walking the record's description (mapping_v2.cpp,
// mapping_v3.cpp): each call of the description names a field, and this reads it, checks it and stores
// it, or records the first error with its JSON path; once one failed, the rest is skipped.
// `Wire` is the mapping's tag: nested records are read by its descriptions.
namespace tavrel::vda5050::wire {

template <class Wire>
class FieldReader {
 public:
  template <class T>
  using Ref = T;

  FieldReader(Reader& reader, const Fields& object) : reader_(reader), object_(object) {}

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

  template <class String>
  void text(Key key, String& out, Need need, StringKind kind = StringKind::kText) {
    dom::element value;
    if (!field(key, need, value)) return;
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
      reader_.fail(key_, "expected a string");
      return;
    }
    if (checkString(key_, text, kind)) out.assign(text.data(), text.size());
  }

  template <class String>
  void choice(Key key, String& out, Need need, Enumeration allowed) {
    dom::element value;
    if (field(key, need, value)) readChoice(key_, value, out, allowed);
  }

  template <class Number>
  void number(Key key, Number& out, Need need, const Range& range = kAnyNumber) {
    dom::element value;
    double number;
    if (field(key, need, value) && numberValue(key_, value, range, number)) out = number;
  }

  template <class Number>
  void number(Key key, Number& out, bool& present, const Range& range = kAnyNumber) {
    dom::element value;
    double number;
    present = field(key, kOptional, value);
    if (present && numberValue(key_, value, range, number)) out = number;
  }

  void number(Key key, std::optional<double>& out, const Range& range = kAnyNumber, Need need = kOptional) {
    dom::element value;
    double number;
    if (field(key, need, value) && numberValue(key_, value, range, number)) out = number;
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
  void integer(Key key, Integer& out, Need need, std::int64_t min = 0, std::int64_t max = kUint32Max) {
    dom::element value;
    if (!field(key, need, value)) return;
    std::int64_t integer = 0;
    if (integerValue(key_, value, min, max, integer)) out = static_cast<Integer>(integer);
  }

  // An integer the standard gives a default for, taken when the field is absent.
  template <class Integer>
  void integerOr(Key key, Integer& out, Integer fallback, std::int64_t min, std::int64_t max) {
    dom::element value;
    std::int64_t integer = 0;
    if (reader_.failed()) return;
    if (!field(key, kOptional, value)) {
      out = fallback;
    } else if (integerValue(key_, value, min, max, integer)) {
      out = static_cast<Integer>(integer);
    }
  }

  void boolean(Key key, bool& out, Need need) {
    dom::element value;
    if (field(key, need, value)) readBool(value, out);
  }

  void boolean(Key key, bool& out, bool& present) {
    dom::element value;
    present = field(key, kOptional, value);
    if (present) readBool(value, out);
  }

  void boolean(Key key, std::optional<bool>& out) {
    dom::element value;
    bool flag = false;
    if (field(key, kOptional, value) && readBool(value, flag)) out = flag;
  }

  template <class Record>
  void object(Key key, Record& out, Need need) {
    dom::element value;
    if (field(key, need, value)) readObject(key_, value, out);
  }

  template <class Record>
  void object(Key key, Record& out, bool& present) {
    dom::element value;
    present = field(key, kOptional, value);
    if (present) readObject(key_, value, out);
  }

  template <class Record>
  void object(Key key, std::optional<Record>& out) {
    dom::element value;
    if (!field(key, kOptional, value)) return;
    Record record;
    if (readObject(key_, value, record)) out = std::move(record);
  }

  // An array of records; `maxCount` 0 is no limit.
  template <class List>
  void array(Key key, List& out, Need need, std::uint32_t maxCount = 0) {
    each(key, out, need, maxCount,
         [this](dom::element item, auto& record) { return this->readObject({}, item, record); });
  }

  // An array of records read by `describeOne(visitor, record)` in place of the records' own description.
  template <class List, class Describe>
  void arrayOf(Key key, List& out, Need need, std::uint32_t maxCount, Describe describeOne) {
    each(key, out, need, maxCount, [this, &describeOne](dom::element item, auto& record) {
      Fields inner;
      if (!inner.gather(reader_, item)) return false;
      FieldReader nested(reader_, inner);
      describeOne(nested, record);
      return !reader_.failed();
    });
  }

  // An array read before that holds fewer than `minimum` entries is refused.
  void atLeast(Key key, std::size_t count, std::size_t minimum) {
    if (reader_.failed() || !object_.has(key.name) || count >= minimum) return;
    reader_.fail(key.name, "fewer entries than " + std::to_string(minimum));
  }

  // Absent, or present and maybe empty: two different things.
  template <class Record>
  void array(Key key, std::optional<std::vector<Record>>& out, std::uint32_t maxCount) {
    if (!object_.has(key.name)) return;
    std::vector<Record> list;
    array(key, list, kOptional, maxCount);
    if (!reader_.failed()) out = std::move(list);
  }

  void texts(Key key, std::vector<std::string>& out, Need need) {
    each(key, out, need, 0, [this](dom::element item, std::string& text) { return readText(item, text); });
  }

  void choices(Key key, std::vector<std::string>& out, Need need, Enumeration allowed) {
    each(key, out, need, 0, [this, allowed](dom::element item, std::string& text) {
      return readChoice({}, item, text, allowed);
    });
  }

  template <class List>
  void numbers(Key key, List& out, Need need, std::uint32_t maxCount, const Range& range) {
    each(key, out, need, maxCount,
         [this, &range](dom::element item, double& number) { return numberValue({}, item, range, number); });
  }

  // An action parameter's value: a string as it is, any other JSON value but null as its JSON text.
  void parameterValue(Key key, std::string& out, bool& isJson) {
    dom::element value;
    if (!field(key, kRequired, value)) return;
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) {
      out.assign(text.data(), text.size());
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
    if (!field(key, kOptional, value)) return;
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
    if (reader_.failed()) return false;
    key_ = key.name;
    if (object_.find(key.name, value)) return true;
    if (!key.alsoRead.empty() && object_.find(key.alsoRead, value)) {
      key_ = key.alsoRead;
      return true;
    }
    if (need == kRequired) reader_.fail(key_, "required field missing");
    return false;
  }

  bool checkString(std::string_view key, std::string_view text, StringKind kind) {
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
    out.assign(text.data(), text.size());
    return true;
  }

  template <class String>
  bool readChoice(std::string_view key, dom::element value, String& out, Enumeration allowed) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return reader_.fail(key, "expected a string");
    if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
      return reader_.fail(key, expectedOneOf(allowed));
    }
    out.assign(text.data(), text.size());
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
    Fields inner;
    if (!inner.gather(reader_, value)) return false;
    FieldReader nested(reader_, inner);
    describe(Wire{}, nested, out);
    if (reader_.failed()) return false;
    if (!key.empty()) reader_.leave();
    return true;
  }

  // The array under `key`, each element read by `readOne(element, item)`.
  template <class List, class ReadOne>
  void each(Key key, List& out, Need need, std::uint32_t maxCount, ReadOne readOne) {
    dom::element value;
    if (!field(key, need, value)) return;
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
    out.clear();
    out.reserve(count);
    reader_.enter(key_);
    std::size_t index = 0;
    for (dom::element item : array) {
      reader_.enterIndex(index++);
      out.emplace_back();
      if (!readOne(item, out.back())) return;
      reader_.leave();
    }
    reader_.leave();
  }

  Reader& reader_;
  const Fields& object_;
  std::string_view key_;  // the name of the field being read
};

// Decodes `json` into `record` by the description of `Wire`; false with `error` set when it fails.
template <class Wire, class Record>
bool decodeWith(Reader& reader, const Fields& fields, Record& record) {
  FieldReader<Wire> visitor(reader, fields);
  describe(Wire{}, visitor, record);
  return !reader.failed();
}

}  // namespace tavrel::vda5050::wire
