/*
 * Tests the adapter that turns VDA5050 orders into lists of missions, from loading its
 * configuration to cutting orders into legs and expanding compound actions. Small builders make
 * orders, configureWith loads YAML into the shared parameter store, and describe flattens the
 * resulting missions into one text line each, so that a test compares whole conversions as
 * strings. The adapter remembers the order it runs, so the sequence of convert calls within a test
 * matters: a successful call changes what the next one accepts and where it starts cutting. The
 * refusal helper asks validate on a const adapter and so serves as a probe between conversions.
 * Warnings, errors and counts are checked through a log capture that belongs to the fixture.
 */
#include "vda5050_source_adapter.h"

#include <gtest/gtest.h>

#include <boost/dll/shared_library.hpp>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "support/log_capture.h"

namespace {

using mission_plugins::VDA5050SourceAdapter;
using robot::LogLevel;
using tavrel::ConversionResult;
using tavrel::Mission;
using tavrel::MissionRequest;
using MissionList = std::vector<std::shared_ptr<Mission>>;
using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Order building and leg description

// A node "N<seq>" at (seq, 1); x follows the sequence id so that poses name their node.
robot_protocol_msgs::Node makeNode(std::uint32_t seq, bool released = true) {
  // Fields not set here keep the message defaults. Theta is one of them and reads as no turn,
  // which the pose test relies on for its identity orientation.
  robot_protocol_msgs::Node node;
  node.nodeId = "N" + std::to_string(seq);
  node.sequenceId = seq;
  node.released = released;
  node.nodePosition.x = seq;
  node.nodePosition.y = 1.0;
  return node;
}

// The released flag defaults to true as it does for nodes, so a hand-built order is fully released
// unless a test says otherwise. The id follows the unsigned sequence number, which is why
// 0xFFFFFFFF later shows up as E4294967295.
robot_protocol_msgs::Edge makeEdge(std::uint32_t seq, bool released = true) {
  robot_protocol_msgs::Edge edge;
  edge.edgeId = "E" + std::to_string(seq);
  edge.sequenceId = seq;
  edge.released = released;
  return edge;
}

// An empty id is replaced by "id-" plus the type, so makeAction("P") carries "id-P". A test that
// needs an action without an id has to clear actionId afterwards, because passing "" does not give
// one.
robot_protocol_msgs::Action makeAction(const std::string& type, const std::string& id = "",
                                       const std::vector<std::pair<std::string, std::string>>& params = {}) {
  robot_protocol_msgs::Action action;
  action.actionType = type;
  action.actionId = id.empty() ? "id-" + type : id;
  // Parameters are appended in the given order and repeated keys are kept, which the parameter
  // lookup test needs to show that the first of two equal keys decides.
  for (const auto& [key, value] : params) action.actionParameters.push_back({key, value});
  return action;
}

// A path of nodes with sequence ids first, first + 2, ... and the edges between them (odd sequence ids);
// the first `released_nodes` nodes and `released_edges` edges are released.
robot_protocol_msgs::Order makeOrder(const std::string& id, std::uint32_t update, std::uint32_t first,
                                     std::size_t nodes, std::size_t released_nodes,
                                     std::size_t released_edges) {
  // The two released counts are independent, so a test can release nodes without their edges. For
  // example makeOrder("o", 0, 0, 3, 2, 2) gives N0, N2 and N4 with N4 as horizon, joined by E1 and
  // E3, both released.
  robot_protocol_msgs::Order order;
  order.orderId = id;
  order.orderUpdateId = update;
  for (std::size_t i = 0; i < nodes; ++i) {
    order.nodes.push_back(makeNode(first + 2 * static_cast<std::uint32_t>(i), i < released_nodes));
    // The last node gets no edge after it, so n nodes give n - 1 edges. Writing the test as i + 1
    // < nodes keeps it free of unsigned wrap-around when nodes is 0, where the loop does not run
    // at all.
    if (i + 1 < nodes)
      order.edges.push_back(makeEdge(first + 2 * static_cast<std::uint32_t>(i) + 1, i < released_edges));
  }
  return order;
}

// The %g format drops trailing zeros, so 1.0 prints as "1" and the expected texts stay short. It
// also rounds to six significant digits, so values that must match exactly are compared as numbers
// in the tests, not through this text.
std::string point(const robot_geometry_msgs::PoseStamped& pose) {
  char text[64];
  std::snprintf(text, sizeof text, "(%g,%g)", pose.pose.position.x, pose.pose.position.y);
  return text;
}

// One line per mission: nodes, edges, move, profile/target/marker/distance, actions as type@sequence
// with N or E for the place.
std::string describe(const Mission& mission) {
  // Each list ends up behind an equals sign, and the text's last character tells whether an entry
  // is the first: after "nodes=" nothing is inserted, after "nodes=N0" a comma is. An empty list
  // therefore leaves a bare "edges=" in the line.
  std::string text = "nodes=";
  for (const auto& node : mission.nodes) text += (text.back() == '=' ? "" : ",") + node.nodeId;
  text += " edges=";
  for (const auto& edge : mission.edges) text += (text.back() == '=' ? "" : ",") + edge.edgeId;
  // The poses are printed just when has_goal is set. A mission without a goal reads "stay", so
  // whatever its poses hold does not show here and needs its own check.
  text += mission.has_goal ? " move=" + point(mission.start) + "->" + point(mission.goal) : " stay";
  if (!mission.profile.empty()) text += " profile=" + mission.profile;
  if (!mission.target.empty()) text += " target=" + mission.target;
  if (!mission.marker.empty()) text += " marker=" + mission.marker;
  // NaN marks a distance that is not set, and it compares unequal to everything, itself included,
  // so isnan is the only usable test. A distance of 0 would still be printed. std::to_string
  // writes six decimals, hence "-0.800000" for -0.8.
  if (!std::isnan(mission.distance)) text += " distance=" + std::to_string(mission.distance);
  text += " actions=";
  for (const auto& action : mission.actions) {
    // The sequence is printed as the signed number the mission stores, so an edge numbered
    // 0xFFFFFFFF in the order shows as @-1E.
    text += (text.back() == '=' ? "" : ",") + action.action.actionType + "@" +
            std::to_string(action.sequence) + (action.place == tavrel::NODE_ACTION ? "N" : "E");
  }
  return text;
}

// Keeps the order of the missions, which is part of what the tests compare. The entries are
// dereferenced without a check, so the list must hold no null pointers.
Strings describe(const MissionList& missions) {
  Strings lines;
  for (const auto& mission : missions) lines.push_back(describe(*mission));
  return lines;
}

// Goes the whole way through the adapter: validation, cutting, expansion and, on success,
// remembering the order as the running one. Two calls with the same order and a non-empty id
// therefore give different results once the first has handed out work.
ConversionResult convert(VDA5050SourceAdapter& adapter, const robot_protocol_msgs::Order& order) {
  return adapter.convert(MissionRequest::fromOrder(order));
}

// The reason validate gives, or "" when it accepts.
std::string refusal(const VDA5050SourceAdapter& adapter, const robot_protocol_msgs::Order& order) {
  // The adapter is taken as const, so asking does not change the running order. Tests use this
  // between two convert calls to see which update id and which last node the adapter currently
  // holds.
  std::string reason;
  return adapter.validate(MissionRequest::fromOrder(order), reason) ? "" : reason;
}

// ---------------------------------------------------------------------------------------------
// Parameters

// Replaces the parameter store with `yaml` and configures the adapter under `name`.
bool configureWith(VDA5050SourceAdapter& adapter, const std::string& yaml,
                   const std::string& name = "orders") {
  // The store outlives a single call, so it is emptied first; keys of an earlier configuration
  // would otherwise stay visible beside the new ones. The adapter reads its parameters under its
  // instance name, which is why the documents have "orders" as their top key.
  robot::clearParameters();
  std::string error;
  // An EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns bool. A broken document is reported with the parser's text and the test
  // goes on.
  EXPECT_TRUE(robot::loadParameterText(yaml, error)) << error;
  robot::NodeHandle nh;
  return adapter.configure(name, nh);
}

// A catalogue for the expansion tests: two compounds, one with every kind of navigation step.
const char* const kCatalogue = R"(
orders:
  global_frame: odom
  compound_actions:
    C1:
      steps:
        - action: lift
        - move_to: shelf
    C2:
      steps:
        - action: drop
    dock:
      steps:
        - move_to_param: station
        - move_to: approach
          profile: docking
          marker: m7
        - move: -0.8
          profile: go_straight
        - action: charge
)";

// Googletest builds a new fixture object for each test, so the log capture starts out empty there.
// The parameter store is not part of the object and is cleared explicitly on both sides of a test,
// to keep parameters from leaking into or out of it.
class VDA5050Test : public ::testing::Test {
 protected:
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  // Collects what the adapter logs while a test runs. It is not emptied by configureWith, so a
  // test that checks the complete log after configuring calls clear first, or expects the line
  // with the number of loaded compounds.
  tavrel_test::LogCapture log_;
};

// ---------------------------------------------------------------------------------------------
// Factory, export and defaults

TEST_F(VDA5050Test, FactoryMakesANewAdapterEachCall) {
  const auto first = VDA5050SourceAdapter::create();
  const auto second = VDA5050SourceAdapter::create();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Both pointers are still held here, which makes the comparison meaningful: had the first
  // adapter been released, the second could have been allocated at the same address.
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(dynamic_cast<VDA5050SourceAdapter*>(first.get()), nullptr);
  // The literal pins the schema text itself, and the check against the constant below pins that
  // both agree. Comparing with the constant alone would let a changed text pass unnoticed.
  EXPECT_EQ(first->schema(), "vda5050.order");
  EXPECT_EQ(first->schema(), tavrel::schema::kVda5050Order);
}

TEST_F(VDA5050Test, LibraryExportsTheFactoryUnderItsAlias) {
  // The library is declared before the adapter it creates. Locals are destroyed in reverse order,
  // so the adapter goes first, while the code of its destructor is still loaded; swapping the
  // declarations would unload the library under a living object.
  const boost::dll::shared_library library(TAVREL_ORDERFEED_PATH);
  ASSERT_TRUE(library.has("VDA5050SourceAdapter"));
  using Factory = std::shared_ptr<tavrel::MissionSourceAdapter> (*)();
  // An alias exports a variable that holds the address of the factory, so the symbol is read as a
  // function pointer and not called directly. The type has to match the real factory exactly,
  // because the lookup by name does not check it.
  const Factory factory = library.get<Factory>("VDA5050SourceAdapter");
  const auto adapter = factory();
  EXPECT_NE(dynamic_cast<VDA5050SourceAdapter*>(adapter.get()), nullptr);
  EXPECT_EQ(adapter->schema(), "vda5050.order");
}

TEST_F(VDA5050Test, UnconfiguredAdapterUsesMapFrameAndNoCatalogue) {
  // No configure call is made in this test, so everything seen here comes from the constructor:
  // frame "map", an empty catalogue and an empty instance name.
  VDA5050SourceAdapter adapter;
  EXPECT_EQ(adapter.findCompound("C1"), nullptr);
  auto order = makeOrder("o", 0, 0, 2, 2, 1);
  // C1 is a compound in kCatalogue, but this adapter has not loaded it. The name then means
  // nothing special, and the action stays on the leg as a plain one, C1@2N.
  order.nodes[1].actions.push_back(makeAction("C1"));
  const auto result = convert(adapter, order);
  ASSERT_EQ(result.missions.size(), 1u);
  EXPECT_EQ(result.missions[0]->goal.header.frame_id, "map");
  EXPECT_EQ(describe(result.missions),
            Strings{"nodes=N0,N2 edges=E1 move=(0,1)->(2,1) profile=position actions=C1@2N"});

  // The log prefix carries the empty instance name.
  convert(adapter, robot_protocol_msgs::Order{});
  EXPECT_EQ(log_.texts(LogLevel::WARNING),
            Strings{"VDA5050SourceAdapter[]: dropping the order — order has no node"});
}

