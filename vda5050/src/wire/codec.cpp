// The codec's entry points: parsing and its guards, and the choice of the mapping (mappings.h) that
// reads or writes a message.
#include "tavrel/vda5050/codec.h"

#include <cstdio>
#include <ctime>
#include <new>

#include "mappings.h"

namespace tavrel::vda5050 {

// The view points at a string literal, so it stays valid for as long as the program runs. V3_0_0
// leaves the switch by break and shares the last return, which also answers for a value that is
// none of the enumerators.
std::string_view versionText(ProtocolVersion version) {
  switch (version) {
    case ProtocolVersion::V2_0_0:
      return "2.0.0";
    case ProtocolVersion::V2_1_0:
      return "2.1.0";
    case ProtocolVersion::V3_0_0:
      break;
  }
  return "3.0.0";
}

// Gives UTC with exactly three decimals. Anything finer than a millisecond is cut off towards
// zero.
std::string formatTimestamp(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  auto millis = (sinceEpoch - seconds).count();
  // The casts cut towards zero, so a time before 1970 leaves a negative remainder. For -1500 ms
  // they give -1 s and -500 ms; this turns that into -2 s and 500 ms, written as
  // 1969-12-31T23:59:58.500Z.
  if (millis < 0) {  // times before 1970 round down to the second before
    millis += 1000;
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  // gmtime_r fills the caller's struct, where gmtime would share one static result between
  // threads.
  gmtime_r(&whole, &utc);
  char text[32];
  // The length excludes the closing null, so snprintf continues right on it. A four-digit year
  // takes 19 characters, and the milliseconds with the Z add 5, which fits in 32.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

std::string DecodeError::text() const { return path.empty() ? reason : path + ": " + reason; }

namespace {

using wire::Reader;

// The dot is part of the test: "3.1.0" passes, while "3" and "30.1" do not. The size is checked
// first because a view must not be indexed past its end.
bool isVersion3(std::string_view version) {
  return version.size() >= 2 && version[0] == '3' && version[1] == '.';
}

// Whether the message's header states a version 3.x: then 3.0.0's names are read.
bool statesVersion3(simdjson::dom::element root) {
  // A root that is no object, or a version that is absent or not a string, gives false, so such a
  // message goes to the V2 mapping.
  simdjson::dom::object object;
  std::string_view text;
  return root.get_object().get(object) == simdjson::SUCCESS &&
         object.at_key("version").get_string().get(text) == simdjson::SUCCESS && isVersion3(text);
}

// A record read before by the other mapping may hold fields this one does not describe: it starts
// afresh; one read by the same mapping has each of its fields overwritten or reset.
template <class Record>
bool readMessage(Reader& reader, simdjson::dom::element root, Record& record) {
  const bool version3 = statesVersion3(root);
  // This compares with the version left from the record's previous message, so it has to run
  // before read overwrites it. A record holding "2.1.0" is reset when a "3.0.0" message arrives,
  // but kept for a "2.0.0" one.
  if (isVersion3(record.version) != version3) record = Record{};
  return version3 ? wire::read(wire::V3{}, reader, root, record)
                  : wire::read(wire::V2{}, reader, root, record);
}

// The messages 3.0.0 brought have one mapping only.
bool readMessage(Reader& reader, simdjson::dom::element root, Responses& record) {
  // Overload resolution prefers this plain function to the template above, so the version in the
  // header does not choose the mapping here.
  return wire::read(wire::V3{}, reader, root, record);
}

bool readMessage(Reader& reader, simdjson::dom::element root, ZoneSetMessage& record) {
  return wire::read(wire::V3{}, reader, root, record);
}

// Returns false with error filled in when parsing or reading fails. A bad_alloc passes through to
// decodeInto, which turns it into an error.
template <class Record>
bool decodeUnguarded(std::string_view json, const DecodeLimits& limits, Record& record, DecodeError& error) {
  simdjson::dom::element root;
  if (!wire::parseMessage(json, limits, root, error)) return false;
  Reader reader(limits, wire::threadReadBuffers());
  if (!readMessage(reader, root, record)) {
    // This replaces the whole error, so the header must be set after it or it would be lost.
    error = std::move(reader.error());
    error.header = wire::readHeaderLeniently(root);
    return false;
  }
  return true;
}

// The records' strings and lists allocate; running out of memory is a result like any other. A record
// that failed half way holds parts of two messages: it is emptied.
template <class Record>
std::optional<DecodeError> decodeInto(std::string_view json, const DecodeLimits& limits, Record& record) {
  DecodeError error;
  bool decoded = false;
  try {
    decoded = decodeUnguarded(json, limits, record, error);
  } catch (const std::bad_alloc&) {
    // The exception may have come while the error was being filled in, so it starts again from an
    // empty one.
    error = DecodeError{};
    error.reason = "out of memory";
    error.no_room = true;
  }
  if (decoded) return std::nullopt;
  // This also runs when the text did not even parse, so on any failure the caller loses what the
  // record held before.
  record = Record{};
  return error;
}

// Starts from a new record each time, and sets either the record or the error of the result.
template <class Record>
DecodeResult<Record> decode(std::string_view json, const DecodeLimits& limits) {
  DecodeResult<Record> result;
  Record record;
  if (std::optional<DecodeError> error = decodeInto(json, limits, record)) {
    result.error = std::move(*error);
    return result;
  }
  result.record = std::move(record);
  return result;
}

// The V2 mapping serves both 2.0.0 and 2.1.0 and so has to be told which one to write; the V3
// mapping needs no version.
template <class Record>
std::string encode(const Record& record, ProtocolVersion version) {
  return version == ProtocolVersion::V3_0_0 ? wire::write(wire::V3{}, record)
                                            : wire::write(wire::V2{}, record, version);
}

}  // namespace

DecodeResult<Order> decodeOrder(std::string_view json, const DecodeLimits& limits) {
  return decode<Order>(json, limits);
}

// Reads into the caller's order, which may still hold an earlier message. Returns nullopt on
// success; after an error the order is empty.
std::optional<DecodeError> decodeOrderInto(std::string_view json, const DecodeLimits& limits, Order& order) {
  return decodeInto(json, limits, order);
}

DecodeResult<InstantActions> decodeInstantActions(std::string_view json, const DecodeLimits& limits) {
  return decode<InstantActions>(json, limits);
}

DecodeResult<State> decodeState(std::string_view json, const DecodeLimits& limits) {
  return decode<State>(json, limits);
}

DecodeResult<Connection> decodeConnection(std::string_view json, const DecodeLimits& limits) {
  return decode<Connection>(json, limits);
}

DecodeResult<Factsheet> decodeFactsheet(std::string_view json, const DecodeLimits& limits) {
  return decode<Factsheet>(json, limits);
}

DecodeResult<Visualization> decodeVisualization(std::string_view json, const DecodeLimits& limits) {
  return decode<Visualization>(json, limits);
}

DecodeResult<Responses> decodeResponses(std::string_view json, const DecodeLimits& limits) {
  return decode<Responses>(json, limits);
}

DecodeResult<ZoneSetMessage> decodeZoneSet(std::string_view json, const DecodeLimits& limits) {
  return decode<ZoneSetMessage>(json, limits);
}

// A record that failed half way is dropped: only its problems count.
template <class Record>
std::vector<DecodeError> decodeProblems(std::string_view json, const DecodeLimits& limits) {
  simdjson::dom::element root;
  DecodeError error;
  // Text that does not parse leaves nothing to read, so that one error is the whole answer.
  if (!wire::parseMessage(json, limits, root, error)) return {error};
  std::vector<DecodeError> problems;
  try {
    // With the list passed in, the reader puts the problems it finds there, which is why the
    // result of readMessage is not looked at below.
    Reader reader(limits, wire::threadReadBuffers(), &problems);
    Record record;
    readMessage(reader, root, record);
  } catch (const std::bad_alloc&) {
    error = DecodeError{};
    error.reason = "out of memory";
    // Problems found before memory ran out stay in the list, ahead of this one.
    problems.push_back(error);
  }
  return problems;
}

// The template's body is in this source file, so other files can link only to the record types
// instantiated here. A new message type needs its own line.
template std::vector<DecodeError> decodeProblems<Order>(std::string_view, const DecodeLimits&);
template std::vector<DecodeError> decodeProblems<InstantActions>(std::string_view, const DecodeLimits&);
template std::vector<DecodeError> decodeProblems<State>(std::string_view, const DecodeLimits&);
template std::vector<DecodeError> decodeProblems<Connection>(std::string_view, const DecodeLimits&);
template std::vector<DecodeError> decodeProblems<Factsheet>(std::string_view, const DecodeLimits&);
template std::vector<DecodeError> decodeProblems<Visualization>(std::string_view, const DecodeLimits&);
template std::vector<DecodeError> decodeProblems<Responses>(std::string_view, const DecodeLimits&);
template std::vector<DecodeError> decodeProblems<ZoneSetMessage>(std::string_view, const DecodeLimits&);

std::string encodeOrder(const Order& order, ProtocolVersion version) { return encode(order, version); }

std::string encodeInstantActions(const InstantActions& message, ProtocolVersion version) {
  return encode(message, version);
}

std::string encodeState(const State& state, ProtocolVersion version) { return encode(state, version); }

std::string encodeConnection(const Connection& connection, ProtocolVersion version) {
  return encode(connection, version);
}

std::string encodeFactsheet(const Factsheet& factsheet, ProtocolVersion version) {
  return encode(factsheet, version);
}

std::string encodeVisualization(const Visualization& visualization, ProtocolVersion version) {
  return encode(visualization, version);
}

// Takes no version and calls the V3 mapping directly, as encode would also need a V2 mapping for
// this type in order to compile.
std::string encodeResponses(const Responses& message) { return wire::write(wire::V3{}, message); }

std::string encodeZoneSet(const ZoneSetMessage& message) { return wire::write(wire::V3{}, message); }

}  // namespace tavrel::vda5050
