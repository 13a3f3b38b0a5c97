/*
 * Checks the translation between VDA 5050 records and their JSON text in both directions. Sample
 * records are encoded and decoded again, or the encoded text is searched for exact fragments. For
 * refusals, a well-formed text gets one fault through replaced(), and the decoder must answer with
 * one exact error text, usually a path to the field and what was expected there. A decode result
 * holds either a record or an error, so ok() is checked before the record is used. The last tests
 * cover decoding on two threads at once and decoding into a record that is used again.
 */
#include "tavrel/vda5050/codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/record_equality.h"
#include "vda5050/wire/sample_messages.h"

namespace tavrel::vda5050 {
namespace {

// The round trips run over these two versions. Texts in 3.0.0 come in further down, in the test
// that reuses one record.
constexpr ProtocolVersion kVersions[] = {ProtocolVersion::V2_0_0, ProtocolVersion::V2_1_0};

template <class Record, class Encode, class Decode>
void expectRoundTrip(const Record& record, Encode encode, Decode decode) {
  for (ProtocolVersion version : kVersions) {
    const std::string json = encode(record, version);
    // The limits are passed explicitly because a default argument does not apply when a function
    // is called through a pointer, as decode is here.
    const auto decoded = decode(json, DecodeLimits{});
    // A failed ASSERT leaves only this helper: the remaining version of this record is skipped,
    // and the calling test goes on with its next record.
    ASSERT_TRUE(decoded.ok()) << decoded.error.text() << "\n" << json;
    EXPECT_TRUE(*decoded.record == samples::asSpoken(record, version))
        << versionText(version) << ": " << json;
  }
}

TEST(CodecRoundTrip, EveryMessageComesBackAsItWasForBothVersions) {
  expectRoundTrip(samples::fullOrder(), encodeOrder, decodeOrder);
  expectRoundTrip(samples::minimalOrder(), encodeOrder, decodeOrder);
  expectRoundTrip(samples::instantActions(), encodeInstantActions, decodeInstantActions);
  expectRoundTrip(samples::midOrderState(), encodeState, decodeState);
  expectRoundTrip(samples::emptyState(), encodeState, decodeState);
  for (const char* connectionState : {"ONLINE", "OFFLINE", "CONNECTIONBROKEN"}) {
    expectRoundTrip(samples::connection(connectionState), encodeConnection, decodeConnection);
  }
  expectRoundTrip(samples::fullFactsheet(), encodeFactsheet, decodeFactsheet);
  expectRoundTrip(samples::visualization(), encodeVisualization, decodeVisualization);
  // With both optional parts removed, the message must come back with them absent, not filled with
  // zeros.
  Visualization standing = samples::visualization();
  standing.agvPosition.reset();
  standing.velocity.reset();
  expectRoundTrip(standing, encodeVisualization, decodeVisualization);
}

TEST(CodecEncoding, WritesTheVersionInUseAndLeavesOutWhatTwoZeroLacks) {
  const std::string order20 = encodeOrder(samples::fullOrder(), ProtocolVersion::V2_0_0);
  const std::string order21 = encodeOrder(samples::fullOrder(), ProtocolVersion::V2_1_0);
  EXPECT_NE(order20.find(R"("version":"2.0.0")"), std::string::npos);
  EXPECT_NE(order21.find(R"("version":"2.1.0")"), std::string::npos);
  // The bare word is searched for, without quotes or a colon, so a leftover corridorRefPoint would
  // also be found.
  EXPECT_EQ(order20.find("corridor"), std::string::npos);
  EXPECT_NE(order21.find(R"("corridor":{"leftWidth":0.5,"rightWidth":0.75,"corridorRefPoint":"CONTOUR"})"),
            std::string::npos);
  // The two versions spell this key differently, Xy in 2.0.0 and XY in 2.1.0, while the record has
  // one field for both. A receiver that matches keys exactly would miss the other spelling.
  EXPECT_NE(order20.find(R"("allowedDeviationXy":0.25)"), std::string::npos);
  EXPECT_NE(order21.find(R"("allowedDeviationXY":0.25)"), std::string::npos);

  const std::string state20 = encodeState(samples::midOrderState(), ProtocolVersion::V2_0_0);
  EXPECT_EQ(state20.find("errorHint"), std::string::npos);
  // The quotes make this a search for the whole key, so other text that merely contains these
  // letters does not fail the check.
  EXPECT_EQ(state20.find("\"maps\""), std::string::npos);
  // In 2.0.0 the battery health is written as the integer 97; the 2.1.0 text used further down has
  // 97.0. The closing brace also pins reach as the last member of its object.
  EXPECT_NE(state20.find(R"("batteryHealth":97,"charging":false,"reach":12000})"), std::string::npos);
  EXPECT_NE(encodeState(samples::midOrderState(), ProtocolVersion::V2_1_0)
                .find(R"("errorHint":"send the edge between the nodes it joins")"),
            std::string::npos);
  EXPECT_EQ(encodeFactsheet(samples::fullFactsheet(), ProtocolVersion::V2_0_0).find("vehicleConfig"),
            std::string::npos);
}

// The deviations are kept as the doubles they came as: 0.1 does not go back out as 0.10000000149011612.
TEST(CodecEncoding, DeviationsGoBackOutAsTheyCame) {
  const std::string order =
      R"({"headerId":1,"timestamp":"t","version":"2.1.0","manufacturer":"m","serialNumber":"s","orderId":"o",)"
      R"("orderUpdateId":0,"nodes":[{"nodeId":"n","sequenceId":0,"released":true,"nodePosition":{"x":0,"y":0,)"
      R"("allowedDeviationXY":0.1,"allowedDeviationTheta":0.3,"mapId":"m"},"actions":[]}],"edges":[]})";
  const auto decoded = decodeOrder(order);
  ASSERT_TRUE(decoded.ok()) << decoded.error.text();
  // Exact comparison of doubles is intended: had the value passed through a float, it would have
  // come back as 0.10000000149011612 and differ.
  EXPECT_EQ(decoded.record->nodes[0].nodePosition.allowedDeviationXY, 0.1);
  // The commas belong to the check. Without the last one, 0.30000001192092896 would also match,
  // since it begins with 0.3.
  EXPECT_NE(encodeOrder(*decoded.record, ProtocolVersion::V2_1_0)
                .find(R"("allowedDeviationXY":0.1,"allowedDeviationTheta":0.3,)"),
            std::string::npos);
}

TEST(CodecEncoding, WritesTheConnectionMessageExactly) {
  // Compares the whole text, so it also fixes the order of the keys, the absence of spaces and the
  // version, which comes from the argument.
  EXPECT_EQ(
      encodeConnection(samples::connection("CONNECTIONBROKEN"), ProtocolVersion::V2_1_0),
      R"({"headerId":5,"timestamp":"2026-12-20T04:05:06.789Z","version":"2.1.0","manufacturer":"tavrel",)"
      R"("serialNumber":"sim-0001","connectionState":"CONNECTIONBROKEN"})");
}

TEST(CodecEncoding, ParametersKeepTheirJsonTypes) {
  const std::string json = encodeInstantActions(samples::instantActions(), ProtocolVersion::V2_1_0);
  // Each parameter value must keep its JSON type: 3 stays an integer and does not become 3.0, true
  // is not quoted, and arrays and objects are not turned into strings. The last entry is the
  // reverse case: its text has quotes of its own and looks like JSON, but it is a string, so the
  // quotes go out escaped.
  EXPECT_NE(json.find(R"({"key":"stationType","value":"floor"},{"key":"weight","value":8.5},)"
                      R"({"key":"count","value":3},{"key":"lift","value":true},)"
                      R"({"key":"heights","value":[0.1,0.25,1]},)"
                      R"({"key":"load","value":{"type":"pallet_eu","size":{"x":1.2,"y":0.8}}},)"
                      R"({"key":"quoted","value":"\"not json\""})"),
            std::string::npos)
      << json;
}

TEST(CodecEncoding, BrokenUtf8InATextIsReplacedNotThrown) {
  State state = samples::emptyState();
  Error error;
  error.errorType = "driverError";
  // C3 opens a two-byte sequence, but 28 is a plain opening bracket and cannot continue it. So C3
  // alone is replaced, by EF BF BD, and the bracket survives.
  error.errorDescription = "motor \xC3\x28 stalled";
  error.errorLevel = "FATAL";
  state.errors = {error};
  const std::string json = encodeState(state, ProtocolVersion::V2_1_0);
  const auto decoded = decodeState(json);
  ASSERT_TRUE(decoded.ok()) << decoded.error.text();
  EXPECT_EQ(decoded.record->errors[0].errorDescription, "motor \xEF\xBF\xBD( stalled");
}

// The JSON text is written directly: numbers in their shortest form that reads back the same (".0" on
// whole numbers, an exponent outside 1e-5 .. 1e15), strings escaped where JSON needs it and broken UTF-8
// replaced by U+FFFD per bad byte, as the document-based encoder wrote them before.
TEST(CodecEncoding, NumbersAndTextsAreWrittenAsBefore) {
  // The pairs sit on the edges of the number format. 1e14 is still written out, as
  // 100000000000000.0, while 1e15 turns into 1e+15; 0.0001 stays plain, while 1e-5 becomes 1e-05
  // with a two-digit exponent. 5e-324 and 1.7976931348623157e308 are the smallest and largest
  // positive doubles, and -0.0 must keep its sign.
  const struct {
    double value;
    const char* text;
  } numbers[] = {{0.1, "0.1"},
                 {100.0, "100.0"},
                 {12345.678, "12345.678"},
                 {1e15, "1e+15"},
                 {1e14, "100000000000000.0"},
                 {1.2345678901234568e17, "1.2345678901234568e+17"},
                 {0.0001, "0.0001"},
                 {1e-5, "1e-05"},
                 {1e-7, "1e-07"},
                 {1e39, "1e+39"},
                 {5e-324, "5e-324"},
                 {-0.0, "-0.0"},
                 {0.0, "0.0"},
                 {-2.5, "-2.5"},
                 {1.7976931348623157e308, "1.7976931348623157e+308"}};
  for (const auto& number : numbers) {
    State state = samples::emptyState();
    // This field merely carries the number; it is a double that the encoder writes directly into
    // the state.
    state.distanceSinceLastNode = number.value;
    const std::string json = encodeState(state, ProtocolVersion::V2_1_0);
    // The comma marks the end of the number. Without it the expected 0.1 would also be found at
    // the start of a longer number such as 0.10000000149011612.
    EXPECT_NE(json.find(std::string(R"("distanceSinceLastNode":)") + number.text + ","), std::string::npos)
        << number.text << " in " << json;
  }
  // Control characters below 0x20 are escaped, while 0x7F and the slash pass unchanged. A sequence
  // cut short, E2 82, gives one replacement for its two bytes, because they are a valid beginning.
  // F4 90 80 80 lies above U+10FFFF and ED A0 80 is a surrogate; neither starts validly, so their
  // bytes are replaced one by one, giving four and three replacements.
  const struct {
    std::string value;
    std::string text;
  } texts[] = {
      {"tab\there \"q\" back\\slash /", R"(tab\there \"q\" back\\slash /)"},
      {"nl\n cr\r ff\f bs\b", R"(nl\n cr\r ff\f bs\b)"},
      {"ctl\x01\x1f\x7f end", "ctl\\u0001\\u001f\x7f end"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"bad \xC3\x28 lone \x80 cut \xE2\x82", "bad \xEF\xBF\xBD( lone \xEF\xBF\xBD cut \xEF\xBF\xBD"},
      {"over \xF4\x90\x80\x80 surrogate \xED\xA0\x80.",
       "over \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate "
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD."},
  };
  for (const auto& text : texts) {
    State state = samples::emptyState();
    // The braces fill Error by position, and the third value is the description. A member added or
    // moved ahead of it would put the text under another key.
    state.errors = {Error{"driverError", {}, text.value, "", "FATAL", {}, {}}};
    const std::string json = encodeState(state, ProtocolVersion::V2_1_0);
    // The closing quote is part of the search, so extra bytes at the end of the written text are
    // noticed too.
    EXPECT_NE(json.find(R"("errorDescription":")" + text.text + "\""), std::string::npos) << json;
  }
}

TEST(CodecEncoding, AnEmptyTimestampIsTheTimeOfEncoding) {
  Connection connection = samples::connection("ONLINE");
  connection.timestamp.clear();
  // Taken before encoding, so the stamp written into the message cannot be earlier unless the
  // system clock is set back in between.
  const auto before = std::chrono::system_clock::now();
  const auto decoded = decodeConnection(encodeConnection(connection, ProtocolVersion::V2_1_0));
  ASSERT_TRUE(decoded.ok());
  const std::string& stamp = decoded.record->timestamp;
  // 24 characters is the length of a form like 2026-12-20T04:05:06.789Z, with milliseconds and the
  // final Z.
  ASSERT_EQ(stamp.size(), 24u) << stamp;
  // The first 19 characters reach down to the seconds. Fixed-width fields with the largest unit
  // first sort as text in the order of time, and within the same second the longer stamp compares
  // as greater than its own prefix.
  EXPECT_GE(stamp, formatTimestamp(before).substr(0, 19));
}

TEST(CodecTimestamp, FormatsUtcWithMilliseconds) {
  using std::chrono::milliseconds;
  // A default-constructed time point is the clock's epoch, the start of 1970 in UTC.
  const std::chrono::system_clock::time_point epoch;
  // The last three digits, 789, are the milliseconds; the 1797739506 before them are whole
  // seconds.
  EXPECT_EQ(formatTimestamp(epoch + milliseconds(1797739506789)), "2026-12-20T04:05:06.789Z");
  EXPECT_EQ(formatTimestamp(epoch), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(formatTimestamp(epoch + milliseconds(5)), "1970-01-01T00:00:00.005Z");
  // Times before the epoch must round down: -1 ms is second -1 plus 999 ms. Division that
  // truncates towards zero would give second 0 and a remainder of -1.
  EXPECT_EQ(formatTimestamp(epoch - milliseconds(1)), "1969-12-31T23:59:59.999Z");
}

// --- orders as fleet controllers send them ---

TEST(CodecDecoding, ReadsAMinimalOrderWithNothingOptional) {
  const auto decoded = decodeOrder(R"({
    "headerId": 7, "timestamp": "2026-12-20T04:05:06.78Z", "version": "2.1.0",
    "manufacturer": "tavrel", "serialNumber": "sim-0001", "orderId": "o-1", "orderUpdateId": 0,
    "nodes": [{"nodeId": "n1", "sequenceId": 0, "released": true, "actions": []}],
    "edges": []
  })");
  ASSERT_TRUE(decoded.ok()) << decoded.error.text();
  const Order& order = *decoded.record;
  EXPECT_EQ(order.headerId, 7u);
  // The timestamp is kept as the text that came, with its two-digit fraction, and is not brought
  // into the encoder's three-digit form.
  EXPECT_EQ(order.timestamp, "2026-12-20T04:05:06.78Z");
  ASSERT_EQ(order.nodes.size(), 1u);
  // Absence is told by the flag. The nodePosition member exists in the record either way, so its
  // numbers say nothing about whether a position was sent.
  EXPECT_FALSE(order.nodes[0].hasNodePosition);
  EXPECT_TRUE(order.edges.empty());
  EXPECT_TRUE(order.zoneSetId.empty());
}

TEST(CodecDecoding, ReadsATwoZeroOrderWithEveryOptionalPartAndIgnoresUnknownFields) {
  // Unknown keys may hold anything, here a null inside nested arrays and objects, without the
  // order being refused. The deviation is spelled Xy in this text and must still arrive in
  // allowedDeviationXY.
  const auto decoded = decodeOrder(R"({"headerId":8,"timestamp":"2026-12-20T04:05:06.789Z","version":"2.0.0",
    "manufacturer":"tavrel","serialNumber":"sim-0001","orderId":"o-2","orderUpdateId":1,"zoneSetId":"z",
    "vendorExtension":{"anything":[1,2,{"deep":null}]},
    "nodes":[{"nodeId":"n1","sequenceId":0,"released":true,"nodeDescription":"start",
      "nodePosition":{"x":0,"y":-2.5,"theta":3.14,"allowedDeviationXy":0.1,"allowedDeviationTheta":0.2,
                      "mapId":"m","mapDescription":"hall"},
      "actions":[{"actionType":"pick","actionId":"a1","blockingType":"SOFT","actionDescription":"p",
        "actionParameters":[{"key":"s","value":"floor"},{"key":"i","value":-4},{"key":"f","value":2.50},
          {"key":"b","value":false},{"key":"a","value":["x",1,[true]]},{"key":"o","value":{"k":{"v":1e2}}}]}]},
      {"nodeId":"n2","sequenceId":2,"released":false,"actions":[]}],
    "edges":[{"edgeId":"e1","sequenceId":1,"released":true,"startNodeId":"n1","endNodeId":"n2",
      "maxSpeed":1,"maxHeight":2,"minHeight":0.5,"orientation":-1,"orientationType":"TANGENTIAL",
      "direction":"straight","rotationAllowed":false,"maxRotationSpeed":0.3,"length":4,
      "trajectory":{"degree":1,"knotVector":[0,0,1,1],"controlPoints":[{"x":0,"y":0,"weight":1},{"x":4,"y":0}]},
      "actions":[]}]})");
  ASSERT_TRUE(decoded.ok()) << decoded.error.text();
  const Order& order = *decoded.record;
  const NodePosition& position = order.nodes[0].nodePosition;
  EXPECT_TRUE(order.nodes[0].hasNodePosition);
  EXPECT_TRUE(position.hasTheta && position.hasAllowedDeviationXY && position.hasAllowedDeviationTheta);
  EXPECT_DOUBLE_EQ(position.y, -2.5);
  EXPECT_FLOAT_EQ(position.allowedDeviationXY, 0.1f);
  EXPECT_EQ(position.mapDescription, "hall");