// ---------------------------------------------------------------------------------------------
// Configuration and catalogue

TEST_F(VDA5050Test, ConfigureReadsFrameAndCatalogue) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  // The texts are fetched without a level, so this also shows that loading a valid catalogue logs
  // nothing besides the count.
  EXPECT_EQ(log_.texts(), Strings{"VDA5050SourceAdapter[orders]: 3 compound action(s) loaded"});

  const auto* dock = adapter.findCompound("dock");
  // Stops the test before the pointer is used below. The size check after it does the same for the
  // indexed steps.
  ASSERT_NE(dock, nullptr);
  ASSERT_EQ(dock->size(), 4u);
  EXPECT_EQ((*dock)[0].move_to_param, "station");
  EXPECT_EQ((*dock)[0].profile, "");  // an empty profile stays empty in the catalogue
  // A step's move is NaN when the YAML does not set it, which leaves 0.0 free as a real distance.
  // The fixture "move_zero_is_set" relies on that difference.
  EXPECT_TRUE(std::isnan((*dock)[0].move));
  EXPECT_EQ((*dock)[1].move_to, "approach");
  EXPECT_EQ((*dock)[1].profile, "docking");
  EXPECT_EQ((*dock)[1].marker, "m7");
  // Exact comparison holds because the same decimal text gives the same double on both sides; no
  // arithmetic is done on the value.
  EXPECT_EQ((*dock)[2].move, -0.8);
  EXPECT_EQ((*dock)[2].profile, "go_straight");
  EXPECT_EQ((*dock)[3].action, "charge");
  // Names are matched with their case, so "Dock" does not find "dock". An unknown name gives a
  // null pointer and not an empty list.
  EXPECT_EQ(adapter.findCompound("Dock"), nullptr);
  EXPECT_EQ(adapter.findCompound("missing"), nullptr);

  // The frame is checked on a converted order, because that is where it takes effect: both the
  // start and the goal of the leg carry the configured "odom".
  const auto result = convert(adapter, makeOrder("o", 0, 0, 2, 2, 1));
  ASSERT_EQ(result.missions.size(), 1u);
  EXPECT_EQ(result.missions[0]->start.header.frame_id, "odom");
  EXPECT_EQ(result.missions[0]->goal.header.frame_id, "odom");
}

TEST_F(VDA5050Test, ConfigureWithoutParametersGivesDefaults) {
  VDA5050SourceAdapter adapter;
  // The document is valid but has nothing under "orders". Without a catalogue key nothing is
  // logged, whereas an empty map as catalogue logs a count of 0.
  ASSERT_TRUE(configureWith(adapter, "other: 1"));
  EXPECT_TRUE(log_.texts().empty());
  const auto result = convert(adapter, makeOrder("o", 0, 0, 2, 2, 1));
  ASSERT_EQ(result.missions.size(), 1u);
  EXPECT_EQ(result.missions[0]->goal.header.frame_id, "map");
}

// One fixture per message: what configure returns and the one line it logs.
struct CatalogueCase {
  // Shown through SCOPED_TRACE when a check fails, since the cases share one loop and a line
  // number alone would not tell them apart.
  const char* name;
  const char*
      yaml;  // the value under orders/compound_actions, or a whole document when it starts with "orders:"
  // Also decides the level expected for the logged line: INFO for an accepted catalogue, ERROR for
  // a refused one.
  bool accepted;
  const char* line;  // the expected log line, exact
  const char*
      yaml_text;  // when set, the line is the "malformed" one and must end in a library text holding this
};

// Groups follow the kinds of fault. Several rows hold two faults to fix which one is reported: an
// empty frame wins over a bad catalogue, and an action step with profile "fly" is reported for the
// invalid profile, not for having a profile. Setting a kind means a non-empty text or a finite
// number, so {move: .inf} counts 0 kinds and {action: a, move: 1} counts 2.
const CatalogueCase kCatalogueCases[] = {
    {"absent", "orders: {global_frame: map}", true, nullptr, nullptr},
    {"list_is_no_catalogue", "[a, b]", true, nullptr, nullptr},
    {"scalar_is_no_catalogue", "dock", true, nullptr, nullptr},
    {"empty_map", "{}", true, "VDA5050SourceAdapter[orders]: 0 compound action(s) loaded", nullptr},
    {"move_zero_is_set", "{c: {steps: [{move: 0.0}]}}", true,
     "VDA5050SourceAdapter[orders]: 1 compound action(s) loaded", nullptr},
    {"docking_step_with_marker", "{c: {steps: [{move_to: a, profile: docking, marker: m}]}}", true,
     "VDA5050SourceAdapter[orders]: 1 compound action(s) loaded", nullptr},
    {"every_profile",
     "{c: {steps: [{move: 1, profile: position}, {move: 1, profile: docking}, "
     "{move: 1, profile: go_straight}, {move: 1, profile: rotate}, {move: 1, profile: ''}]}}",
     true, "VDA5050SourceAdapter[orders]: 1 compound action(s) loaded", nullptr},
    {"other_keys_ignored", "{c: {steps: [{action: a, note: x}], note: y}}", true,
     "VDA5050SourceAdapter[orders]: 1 compound action(s) loaded", nullptr},

    {"empty_frame", "orders: {global_frame: ''}", false,
     "VDA5050SourceAdapter[orders]: global_frame is empty", nullptr},
    // The catalogue is not read: a valid one would log its count, a faulty one its fault.
    {"empty_frame_before_a_valid_catalogue",
     "orders: {global_frame: '', compound_actions: {c: {steps: [{action: a}]}}}", false,
     "VDA5050SourceAdapter[orders]: global_frame is empty", nullptr},
    {"empty_frame_before_a_faulty_catalogue",
     "orders: {global_frame: '', compound_actions: {c: {steps: []}}}", false,
     "VDA5050SourceAdapter[orders]: global_frame is empty", nullptr},

    {"steps_missing", "{c: {step: [{action: a}]}}", false,
     "VDA5050SourceAdapter[orders]: compound action 'c' has no 'steps' list", nullptr},
    {"steps_not_a_list", "{c: {steps: {action: a}}}", false,
     "VDA5050SourceAdapter[orders]: compound action 'c' has no 'steps' list", nullptr},
    {"steps_empty", "{c: {steps: []}}", false,
     "VDA5050SourceAdapter[orders]: compound action 'c' has no 'steps' list", nullptr},
    {"entry_null", "{c: ~}", false, "VDA5050SourceAdapter[orders]: compound action 'c' has no 'steps' list",
     nullptr},
    {"entry_list", "{c: [{action: a}]}", false,
     "VDA5050SourceAdapter[orders]: compound action 'c' has no 'steps' list", nullptr},
    {"empty_name", "{'': {steps: [{action: a}]}}", false,
     "VDA5050SourceAdapter[orders]: compound action '' has no 'steps' list", nullptr},

    {"step_scalar", "{c: {steps: [{action: a}, oops]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 1 is malformed: ", "operator[] call on a scalar"},
    {"key_null", "{c: {steps: [{action: ~}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 is malformed: ", "bad conversion"},
    {"move_to_null", "{c: {steps: [{move_to: ~}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 is malformed: ", "bad conversion"},
    {"move_to_param_null", "{c: {steps: [{move_to_param: ~}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 is malformed: ", "bad conversion"},
    {"move_null", "{c: {steps: [{move: ~}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 is malformed: ", "bad conversion"},
    // Read as a text, a null would be "null": an invalid profile, or a marker of a docking step.
    {"profile_null", "{c: {steps: [{move: 1, profile: ~}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 is malformed: ", "bad conversion"},
    {"marker_null", "{c: {steps: [{move_to: a, profile: docking, marker: ~}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 is malformed: ", "bad conversion"},
    {"key_list", "{c: {steps: [{move_to: [a]}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 is malformed: ", "bad conversion"},
    {"key_map", "{c: {steps: [{profile: {a: 1}, move: 1}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 is malformed: ", "bad conversion"},
    {"move_not_a_number", "{c: {steps: [{move: far}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 is malformed: ", "bad conversion"},

    {"no_kind", "{c: {steps: [{profile: rotate}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 must have exactly one of action / move_to / move_to_param / "
     "move "
     "(found 0)",
     nullptr},
    {"empty_action_is_unset", "{c: {steps: [{action: ''}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 must have exactly one of action / move_to / move_to_param / "
     "move "
     "(found 0)",
     nullptr},
    {"move_nan_is_unset", "{c: {steps: [{move: .nan}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 must have exactly one of action / move_to / move_to_param / "
     "move "
     "(found 0)",
     nullptr},
    {"move_inf_is_unset", "{c: {steps: [{move: .inf}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 must have exactly one of action / move_to / move_to_param / "
     "move "
     "(found 0)",
     nullptr},
    {"step_list", "{c: {steps: [[action, a]]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 must have exactly one of action / move_to / move_to_param / "
     "move "
     "(found 0)",
     nullptr},
    {"step_null", "{c: {steps: [~]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 must have exactly one of action / move_to / move_to_param / "
     "move "
     "(found 0)",
     nullptr},
    {"action_and_move", "{c: {steps: [{action: a, move: 1}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 must have exactly one of action / move_to / move_to_param / "
     "move "
     "(found 2)",
     nullptr},
    {"all_four", "{c: {steps: [{action: a, move_to: b, move_to_param: p, move: 1}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 must have exactly one of action / move_to / move_to_param / "
     "move "
     "(found 4)",
     nullptr},

    {"invalid_profile", "{c: {steps: [{move_to: a, profile: fly}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 has invalid profile 'fly'", nullptr},
    {"profile_case_sensitive", "{c: {steps: [{move_to: a, profile: Docking}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 has invalid profile 'Docking'", nullptr},
    {"action_with_invalid_profile", "{c: {steps: [{action: a, profile: fly}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 has invalid profile 'fly'", nullptr},

    {"action_with_profile", "{c: {steps: [{action: a, profile: position}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 is action-only and must not set profile", nullptr},

    {"marker_without_profile", "{c: {steps: [{move_to: a, marker: m}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 sets marker but is not a docking navigation step", nullptr},
    {"marker_on_other_profile", "{c: {steps: [{move: 1, profile: rotate, marker: m}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 sets marker but is not a docking navigation step", nullptr},
    {"marker_on_action", "{c: {steps: [{action: a, marker: m}]}}", false,
     "VDA5050SourceAdapter[orders]: 'c' step 0 sets marker but is not a docking navigation step", nullptr},

    {"emits_later_compound", "{a: {steps: [{action: b}]}, b: {steps: [{action: x}]}}", false,
     "VDA5050SourceAdapter[orders]: compound 'a' emits 'b' which is itself a compound action — that would "
     "recurse",
     nullptr},
    {"emits_itself", "{loop: {steps: [{move: 1}, {action: loop}]}}", false,
     "VDA5050SourceAdapter[orders]: compound 'loop' emits 'loop' which is itself a compound action — that "
     "would "
     "recurse",
     nullptr},

    {"entry_plain_value", "{c: {steps: [{action: a}]}, d: charge}", false,
     "VDA5050SourceAdapter[orders]: compound action 'd' is a plain value, not a map with a 'steps' list — "
     "refusing "
     "the catalogue",
     nullptr},
    {"entry_name_a_list", "{c: {steps: [{action: a}]}, [x, y]: {steps: [{action: a}]}}", false,
     "VDA5050SourceAdapter[orders]: compound action entry 1 has a name that is not a plain text — refusing "
     "the "
     "catalogue",
     nullptr},
    {"entry_name_a_map", "{{x: 1}: {steps: [{action: a}]}}", false,
     "VDA5050SourceAdapter[orders]: compound action entry 0 has a name that is not a plain text — refusing "
     "the "
     "catalogue",
     nullptr},
    {"entry_name_null", "{~: {steps: [{action: a}]}}", false,
     "VDA5050SourceAdapter[orders]: compound action entry 0 has a name that is not a plain text — refusing "
     "the "
     "catalogue",
     nullptr},
};

