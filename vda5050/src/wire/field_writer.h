#pragma once

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "field_spec.h"
#include "json_writer.h"

// Encodes a record as one JSON object by walking the same description the field reader walks
// (mapping_v2.cpp, mapping_v3_*.cpp), writing the JSON text directly. Optional fields are left out when
// absent: a std::optional or a `has` flag unset, an optional string or array empty. `Wire` is the
// mapping's tag: nested records are written by its descriptions.
namespace tavrel::vda5050::wire {

template <class Wire>
class FieldWriter {
 public:
  template <class T>
  using Ref = const T;

  FieldWriter(JsonWriter& out, ProtocolVersion version) : out_(out), version_(version) {}

  // A writer holds to no limits of its own: the record is what it is.
  const MaxArrayLens& lens() const {
    static const MaxArrayLens kNone;
    return kNone;
  }
  bool writes(ProtocolVersion version) const { return version_ == version; }
  // Whether the version spoken has the fields that `since` brought.
  bool allows(ProtocolVersion since) const { return version_ >= since; }

  // The header's version is that spoken; an empty timestamp is the time of encoding.
  template <class Message>
  void header(const Message& message, Need, Need) {
    integer("headerId", message.headerId, kRequired);
    out_.key("timestamp");
    if (message.timestamp.empty()) {
      out_.string(formatTimestamp(std::chrono::system_clock::now()));
    } else {
      out_.string(message.timestamp);
    }
    out_.key("version");
    out_.string(versionText(version_));
    out_.key("manufacturer");
    out_.string(message.manufacturer);
    out_.key("serialNumber");
    out_.string(message.serialNumber);
  }

  template <class String>
  void text(Key key, const String& value, Need need, StringKind = StringKind::kText) {
    if (need == kOptional && value.empty()) return;
    out_.key(key.name);
    out_.string(std::string_view(value.data(), value.size()));
  }

  template <class String>
  void choice(Key key, const String& value, Need need, Enumeration, const char* = nullptr) {
    text(key, value, need);
  }

  void number(Key key, double value, Need, const Range& = kAnyNumber) {
    out_.key(key.name);
    out_.number(value);
  }

  void number(Key key, double value, bool present, const Range& = kAnyNumber) {
    if (present) number(key, value, kRequired);
  }

  // Required when the version spoken requires it: then written as 0 when absent.
  void number(Key key, const std::optional<double>& value, const Range& = kAnyNumber, Need need = kOptional) {
    if (value || need == kRequired) number(key, value.value_or(0.0), kRequired);
  }

  void numberOr(Key key, double value, double, const Range&) { number(key, value, kRequired); }

  // A figure the version spoken has as an integer.
  void wholeNumber(Key key, const std::optional<double>& value, const Range&) {
    if (!value) return;
    out_.key(key.name);
    out_.integer(static_cast<std::int64_t>(std::llround(*value)));
  }

  template <class Integer>
  void integer(Key key, Integer value, Need, std::int64_t = 0, std::int64_t = kUint32Max) {
    out_.key(key.name);
    out_.integer(static_cast<std::int64_t>(value));
  }

  template <class Integer>
  void integerOr(Key key, Integer value, Integer, std::int64_t, std::int64_t) {
    integer(key, value, kRequired);
  }

  void boolean(Key key, bool value, Need) {
    out_.key(key.name);
    out_.boolean(value);
  }

  void boolean(Key key, bool value, bool present) {
    if (present) boolean(key, value, kRequired);
  }

  void boolean(Key key, const std::optional<bool>& value) {
    if (value) boolean(key, *value, kRequired);
  }

  template <class Record>
  void object(Key key, const Record& record, Need) {
    out_.key(key.name);
    writeObject(record);
  }

  template <class Record>
  void object(Key key, const Record& record, bool present) {
    if (present) object(key, record, kRequired);
  }

  template <class Record>
  void object(Key key, const std::optional<Record>& record) {
    if (record) object(key, *record, kRequired);
  }

  template <class List>
  void array(Key key, const List& list, Need need, std::uint32_t = 0) {
    each(key, list, need, [this](const auto& record) { this->writeObject(record); });
  }

  template <class List, class Describe>
  void arrayOf(Key key, const List& list, Need need, std::uint32_t, Describe describeOne) {
    each(key, list, need, [this, &describeOne](const auto& record) {
      out_.beginObject();
      describeOne(*this, record);
      out_.endObject();
    });
  }

  // A count the record must keep: written as it is.
  void atLeast(Key, std::size_t, std::size_t) {}

  template <class Record>
  void array(Key key, const std::optional<std::vector<Record>>& list, std::uint32_t) {
    if (list) array(key, *list, kRequired);
  }

  void texts(Key key, const std::vector<std::string>& list, Need need) {
    each(key, list, need, [this](const std::string& text) { out_.string(text); });
  }

  void choices(Key key, const std::vector<std::string>& list, Need need, Enumeration) {
    texts(key, list, need);
  }

  template <class List>
  void numbers(Key key, const List& list, Need need, std::uint32_t, const Range&) {
    each(key, list, need, [this](double number) { out_.number(number); });
  }

  // A string as a string; JSON text as its value, or as a string if it is no valid JSON.
  template <class String>
  void parameterValue(Key key, const String& value, bool isJson) {
    out_.key(key.name);
    const std::string_view text(value.data(), value.size());
    if (!isJson || !writeJsonValue(out_, text, false)) out_.string(text);
  }

  // Left out when empty or when it is no JSON object.
  void jsonObject(Key key, const std::string& json) {
    if (json.empty()) return;
    std::string value;
    JsonWriter inner(value);
    if (!writeJsonValue(inner, json, true)) return;
    out_.key(key.name);
    out_.raw(value);
  }

 private:
  template <class Record>
  void writeObject(const Record& record) {
    out_.beginObject();
    describe(Wire{}, *this, record);
    out_.endObject();
  }

  template <class List, class WriteOne>
  void each(Key key, const List& list, Need need, WriteOne writeOne) {
    if (need == kOptional && list.empty()) return;
    out_.key(key.name);
    out_.beginArray();
    for (const auto& item : list) writeOne(item);
    out_.endArray();
  }

  JsonWriter& out_;
  ProtocolVersion version_;
};

// `record` as the JSON text of a message in `version`, by the description of `Wire`.
template <class Wire, class Record>
std::string encodeWith(const Record& record, ProtocolVersion version) {
  std::string text;
  text.reserve(1024);
  JsonWriter out(text);
  FieldWriter<Wire> visitor(out, version);
  out.beginObject();
  describe(Wire{}, visitor, record);
  out.endObject();
  return text;
}

}  // namespace tavrel::vda5050::wire