  const std::vector<ActionParameter>& parameters = order.nodes[0].actions[0].actionParameters;
  // A parameter value is stored as text with a flag. A JSON string is stored without its quotes
  // and with the flag false; anything else is stored as compact JSON with the flag true. Numbers
  // are rewritten on the way: 2.50 becomes 2.5 and 1e2 becomes 100.0, while the integer -4 stays
  // as it is.
  const std::vector<std::pair<std::string, bool>> expected = {{"floor", false},
                                                              {"-4", true},
                                                              {"2.5", true},
                                                              {"false", true},
                                                              {R"(["x",1,[true]])", true},
                                                              {R"({"k":{"v":100.0}})", true}};
  // The sizes must agree first, because the loop uses the index of expected for parameters too.
  ASSERT_EQ(parameters.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parameters[i].value, expected[i].first) << parameters[i].key;
    EXPECT_EQ(parameters[i].valueIsJson, expected[i].second) << parameters[i].key;
  }

  const Edge& edge = order.edges[0];
  // Presence and value are separate: hasRotationAllowed is true here, while rotationAllowed itself
  // is false. Code that reads the value alone could not tell a ban from a missing field.
  EXPECT_TRUE(edge.hasMaxSpeed && edge.hasMaxHeight && edge.hasMinHeight && edge.hasOrientation &&
              edge.hasRotationAllowed && edge.hasMaxRotationSpeed && edge.hasLength && edge.hasTrajectory);
  EXPECT_FALSE(edge.hasCorridor);
  EXPECT_FALSE(edge.rotationAllowed);
  ASSERT_EQ(edge.trajectory.controlPoints.size(), 2u);
  EXPECT_DOUBLE_EQ(edge.trajectory.controlPoints[1].weight, 1.0);  // the standard's default
  EXPECT_FALSE(order.edges[0].hasCorridor);
  // The second node has no position, so nothing of the first node's position may be carried over
  // to it.
  EXPECT_FALSE(order.nodes[1].hasNodePosition);
}