TEST_F(VDA5050Test, CatalogueFixtures) {
  // Each row gets its own adapter and a replaced parameter store, so rows do not depend on their
  // order and new ones can be added anywhere in the table.
  for (const auto& c : kCatalogueCases) {
    SCOPED_TRACE(c.name);
    // Calling rfind with position 0 tests for a prefix without searching the rest of the text. A
    // row such as "dock" becomes "orders:\n  compound_actions: dock\n", while a row that starts
    // with "orders:" is used as it stands, which lets it set the frame as well.
    const std::string yaml = std::string(c.yaml).rfind("orders:", 0) == 0
                                 ? std::string(c.yaml)
                                 : std::string("orders:\n  compound_actions: ") + c.yaml + "\n";
    // The capture is shared by the loop, so lines of the previous row have to go before the count
    // of lines is checked.
    log_.clear();
    VDA5050SourceAdapter adapter;
    EXPECT_EQ(configureWith(adapter, yaml), c.accepted);
    const auto lines = log_.lines();
    if (c.line == nullptr) {
      // The streamed text is evaluated only when the check fails, that is when there is at least
      // one line, so front is not called on an empty list.
      EXPECT_TRUE(lines.empty()) << lines.front().text;
      continue;
    }
    // Guards the access to the first line below. As a fatal check it ends the whole test, so rows
    // after one that logs the wrong number of lines are not run.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.accepted ? LogLevel::INFO : LogLevel::ERROR);
    if (c.yaml_text == nullptr) {
      EXPECT_EQ(lines[0].text, c.line);
    } else {
      // The tail of this message comes from the YAML library, so the line is not compared as a
      // whole: it must begin with the adapter's own text.
      EXPECT_EQ(lines[0].text.rfind(c.line, 0), 0u) << lines[0].text;
      // The search starts behind the adapter's prefix, so the library's words have to appear in
      // the tail and cannot be matched by the prefix itself.
      EXPECT_NE(lines[0].text.find(c.yaml_text, std::string(c.line).size()), std::string::npos)
          << lines[0].text;
    }
  }
}

TEST_F(VDA5050Test, RecursionCheckNamesTheFirstOffenderInNameOrder) {
  // Document order puts "zeta" first; the check walks the names in ascending order.
  VDA5050SourceAdapter adapter;
  // Each of the three compounds emits another one, so each would be refused on its own, and the
  // message reveals which was looked at first. A walk in document order would name 'zeta' emitting
  // 'beta'. The 'lift' in beta is harmless, since no compound has that name.
  EXPECT_FALSE(configureWith(adapter, R"(
orders:
  compound_actions:
    zeta: {steps: [{action: beta}]}
    beta: {steps: [{action: lift}, {action: alpha}]}
    alpha: {steps: [{action: zeta}]}
)"));
  EXPECT_EQ(
      log_.texts(),
      Strings{
          "VDA5050SourceAdapter[orders]: compound 'alpha' emits 'zeta' which is itself a compound action — "
          "that would recurse"});
}

TEST_F(VDA5050Test, LaterDuplicateKeepsTheLaterList) {
  VDA5050SourceAdapter adapter;
  // The second "c" replaces the first list and is not appended to it: c ends with the two steps
  // "second" and move 2, where appending would give three. The count of 2 in the log therefore
  // stands for distinct names.
  ASSERT_TRUE(configureWith(adapter, R"(
orders:
  compound_actions:
    c: {steps: [{action: first}]}
    d: {steps: [{action: other}]}
    c: {steps: [{action: second}, {move: 2}]}
)"));
  EXPECT_EQ(log_.texts(), Strings{"VDA5050SourceAdapter[orders]: 2 compound action(s) loaded"});
  const auto* c = adapter.findCompound("c");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ((*c)[0].action, "second");
  EXPECT_EQ((*c)[1].move, 2.0);
}

TEST_F(VDA5050Test, FirstFaultStopsTheLoad) {
  VDA5050SourceAdapter adapter;
  // Three faults are planted: step 0 of c has two kinds, step 1 has an unknown profile, and d has
  // no steps. Just the first may be logged, which shows that reading ends there and that the kinds
  // of a step are counted before later steps are looked at.
  EXPECT_FALSE(configureWith(adapter, R"(
orders:
  compound_actions:
    c: {steps: [{action: a, move: 1}, {profile: fly, move: 1}]}
    d: {steps: []}
)"));
  EXPECT_EQ(log_.texts(),
            Strings{"VDA5050SourceAdapter[orders]: 'c' step 0 must have exactly one of action / move_to / "
                    "move_to_param / move (found 2)"});
}

TEST_F(VDA5050Test, ReconfigureClearsTheCatalogue) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  ASSERT_NE(adapter.findCompound("C1"), nullptr);
  // The new catalogue shares no name with the old one, so finding C1 afterwards would mean that
  // the two had been merged instead of replaced.
  ASSERT_TRUE(configureWith(adapter, "orders: {compound_actions: {only: {steps: [{action: x}]}}}"));
  EXPECT_EQ(adapter.findCompound("C1"), nullptr);
  EXPECT_NE(adapter.findCompound("only"), nullptr);
}

TEST_F(VDA5050Test, ConfigureResetsTheRunningOrderOnlyOnSuccess) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, "orders: {global_frame: map}"));
  // Hands out N0 to N2 and makes "o" at update 4 the running order. The refusal below proves that,
  // and it is the state the later configurations either keep or forget.
  ASSERT_FALSE(convert(adapter, makeOrder("o", 4, 0, 2, 2, 1)).empty());
  ASSERT_EQ(refusal(adapter, makeOrder("o", 4, 0, 2, 2, 1)),
            "orderUpdateId 4 is not newer than the running one (4)");

  // A refused configuration keeps the running order, whichever check refuses it.
  EXPECT_FALSE(configureWith(adapter, "orders: {global_frame: ''}"));
  EXPECT_EQ(refusal(adapter, makeOrder("o", 4, 0, 2, 2, 1)),
            "orderUpdateId 4 is not newer than the running one (4)");
  // This configuration fails later than the one above, after the frame has been accepted. The
  // running order has to survive that too, so the reset belongs after the last check that can
  // fail.
  EXPECT_FALSE(configureWith(adapter, "orders: {compound_actions: {c: {steps: []}}}"));
  EXPECT_EQ(refusal(adapter, makeOrder("o", 4, 0, 2, 2, 1)),
            "orderUpdateId 4 is not newer than the running one (4)");

  // A successful one forgets it: any update id and any node list are accepted again.
  EXPECT_TRUE(configureWith(adapter, "orders: {global_frame: map}"));
  // Update 0 is below 4, and the nodes N100 and N102 do not include N2, the last node handed out.
  // If the adapter still held the old order, either of the two checks would refuse this one.
  EXPECT_EQ(refusal(adapter, makeOrder("o", 0, 100, 2, 2, 1)), "");
}

// ---------------------------------------------------------------------------------------------
// Validation and counting

TEST_F(VDA5050Test, ValidationReasons) {
  // Holds complete orders, because the faults are set in different fields. The orders that need a
  // change are built above the table, the rest inside it.
  struct Case {
    const char* name;
    robot_protocol_msgs::Order order;
    const char* reason;  // "" = accepted
  };
  // N4 is beyond the released part, and just its theta is bad. The refusal shows that the position
  // check covers the angle as well as x and y, and the horizon as well as the base.
  auto nan_theta_horizon = makeOrder("o", 0, 0, 3, 2, 2);
  nan_theta_horizon.nodes[2].nodePosition.theta = std::nan("");
  // N2 and N4 are both bad, in different coordinates. The reason must name N2, so nodes are
  // examined in the order they are listed.
  auto two_bad = makeOrder("o", 0, 0, 3, 3, 2);
  two_bad.nodes[1].nodePosition.y = std::nan("");
  two_bad.nodes[2].nodePosition.x = std::nan("");
  auto inf_x = makeOrder("o", 0, 0, 2, 2, 1);
  inf_x.nodes[0].nodePosition.x = INFINITY;
  auto minus_inf_y = makeOrder("o", 0, 0, 2, 2, 1);
  minus_inf_y.nodes[1].nodePosition.y = -INFINITY;
  // The allowed deviation is a NaN too, but it does not go into a pose, and the order is expected
  // to pass. It separates the three checked fields from the rest of the node position.
  auto deviation_nan = makeOrder("o", 0, 0, 2, 2, 1);
  deviation_nan.nodes[1].nodePosition.allowedDeviationXY = std::nanf("");
  // Three nodes need at least two edges, and one is left. The counterpart below has five edges for
  // the same three nodes and is accepted, so the rule is a minimum and not an exact count.
  auto three_one = makeOrder("o", 0, 0, 3, 3, 2);
  three_one.edges.resize(1);
  auto three_five = makeOrder("o", 0, 0, 3, 3, 2);
  three_five.edges.push_back(makeEdge(7));
  three_five.edges.push_back(makeEdge(9));
  three_five.edges.push_back(makeEdge(11));
  // The order keeps one edge so that it is not merely empty. The expected reason speaks of the
  // missing node, not of the edges.
  auto no_node = makeOrder("o", 0, 0, 0, 0, 0);
  no_node.edges.push_back(makeEdge(1));

  const Case cases[] = {
      {"one_node_no_edge", makeOrder("o", 0, 0, 1, 1, 0), ""},
      {"no_node", no_node, "order has no node"},
      {"three_nodes_one_edge", three_one, "fewer edges than nodes - 1"},
      {"three_nodes_five_edges", three_five, ""},
      {"nan_theta_on_horizon", nan_theta_horizon, "nodePosition contains NaN/Inf at node 'N4'"},
      {"first_offender_named", two_bad, "nodePosition contains NaN/Inf at node 'N2'"},
      {"infinite_x", inf_x, "nodePosition contains NaN/Inf at node 'N0'"},
      {"minus_infinite_y", minus_inf_y, "nodePosition contains NaN/Inf at node 'N2'"},
      {"deviation_not_examined", deviation_nan, ""},
  };
  // One const adapter serves the whole table. Validation records nothing, so the same id "o" with
  // update 0 can be accepted again and again.
  const VDA5050SourceAdapter adapter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(adapter, c.order), c.reason);
  }

  std::string reason;
  // A default request carries no order at all, which differs from an order without nodes and has
  // its own reason.
  EXPECT_FALSE(adapter.validate(MissionRequest{}, reason));
  EXPECT_EQ(reason, "request is missing the order payload");
  MissionRequest wrong_schema = MissionRequest::fromOrder(makeOrder("o", 0, 0, 1, 1, 0));
  // Only the payload counts for validation: a request with a foreign schema name but an order
  // inside is accepted.
  wrong_schema.schema = "something.else";
  // The previous refusal left its text here. Without clearing it, the check below would depend on
  // whether validate touches the reason when it accepts.
  reason.clear();
  EXPECT_TRUE(adapter.validate(wrong_schema, reason));
  EXPECT_EQ(reason, "");
  EXPECT_TRUE(log_.texts().empty());  // validate logs nothing
}

