// Feeds the bytes to every VDA 5050 decoder, and every decoded order to the graph and header checks.
// Checks what the vehicle agent and the lint rely on:
// - a refusal has a reason, and its text starts with the path when there is one;
// - the lint's reading lists problems exactly for a refused message, the first being the refusal's;
// - a decoded message encodes in each version of the family it was read by (2.0.0 and 2.1.0 for a 2.x
//   message, 3.0.0 for a 3.x one), and what it encodes to decodes again and encodes to the same bytes;
//   in 2.1.0 and 3.0.0 it decodes to the same record: nothing that the decoder accepts is lost or
//   changed on the way round;
// - the order checks give validationError warnings whose descriptions start with a JSON path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_equality.h"
#include "tavrel/vda5050/codec.h"
#include "tavrel/vda5050/order_rules.h"

namespace {

using namespace tavrel::vda5050;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// The versions a record can be spoken in: those of the family whose names it was read by.
std::vector<ProtocolVersion> family(const std::string& statedVersion) {
  if (statedVersion.compare(0, 2, "3.") == 0) return {ProtocolVersion::V3_0_0};
  return {ProtocolVersion::V2_0_0, ProtocolVersion::V2_1_0};
}

template <class Record>
void checkRefusal(const DecodeResult<Record>& result) {
  const DecodeError& error = result.error;
  check(!error.reason.empty());
  const std::string text = error.text();
  check(error.path.empty() ? text == error.reason : text == error.path + ": " + error.reason);
}

template <class Record>
void checkProblems(std::string_view bytes, const DecodeResult<Record>& result) {
  const std::vector<DecodeError> problems = decodeProblems<Record>(bytes);
  check(result.ok() == problems.empty());
  if (!result.ok()) check(problems.front().text() == result.error.text());
}

// `record`, decoded, encoded by `encode` in `version`: it decodes again to what it was, but for what the
// version leaves out, and encodes to the same bytes.
template <class Record, class Decode, class Encode>
void checkSpoken(const Record& record, ProtocolVersion version, Decode decode, Encode encode) {
  const std::string encoded = encode(record, version);
  const auto again = decode(encoded, {});
  check(again.ok());
  check(again.record->version == versionText(version));
  check(encode(*again.record, version) == encoded);
  if (version == ProtocolVersion::V2_0_0) return;
  // 2.1.0 and 3.0.0 leave out nothing of their family: the record comes back as it was but for the
  // header's version, and the time of encoding where it had no timestamp.
  Record expected = record;
  expected.version = versionText(version);
  if (expected.timestamp.empty()) expected.timestamp = again.record->timestamp;
  check(*again.record == expected);
}

// Decodes, and when the message is accepted, takes it round through the versions of its family.
template <class Record>
DecodeResult<Record> roundTrip(std::string_view bytes,
                               DecodeResult<Record> (*decode)(std::string_view, const DecodeLimits&),
                               std::string (*encode)(const Record&, ProtocolVersion)) {
  auto result = decode(bytes, {});
  checkProblems(bytes, result);
  if (!result.ok()) {
    checkRefusal(result);
    return result;
  }
  for (const ProtocolVersion version : family(result.record->version)) {
    checkSpoken(*result.record, version, decode, encode);
  }
  return result;
}

// The same for the messages of 3.0.0 only, which are always written in 3.0.0.
template <class Record>
void roundTrip3(std::string_view bytes, DecodeResult<Record> (*decode)(std::string_view, const DecodeLimits&),
                std::string (*encode)(const Record&)) {
  const auto result = decode(bytes, {});
  checkProblems(bytes, result);
  if (!result.ok()) {
    checkRefusal(result);
    return;
  }
  checkSpoken(*result.record, ProtocolVersion::V3_0_0, decode,
              [encode](const Record& record, ProtocolVersion) { return encode(record); });
}

void checkOrderRules(const Order& order) {
  for (const auto& vehicle :
       {std::optional<VehicleIdentity>(), std::optional(VehicleIdentity{"acme", "agv-7"})}) {
    for (const Error& error : checkOrder(order, vehicle)) {
      check(error.errorType == "validationError" && error.errorLevel == "WARNING");
      const auto colon = error.errorDescription.find(": ");
      check(colon != std::string::npos && colon > 0);
      check(error.errorReferences.size() >= 4 && error.errorReferences[0].referenceKey == "headerId");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto order = roundTrip<Order>(bytes, decodeOrder, encodeOrder);
  if (order.ok()) checkOrderRules(*order.record);
  roundTrip<InstantActions>(bytes, decodeInstantActions, encodeInstantActions);
  roundTrip<State>(bytes, decodeState, encodeState);
  roundTrip<Connection>(bytes, decodeConnection, encodeConnection);
  roundTrip<Factsheet>(bytes, decodeFactsheet, encodeFactsheet);
  roundTrip<Visualization>(bytes, decodeVisualization, encodeVisualization);
  roundTrip3<Responses>(bytes, decodeResponses, encodeResponses);
  roundTrip3<ZoneSetMessage>(bytes, decodeZoneSet, encodeZoneSet);
  return 0;
}