TEST(CodecDecoding, InstantActionsUnderEitherName) {
  const std::string head =
      R"({"headerId":1,"timestamp":"t","version":"2.0.0","manufacturer":"m","serialNumber":"s",)";
  const std::string cancel = R"([{"actionType":"cancelOrder","actionId":"c","blockingType":"HARD"}])";
  const std::string pause = R"([{"actionType":"startPause","actionId":"p","blockingType":"HARD"}])";
  struct Case {
    std::string arrays;
    std::string expectedType;
  };
  // The list may arrive as actions or as instantActions. When both are sent, actions wins even
  // though it comes second in the text, and the lists are not merged: one action comes out,
  // cancelOrder, and startPause is dropped.
  const Case cases[] = {{R"("actions":)" + cancel, "cancelOrder"},
                        {R"("instantActions":)" + pause, "startPause"},
                        {R"("instantActions":)" + pause + R"(,"actions":)" + cancel, "cancelOrder"}};
  for (const Case& c : cases) {
    const auto decoded = decodeInstantActions(head + c.arrays + "}");
    ASSERT_TRUE(decoded.ok()) << c.arrays << ": " << decoded.error.text();
    ASSERT_EQ(decoded.record->actions.size(), 1u);
    EXPECT_EQ(decoded.record->actions[0].actionType, c.expectedType) << c.arrays;
  }
  const auto decoded = decodeInstantActions(head + R"("instantActions":)" + pause + "}");
  ASSERT_TRUE(decoded.ok());
  // What was read under the other name goes out as actions, in 2.0.0 as well, so the record does
  // not remember which name it came under.
  EXPECT_NE(encodeInstantActions(*decoded.record, ProtocolVersion::V2_0_0).find(R"("actions":[)"),
            std::string::npos);
}