TEST_F(VDA5050Test, UpdateIdChecks) {
  VDA5050SourceAdapter adapter;
  // Right after construction any update id is accepted.
  EXPECT_EQ(refusal(adapter, makeOrder("o", 0, 0, 2, 2, 1)), "");
  // Makes "o" at update 4 the running order, with N2 as the last node handed out. The probes below
  // use the same nodes, so the check for that node passes and the update id alone decides.
  ASSERT_FALSE(convert(adapter, makeOrder("o", 4, 0, 2, 2, 1)).empty());

  struct Case {
    const char* order_id;
    std::uint32_t update;
    const char* reason;
  };
  // An equal id is refused just as a lower one, and the comparison applies to the running order's
  // id alone: "other" and the empty id pass with update 0. The table can reuse the adapter because
  // refusal does not move it on.
  const Case cases[] = {
      {"o", 4, "orderUpdateId 4 is not newer than the running one (4)"},
      {"o", 3, "orderUpdateId 3 is not newer than the running one (4)"},
      {"o", 0, "orderUpdateId 0 is not newer than the running one (4)"},
      {"o", 5, ""},
      {"other", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.order_id) + " " + std::to_string(c.update));
    EXPECT_EQ(refusal(adapter, makeOrder(c.order_id, c.update, 0, 2, 2, 1)), c.reason);
  }
  // This is the largest 32-bit unsigned value. Read as a signed number it would be -1 and lose
  // against 4, so acceptance shows that the update ids are compared as unsigned.
  auto big = makeOrder("o", 4294967295u, 0, 2, 2, 1);
  EXPECT_EQ(refusal(adapter, big), "");
}

TEST_F(VDA5050Test, EmptyOrderIdIsNeverAnUpdate) {
  VDA5050SourceAdapter adapter;
  // An order without an id has nothing that later orders could refer to. Sending the same one
  // again is accepted, where a named order would be refused for update 7 not being newer than 7.
  ASSERT_FALSE(convert(adapter, makeOrder("", 7, 0, 2, 2, 1)).empty());
  EXPECT_EQ(refusal(adapter, makeOrder("", 7, 0, 2, 2, 1)), "");
  // Both the lower update id 3 and the foreign nodes N50 and N52 would be refused for an update.
  // Here they give a full REPLACE, so the order is treated as new.
  const auto again = convert(adapter, makeOrder("", 3, 50, 2, 2, 1));
  ASSERT_EQ(again.missions.size(), 1u);
  EXPECT_EQ(again.mode, tavrel::REPLACE);
}

TEST_F(VDA5050Test, CountingNodes) {
  // Pairs the pure count with the one the adapter works with. The prefix is the run of released
  // nodes from the start; executable equals it unless it is 0, in which case the whole order
  // counts and a warning is logged.
  struct Case {
    std::vector<bool> released;
    std::uint64_t prefix;
    std::uint64_t executable;
    bool warns;
  };
  // In the first row the run ends at the unreleased third node, so the released fourth one is not
  // counted: 2, not 3. In {false, true} the run is empty, which makes both nodes executable and
  // warns, although one node is released.
  const Case cases[] = {
      {{true, true, false, true}, 2, 2, false},
      {{false, true}, 0, 2, true},
      {{true, true, true}, 3, 3, false},
      {{true}, 1, 1, false},
      {{false}, 0, 1, true},
      {{true, false}, 1, 1, false},
      {{false, false, false}, 0, 3, true},
  };
  VDA5050SourceAdapter adapter;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.released));
    robot_protocol_msgs::Order order;
    order.orderId = "count";
    // The orders have no edges and would not pass validation with two or more nodes. That is fine
    // here, since the counting methods are called directly.
    for (std::size_t i = 0; i < c.released.size(); ++i) order.nodes.push_back(makeNode(2 * i, c.released[i]));
    log_.clear();
    // The static count has no side effect; the warning comes from the call after it. Logging is
    // checked for both calls together, so a warning in the static method would show up as a
    // surplus line.
    EXPECT_EQ(VDA5050SourceAdapter::countReleasedNodes(order), c.prefix);
    EXPECT_EQ(adapter.executableNodeCount(order), c.executable);
    const Strings expected =
        c.warns ? Strings{"VDA5050SourceAdapter[]: order 'count' has no released node — treating the whole order as "
                          "base (did the host leave the 'released' field out?)"}
                : Strings{};
    EXPECT_EQ(log_.texts(LogLevel::WARNING), expected);
  }
  // An order without nodes gives 0 from the static count. The member is not asked, since its
  // fallback to the whole order has nothing to fall back to.
  EXPECT_EQ(VDA5050SourceAdapter::countReleasedNodes(robot_protocol_msgs::Order{}), 0u);
}

TEST_F(VDA5050Test, CountingEdges) {
  // The value n is the number of nodes that are executed. Between n nodes there are n - 1 edges,
  // so the count is the run of released edges from the start, capped at n - 1.
  struct Case {
    std::vector<bool> released;
    std::uint64_t n;
    std::uint64_t count;
  };
  // Four released edges with n = 3 give 2 by the cap, and {true, false, true} with n = 4 gives 1
  // because the run ends at the gap. With n = 0 the result is 0, so the cap must not be computed
  // as an unsigned 0 - 1.
  const Case cases[] = {
      {{true, true, true}, 0, 0},
      {{true, true, true}, 1, 0},
      {{true, false, true}, 4, 1},
      {{true, true}, 4, 2},
      {{true, true, true, true}, 3, 2},
      {{false, true}, 3, 0},
      {{}, 5, 0},
      {{true, true, true}, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.released) + " n=" + std::to_string(c.n));
    robot_protocol_msgs::Order order;
    for (std::size_t i = 0; i < c.released.size(); ++i)
      order.edges.push_back(makeEdge(2 * i + 1, c.released[i]));
    EXPECT_EQ(VDA5050SourceAdapter::countReleasedEdges(order, c.n), c.count);
  }
}

// ---------------------------------------------------------------------------------------------
// Cutting into legs

// Four nodes N0, N1 (action P), N2, N3 (horizon) and edges E0 to E2 (E1 with action L, E2 horizon),
// then three updates of it.
robot_protocol_msgs::Order workedExample(std::uint32_t update, bool all_released) {
  robot_protocol_msgs::Order order;
  order.orderId = "worked";
  order.orderUpdateId = update;
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Nodes have sequence ids 0, 2, 4 and 6, but are renamed N0 to N3 and moved to (0,0) up to
    // (3,0). Expected texts therefore mix both numberings: the action on N1 reads P@2N.
    auto node = makeNode(2 * i, all_released || i < 3);
    node.nodeId = "N" + std::to_string(i);
    node.nodePosition.x = i;
    node.nodePosition.y = 0;
    order.nodes.push_back(node);
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The edges E0, E1 and E2 have sequence ids 1, 3 and 5. The action L sits on E1, hence L@3E.
    auto edge = makeEdge(2 * i + 1, all_released || i < 2);
    edge.edgeId = "E" + std::to_string(i);
    order.edges.push_back(edge);
  }
  order.nodes[1].actions.push_back(makeAction("P"));
  order.edges[1].actions.push_back(makeAction("L"));
  // The action on N3 comes along just with the full release, so it is a part of the update that
  // the first order did not announce.
  if (all_released) order.nodes[3].actions.push_back(makeAction("D"));
  return order;
}

TEST_F(VDA5050Test, WorkedExample) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, "orders: {global_frame: map}"));
  log_.clear();

  // The first order: n = 3, e = 2, boundary list [1].
  const auto first = convert(adapter, workedExample(0, false));
  EXPECT_EQ(first.mode, tavrel::REPLACE);
  EXPECT_EQ(describe(first.missions),
            (Strings{
                "nodes=N0,N1 edges=E0 move=(0,0)->(1,0) profile=position actions=P@2N",
                "nodes=N1,N2 edges=E1 move=(1,0)->(2,0) profile=position actions=L@3E",
            }));
  // These fields are left at their unset values by the cutting: the id is not assigned here, and
  // marker, target and distance belong to navigation steps of compounds.
  for (const auto& leg : first.missions) {
    EXPECT_EQ(leg->type, tavrel::VDA5050_ORDER);
    EXPECT_EQ(leg->id, tavrel::kInvalidMissionId);
    EXPECT_TRUE(leg->marker.empty());
    EXPECT_TRUE(leg->target.empty());
    EXPECT_TRUE(std::isnan(leg->distance));
  }
  EXPECT_EQ(first.missions[0]->actions[0].action.actionId, "id-P");
  EXPECT_EQ(refusal(adapter, workedExample(0, true)),
            "orderUpdateId 0 is not newer than the running one (0)");

  // Update 1 with everything released: continues from N2 and appends the leg to N3.
  const auto update1 = convert(adapter, workedExample(1, true));
  EXPECT_EQ(update1.mode, tavrel::APPEND);
  EXPECT_EQ(describe(update1.missions),
            Strings{"nodes=N2,N3 edges=E2 move=(2,0)->(3,0) profile=position actions=D@6N"});

  // Update 1 again is refused by validation.
  EXPECT_TRUE(convert(adapter, workedExample(1, true)).empty());
  EXPECT_EQ(
      log_.texts(LogLevel::WARNING),
      Strings{
          "VDA5050SourceAdapter[orders]: dropping the order — orderUpdateId 1 is not newer than the running "
          "one (1)"});

  // Update 2 releases no further node: no work, but the update id moves on.
  const auto update2 = convert(adapter, workedExample(2, true));
  // An accepted update without work and a refused order both return an empty result. They differ
  // in the log level and in the update id, which the next check shows has moved from 1 to 2.
  EXPECT_TRUE(update2.empty());
  EXPECT_EQ(
      log_.texts(LogLevel::INFO),
      Strings{
          "VDA5050SourceAdapter[orders]: order 'worked' update 2 released no further node — there is no new "
          "work"});
  EXPECT_EQ(refusal(adapter, workedExample(2, true)),
            "orderUpdateId 2 is not newer than the running one (2)");
  EXPECT_TRUE(log_.texts(LogLevel::ERROR).empty());
}

TEST_F(VDA5050Test, FirstNodeWithActionsGivesAnActionOnlyLegFirst) {
  VDA5050SourceAdapter adapter;
  auto order = workedExample(0, false);
  // A leg carries the actions of the node it ends at, so no moving leg could hold those of the
  // first node. They get a leg of their own that stays at N0 and runs before the first move.
  order.nodes[0].actions.push_back(makeAction("X"));
  const auto result = convert(adapter, order);
  EXPECT_EQ(describe(result.missions),
            (Strings{
                "nodes=N0 edges= stay actions=X@0N",
                "nodes=N0,N1 edges=E0 move=(0,0)->(1,0) profile=position actions=P@2N",
                "nodes=N1,N2 edges=E1 move=(1,0)->(2,0) profile=position actions=L@3E",
            }));
  // A leg without movement has no profile either, which describe would just leave out without a
  // sign.
  EXPECT_TRUE(result.missions[0]->profile.empty());
  EXPECT_EQ(result.missions[0]->start.header.frame_id, "");  // no poses on a leg that stays
}

TEST_F(VDA5050Test, SingleNodeOrders) {
  VDA5050SourceAdapter adapter;
  // Without actions there is no leg and the adapter runs no order afterwards.
  EXPECT_TRUE(convert(adapter, makeOrder("one", 5, 0, 1, 1, 0)).empty());
  // The same id and update id are accepted again, so the empty conversion left no running order
  // behind. This differs from an update without new nodes, which does advance the update id of the
  // order already running.
  EXPECT_EQ(refusal(adapter, makeOrder("one", 5, 0, 1, 1, 0)), "");

  auto with_action = makeOrder("one", 5, 0, 1, 1, 0);
  // One action is enough to make the single node a leg. The order then counts as running, and
  // sending it again is refused at the end of the test.
  with_action.nodes[0].actions.push_back(makeAction("beep"));
  const auto result = convert(adapter, with_action);
  EXPECT_EQ(describe(result.missions), Strings{"nodes=N0 edges= stay actions=beep@0N"});
  EXPECT_EQ(refusal(adapter, with_action), "orderUpdateId 5 is not newer than the running one (5)");
}

