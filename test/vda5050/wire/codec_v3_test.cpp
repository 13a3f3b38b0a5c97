// The codec speaking VDA 5050 3.0.0: its messages come back as they went, the version a message states
// picks the names it is read by, and malformed 3.0.0 messages give their precise errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/record_equality.h"
#include "tavrel/vda5050/codec.h"
#include "vda5050/wire/sample_messages.h"

namespace tavrel::vda5050 {
namespace {

// The version handed to the encoders that take one. encodeResponses and encodeZoneSet are called
// without it, so their messages need no such choice here.
constexpr ProtocolVersion kV3 = ProtocolVersion::V3_0_0;

// `base` with its one occurrence of `from` replaced by `to`.
std::string replacedOnce(const std::string& base, const std::string& from, const std::string& to) {
  // When `from` is absent, `at` is npos, and `at + 1` below wraps round to 0: the second search
  // then covers the whole text and again finds nothing, so just the first expectation fails.
  const std::size_t at = base.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // A second match would leave it open which field a test altered, while the expected errors name
  // one exact path.
  EXPECT_EQ(base.find(from, at + 1), std::string::npos) << from << " is not unique";
  std::string result = base;
  // The expectations above record a failure but do not stop the function. Calling replace at npos
  // would throw std::out_of_range, so an absent `from` gives back the unchanged copy; with several
  // matches the first is replaced.
  return at == std::string::npos ? result : result.replace(at, from.size(), to);
}

// Sends a record through text and back, then compares twice: the decoded record with the original,
// and its new encoding with the first text. `encode` must take the record alone, which is why
// encoders that need a version come wrapped by in3.
template <class Record, class Encode, class Decode>
void expectRoundTrip(const Record& record, Encode encode, Decode decode) {
  const std::string json = encode(record);
  // The limits are written out because a decoder passed as a function pointer loses its default
  // arguments, although the tests below can call decodeOrder with the text alone.
  const auto decoded = decode(json, DecodeLimits{});
  // A failed ASSERT returns from this helper before the missing record is dereferenced; the
  // calling test goes on with its next message.
  ASSERT_TRUE(decoded.ok()) << decoded.error.text() << "\n" << json;
  EXPECT_TRUE(*decoded.record == record) << json;
  // Comparing the texts as well catches a change that the record comparison overlooks but the
  // encoder writes.
  EXPECT_EQ(encode(*decoded.record), json);
}

// Binds the version, turning a two-argument encoder into the one-argument callable expectRoundTrip
// wants. Record is deduced from the encoder's signature, and the lambda keeps its own copy of the
// function pointer.
template <class Record>
auto in3(std::string (*encode)(const Record&, ProtocolVersion)) {
  return [encode](const Record& record) { return encode(record, kV3); };
}

TEST(CodecV3RoundTrip, EveryMessageComesBackAsItWas) {
  namespace v3 = samples::v3;
  expectRoundTrip(v3::fullOrder(), in3(encodeOrder), decodeOrder);
  expectRoundTrip(v3::minimalOrder(), in3(encodeOrder), decodeOrder);
  expectRoundTrip(v3::instantActions(), in3(encodeInstantActions), decodeInstantActions);
  expectRoundTrip(v3::midOrderState(), in3(encodeState), decodeState);
  expectRoundTrip(v3::emptyState(), in3(encodeState), decodeState);
  // One message for each connection state that the decoder's error text further down lists as
  // allowed.
  for (const char* connectionState : {"ONLINE", "OFFLINE", "HIBERNATING", "CONNECTION_BROKEN"}) {
    expectRoundTrip(v3::connection(connectionState), in3(encodeConnection), decodeConnection);
  }
  expectRoundTrip(v3::fullFactsheet(), in3(encodeFactsheet), decodeFactsheet);
  expectRoundTrip(v3::visualization(), in3(encodeVisualization), decodeVisualization);
  // These two encoders take only the record, so they are passed without in3.
  expectRoundTrip(v3::responses(), encodeResponses, decodeResponses);
  expectRoundTrip(v3::zoneSet(), encodeZoneSet, decodeZoneSet);
}

TEST(CodecV3Encoding, WritesThreeZeroNamesAndLeavesOutWhatItDropped) {
  // The whole text is compared, which pins the order of the keys and the absence of spaces, not
  // just the names. A new header field or a changed order fails here first.
  EXPECT_EQ(
      encodeConnection(samples::v3::connection("HIBERNATING"), kV3),
      R"({"headerId":5,"timestamp":"2026-12-20T04:05:06.789Z","version":"3.0.0","manufacturer":"tavrel",)"
      R"("serialNumber":"sim-0001","connectionState":"HIBERNATING"})");
  // A 2.1.0 record spoken as 3.0.0: edges join nodes by sequenceId, the circle of deviation is no ellipse.
  const std::string order = encodeOrder(samples::fullOrder(), kV3);
  EXPECT_NE(order.find(R"("version":"3.0.0")"), std::string::npos);
  // samples::fullOrder gives every one of these fields a value, for example zoneSetId "zones-a"
  // and maxSpeed 1.5, so their absence is the encoder's doing and not an empty input. The search
  // is for bare text, so a longer key containing one of the names would fail too; maxSpeed alone
  // carries its quotes and matches just the whole key.
  for (const char* dropped : {"startNodeId", "endNodeId", "zoneSetId", "mapDescription", "rotationAllowed",
                              "allowedDeviationXY", "\"maxSpeed\""}) {
    EXPECT_EQ(order.find(dropped), std::string::npos) << dropped;
  }
  // The value comes from nodeDescription in the 2.1.0 sample and is written under its 3.0.0 name.
  EXPECT_NE(order.find(R"("nodeDescriptor":"dock")"), std::string::npos);
  // maxSpeed 1.5 and maxHeight 2.5 of the sample's first edge appear under their new names.
  // Searching for both in one piece also checks that they stand side by side in this order.
  EXPECT_NE(order.find(R"("maximumSpeed":1.5,"maximumMobileRobotHeight":2.5,)"), std::string::npos);
  const std::string state = encodeState(samples::v3::midOrderState(), kV3);
  EXPECT_NE(
      state.find(R"("powerSupply":{"stateOfCharge":76.5,"batteryVoltage":48.25,"batteryCurrent":-12.5,)"),
      std::string::npos);
  // The closing brace is part of the search, so nothing may follow fieldViolation inside
  // safetyState.
  EXPECT_NE(state.find(R"("safetyState":{"activeEmergencyStop":"REMOTE","fieldViolation":true})"),
            std::string::npos);
}

TEST(CodecV3Decoding, TheVersionAMessageStatesPicksTheNamesItIsReadBy) {
  const std::string order3 = encodeOrder(samples::v3::fullOrder(), kV3);
  const std::string order21 = encodeOrder(samples::fullOrder(), ProtocolVersion::V2_1_0);
  // Only the stated version changes; the body still holds the 3.0.0 ellipse. Read by 2.1.0 rules
  // the same key must be a number, so the object is refused.
  const auto as21 = decodeOrder(replacedOnce(order3, R"("version":"3.0.0")", R"("version":"2.1.0")"));
  EXPECT_EQ(as21.error.text(), "nodes[0].nodePosition.allowedDeviationXY: expected a number");
  // The reverse case: the 2.1.0 body has the number 0.25 where 3.0.0 wants an object. Stating
  // 3.1.2 also shows that a later 3.x version is read by the 3.0.0 names instead of being
  // rejected.
  const auto as3 = decodeOrder(replacedOnce(order21, R"("version":"2.1.0")", R"("version":"3.1.2")"));
  EXPECT_EQ(as3.error.text(), "nodes[0].nodePosition.allowedDeviationXY: expected an object");
  // The text's name of the rotation limit is read too; the schema's is written.
  const auto textName =
      decodeOrder(replacedOnce(order3, R"("maxRotationSpeed")", R"("maximumRotationSpeed")"));
  // The record is dereferenced on the next line, so a failed decoding has to end the test here.
  ASSERT_TRUE(textName.ok()) << textName.error.text();
  EXPECT_TRUE(*textName.record == samples::v3::fullOrder());
}

// Each case: the message, the decoder that reads it, and the error.
struct Malformed3 {
  // Printed when the case fails, since the loop over the cases gives no other hint of which one it
  // was.
  const char* what;
  // Wrapped by `by`, so decoders of different record types fit into one array; only the error is
  // handed on.
  std::function<DecodeError(const std::string&)> decode;
  std::string json;
  // The complete error text, path and reason, compared exactly.
  std::string error;
};

// Hides the record type of a decoder behind a common signature, using default limits.
template <class Record>
std::function<DecodeError(const std::string&)> by(DecodeResult<Record> (*decode)(std::string_view,
                                                                                 const DecodeLimits&)) {
  return [decode](const std::string& json) {
    auto result = decode(json, DecodeLimits{});
    // A message that decodes although it should not has no error to show. Giving it the reason
    // "decoded" makes the mismatch readable in the test's output, and it matches none of the
    // expected errors.
    if (result.ok()) result.error.reason = "decoded";
    return result.error;
  };
}

TEST(CodecV3Decoding, EachMalformedMessageGivesItsPreciseError) {
  namespace v3 = samples::v3;
  // The messages are encoded once from valid samples and altered per case, so each case differs
  // from a good message by a single edit.
  const std::string order = encodeOrder(v3::fullOrder(), kV3);
  const std::string instant = encodeInstantActions(v3::instantActions(), kV3);
  const std::string state = encodeState(v3::midOrderState(), kV3);
  const std::string connection = encodeConnection(v3::connection("ONLINE"), kV3);
  const std::string factsheet = encodeFactsheet(v3::fullFactsheet(), kV3);
  const std::string visualization = encodeVisualization(v3::visualization(), kV3);
  const std::string responses = encodeResponses(v3::responses());
  const std::string zones = encodeZoneSet(v3::zoneSet());
  // A short name for the table's rows; each call still checks that its search text occurs exactly
  // once.
  const auto r = replacedOnce;
  // A field is removed together with one neighbouring comma, or its key is renamed, so the JSON
  // stays well formed and the missing field is what gets reported. Numbers lie just outside the
  // range or far beyond it: theta 1.6 exceeds the bound 1.570796327. Long search texts tie an edit
  // to one place, as "fire exit" does for the zone that loses two vertices. All rows are built
  // before the first is decoded, so a sample that no longer contains a search text fails in
  // replacedOnce first.
  const Malformed3 cases[] = {
      {"blocking type of 2.x", by(decodeOrder), r(order, R"("SINGLE")", R"("MEDIUM")"),
       "nodes[0].actions[0].blockingType: expected one of NONE, SOFT, SINGLE, HARD"},
      {"ellipse without b", by(decodeOrder), r(order, R"("b":0.25,)", ""),
       "nodes[0].nodePosition.allowedDeviationXY.b: required field missing"},
      {"ellipse turned too far", by(decodeOrder), r(order, R"("theta":0.75)", R"("theta":1.6)"),
       "nodes[0].nodePosition.allowedDeviationXY.theta: expected a number from -1.570796327 to 1.570796327"},
      {"deviation as a 2.x circle", by(decodeOrder), r(order, R"({"a":0.5,"b":0.25,"theta":0.75})", "0.5"),
       "nodes[0].nodePosition.allowedDeviationXY: expected an object"},
      {"negative angle deviation", by(decodeOrder),
       r(order, R"("allowedDeviationTheta":0.1)", R"("allowedDeviationTheta":-0.1)"),
       "nodes[0].nodePosition.allowedDeviationTheta: expected a number from 0 to 3.141592654"},
      {"renamed speed of the wrong type", by(decodeOrder),
       r(order, R"("maximumSpeed":1.5)", R"("maximumSpeed":"1.5")"),
       "edges[0].maximumSpeed: expected a number"},
      {"the text's rotation name, wrong type", by(decodeOrder),
       r(order, R"("maxRotationSpeed":0.5)", R"("maximumRotationSpeed":true)"),
       "edges[0].maximumRotationSpeed: expected a number"},
      {"2.1.0's corridor point", by(decodeOrder), r(order, R"("KINEMATIC_CENTER")", R"("KINEMATICCENTER")"),
       "edges[0].corridor.corridorReferencePoint: expected one of KINEMATIC_CENTER, CONTOUR"},
      {"retriable as text", by(decodeOrder), r(order, R"("retriable":true)", R"("retriable":"yes")"),
       "nodes[0].actions[0].retriable: expected a boolean"},
      {"duplicate key", by(decodeOrder),
       r(order, R"("orderId":"order-7",)", R"("orderId":"order-7","orderId":"x",)"),
       "orderId: duplicate key"},
      {"truncated", by(decodeOrder), order.substr(0, order.size() / 2), "truncated JSON"},
      {"blocking instant action", by(decodeInstantActions),
       r(instant, R"("ia1","blockingType":"NONE")", R"("ia1","blockingType":"HARD")"),
       "actions[0].blockingType: instant actions must have blockingType NONE at VDA 5050 3.0.0, not HARD"},
      {"2.x emergency stop", by(decodeState), r(state, R"("REMOTE")", R"("AUTOACK")"),
       "safetyState.activeEmergencyStop: expected one of MANUAL, REMOTE, NONE"},
      {"no instant action states", by(decodeState),
       r(state, R"("instantActionStates":[)", R"("otherStates":[)"),
       "instantActionStates: required field missing"},
      {"2.x error level", by(decodeState), r(state, R"("URGENT")", R"("ERROR")"),
       "errors[1].errorLevel: expected one of WARNING, URGENT, CRITICAL, FATAL"},
      {"translation without value", by(decodeState),
       r(state, R"(,"translationValue":"die Knoten der Kante senden")", ""),
       "errors[0].errorHintTranslations[0].translationValue: required field missing"},
      {"state of charge above 100", by(decodeState),
       r(state, R"("stateOfCharge":76.5)", R"("stateOfCharge":176.5)"),
       "powerSupply.stateOfCharge: expected a number from 0 to 100"},
      {"polyline point without eta", by(decodeState), r(state, R"(,"eta":"2026-12-20T04:05:09.500Z")", ""),
       "intermediatePath.polyline[1].eta: required field missing"},
      {"2.x connection state", by(decodeConnection), r(connection, R"("ONLINE")", R"("CONNECTIONBROKEN")"),
       "connectionState: expected one of ONLINE, OFFLINE, HIBERNATING, CONNECTION_BROKEN"},
      {"no referenced state", by(decodeVisualization),
       r(visualization, R"("referenceStateHeaderId":1001,)", ""),
       "referenceStateHeaderId: required field missing"},
      {"action without pauseAllowed", by(decodeFactsheet), r(factsheet, R"("pauseAllowed":true,)", ""),
       "protocolFeatures.mobileRobotActions[0].pauseAllowed: required field missing"},
      {"2.x name of the geometry", by(decodeFactsheet),
       r(factsheet, R"("mobileRobotGeometry")", R"("agvGeometry")"),
       "mobileRobotGeometry: required field missing"},
      {"unknown grant", by(decodeResponses), r(responses, R"("GRANTED")", R"("MAYBE")"),
       "responses[0].grantType: expected one of GRANTED, QUEUED, REVOKED, REJECTED"},
      {"speed limit without speed", by(decodeZoneSet), r(zones, R"(,"maximumSpeed":0.5)", ""),
       "zoneSet.zones[4].maximumSpeed: required field missing"},
      {"action zone without exit actions", by(decodeZoneSet),
       r(zones, R"(,"exitActions":[)", R"(,"laterActions":[)"),
       "zoneSet.zones[5].exitActions: required field missing"},
      {"zone action of a bad blocking type", by(decodeZoneSet),
       r(zones, R"("blockingType":"SOFT")", R"("blockingType":"SOME")"),
       "zoneSet.zones[5].entryActions[1].blockingType: expected one of NONE, SOFT, SINGLE, HARD"},
      {"directed zone, bidirected limit", by(decodeZoneSet),
       r(zones, R"("directedLimitation":"STRICT")", R"("bidirectedLimitation":"SOFT")"),
       "zoneSet.zones[8].directedLimitation: required field missing"},
      {"priority above 1", by(decodeZoneSet),
       r(zones, R"("priorityFactor":0.75)", R"("priorityFactor":1.75)"),
       "zoneSet.zones[6].priorityFactor: expected a number from 0 to 1"},
      {"a zone of two vertices", by(decodeZoneSet),
       r(zones,
         R"("zoneDescriptor":"fire exit","vertices":[{"x":0.0,"y":0.0},{"x":4.0,"y":0.0},{"x":4.0,"y":3.0},)",
         R"("zoneDescriptor":"fire exit","vertices":[{"x":0.0,"y":0.0},)"),
       "zoneSet.zones[0].vertices: fewer entries than 3"},
      {"unknown zone type", by(decodeZoneSet), r(zones, R"("LINE_GUIDED")", R"("GUIDED")"),
       "zoneSet.zones[1].zoneType: expected one of BLOCKED, LINE_GUIDED, RELEASE, COORDINATED_REPLANNING, "
       "SPEED_LIMIT, ACTION, PRIORITY, PENALTY, DIRECTED, BIDIRECTED"},
  };
  // EXPECT lets the remaining cases run after a failure.
  for (const Malformed3& c : cases) EXPECT_EQ(c.decode(c.json).text(), c.error) << c.what;
}

TEST(CodecV3Decoding, ItsNewArraysAreHeldToTheirLimits) {
  DecodeLimits fewZones;
  // The sample has at least nine zones, as the paths up to zones[8] above show, so a limit of 2 is
  // exceeded. The error names the array and the limit, not the element that went over.
  fewZones.maxArrayLens.zoneSetZones = 2;
  EXPECT_EQ(decodeZoneSet(encodeZoneSet(samples::v3::zoneSet()), fewZones).error.text(),
            "zoneSet.zones: more entries than the limit of 2");
  DecodeLimits noInstantStates;
  // The state must still decode with 0 set for instant action states and 1 for zone action states,
  // unlike the zone set above with its limit of 2.
  noInstantStates.maxArrayLens.stateInstantActionStates = 0;
  noInstantStates.maxArrayLens.stateZoneActionStates = 1;
  EXPECT_TRUE(decodeState(encodeState(samples::v3::midOrderState(), kV3), noInstantStates).ok());
  DecodeLimits shortIds;
  // Identifiers are measured in bytes, and the error points at the zone set's own id.
  shortIds.maxStringLens.idLen = 6;
  EXPECT_EQ(decodeZoneSet(encodeZoneSet(samples::v3::zoneSet()), shortIds).error.text(),
            "zoneSet.zoneSetId: longer than 6 bytes");
}

}  // namespace
}  // namespace tavrel::vda5050
