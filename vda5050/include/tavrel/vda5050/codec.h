#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel/vda5050/records.h"

// Reading and writing VDA 5050 messages: JSON bytes to records and back, free functions without
// exceptions. Decoding is strict where the schema is (required fields, types, enumerations, ranges,
// duplicate keys, UTF-8) and ignores fields it does not know. A message whose header states a version
// 3.x is read by the names of 3.0.0, any other by those of 2.x (what 2.0.0 and 2.1.0 both send).
// Encoding writes the header's `version` of the protocol version asked for and leaves out what that
// version lacks. Called by the vehicle agent, the demo fleet controller, the lint command and tests.
namespace tavrel::vda5050 {

// The header's `version` text of a protocol version: "2.0.0", "2.1.0" or "3.0.0".
std::string_view versionText(ProtocolVersion version);

// ISO 8601 UTC with milliseconds, as the header's `timestamp`: "2026-12-20T04:05:06.789Z".
std::string formatTimestamp(std::chrono::system_clock::time_point time);

// What a decoder holds against hostile input. The string and array limits are those a factsheet's
// protocolLimits state (0: no limit), so a vehicle can publish exactly what it enforces; the message
// size is its maxStringLens.msgLen.
struct DecodeLimits {
  std::size_t maxMessageBytes = 1024 * 1024;
  std::size_t maxDepth = 32;    // nesting of arrays and objects, the message's own object included
  MaxStringLens maxStringLens;  // msgLen is not read: maxMessageBytes is the message limit
  MaxArrayLens maxArrayLens;
};

// What could be read of the header of a message that failed, for the errorReferences of the
// validationError that reports it (VDA 5050 §7.1).
struct HeaderReading {
  std::optional<std::uint32_t> headerId;
  std::optional<std::string> orderId;
  std::optional<std::uint32_t> orderUpdateId;
};

struct DecodeError {
  std::string path;    // JSON path of the faulty value, e.g. "nodes[3].nodePosition.x"; empty: the message
  std::string reason;  // e.g. "expected a number"
  HeaderReading header;
  bool no_room = false;  // no room for the message: larger than the limit, or out of memory

  // "nodes[3].nodePosition.x: expected a number", or the reason alone when the path is empty.
  std::string text() const;
};

template <class Record>
struct DecodeResult {
  std::optional<Record> record;  // set when decoding succeeded
  DecodeError error;             // meaningful when it did not

  bool ok() const { return record.has_value(); }
};

DecodeResult<Order> decodeOrder(std::string_view json, const DecodeLimits& limits = {});
// Decodes into `order` (a default record, or one this function filled before), whose strings and lists
// keep their memory from one message to the next: a vehicle keeps one record for its order topic. It
// comes out as decodeOrder's record would, or empty when the message fails. Returns the error, if any.
std::optional<DecodeError> decodeOrderInto(std::string_view json, const DecodeLimits& limits, Order& order);
// The actions are read from `actions`, else from `instantActions` (the name 1.1 used).
DecodeResult<InstantActions> decodeInstantActions(std::string_view json, const DecodeLimits& limits = {});
DecodeResult<State> decodeState(std::string_view json, const DecodeLimits& limits = {});
DecodeResult<Connection> decodeConnection(std::string_view json, const DecodeLimits& limits = {});
DecodeResult<Factsheet> decodeFactsheet(std::string_view json, const DecodeLimits& limits = {});
DecodeResult<Visualization> decodeVisualization(std::string_view json, const DecodeLimits& limits = {});
// Messages 3.0.0 brought: read by its names whatever version they state.
DecodeResult<Responses> decodeResponses(std::string_view json, const DecodeLimits& limits = {});
DecodeResult<ZoneSetMessage> decodeZoneSet(std::string_view json, const DecodeLimits& limits = {});

// Every problem the decoder finds in a message of `Record`'s topic, in the order of the message's
// description, where decodeX stops at the first; empty when the message decodes. For vda5050_lint, which
// shows an integrator all at once; a vehicle decodes. Record is one of the records decoded above.
template <class Record>
std::vector<DecodeError> decodeProblems(std::string_view json, const DecodeLimits& limits = {});

// The record's `version` field is not written: the header's version is that of `version`. An empty
// timestamp is written as the time of encoding. Numbers must be finite (the standard has no NaN).
std::string encodeOrder(const Order& order, ProtocolVersion version);
std::string encodeInstantActions(const InstantActions& message, ProtocolVersion version);
std::string encodeState(const State& state, ProtocolVersion version);
std::string encodeConnection(const Connection& connection, ProtocolVersion version);
std::string encodeFactsheet(const Factsheet& factsheet, ProtocolVersion version);
std::string encodeVisualization(const Visualization& visualization, ProtocolVersion version);
// Messages of 3.0.0 only: written as 3.0.0.
std::string encodeResponses(const Responses& message);
std::string encodeZoneSet(const ZoneSetMessage& message);

}  // namespace tavrel::vda5050