TEST_F(VDA5050Test, EveryNodeWithActions) {
  VDA5050SourceAdapter adapter;
  // Three nodes with actions give three legs: one that stays at N0 and one for each of the two
  // moves. The last node is both a cut and the end of the order and must not add an empty leg.
  auto order = makeOrder("o", 0, 0, 3, 3, 2);
  for (auto& node : order.nodes) node.actions.push_back(makeAction("a" + node.nodeId));
  // Gives N2 two actions of equal sequence, so the expected text also fixes that they keep the
  // order of the message.
  order.nodes[1].actions.push_back(makeAction("b"));
  EXPECT_EQ(describe(convert(adapter, order).missions),
            (Strings{
                "nodes=N0 edges= stay actions=aN0@0N",
                "nodes=N0,N2 edges=E1 move=(0,1)->(2,1) profile=position "
                "actions=aN2@2N,b@2N",
                "nodes=N2,N4 edges=E3 move=(2,1)->(4,1) profile=position "
                "actions=aN4@4N",
            }));
}

TEST_F(VDA5050Test, UnreleasedEdgesLeaveLegsWithoutEdges) {
  VDA5050SourceAdapter adapter;
  // Four released nodes but no released edge. The legs still run from node to node and have goals;
  // just their edge lists are empty.
  auto order = makeOrder("o", 0, 0, 4, 4, 0);
  order.nodes[2].actions.push_back(makeAction("P"));
  // An edge's actions travel with the edge. Since E1 is not released, "hidden" must not appear in
  // the leg, although the robot passes between the same nodes.
  order.edges[0].actions.push_back(makeAction("hidden"));
  EXPECT_EQ(describe(convert(adapter, order).missions),
            (Strings{
                "nodes=N0,N2,N4 edges= move=(0,1)->(4,1) profile=position "
                "actions=P@4N",
                "nodes=N4,N6 edges= move=(4,1)->(6,1) profile=position "
                "actions=",
            }));

  // An edge released after an unreleased one is not taken either.
  auto gap = makeOrder("o2", 0, 0, 4, 4, 3);
  // E1 and E5 stay released around the unreleased E3. The edge count stops at the gap, so just E1
  // is listed while the leg still reaches N6.
  gap.edges[1].released = false;
  EXPECT_EQ(describe(convert(adapter, gap).missions),
            Strings{"nodes=N0,N2,N4,N6 edges=E1 move=(0,1)->(6,1) profile=position actions="});
}

TEST_F(VDA5050Test, NoReleasedFirstNodeCutsTheWholeOrder) {
  VDA5050SourceAdapter adapter;
  auto order = makeOrder("hz", 0, 0, 3, 0, 0);
  // A released node behind an unreleased first one does not start a base: the run from the front
  // is still empty, so the fallback applies. It extends to the edges, and E1 and E3 are listed
  // though neither is released.
  order.nodes[1].released = true;
  order.nodes[1].actions.push_back(makeAction("P"));
  EXPECT_EQ(describe(convert(adapter, order).missions),
            (Strings{
                "nodes=N0,N2 edges=E1 move=(0,1)->(2,1) profile=position "
                "actions=P@2N",
                "nodes=N2,N4 edges=E3 move=(2,1)->(4,1) profile=position "
                "actions=",
            }));
  EXPECT_EQ(
      log_.texts(LogLevel::WARNING),
      Strings{
          "VDA5050SourceAdapter[]: order 'hz' has no released node — treating the whole order as base (did "
          "the host leave the 'released' field out?)"});
}

TEST_F(VDA5050Test, ActionsSortBySignedSequence) {
  VDA5050SourceAdapter adapter;
  robot_protocol_msgs::Order order;
  order.orderId = "sort";
  order.nodes = {makeNode(0), makeNode(1), makeNode(2), makeNode(4)};
  // Two actions on the last node, so that their order relative to each other and to edge actions
  // with the same sequence 4 can be checked.
  order.nodes[3].actions = {makeAction("n1"), makeAction("n2")};
  // Above the node's sequence, -1 as a signed number, and equal to the node's sequence.
  order.edges = {makeEdge(9), makeEdge(0xFFFFFFFFu), makeEdge(4)};
  // The edges are out of numerical order on purpose: 9, 4294967295 and 4. Their ids keep that
  // order in the leg, while the actions are sorted by sequence.
  order.edges[0].actions = {makeAction("high")};
  order.edges[1].actions = {makeAction("neg")};
  order.edges[2].actions = {makeAction("eq1"), makeAction("eq2")};
  // Stored as a signed 32-bit number, 4294967295 becomes -1 and sorts first. At sequence 4 the
  // edge actions stand before the node actions, because they are collected first and the sort
  // keeps ties in place. The action at 9 comes after the node's own.
  EXPECT_EQ(describe(convert(adapter, order).missions),
            Strings{"nodes=N0,N1,N2,N4 edges=E9,E4294967295,E4 move=(0,1)->(4,1) profile=position "
                    "actions=neg@-1E,eq1@4E,eq2@4E,n1@4N,n2@4N,high@9E"});
}

TEST_F(VDA5050Test, SortingKeepsTheOrderOfManyActionsOfOneSequence) {
  // More than 16 actions per sequence, so that an unstable sort could not hide behind insertion sort; the
  // edge at sequence 9 comes first in the leg and makes the list unsorted.
  VDA5050SourceAdapter adapter;
  robot_protocol_msgs::Order order;
  order.orderId = "many";
  order.nodes = {makeNode(0), makeNode(2), makeNode(4)};
  order.edges = {makeEdge(9), makeEdge(4)};
  std::string expected_low;
  std::string expected_node;
  std::string expected_high;
  // Fills three groups of 40: sequence 9 on the first edge, 4 on the second edge and 4 on the
  // node. Collected in that order they must come out as e, n, h, each group still counting from 0
  // to 39.
  for (int i = 0; i < 40; ++i) {
    const std::string index = std::to_string(i);
    order.edges[0].actions.push_back(makeAction("h" + index));
    order.edges[1].actions.push_back(makeAction("e" + index));
    order.nodes[2].actions.push_back(makeAction("n" + index));
    // Each entry is written with a leading comma, so the groups can be joined in any order. The
    // first comma of the joined text is cut off with substr(1).
    expected_high += ",h" + index + "@9E";
    expected_low += ",e" + index + "@4E";
    expected_node += ",n" + index + "@4N";
  }
  EXPECT_EQ(describe(convert(adapter, order).missions),
            Strings{"nodes=N0,N2,N4 edges=E9,E4 move=(0,1)->(4,1) profile=position actions=" +
                    (expected_low + expected_node + expected_high).substr(1)});
}

TEST_F(VDA5050Test, PosesCarryFrameAndYaw) {
  constexpr double kPi = 3.14159265358979323846;
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, "orders: {global_frame: odom}"));
  robot_protocol_msgs::Node node = makeNode(0);
  node.nodePosition.x = 1.5;
  node.nodePosition.y = -2.25;
  // Calls toPose directly, without an order around it. The frame comes from the configuration,
  // while header sequence and stamp stay at zero.
  const auto zero = adapter.toPose(node);
  EXPECT_EQ(zero.header.frame_id, "odom");
  EXPECT_EQ(zero.header.seq, 0u);
  EXPECT_TRUE(zero.header.stamp.isZero());
  EXPECT_EQ(zero.pose.position.x, 1.5);
  EXPECT_EQ(zero.pose.position.y, -2.25);
  EXPECT_EQ(zero.pose.position.z, 0.0);
  EXPECT_EQ(zero.pose.orientation.x, 0.0);
  EXPECT_EQ(zero.pose.orientation.y, 0.0);
  EXPECT_EQ(zero.pose.orientation.z, 0.0);
  // An angle of 0 has to give the exact unit orientation. Default message fields would leave w at
  // 0, so this value shows that toPose computes the orientation.
  EXPECT_EQ(zero.pose.orientation.w, 1.0);

  // A turn moves only z and w of the orientation; the position stays on the floor.
  node.nodePosition.theta = kPi / 2;
  // A turn about the vertical axis is stored as z = sin(theta / 2) and w = cos(theta / 2). For a
  // quarter turn both halves are taken at pi / 4 and come to about 0.7071.
  const auto quarter = adapter.toPose(node);
  EXPECT_EQ(quarter.pose.position.x, 1.5);
  EXPECT_EQ(quarter.pose.position.y, -2.25);
  EXPECT_EQ(quarter.pose.position.z, 0.0);
  EXPECT_EQ(quarter.pose.orientation.x, 0.0);
  EXPECT_EQ(quarter.pose.orientation.y, 0.0);
  // These two values are results of floating-point functions, so a few units in the last place are
  // allowed. The untouched components above are compared exactly.
  EXPECT_DOUBLE_EQ(quarter.pose.orientation.z, std::sin(kPi / 4));
  EXPECT_DOUBLE_EQ(quarter.pose.orientation.w, std::cos(kPi / 4));
}

TEST_F(VDA5050Test, ResentUpdateDoesNotRepeatTheBaseNode) {
  VDA5050SourceAdapter adapter;
  // Two of four nodes are released, so this hands out the single leg from N0 to N2. N2 is a cut
  // because of P and also the last executable node, and it yields one leg, not two.
  auto order = makeOrder("o", 0, 0, 4, 2, 1);
  order.nodes[1].actions.push_back(makeAction("P"));
  ASSERT_EQ(convert(adapter, order).missions.size(), 1u);

  // The whole order again, released further: N2 carries P but was handed out already.
  auto update = makeOrder("o", 1, 0, 4, 4, 3);
  update.nodes[1].actions.push_back(makeAction("P"));
  update.nodes[2].actions.push_back(makeAction("Q"));
  // The cut resumes at N2, with P neither repeated nor turned into a leg that stays. Q makes N4 a
  // new cut, so the newly released part comes as two legs appended to the running ones.
  const auto result = convert(adapter, update);
  EXPECT_EQ(result.mode, tavrel::APPEND);
  EXPECT_EQ(describe(result.missions),
            (Strings{
                "nodes=N2,N4 edges=E3 move=(2,1)->(4,1) profile=position actions=Q@4N",
                "nodes=N4,N6 edges=E5 move=(4,1)->(6,1) profile=position actions=",
            }));

  // Fewer executable nodes than handed out: no work, the update id moves on.
  EXPECT_TRUE(convert(adapter, makeOrder("o", 2, 0, 4, 2, 1)).empty());
  // The shorter release still lists N6, the last node handed out, though as horizon, so validation
  // finds it and the update counts as processed. Had it been refused instead, the running update
  // id would still be 1 and this probe would pass validation.
  EXPECT_EQ(refusal(adapter, makeOrder("o", 2, 0, 4, 4, 3)),
            "orderUpdateId 2 is not newer than the running one (2)");
}

TEST_F(VDA5050Test, NewOrderReplacesTheRunningOne) {
  VDA5050SourceAdapter adapter;
  ASSERT_FALSE(convert(adapter, makeOrder("a", 3, 0, 3, 3, 2)).empty());
  // The new id makes this a replacement even though its update id 0 is lower than the running 3
  // and its nodes start at N40. Neither the update id check nor the search for the last node
  // applies across different ids.
  const auto other = convert(adapter, makeOrder("b", 0, 40, 2, 2, 1));
  EXPECT_EQ(other.mode, tavrel::REPLACE);
  EXPECT_EQ(describe(other.missions),
            Strings{"nodes=N40,N42 edges=E41 move=(40,1)->(42,1) profile=position actions="});
  // "a" is no longer the running order, so its old update ids are accepted again.
  EXPECT_EQ(refusal(adapter, makeOrder("a", 0, 0, 3, 3, 2)), "");
  // The running pair is now "b" with update 0. The refusal shows that 0 is a real update id and is
  // not mistaken for "none yet".
  EXPECT_EQ(refusal(adapter, makeOrder("b", 0, 40, 2, 2, 1)),
            "orderUpdateId 0 is not newer than the running one (0)");
}

