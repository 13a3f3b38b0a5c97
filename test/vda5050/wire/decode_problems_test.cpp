// Every problem of a message, as the lint lists them: the reading goes on past each refused field, in and
// after arrays, objects and values kept as JSON text, and its first problem is the one a vehicle's decoding
// stops at.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel/vda5050/codec.h"

namespace tavrel::vda5050 {
namespace {

using Problems = std::vector<DecodeError> (*)(std::string_view, const DecodeLimits&);

std::vector<std::string> texts(const std::vector<DecodeError>& problems) {
  std::vector<std::string> out;
  for (const DecodeError& problem : problems) out.push_back(problem.text());
  return out;
}

const std::string kHeader2 =
    R"("headerId":1,"timestamp":"2026-12-20T04:05:06.789Z","version":"2.1.0","manufacturer":"acme",)"
    R"("serialNumber":"agv-7")";
const std::string kHeader3 =
    R"("headerId":1,"timestamp":"2026-12-20T04:05:06.789Z","version":"3.0.0","manufacturer":"acme",)"
    R"("serialNumber":"agv-7")";

// A 2.1.0 state without eight of its required fields, one action state of an unknown status, and a
// battery charge that is no number.
const std::string kStateOfManyProblems =
    "{" + kHeader2 +
    R"(,"actionStates":[{"actionId":"a","actionStatus":"DONE"},{"actionId":"b","actionStatus":"RUNNING"}],)"
    R"("batteryState":{"batteryCharge":"high","charging":false},"errors":[],)"
    R"("safetyState":{"eStop":"NONE","fieldViolation":false}})";

// An order whose header, a node's action parameter (a repeated key in a JSON value) and a later node are
// wrong.
const std::string kOrderOfManyProblems =
    "{" + kHeader2 +
    R"(,"orderId":"o","orderUpdateId":-1,"nodes":[)"
    R"({"nodeId":"a","sequenceId":0,"released":true,"actions":[{"actionType":"pick","actionId":"p",)"
    R"("blockingType":"HARD","actionParameters":[{"key":"load","value":{"id":1,"id":2}}]}]},)"
    R"({"nodeId":"b","sequenceId":"two","released":true,"actions":[]}],"edges":[]})";

// 3.0.0 instant actions that block, and a zone set whose arrays are wrong in three zones.
const std::string kBlockingInstantActions =
    "{" + kHeader3 +
    R"(,"actions":[{"actionType":"startPause","actionId":"p","blockingType":"HARD"},)"
    R"({"actionType":"stopPause","actionId":"s","blockingType":"SOFT"}]})";
const std::string kSquare = R"([{"x":0,"y":0},{"x":1,"y":0},{"x":1,"y":1},{"x":0,"y":1}])";
const std::string kZoneSetOfManyProblems =
    "{" + kHeader3 + R"(,"zoneSet":{"mapId":"m","zoneSetId":"z","zones":[)" +
    R"({"zoneId":"a","zoneType":"BLOCKED","vertices":"square"},)" +
    R"({"zoneId":"b","zoneType":"BLOCKED","vertices":[{"x":0,"y":0},{"x":1,"y":0}]},)" +
    R"({"zoneType":"SPEED_LIMIT","vertices":)" + kSquare + "}]}}";

// What decodeX says of a message: its one error, or nothing when it decodes.
using Decode = std::function<std::string(const std::string&)>;
template <class Record>
Decode stopsAt(DecodeResult<Record> (*decode)(std::string_view, const DecodeLimits&)) {
  return [decode](const std::string& json) {
    const auto result = decode(json, {});
    return result.ok() ? std::string() : result.error.text();
  };
}

// The first problem listed is the one line a vehicle's decoding gives.
TEST(DecodeProblems, ListsEveryProblemOfAMessageInTheOrderOfItsFieldsTheFirstAsDecodingDoes) {
  const struct {
    const char* what;
    Problems problems;
    Decode decode;
    std::string json;
    std::vector<std::string> expected;
  } cases[] = {
      {"state",
       decodeProblems<State>,
       stopsAt(decodeState),
       kStateOfManyProblems,
       {"orderId: required field missing", "orderUpdateId: required field missing",
        "lastNodeId: required field missing", "lastNodeSequenceId: required field missing",
        "driving: required field missing", "operatingMode: required field missing",
        "nodeStates: required field missing", "edgeStates: required field missing",
        "actionStates[0].actionStatus: expected one of WAITING, INITIALIZING, RUNNING, PAUSED, FINISHED, "
        "FAILED",
        "batteryState.batteryCharge: expected a number"}},
      {"order",
       decodeProblems<Order>,
       stopsAt(decodeOrder),
       kOrderOfManyProblems,
       {"orderUpdateId: expected an integer from 0 to 4294967295",
        "nodes[0].actions[0].actionParameters[0].value.id: duplicate key",
        "nodes[1].sequenceId: expected an integer"}},
      {"blocking instant actions",
       decodeProblems<InstantActions>,
       stopsAt(decodeInstantActions),
       kBlockingInstantActions,
       {"actions[0].blockingType: instant actions must have blockingType NONE at VDA 5050 3.0.0, not HARD",
        "actions[1].blockingType: instant actions must have blockingType NONE at VDA 5050 3.0.0, not SOFT"}},
      // A vertex list that is no array is not also counted short.
      {"zone set",
       decodeProblems<ZoneSetMessage>,
       stopsAt(decodeZoneSet),
       kZoneSetOfManyProblems,
       {"zoneSet.zones[0].vertices: expected an array", "zoneSet.zones[1].vertices: fewer entries than 3",
        "zoneSet.zones[2].zoneId: required field missing",
        "zoneSet.zones[2].maximumSpeed: required field missing"}},
      {"no JSON",
       decodeProblems<Connection>,
       stopsAt(decodeConnection),
       "{\"headerId\":",
       {"truncated JSON"}},
      {"a valid one",
       decodeProblems<Connection>,
       stopsAt(decodeConnection),
       "{" + kHeader2 + R"(,"connectionState":"ONLINE"})",
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(c.problems(c.json, {})), c.expected) << c.what;
    EXPECT_EQ(c.decode(c.json), c.expected.empty() ? "" : c.expected.front()) << c.what;
  }
}

}  // namespace
}  // namespace tavrel::vda5050