// --- malformed input ---

const std::string kOrder =
    R"({"headerId":12,"timestamp":"2026-12-20T04:05:06.789Z","version":"2.1.0","manufacturer":"tavrel",)"
    R"("serialNumber":"sim-0001","orderId":"o-9","orderUpdateId":4,)"
    R"("nodes":[{"nodeId":"n1","sequenceId":0,"released":true,"nodePosition":{"x":1,"y":2,"theta":0,"mapId":"m"},)"
    R"("actions":[{"actionType":"pick","actionId":"a1","blockingType":"HARD",)"
    R"("actionParameters":[{"key":"k","value":"v"}]}]},)"
    R"({"nodeId":"n2","sequenceId":2,"released":true,"actions":[]}],)"
    R"("edges":[{"edgeId":"e1","sequenceId":1,"released":true,"startNodeId":"n1","endNodeId":"n2","actions":[]}]})";

// `base` with its one occurrence of `from` replaced by `to`.
std::string replaced(const std::string& base, const std::string& from, const std::string& to) {
  // When from is missing, at is npos and at + 1 wraps to 0, so the uniqueness check below simply
  // searches the whole text again and adds no second failure.
  const std::size_t at = base.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // With two occurrences it would be unclear which field a case breaks. That is why some patterns
  // are longer than the edit needs: "released":true occurs three times in kOrder, so the node id
  // and sequence number go with it.
  EXPECT_EQ(base.find(from, at + 1), std::string::npos) << from << " is not unique";
  std::string result = base;
  // std::string::replace throws for a position past the end, so a missing pattern returns the text
  // unchanged; the failure was already recorded above.
  return at == std::string::npos ? result : result.replace(at, from.size(), to);
}