// ---------------------------------------------------------------------------------------------
// Updates that start at the stitching node

// The running order handed out N0..N4 (last node N4, sequenceId 4); N6 and N8 are horizon.
void runFirstOrder(VDA5050SourceAdapter& adapter) {
  // Three of five nodes are released, and P on N2 cuts between them, which gives the legs N0 to N2
  // and N2 to N4. The tests below rely on N4 being the last node and on update 0 being the running
  // one.
  auto order = makeOrder("fleet", 0, 0, 5, 3, 2);
  order.nodes[1].actions.push_back(makeAction("P"));
  // A fatal check returns just from this helper, and the calling test runs on. If the first order
  // ever fails to convert, the checks that follow in the caller fail as well.
  ASSERT_EQ(convert(adapter, order).missions.size(), 2u);
}

TEST_F(VDA5050Test, StitchingUpdateContinuesFromTheLastNodeHandedOut) {
  VDA5050SourceAdapter adapter;
  runFirstOrder(adapter);

  // [N4 (stitching node), N6, N8 released, N10 horizon], as a fleet controller sends it.
  auto update = makeOrder("fleet", 1, 4, 4, 3, 2);
  update.nodes[0].actions.push_back(makeAction("again"));  // the stitching node's actions are not run again
  update.nodes[1].actions.push_back(makeAction("Q"));
  const auto result = convert(adapter, update);
  EXPECT_EQ(result.mode, tavrel::APPEND);
  // N4 appears as the start of the first leg without its action "again", since those belong to
  // arriving at N4, which the earlier order already covered. N10 is horizon and is left out.
  EXPECT_EQ(describe(result.missions),
            (Strings{
                "nodes=N4,N6 edges=E5 move=(4,1)->(6,1) profile=position actions=Q@6N",
                "nodes=N6,N8 edges=E7 move=(6,1)->(8,1) profile=position actions=",
            }));

  // The next update stitches at N8, the last node of the previous one.
  EXPECT_EQ(refusal(adapter, makeOrder("fleet", 2, 10, 3, 3, 2)),
            "order update has no node 'N8' with sequenceId 8 (the last node handed out)");
  // This update starts at N8 and has no actions, so its two edges form one leg from N8 to N12. The
  // order may shift its start like this with each update, as long as it still contains the last
  // node handed out.
  const auto next = convert(adapter, makeOrder("fleet", 2, 8, 3, 3, 2));
  EXPECT_EQ(next.mode, tavrel::APPEND);
  EXPECT_EQ(describe(next.missions),
            Strings{"nodes=N8,N10,N12 edges=E9,E11 move=(8,1)->(12,1) profile=position actions="});
}

TEST_F(VDA5050Test, StitchingUpdateWithFewerNodesThanTheFirstOrder) {
  // Cut by index, this update (3 executable nodes, as many as handed out before) would give no work.
  VDA5050SourceAdapter adapter;
  runFirstOrder(adapter);
  // The update lists N4, N6 and N8 and all three are executable. Its last node lies at index 2,
  // the same as N4 in the first order, so the position in the list cannot stand in for the node's
  // identity.
  const auto result = convert(adapter, makeOrder("fleet", 1, 4, 3, 3, 2));
  EXPECT_EQ(describe(result.missions),
            Strings{"nodes=N4,N6,N8 edges=E5,E7 move=(4,1)->(8,1) profile=position actions="});
  // Absence of the INFO line confirms that the update was not taken for one that releases nothing
  // further.
  EXPECT_TRUE(log_.texts(LogLevel::INFO).empty());
}

TEST_F(VDA5050Test, StitchingUpdateThatReleasesNothingNew) {
  VDA5050SourceAdapter adapter;
  runFirstOrder(adapter);

  // Only the stitching node is released: no new work, but the update id moves on.
  auto nothing = makeOrder("fleet", 1, 4, 3, 1, 0);
  // Q sits on N6, which is horizon in this update. An action on an unreleased node must not become
  // work, so the result stays empty.
  nothing.nodes[1].actions.push_back(makeAction("Q"));
  EXPECT_TRUE(convert(adapter, nothing).empty());
  EXPECT_EQ(
      log_.texts(LogLevel::INFO),
      Strings{"VDA5050SourceAdapter[]: order 'fleet' update 1 released no further node — there is no new "
              "work"});
  // The update without work still used up id 1. A host that wants to release more has to send a
  // higher one, as the next conversion does with 2.
  EXPECT_EQ(refusal(adapter, makeOrder("fleet", 1, 4, 3, 3, 2)),
            "orderUpdateId 1 is not newer than the running one (1)");

  // The stitching node stays the same, so the next update continues from it.
  const auto later = convert(adapter, makeOrder("fleet", 2, 4, 2, 2, 1));
  // The empty update left N4 as the last node, so update 2 is cut from N4 and not from some later
  // node that had merely been announced.
  EXPECT_EQ(describe(later.missions),
            Strings{"nodes=N4,N6 edges=E5 move=(4,1)->(6,1) profile=position actions="});
}

TEST_F(VDA5050Test, StitchingNodeInsideTheUpdate) {
  // A host that resends part of the base before the stitching node: the cut starts at the stitching node.
  VDA5050SourceAdapter adapter;
  runFirstOrder(adapter);
  // The nodes are N2, N4, N6 and N8, so the stitching node is the second. The leg begins at N4,
  // and both the action on N2 and the edge E3 before N4 are left out.
  auto update = makeOrder("fleet", 1, 2, 4, 4, 3);
  update.nodes[0].actions.push_back(makeAction("old"));
  const auto result = convert(adapter, update);
  EXPECT_EQ(describe(result.missions),
            Strings{"nodes=N4,N6,N8 edges=E5,E7 move=(4,1)->(8,1) profile=position actions="});
}

TEST_F(VDA5050Test, UpdateWithoutTheStitchingNodeIsRefused) {
  VDA5050SourceAdapter adapter;
  runFirstOrder(adapter);
  // The update begins at N6, past N4, so the way from the last node handed out to the new part is
  // unknown. It is refused instead of being appended with a gap.
  const auto missing = makeOrder("fleet", 1, 6, 3, 3, 2);
  EXPECT_EQ(refusal(adapter, missing),
            "order update has no node 'N4' with sequenceId 4 (the last node handed out)");
  // The conversion uses the same validation: it logs the reason as a warning and returns nothing.
  // That the running order is unchanged is shown below, where update 1 is accepted with a fitting
  // list.
  EXPECT_TRUE(convert(adapter, missing).empty());
  EXPECT_EQ(
      log_.texts(LogLevel::WARNING),
      Strings{"VDA5050SourceAdapter[]: dropping the order — order update has no node 'N4' with sequenceId 4 "
              "(the last node handed out)"});

  // The update id check comes first; the refusal changed nothing.
  EXPECT_EQ(refusal(adapter, makeOrder("fleet", 0, 6, 3, 3, 2)),
            "orderUpdateId 0 is not newer than the running one (0)");
  EXPECT_EQ(describe(convert(adapter, makeOrder("fleet", 1, 4, 2, 2, 1)).missions),
            Strings{"nodes=N4,N6 edges=E5 move=(4,1)->(6,1) profile=position actions="});

  // A new order needs no stitching node.
  EXPECT_EQ(refusal(adapter, makeOrder("other", 0, 100, 2, 2, 1)), "");
  // Nor does an order sent with an empty id.
  EXPECT_EQ(refusal(adapter, makeOrder("", 0, 100, 2, 2, 1)), "");
}

TEST_F(VDA5050Test, StitchingNodeZeroIsFound) {
  // A running order whose last node handed out has sequenceId 0 (a single action-only leg).
  VDA5050SourceAdapter adapter;
  // Of two nodes just N0 is released. Its action makes it a leg that stays, without which the
  // order would give no mission and not become the running one.
  auto order = makeOrder("zero", 0, 0, 2, 1, 0);
  order.nodes[0].actions.push_back(makeAction("beep"));
  ASSERT_EQ(convert(adapter, order).missions.size(), 1u);
  // Sequence id 0 must not be read as "no last node". If it were, this update from N2 onwards
  // would be accepted without being joined to N0.
  EXPECT_EQ(refusal(adapter, makeOrder("zero", 1, 2, 2, 2, 1)),
            "order update has no node 'N0' with sequenceId 0 (the last node handed out)");
  // With N0 in the list the same update id works, and the first movement starts there. The action
  // "beep" was handed out before and does not come again.
  EXPECT_EQ(describe(convert(adapter, makeOrder("zero", 1, 0, 2, 2, 1)).missions),
            Strings{"nodes=N0,N2 edges=E1 move=(0,1)->(2,1) profile=position actions="});
}

// A route through the nodes named by the letters of `route` (a letter may come again: a loop), the
// node at x = letter - 'A'. Sequence ids start at `first` and rise by `step` per node; a step of 0 is
// a host that leaves them all alike. The first `released` nodes and the edges between them are released.
robot_protocol_msgs::Order routeOrder(std::uint32_t update, const std::string& route, std::uint32_t first,
                                      std::uint32_t step, std::size_t released) {
  robot_protocol_msgs::Order order;
  order.orderId = "route";
  order.orderUpdateId = update;
  for (std::size_t i = 0; i < route.size(); ++i) {
    robot_protocol_msgs::Node node;
    node.nodeId = route.substr(i, 1);
    // With first 0 and step 2 the route ABC gets 0, 2 and 4. With step 0 each node carries the
    // value of first, so the id letter and the place in the list are the remaining means to tell
    // nodes apart.
    node.sequenceId = first + step * static_cast<std::uint32_t>(i);
    node.released = i < released;
    // A letter stands for a fixed place, so a repeated letter returns to the same spot. The y
    // value is left at its default, which is why the expected points read (n,0).
    node.nodePosition.x = route[i] - 'A';
    order.nodes.push_back(node);
    if (i + 1 == route.size()) continue;
    robot_protocol_msgs::Edge edge;
    // Edges are named after the two nodes they join, such as "BC", so an expected leg shows
    // directly which part of a loop it covers.
    edge.edgeId = route.substr(i, 2);
    // A stepped route puts the edge one behind its start node, between it and the next node when
    // the step is 2. With step 0 the edge shares the common value.
    edge.sequenceId = node.sequenceId + (step == 0 ? 0 : 1);
    // An edge is released when the node it leads to is. Three released nodes thus give two
    // released edges, the same count that the adapter allows for three nodes.
    edge.released = i + 1 < released;
    order.edges.push_back(edge);
  }
  return order;
}

TEST_F(VDA5050Test, WholeOrderResentWithRepeatedSequenceIdsContinuesAtTheLastLeg) {
  // Five nodes, every sequenceId 0, the action on B, three released.
  VDA5050SourceAdapter adapter;
  auto first = routeOrder(0, "ABCDE", 0, 0, 3);
  first.nodes[1].actions.push_back(makeAction("P"));
  // P is shown as @0N since B has sequence id 0 like the rest. The route is cut at B and ends at
  // C, so C is the node the next update continues from.
  EXPECT_EQ(describe(convert(adapter, first).missions),
            (Strings{
                "nodes=A,B edges=AB move=(0,0)->(1,0) profile=position actions=P@0N",
                "nodes=B,C edges=BC move=(1,0)->(2,0) profile=position actions=",
            }));

  // The whole order again, fully released: only what lies beyond C is new.
  auto resent = routeOrder(1, "ABCDE", 0, 0, 5);
  resent.nodes[1].actions.push_back(makeAction("P"));
  const auto update = convert(adapter, resent);
  EXPECT_EQ(update.mode, tavrel::APPEND);
  EXPECT_EQ(describe(update.missions),
            Strings{"nodes=C,D,E edges=CD,DE move=(2,0)->(4,0) profile=position actions="});

  // Sent once more, it releases nothing new; extended by F, it continues at E.
  resent.orderUpdateId = 2;
  // Update 2 repeats the fully released route, whose last node E is already handed out. It gives
  // no mission but counts as processed, so the extension has to come as update 3.
  EXPECT_TRUE(convert(adapter, resent).empty());
  auto extended = routeOrder(3, "ABCDEF", 0, 0, 6);
  extended.nodes[1].actions.push_back(makeAction("P"));
  EXPECT_EQ(describe(convert(adapter, extended).missions),
            Strings{"nodes=E,F edges=EF move=(4,0)->(5,0) profile=position actions="});
  // Refused orders leave a warning, so this rules out that one of the empty results was a refusal.
  EXPECT_TRUE(log_.texts(LogLevel::WARNING).empty());
}

TEST_F(VDA5050Test, LoopRouteStitchesAtTheVisitHandedOutLast) {
  // The running order drove the loop A, B, C and back to A; the updates visit A (and B) again.
  struct Case {
    const char* name;
    std::uint32_t step;  // 2: sequence ids as the standard numbers them; 0: all alike
    robot_protocol_msgs::Order update;
    const char* leg;
  };
  // With numbered ids, the A handed out last has sequence id 6, which singles out one node in each
  // update. With ids all alike, both A's of "ABCAB" match by name and number, and the expected leg
  // "A,B" shows that the second visit counts. In "ABC" and "CAB" there is one A, and the cut
  // begins there, wherever it stands.
  const Case cases[] = {
      {"update_from_the_stitching_node", 2, routeOrder(1, "ABCA", 6, 2, 4),
       "nodes=A,B,C,A edges=AB,BC,CA move=(0,0)->(0,0) profile=position actions="},
      {"whole_order_resent", 2, routeOrder(1, "ABCAB", 0, 2, 5),
       "nodes=A,B edges=AB move=(0,0)->(1,0) profile=position actions="},
      {"whole_order_resent_alike_ids", 0, routeOrder(1, "ABCAB", 0, 0, 5),
       "nodes=A,B edges=AB move=(0,0)->(1,0) profile=position actions="},
      {"update_from_the_stitching_node_alike_ids", 0, routeOrder(1, "ABC", 0, 0, 3),
       "nodes=A,B,C edges=AB,BC move=(0,0)->(2,0) profile=position actions="},
      {"resent_from_before_the_stitching_node_alike_ids", 0, routeOrder(1, "CAB", 0, 0, 3),
       "nodes=A,B edges=AB move=(0,0)->(1,0) profile=position actions="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VDA5050SourceAdapter adapter;
    // Each row needs a new adapter because converting an update moves the running order on. The
    // whole loop is one leg whose start and goal are the same point.
    ASSERT_EQ(describe(convert(adapter, routeOrder(0, "ABCA", 0, c.step, 4)).missions),
              Strings{"nodes=A,B,C,A edges=AB,BC,CA move=(0,0)->(0,0) profile=position actions="});
    const auto result = convert(adapter, c.update);
    EXPECT_EQ(result.mode, tavrel::APPEND);
    // Starting at the wrong A would repeat the loop: "ABCAB" cut at its first node would give
    // A,B,C,A,B in place of A,B.
    EXPECT_EQ(describe(result.missions), Strings{c.leg});
  }
}

TEST_F(VDA5050Test, StitchingNodeNeedsItsNodeIdAndSequenceId) {
  VDA5050SourceAdapter adapter;
  ASSERT_FALSE(convert(adapter, routeOrder(0, "ABC", 0, 2, 3)).empty());  // C, sequenceId 4, last
  // sequenceId 4 on another node, and C with another sequenceId: neither is the node handed out.
  auto update = routeOrder(1, "XCD", 4, 2, 3);
  EXPECT_EQ(refusal(adapter, update),
            "order update has no node 'C' with sequenceId 4 (the last node handed out)");
  // X and C now share sequence id 4, and the node id decides between them. The cut begins at C, so
  // X and the edge XC stay out of the leg.
  update.nodes[1].sequenceId = 4;
  EXPECT_EQ(describe(convert(adapter, update).missions),
            Strings{"nodes=C,D edges=CD move=(2,0)->(3,0) profile=position actions="});
}

// ---------------------------------------------------------------------------------------------
// Compound expansion

std::shared_ptr<Mission> legWith(const std::vector<tavrel::Action>& actions, bool moves = true) {
  // Builds a leg by hand so that expandCompound can be tested without an order. Nodes and edges
  // stay empty, which is why the expected lines begin with "nodes= edges=", and the poses lie at x
  // = 1 and x = 2 to make copies recognisable.
  auto leg = std::make_shared<Mission>();
  leg->type = tavrel::VDA5050_ORDER;
  // A leg that does not move keeps default poses and an empty profile, in the same shape that
  // cutting gives to the actions of a first node.
  leg->has_goal = moves;
  if (moves) {
    leg->start.pose.position.x = 1;
    leg->goal.pose.position.x = 2;
    leg->profile = "position";
  }
  leg->actions = actions;
  return leg;
}

tavrel::Action nodeAction(const robot_protocol_msgs::Action& action, std::int32_t sequence = 2) {
  // An aggregate in the order sequence, place, action. Compounds expand just on nodes, so this is
  // the usual way the tests place one.
  return {sequence, tavrel::NODE_ACTION, action};
}

TEST_F(VDA5050Test, ExpansionOrdersWorkAsTheActionList) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  const auto leg =
      legWith({nodeAction(makeAction("P1")), nodeAction(makeAction("C1")), nodeAction(makeAction("P2")),
               nodeAction(makeAction("P3")), nodeAction(makeAction("C2")), nodeAction(makeAction("P4"))});
  MissionList out;
  // The leg itself is shortened in place and keeps what stands before the first compound, P1. What
  // follows goes to the output: the steps of C1, then P2 and P3 together in one mission, then C2,
  // then P4.
  ASSERT_TRUE(adapter.expandCompound(leg, out));
  EXPECT_EQ(describe(*leg), "nodes= edges= move=(1,0)->(2,0) profile=position actions=P1@2N");
  // The plain actions behind a compound sit in missions that stay, since the robot has already
  // arrived. A navigation step takes over the leg's start and goal and adds its target.
  EXPECT_EQ(describe(out), (Strings{
                               "nodes= edges= stay actions=lift@2N",
                               "nodes= edges= move=(1,0)->(2,0) profile=position target=shelf actions=",
                               "nodes= edges= stay actions=P2@2N,P3@2N",
                               "nodes= edges= stay actions=drop@2N",
                               "nodes= edges= stay actions=P4@2N",
                           }));
  for (const auto& mission : out) EXPECT_EQ(mission->type, tavrel::VDA5050_ORDER);
  // Splitting off carries over the complete action, here seen by its id, and not just the type
  // that the text shows.
  EXPECT_EQ(out[2]->actions[0].action.actionId, "id-P2");
}

TEST_F(VDA5050Test, AdjacentCompoundsGetNoSplitMission) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  // Nothing stands between the two compounds, so no mission without actions may appear between
  // their steps. The ids differ to tell the two expansions apart, which read the same as text.
  const auto leg = legWith({nodeAction(makeAction("C2")), nodeAction(makeAction("C2", "second"))});
  MissionList out;
  ASSERT_TRUE(adapter.expandCompound(leg, out));
  // The leg loses its actions but is still there for the caller. Whether it is worth keeping
  // depends on whether it moves, as convert shows for a first node.
  EXPECT_TRUE(leg->actions.empty());
  EXPECT_EQ(describe(out),
            (Strings{"nodes= edges= stay actions=drop@2N", "nodes= edges= stay actions=drop@2N"}));
  EXPECT_EQ(out[1]->actions[0].action.actionId, "second-drop");
}

TEST_F(VDA5050Test, ExpansionLeavesLegsWithoutCompoundsAlone) {
  VDA5050SourceAdapter unconfigured;
  const auto leg = legWith({nodeAction(makeAction("C1")), nodeAction(makeAction("P"))});
  MissionList out;
  // True means that nothing went wrong, not that something was expanded. Without a catalogue C1 is
  // a plain action, and the leg comes back as it was.
  EXPECT_TRUE(unconfigured.expandCompound(leg, out));
  EXPECT_EQ(describe(*leg), "nodes= edges= move=(1,0)->(2,0) profile=position actions=C1@2N,P@2N");
  EXPECT_TRUE(out.empty());

  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  // The actions are in descending sequence on purpose. Expansion keeps them as they are, since
  // sorting happens when the legs are cut.
  const auto plain = legWith({nodeAction(makeAction("B"), 5), nodeAction(makeAction("A"), 3)});
  EXPECT_TRUE(adapter.expandCompound(plain, out));
  EXPECT_EQ(describe(*plain), "nodes= edges= move=(1,0)->(2,0) profile=position actions=B@5N,A@3N");
  EXPECT_TRUE(out.empty());

  const auto none = legWith({});
  EXPECT_TRUE(adapter.expandCompound(none, out));
  EXPECT_TRUE(out.empty());
}

TEST_F(VDA5050Test, NavigationStepsOfEveryKind) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  // The compound carries its "station" parameter, which the first step of "dock" resolves to the
  // target st4, and sequence 6, which the final action takes over.
  const auto leg = legWith({nodeAction(makeAction("dock", "d1", {{"station", "st4"}}), 6)});
  MissionList out;
  ASSERT_TRUE(adapter.expandCompound(leg, out));
  EXPECT_TRUE(leg->actions.empty());
  // The four steps give four missions in catalogue order. A step without a profile gets
  // "position", the others keep their own, and marker and distance show up just on the step that
  // sets them.
  EXPECT_EQ(describe(out),
            (Strings{
                "nodes= edges= move=(1,0)->(2,0) profile=position target=st4 actions=",
                "nodes= edges= move=(1,0)->(2,0) profile=docking target=approach marker=m7 actions=",
                "nodes= edges= move=(1,0)->(2,0) profile=go_straight distance=-0.800000 actions=",
                "nodes= edges= stay actions=charge@6N",
            }));
  // The text rounds to six decimals, so the exact distance is checked here. The neighbouring
  // missions must have none: a distance of one step must not spill over into another.
  EXPECT_EQ(out[2]->distance, -0.8);
  EXPECT_TRUE(std::isnan(out[0]->distance));
  EXPECT_TRUE(std::isnan(out[1]->distance));
  EXPECT_TRUE(out[3]->profile.empty());
  EXPECT_TRUE(out[3]->start.header.frame_id.empty());
}

TEST_F(VDA5050Test, DerivedActionCarriesTheCompoundsRecord) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  // Besides its type, the compound's record has an id, two parameters, a blocking type and a
  // description, so that each field can be followed into the derived action.
  auto compound = makeAction("C1", "a7", {{"load", "pallet"}, {"mass", "12"}});
  compound.blockingType = "SOFT";
  compound.actionDescription = "lift the pallet";
  MissionList out;
  ASSERT_TRUE(adapter.expandCompound(legWith({nodeAction(compound, 12)}), out));
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0]->actions.size(), 1u);
  const auto& derived = out[0]->actions[0];
  EXPECT_EQ(derived.sequence, 12);
  EXPECT_EQ(derived.place, tavrel::NODE_ACTION);
  EXPECT_EQ(derived.action.actionType, "lift");
  // The id is the compound's id, a dash and the step's action: "a7" and "lift" give "a7-lift".
  // Steps of one compound instance thereby stay traceable to the action the host sent.
  EXPECT_EQ(derived.action.actionId, "a7-lift");
  EXPECT_EQ(derived.action.blockingType, "SOFT");
  EXPECT_EQ(derived.action.actionDescription, "lift the pallet");
  ASSERT_EQ(derived.action.actionParameters.size(), 2u);
  EXPECT_EQ(derived.action.actionParameters[0].key, "load");
  EXPECT_EQ(derived.action.actionParameters[1].value, "12");

  robot_protocol_msgs::Action anonymous = makeAction("C2");
  // The builder filled in "id-C2", so the id has to be removed by hand. The derived id then keeps
  // just the dash and the step's name.
  anonymous.actionId.clear();
  out.clear();
  ASSERT_TRUE(adapter.expandCompound(legWith({nodeAction(anonymous)}), out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->actions[0].action.actionId, "-drop");
}