// Opens and closes the given number of arrays around nothing: nested(2) is [[]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// One refused text: a label for the failure output, the full message, and the whole error text
// expected. The error starts with the path of the field, or has no path when the message fails as
// a whole.
struct Malformed {
  const char* what;
  std::string json;
  std::string error;
};

TEST(CodecDecoding, EachMalformedOrderGivesItsPreciseError) {
  // The unedited order has to decode, otherwise the errors below could not be put down to the
  // single edit in each case.
  ASSERT_TRUE(decodeOrder(kOrder).ok()) << decodeOrder(kOrder).error.text();
  // Indexes in the paths count from 0, so n2 is nodes[1]. Where edges becomes an object, a brace
  // is added at the end, because the edit opens one more. Duplicate keys are refused even under
  // unknown keys and inside free-form parameter values, and an empty key shows as two dots in a
  // row. A parameter value sits inside 7 levels, so 40 nested arrays reach 47, above the default
  // of 32.
  const Malformed cases[] = {
      {"wrong type", replaced(kOrder, R"("x":1)", R"("x":"1")"),
       "nodes[0].nodePosition.x: expected a number"},
      {"string for boolean",
       replaced(kOrder, R"("n2","sequenceId":2,"released":true)", R"("n2","sequenceId":2,"released":"true")"),
       "nodes[1].released: expected a boolean"},
      {"missing required field", replaced(kOrder, R"("startNodeId":"n1",)", ""),
       "edges[0].startNodeId: required field missing"},
      {"missing header field", replaced(kOrder, R"("manufacturer":"tavrel",)", ""),
       "manufacturer: required field missing"},
      {"bad enumeration", replaced(kOrder, R"("blockingType":"HARD")", R"("blockingType":"MEDIUM")"),
       "nodes[0].actions[0].blockingType: expected one of NONE, SOFT, HARD"},
      {"negative sequenceId", replaced(kOrder, R"("sequenceId":2)", R"("sequenceId":-2)"),
       "nodes[1].sequenceId: expected an integer from 0 to 4294967295"},
      {"fractional sequenceId", replaced(kOrder, R"("sequenceId":1)", R"("sequenceId":1.5)"),
       "edges[0].sequenceId: expected an integer"},
      {"headerId beyond uint32", replaced(kOrder, R"("headerId":12)", R"("headerId":4294967296)"),
       "headerId: expected an integer from 0 to 4294967295"},
      {"theta out of range", replaced(kOrder, R"("theta":0)", R"("theta":3.2)"),
       "nodes[0].nodePosition.theta: expected a number from -3.14159265359 to 3.14159265359"},
      {"negative deviation", replaced(kOrder, R"("theta":0,)", R"("theta":0,"allowedDeviationXY":-0.1,)"),
       "nodes[0].nodePosition.allowedDeviationXY: expected a number ≥ 0"},
      {"array for object",
       replaced(kOrder, R"("nodePosition":{"x":1,"y":2,"theta":0,"mapId":"m"})", R"("nodePosition":[])"),
       "nodes[0].nodePosition: expected an object"},
      {"object for array", replaced(kOrder, R"("edges":[)", R"("edges":{"e":[)") + "}",
       "edges: expected an array"},
      {"null parameter value", replaced(kOrder, R"("value":"v")", R"("value":null)"),
       "nodes[0].actions[0].actionParameters[0].value: expected an array, a boolean, a number, a string or "
       "an "
       "object"},
      {"duplicate key", replaced(kOrder, R"("orderId":"o-9",)", R"("orderId":"o-9","orderId":"o-10",)"),
       "orderId: duplicate key"},
      {"nested duplicate key", replaced(kOrder, R"("theta":0,)", R"("theta":0,"theta":1,)"),
       "nodes[0].nodePosition.theta: duplicate key"},
      {"duplicate unknown key", replaced(kOrder, R"("nodeId":"n2",)", R"("nodeId":"n2","x":1,"x":2,)"),
       "nodes[1].x: duplicate key"},
      {"duplicate key in a parameter's object",
       replaced(kOrder, R"("value":"v")", R"("value":{"a":1,"b":[{"c":1}],"a":2})"),
       "nodes[0].actions[0].actionParameters[0].value.a: duplicate key"},
      {"duplicate key deep in a parameter's value",
       replaced(kOrder, R"("value":"v")", R"("value":[0,{"b":[{"c":1},{"d":{"e":1,"e":1}}]}])"),
       "nodes[0].actions[0].actionParameters[0].value[1].b[1].d.e: duplicate key"},
      {"duplicate key under an empty key",
       replaced(kOrder, R"("value":"v")", R"("value":{"":{"a":1,"a":2}})"),
       "nodes[0].actions[0].actionParameters[0].value..a: duplicate key"},
      {"broken UTF-8", replaced(kOrder, R"("nodeId":"n1")", "\"nodeId\":\"n\xC3\x28\""), "invalid UTF-8"},
      {"truncated JSON", kOrder.substr(0, kOrder.size() / 2), "truncated JSON"},
      {"truncated in a string", kOrder.substr(0, kOrder.find("sim-0001") + 3), "truncated JSON"},
      {"trailing comma", replaced(kOrder, R"("actions":[]}],)", R"("actions":[],}],)"), "invalid JSON"},
      {"too deep", replaced(kOrder, R"("value":"v")", R"("value":)" + nested(40)),
       "nested deeper than 32 levels"},
      {"not an object", "[1,2]", "expected an object"},
      {"empty", "  ", "empty message"},
  };
  for (const Malformed& c : cases) {
    const auto decoded = decodeOrder(c.json);
    EXPECT_FALSE(decoded.ok()) << c.what;
    EXPECT_EQ(decoded.error.text(), c.error) << c.what;
  }
}