TEST_F(VDA5050Test, ParameterLookup) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, R"(
orders:
  compound_actions:
    goto: {steps: [{move_to_param: station}]}
)"));
  // A null target stands for a lookup that fails. The loop then expects expansion to return false,
  // no mission and one error line.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    const char* target;  // nullptr = missing
  };
  // The first parameter with the key decides, even if its value is empty: "" followed by "st2"
  // counts as missing. Keys are compared with their case, so "Station" does not serve for
  // "station".
  const Case cases[] = {
      {"found", {{"other", "x"}, {"station", "st1"}}, "st1"},
      {"first_of_equal_keys", {{"station", "st1"}, {"station", "st2"}}, "st1"},
      {"first_empty_decides", {{"station", ""}, {"station", "st2"}}, nullptr},
      {"empty_value", {{"station", ""}}, nullptr},
      {"absent", {{"Station", "st1"}}, nullptr},
      {"no_parameters", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    const auto leg = legWith({nodeAction(makeAction("goto", "g1", c.params))});
    MissionList out;
    EXPECT_EQ(adapter.expandCompound(leg, out), c.target != nullptr);
    if (c.target != nullptr) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0]->target, c.target);
      EXPECT_TRUE(log_.texts().empty());
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(leg->actions.size(), 1u);  // the leg keeps its actions
      // The error names the compound and its action id, so the failing action can be found in the
      // order, and the parameter key that the catalogue asks for.
      EXPECT_EQ(
          log_.texts(LogLevel::ERROR),
          Strings{"VDA5050SourceAdapter[orders]: compound action 'goto' (actionId 'g1') requires parameter "
                  "'station' but it is missing"});
    }
  }
}

TEST_F(VDA5050Test, SameCompoundTwiceExpandsWithItsOwnRecord) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  // Two instances of one compound with different parameters, ids and sequences. Each yields four
  // missions, so indexes 0 to 3 belong to d1 and 4 to 7 to d2.
  const auto leg = legWith({nodeAction(makeAction("dock", "d1", {{"station", "s1"}}), 4),
                            nodeAction(makeAction("dock", "d2", {{"station", "s2"}}), 9)});
  MissionList out;
  ASSERT_TRUE(adapter.expandCompound(leg, out));
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0]->target, "s1");
  EXPECT_EQ(out[3]->actions[0].action.actionId, "d1-charge");
  EXPECT_EQ(out[3]->actions[0].sequence, 4);
  EXPECT_EQ(out[4]->target, "s2");
  EXPECT_EQ(out[7]->actions[0].action.actionId, "d2-charge");
  EXPECT_EQ(out[7]->actions[0].sequence, 9);
}

TEST_F(VDA5050Test, CompoundOnAnEdgeRunsAsPlainAction) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  log_.clear();
  const tavrel::Action on_edge{1, tavrel::EDGE_ACTION, makeAction("C2", "e")};
  // The same edge action stands before and after a real compound. The first stays in the leg, the
  // second lands in a split-off mission, and neither is replaced by the steps of C2.
  const auto leg = legWith({on_edge, nodeAction(makeAction("C1")), on_edge});
  MissionList out;
  ASSERT_TRUE(adapter.expandCompound(leg, out));
  EXPECT_EQ(describe(*leg), "nodes= edges= move=(1,0)->(2,0) profile=position actions=C2@1E");
  EXPECT_EQ(describe(out), (Strings{
                               "nodes= edges= stay actions=lift@2N",
                               "nodes= edges= move=(1,0)->(2,0) profile=position target=shelf actions=",
                               "nodes= edges= stay actions=C2@1E",
                           }));
  const std::string warning =
      "VDA5050SourceAdapter[orders]: 'C2' is a compound action but sits on an EDGE — running it as a plain "
      "action";
  // One warning per occurrence, so the second is logged even though its text is the same.
  EXPECT_EQ(log_.texts(LogLevel::WARNING), (Strings{warning, warning}));
}

TEST_F(VDA5050Test, FailureOnTheSecondStepLeavesTheFirstStepsMission) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, R"(
orders:
  compound_actions:
    fetch: {steps: [{move_to: hall}, {move_to_param: shelf}, {action: grab}]}
)"));
  const auto leg = legWith({nodeAction(makeAction("P")), nodeAction(makeAction("fetch", "f1"))});
  MissionList out;
  // The first step needs no parameter and has already produced its mission when the second fails.
  // The output list is not rolled back, so a caller must discard it when false is returned.
  EXPECT_FALSE(adapter.expandCompound(leg, out));
  EXPECT_EQ(describe(out), Strings{"nodes= edges= move=(1,0)->(2,0) profile=position target=hall actions="});
  // The leg still holds P and the compound, so a failed expansion leaves it complete even though
  // the output is not.
  EXPECT_EQ(describe(*leg), "nodes= edges= move=(1,0)->(2,0) profile=position actions=P@2N,fetch@2N");
}

TEST_F(VDA5050Test, FailureAfterASplitLeavesTheLegsActions) {
  // The plain action behind C1 goes to a split-off mission only once the whole leg has expanded.
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  // C1 and Q expand before "dock" fails on its first step, because d9 has no "station" parameter.
  // The failure thus comes after a split has already been made.
  const auto leg = legWith({nodeAction(makeAction("P")), nodeAction(makeAction("C1")),
                            nodeAction(makeAction("Q")), nodeAction(makeAction("dock", "d9"))});
  MissionList out;
  EXPECT_FALSE(adapter.expandCompound(leg, out));
  EXPECT_EQ(describe(*leg),
            "nodes= edges= move=(1,0)->(2,0) profile=position actions=P@2N,C1@2N,Q@2N,dock@2N");
  // Q is also in the output by now. Its id is still present in the leg, so the action was copied
  // and not moved out of it; a moved-from entry could keep its place in the list with empty texts.
  EXPECT_EQ(leg->actions[2].action.actionId, "id-Q");
  EXPECT_EQ(describe(out), (Strings{
                               "nodes= edges= stay actions=lift@2N",
                               "nodes= edges= move=(1,0)->(2,0) profile=position target=shelf actions=",
                               "nodes= edges= stay actions=Q@2N",
                           }));
}

TEST_F(VDA5050Test, ConvertPlacesCompoundMissionsAfterTheirLeg) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  log_.clear();
  auto order = makeOrder("o", 0, 0, 3, 3, 2);
  order.nodes[0].actions = {makeAction("C2", "first")};  // stays at N0: the leg itself is dropped
  // The compound stands between two plain actions, so the leg to N2 keeps P1 while P2 has to wait
  // for the steps of C1.
  order.nodes[1].actions = {makeAction("P1"), makeAction("C1", "c"), makeAction("P2")};
  const auto result = convert(adapter, order);
  // Missions made from a leg follow it directly and come before the next leg, so the order of work
  // along the route is kept. The leg to N2 remains because it moves; the one at N0 had neither
  // movement nor an action left.
  EXPECT_EQ(describe(result.missions),
            (Strings{
                "nodes= edges= stay actions=drop@0N",
                "nodes=N0,N2 edges=E1 move=(0,1)->(2,1) profile=position actions=P1@2N",
                "nodes= edges= stay actions=lift@2N",
                "nodes= edges= move=(0,1)->(2,1) profile=position target=shelf actions=",
                "nodes= edges= stay actions=P2@2N",
                "nodes=N2,N4 edges=E3 move=(2,1)->(4,1) profile=position actions=",
            }));
  // The step's mission has its poses from the leg, so it carries the configured frame as well.
  EXPECT_EQ(result.missions[3]->start.header.frame_id, "odom");
  EXPECT_TRUE(log_.texts().empty());
}

TEST_F(VDA5050Test, CompoundOnANonMovingLegUsesDefaultPoses) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  auto order = makeOrder("o", 0, 0, 1, 1, 0);
  // The compound is on the single node, so its leg has no movement and no poses that a navigation
  // step could take over.
  order.nodes[0].actions = {makeAction("C1")};
  const auto result = convert(adapter, order);
  // The move step still has a goal and the profile "position", although the leg has neither. The
  // profile therefore comes from the step's own default and not from the leg.
  EXPECT_EQ(describe(result.missions),
            (Strings{
                "nodes= edges= stay actions=lift@0N",
                "nodes= edges= move=(0,0)->(0,0) profile=position target=shelf actions=",
            }));
  EXPECT_EQ(result.missions[1]->goal.header.frame_id, "");
  // The orientation is the untouched message default with w = 0, unlike a pose made by toPose,
  // where no turn gives w = 1. Together with the empty frame this shows that the poses were copied
  // from the leg and not computed.
  EXPECT_EQ(result.missions[1]->goal.pose.orientation.w, 0.0);
}

TEST_F(VDA5050Test, ExpansionFailureDiscardsTheWholeConversion) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, R"(
orders:
  compound_actions:
    fetch: {steps: [{move_to: hall}, {move_to_param: shelf}]}
)"));
  // The running order: N0..N4 handed out at update 0.
  ASSERT_EQ(convert(adapter, makeOrder("o", 0, 0, 3, 3, 2)).missions.size(), 1u);
  log_.clear();

  // Update 1: the first boundary (N6) expands, the second (N8) fails on its compound's second step.
  auto update = makeOrder("o", 1, 4, 4, 4, 3);
  // This instance has the parameter and expands, so missions for N6 already exist when the
  // instance on N8, which lacks it, fails.
  update.nodes[1].actions = {makeAction("fetch", "ok", {{"shelf", "s1"}})};
  update.nodes[2].actions = {makeAction("fetch", "bad")};
  // Nothing of the update is returned, not even the finished part up to N6. Appending half of it
  // would leave the running order between two updates.
  EXPECT_TRUE(convert(adapter, update).empty());
  EXPECT_EQ(
      log_.texts(),
      Strings{"VDA5050SourceAdapter[orders]: compound action 'fetch' (actionId 'bad') requires parameter "
              "'shelf' but it is missing"});

  // The running order is as before: update 1 is still new and is cut from the same stitching node N4.
  EXPECT_EQ(refusal(adapter, update), "");
  // Supplies the missing parameter and leaves the update id at 1. Converting it again works just
  // because the failed attempt did not record that id.
  update.nodes[2].actions[0].actionParameters.push_back({"shelf", "s2"});
  const auto mended = convert(adapter, update);
  EXPECT_EQ(mended.mode, tavrel::APPEND);
  // Each leg to a node with "fetch" stays in the list without actions, because the robot still has
  // to drive there, and is followed by the two steps with that leg's poses. The last leg to N10
  // has no compound.
  EXPECT_EQ(describe(mended.missions),
            (Strings{
                "nodes=N4,N6 edges=E5 move=(4,1)->(6,1) profile=position actions=",
                "nodes= edges= move=(4,1)->(6,1) profile=position target=hall actions=",
                "nodes= edges= move=(4,1)->(6,1) profile=position target=s1 actions=",
                "nodes=N6,N8 edges=E7 move=(6,1)->(8,1) profile=position actions=",
                "nodes= edges= move=(6,1)->(8,1) profile=position target=hall actions=",
                "nodes= edges= move=(6,1)->(8,1) profile=position target=s2 actions=",
                "nodes=N8,N10 edges=E9 move=(8,1)->(10,1) profile=position actions=",
            }));
}

}  // namespace