TEST(CodecDecoding, EachMalformedInstantActionsGivesItsPreciseError) {
  const std::string base =
      R"({"headerId":3,"timestamp":"t","version":"2.1.0","manufacturer":"m","serialNumber":"s",)"
      R"("actions":[{"actionType":"startPause","actionId":"p1","blockingType":"HARD"}]})";
  ASSERT_TRUE(decodeInstantActions(base).ok());
  // Enumerations are compared by case, so hard is refused. A message with neither name for the
  // list is reported as lacking actions, while a wrong type is reported under the name that was
  // sent.
  const Malformed cases[] = {
      {"wrong type", replaced(base, R"("actionId":"p1")", R"("actionId":1)"),
       "actions[0].actionId: expected a string"},
      {"missing required field", replaced(base, R"("actionId":"p1",)", ""),
       "actions[0].actionId: required field missing"},
      {"bad enumeration", replaced(base, R"("HARD")", R"("hard")"),
       "actions[0].blockingType: expected one of NONE, SOFT, HARD"},
      {"no actions", replaced(base, R"("actions")", R"("actionz")"), "actions: required field missing"},
      {"old name, wrong type", replaced(base, R"("actions":[)", R"("instantActions":{"a":[)") + "}",
       "instantActions: expected an array"},
      {"negative headerId", replaced(base, R"("headerId":3)", R"("headerId":-3)"),
       "headerId: expected an integer from 0 to 4294967295"},
      {"duplicate key",
       replaced(base, R"("actionType":"startPause",)",
                R"("actionType":"startPause","actionType":"stopPause",)"),
       "actions[0].actionType: duplicate key"},
      {"broken UTF-8", replaced(base, R"("p1")", "\"p\xF0\x28\x8C\x28\""), "invalid UTF-8"},
      {"truncated JSON", base.substr(0, base.size() - 3), "truncated JSON"},
  };
  for (const Malformed& c : cases) {
    const auto decoded = decodeInstantActions(c.json);
    EXPECT_FALSE(decoded.ok()) << c.what;
    EXPECT_EQ(decoded.error.text(), c.error) << c.what;
  }
}

TEST(CodecDecoding, LimitsHoldAgainstHostileInput) {
  struct Case {
    const char* what;
    DecodeLimits limits;
    std::string error;
  };
  DecodeLimits small;
  // One byte less than the order needs, so the size check is tested right at its edge.
  small.maxMessageBytes = kOrder.size() - 1;
  DecodeLimits shallow;
  shallow.maxDepth = 5;
  DecodeLimits fewNodes;
  // The order has two nodes, one more than allowed, and the error names the limit, not the number
  // found.
  fewNodes.maxArrayLens.orderNodes = 1;
  DecodeLimits fewParameters;
  fewParameters.maxArrayLens.actionsActionsParameters = 0;
  fewParameters.maxArrayLens.nodeActions = 0;
  fewParameters.maxArrayLens.edgeActions = 0;
  DecodeLimits noActions;
  // These limits equal what the order holds: one edge, and one parameter in its one action. A
  // count that just reaches the limit is accepted.
  noActions.maxArrayLens.orderEdges = 1;
  noActions.maxArrayLens.actionsActionsParameters = 1;
  DecodeLimits shortIds;
  // The order id o-9 has three bytes; the ids of the nodes, the edge and the action have two and
  // fit exactly, so orderId is the one reported.
  shortIds.maxStringLens.idLen = 2;
  DecodeLimits numericIds;
  numericIds.maxStringLens.idNumericalOnly = true;
  DecodeLimits shortSerial;
  // Topic parts have a length limit of their own: sim-0001 has 8 bytes, and the limit for ids does
  // not come into it.
  shortSerial.maxStringLens.topicSerialLen = 4;
  const Case cases[] = {
      {"too large", small,
       "message of " + std::to_string(kOrder.size()) + " bytes, more than " +
           std::to_string(kOrder.size() - 1)},
      {"too deep", shallow, "nested deeper than 5 levels"},
      {"too many nodes", fewNodes, "nodes: more entries than the limit of 1"},
      {"too long an id", shortIds, "orderId: longer than 2 bytes"},
      {"ids must be numbers", numericIds, "orderId: expected digits only"},
      {"too long a serial number", shortSerial, "serialNumber: longer than 4 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeOrder(kOrder, c.limits).error.text(), c.error) << c.what;
  // 0 is no limit, as in a factsheet; limits that the message keeps to let it through.
  EXPECT_TRUE(decodeOrder(kOrder, fewParameters).ok());
  EXPECT_TRUE(decodeOrder(kOrder, noActions).ok());

  DecodeLimits deep;
  deep.maxDepth = 50;
  // The same 47 levels that the default limit of 32 refuses pass under 50.
  EXPECT_TRUE(decodeOrder(replaced(kOrder, R"("value":"v")", R"("value":)" + nested(40)), deep).ok());
  EXPECT_TRUE(decodeOrder(kOrder).ok()) << "a thread's parser goes back to the default depth";
}

TEST(CodecDecoding, ErrorsCarryWhatCouldBeReadOfTheHeader) {
  // The fault lies inside a node, but the header fields are well formed, so the error can still
  // say which order was refused.
  const auto broken = decodeOrder(replaced(kOrder, R"("x":1)", R"("x":"1")"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error.header.headerId, 12u);
  EXPECT_EQ(broken.error.header.orderId, "o-9");
  EXPECT_EQ(broken.error.header.orderUpdateId, 4u);

  // Two header fields are broken at once, one by its type and one by its range. Each is left empty
  // on its own, and orderUpdateId is still reported.
  const auto noIds = decodeOrder(replaced(replaced(kOrder, R"("orderId":"o-9",)", R"("orderId":9,)"),
                                          R"("headerId":12)", R"("headerId":-1)"));
  ASSERT_FALSE(noIds.ok());
  EXPECT_FALSE(noIds.error.header.headerId.has_value());
  EXPECT_FALSE(noIds.error.header.orderId.has_value());
  EXPECT_EQ(noIds.error.header.orderUpdateId, 4u);

  // The first 40 characters already contain headerId 12 in full, yet it is not reported: a text
  // cut off in the middle yields no headerId.
  EXPECT_FALSE(decodeOrder(kOrder.substr(0, 40)).error.header.headerId.has_value());
}

TEST(CodecDecoding, OtherMessagesAreCheckedAsStrictly) {
  // The encoder's own output serves as the base text, so the patterns below must match it to the
  // letter; a change in key order or number format can break replaced() here.
  const std::string connection = encodeConnection(samples::connection("ONLINE"), ProtocolVersion::V2_1_0);
  const std::string state = encodeState(samples::midOrderState(), ProtocolVersion::V2_1_0);
  const std::string factsheet = encodeFactsheet(samples::fullFactsheet(), ProtocolVersion::V2_1_0);
  const std::string visualization = encodeVisualization(samples::visualization(), ProtocolVersion::V2_1_0);
  EXPECT_EQ(decodeConnection(replaced(connection, R"("ONLINE")", R"("UP")")).error.text(),
            "connectionState: expected one of ONLINE, OFFLINE, CONNECTIONBROKEN");
  EXPECT_EQ(
      decodeState(replaced(state, R"("actionStatus":"RUNNING")", R"("actionStatus":"DONE")")).error.text(),
      "actionStates[2].actionStatus: expected one of WAITING, INITIALIZING, RUNNING, PAUSED, FINISHED, "
      "FAILED");
  // The pattern has 97.0 because 2.1.0 writes this value as a floating-point number; 101 then lies
  // just above the upper end of the range.
  EXPECT_EQ(decodeState(replaced(state, R"("batteryHealth":97.0,)", R"("batteryHealth":101,)")).error.text(),
            "batteryState.batteryHealth: expected a number from 0 to 100");
  EXPECT_EQ(decodeState(replaced(state, R"("referenceKey":"topic",)", "")).error.text(),
            "errors[0].errorReferences[1].referenceKey: required field missing");
  EXPECT_EQ(
      decodeFactsheet(replaced(factsheet, R"("agvClass":"CARRIER")", R"("agvClass":"CAR")")).error.text(),
      "typeSpecification.agvClass: expected one of FORKLIFT, CONVEYOR, TUGGER, CARRIER");
  // order.nodes is a single key with a dot in it, so in the path it looks like two levels.
  EXPECT_EQ(decodeFactsheet(replaced(factsheet, R"("order.nodes":1000)", R"("order.nodes":-1)")).error.text(),
            "protocolLimits.maxArrayLens.order.nodes: expected an integer from 0 to 4294967295");
  // The envelope's data object already has a layers key, so a second one appended at its end must
  // be caught, although the object is free in form.
  EXPECT_EQ(
      decodeFactsheet(replaced(factsheet, R"("scale":0.001})", R"("scale":0.001,"layers":[]})")).error.text(),
      "agvGeometry.envelopes3d[0].data.layers: duplicate key");
  EXPECT_EQ(decodeVisualization(
                replaced(visualization, R"("localizationScore":0.93)", R"("localizationScore":1.5)"))
                .error.text(),
            "agvPosition.localizationScore: expected a number from 0 to 1");

  // The counterpart to the refused DONE: PAUSED is in the accepted list and must survive encoding
  // and decoding.
  State withPaused = samples::midOrderState();
  withPaused.actionStates[0].actionStatus = "PAUSED";
  const auto paused = decodeState(encodeState(withPaused, ProtocolVersion::V2_1_0));
  ASSERT_TRUE(paused.ok()) << paused.error.text();
  EXPECT_EQ(paused.record->actionStates[0].actionStatus, "PAUSED");
}

// Each thread has a parser of its own: threads decoding at once, with different limits, never see each
// other's documents.
TEST(CodecDecoding, ThreadsDecodeAtTheSameTime) {
  const std::string order = encodeOrder(samples::fullOrder(), ProtocolVersion::V2_1_0);
  const std::string state = encodeState(samples::midOrderState(), ProtocolVersion::V2_1_0);
  constexpr int kRounds = 300;
  // Each counter is written by one thread and read after both joins, so neither needs to be
  // atomic. Counting also gives one failure at the end instead of up to 300.
  int orderMismatches = 0;
  int stateMismatches = 0;
  std::thread orders([&] {
    for (int i = 0; i < kRounds; ++i) {
      const auto decoded = decodeOrder(order);
      if (!decoded.ok() || !(*decoded.record == samples::fullOrder())) ++orderMismatches;
    }
  });
  std::thread states([&] {
    // A limit of 40 here against the default of 32 in the other thread: a parser shared between
    // them would have to serve both limits at once.
    DecodeLimits deep;
    deep.maxDepth = 40;
    for (int i = 0; i < kRounds; ++i) {
      const auto decoded = decodeState(state, deep);
      if (!decoded.ok() || !(*decoded.record == samples::midOrderState())) ++stateMismatches;
    }
  });
  orders.join();
  states.join();
  EXPECT_EQ(orderMismatches, 0);
  EXPECT_EQ(stateMismatches, 0);
}

TEST(CodecDecoding, LoadsAbsentAndLoadsEmptyDiffer) {
  State unloaded = samples::emptyState();
  // An empty list says that the vehicle carries nothing, a missing one that its loads are not
  // known. The encoder must therefore write an empty array and not leave the key out.
  unloaded.loads = std::vector<Load>{};
  const auto decoded = decodeState(encodeState(unloaded, ProtocolVersion::V2_1_0));
  ASSERT_TRUE(decoded.ok());
  // Checked before the list is dereferenced, since an empty optional has no list to look at.
  ASSERT_TRUE(decoded.record->loads.has_value());
  EXPECT_TRUE(decoded.record->loads->empty());
  EXPECT_FALSE(
      decodeState(encodeState(samples::emptyState(), ProtocolVersion::V2_1_0)).record->loads.has_value());
}

// A vehicle keeps one record for its order topic: whatever it held before, from either mapping, with
// more or fewer nodes, or from a message that failed, it comes out as a fresh decode of the next one.
TEST(CodecDecodingInto, AReusedRecordComesOutAsAFreshDecode) {
  Order longer = samples::fullOrder();
  // One more node than the full order, so the reused record has to grow for this message and
  // shrink again afterwards. The new sequenceId tells the copy from the node it was made from.
  longer.nodes.push_back(longer.nodes.front());
  longer.nodes.back().sequenceId = 100;
  const std::string full21 = encodeOrder(samples::fullOrder(), ProtocolVersion::V2_1_0);
  // The order of the messages is the point of the test, since each one meets what the one before
  // it left behind. A full order before a minimal one shows whether optional parts are cleared,
  // and the switches between 2.x and 3.0.0 show whether one mapping leaves fields the other does
  // not set. Two messages fail, one cut in half and one complete but with a number for released,
  // and a good message follows each.
  const std::string messages[] = {
      full21,
      encodeOrder(samples::minimalOrder(), ProtocolVersion::V2_0_0),
      encodeOrder(longer, ProtocolVersion::V2_1_0),
      encodeOrder(samples::v3::fullOrder(), ProtocolVersion::V3_0_0),
      encodeOrder(samples::v3::minimalOrder(), ProtocolVersion::V3_0_0),
      encodeOrder(samples::v3::fullOrder(), ProtocolVersion::V3_0_0),
      encodeOrder(samples::fullOrder(), ProtocolVersion::V2_0_0),
      full21.substr(0, full21.size() / 2),
      encodeOrder(samples::v3::fullOrder(), ProtocolVersion::V3_0_0),
      R"({"headerId":1,"timestamp":"t","version":"3.0.0","manufacturer":"m","serialNumber":"s","orderId":"o",)"
      R"("orderUpdateId":0,"nodes":[{"nodeId":"n","sequenceId":0,"released":7,"actions":[]}],"edges":[]})",
      full21,
  };
  // Declared outside the loop on purpose: created anew for each message, it would have nothing old
  // to leave behind.
  Order reused;
  for (const std::string& json : messages) {
    const auto fresh = decodeOrder(json);
    // An empty result means success, the reverse of ok(), hence the negation in the next check.
    const std::optional<DecodeError> error = decodeOrderInto(json, {}, reused);
    ASSERT_EQ(!error, fresh.ok()) << json;
    if (error) {
      EXPECT_EQ(error->text(), fresh.error.text());
      EXPECT_EQ(error->header.headerId, fresh.error.header.headerId);
      // After a failure the record equals a default Order, so neither the previous order nor the
      // part already read can be taken for a valid one.
      EXPECT_TRUE(reused == Order{});
    } else {
      EXPECT_TRUE(reused == *fresh.record) << json;
    }
  }
}

}  // namespace
}  // namespace tavrel::vda5050
