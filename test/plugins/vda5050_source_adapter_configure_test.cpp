// VDA5050SourceAdapter: its factory and the library's export of it, its defaults, and configure reading the
// frame and the compound action catalogue, with every message a faulty catalogue gets.

#include <gtest/gtest.h>

#include <boost/dll/shared_library.hpp>
#include <cmath>
#include <string>

#include "vda5050_source_adapter_fixture.h"

namespace mission_plugins::vda5050_adapter_test {
namespace {

// --- factory, export and defaults ---

TEST_F(VDA5050Test, FactoryMakesANewAdapterEachCall) {
  const auto first = VDA5050SourceAdapter::create();
  const auto second = VDA5050SourceAdapter::create();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Both handles are still held here, so equal addresses could only mean one shared adapter. An
  // adapter keeps its catalogue and its running order, and two users of one would overwrite each
  // other's.
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(dynamic_cast<VDA5050SourceAdapter*>(first.get()), nullptr);
  // The literal pins the text itself and the next line ties it to the constant, so a changed
  // constant fails here even if the adapter follows it.
  EXPECT_EQ(first->schema(), "vda5050.order");
  EXPECT_EQ(first->schema(), tavrel::schema::kVda5050Order);
}

TEST_F(VDA5050Test, LibraryExportsTheFactoryUnderItsAlias) {
  // The library must outlive the adapter. Locals are destroyed in reverse order, so the adapter
  // goes first, while the code its destructor may need is still loaded.
  const boost::dll::shared_library library(TAVREL_ORDERFEED_PATH);
  ASSERT_TRUE(library.has("VDA5050SourceAdapter"));
  using Factory = std::shared_ptr<tavrel::MissionSourceAdapter> (*)();
  // The alias names an exported variable that holds the function's address. Factory is therefore a
  // pointer type, and get reads the pointer from that variable; with the plain function type the
  // variable's own address would be called as code.
  const Factory factory = library.get<Factory>("VDA5050SourceAdapter");
  const auto adapter = factory();
  EXPECT_NE(dynamic_cast<VDA5050SourceAdapter*>(adapter.get()), nullptr);
  EXPECT_EQ(adapter->schema(), "vda5050.order");
}

TEST_F(VDA5050Test, UnconfiguredAdapterUsesMapFrameAndNoCatalogue) {
  VDA5050SourceAdapter adapter;
  EXPECT_EQ(adapter.findCompound("C1"), nullptr);
  // Update 0, sequence ids from 0, two nodes, both released, and one released edge: N0 and N2 at x
  // = 0 and 2 with E1 between them.
  auto order = makeOrder("o", 0, 0, 2, 2, 1);
  // C1 is a compound in kCatalogue, but this adapter has loaded none, so the action has to come
  // out as a plain C1 at node sequence 2 and not as steps.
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

// --- configuration and catalogue ---

TEST_F(VDA5050Test, ConfigureReadsFrameAndCatalogue) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  // The name "orders" given to configure is both the parameter group it reads and the text in the
  // log prefix. The count is of compounds (C1, C2 and dock), not of their steps.
  EXPECT_EQ(log_.texts(), Strings{"VDA5050SourceAdapter[orders]: 3 compound action(s) loaded"});

  const auto* dock = adapter.findCompound("dock");
  ASSERT_NE(dock, nullptr);
  ASSERT_EQ(dock->size(), 4u);
  EXPECT_EQ((*dock)[0].move_to_param, "station");
  EXPECT_EQ((*dock)[0].profile, "");  // an empty profile stays empty in the catalogue
  // NaN is the mark of a step without move. Zero could not serve, since a move of 0.0 counts as
  // set.
  EXPECT_TRUE(std::isnan((*dock)[0].move));
  EXPECT_EQ((*dock)[1].move_to, "approach");
  EXPECT_EQ((*dock)[1].profile, "docking");
  EXPECT_EQ((*dock)[1].marker, "m7");
  EXPECT_EQ((*dock)[2].move, -0.8);
  EXPECT_EQ((*dock)[2].profile, "go_straight");
  EXPECT_EQ((*dock)[3].action, "charge");
  // Lookup is case sensitive and gives null for an unknown name, so a caller has to test the
  // pointer before reading steps.
  EXPECT_EQ(adapter.findCompound("Dock"), nullptr);
  EXPECT_EQ(adapter.findCompound("missing"), nullptr);

  const auto result = convert(adapter, makeOrder("o", 0, 0, 2, 2, 1));
  ASSERT_EQ(result.missions.size(), 1u);
  EXPECT_EQ(result.missions[0]->start.header.frame_id, "odom");
  EXPECT_EQ(result.missions[0]->goal.header.frame_id, "odom");
}

TEST_F(VDA5050Test, ConfigureWithoutParametersGivesDefaults) {
  VDA5050SourceAdapter adapter;
  // An unrelated key gives the store valid YAML with nothing under "orders", and configure still
  // has to succeed.
  ASSERT_TRUE(configureWith(adapter, "other: 1"));
  // A missing catalogue logs nothing, unlike an empty map, which logs a count of 0.
  EXPECT_TRUE(log_.texts().empty());
  const auto result = convert(adapter, makeOrder("o", 0, 0, 2, 2, 1));
  ASSERT_EQ(result.missions.size(), 1u);
  EXPECT_EQ(result.missions[0]->goal.header.frame_id, "map");
}

// One fixture per message: what configure returns and the one line it logs.
struct CatalogueCase {
  const char* name;
  const char*
      yaml;  // the value under orders/compound_actions, or a whole document when it starts with "orders:"
  // It also fixes the level of an expected line: INFO for an accepted catalogue, ERROR for a
  // refused one.
  bool accepted;
  // Null means that the log must stay empty. If yaml_text is set, this is the start of the line
  // and not the whole of it.
  const char* line;  // the expected log line, exact
  const char*
      yaml_text;  // when set, the line is the "malformed" one and must end in a library text holding this
};

// Entries with several possible faults pin the order of the checks. {action: a, profile: fly} gets
// the invalid profile message and not the action-only one, so the profile name is checked first;
// {action: a, profile: position} passes that check and fails on the next. A null or list step is
// read as a step with nothing set and gives "found 0", while a scalar step is malformed. 'a'
// emitting 'b' is caught although 'b' comes later, so that check needs the names of the whole
// catalogue.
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

// Each entry runs with a cleared log, a new adapter and a replaced parameter store, so the entries
// do not depend on their order.
TEST_F(VDA5050Test, CatalogueFixtures) {
  for (const auto& c : kCatalogueCases) {
    SCOPED_TRACE(c.name);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. "dock" becomes the value of compound_actions under orders, while "orders:
    // {global_frame: map}" is loaded as it stands.
    const std::string yaml = std::string(c.yaml).rfind("orders:", 0) == 0
                                 ? std::string(c.yaml)
                                 : std::string("orders:\n  compound_actions: ") + c.yaml + "\n";
    log_.clear();
    VDA5050SourceAdapter adapter;
    EXPECT_EQ(configureWith(adapter, yaml), c.accepted);
    const auto lines = log_.lines();
    if (c.line == nullptr) {
      // The streamed part is evaluated only when the expectation fails, so front() is not called
      // on an empty list.
      EXPECT_TRUE(lines.empty()) << lines.front().text;
      continue;
    }
    // Exactly one line is allowed, whether the catalogue is accepted or refused. A failure here
    // ends the whole test, so the entries after this one do not run.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.accepted ? LogLevel::INFO : LogLevel::ERROR);
    if (c.yaml_text == nullptr) {
      EXPECT_EQ(lines[0].text, c.line);
    } else {
      EXPECT_EQ(lines[0].text.rfind(c.line, 0), 0u) << lines[0].text;
      // The search starts behind the prefix, so a match has to come from the YAML library's text.
      // Only a fragment is required, which leaves the rest of that text free to vary.
      EXPECT_NE(lines[0].text.find(c.yaml_text, std::string(c.line).size()), std::string::npos)
          << lines[0].text;
    }
  }
}

TEST_F(VDA5050Test, RecursionCheckNamesTheFirstOffenderInNameOrder) {
  // Document order puts "zeta" first; the check walks the names in ascending order.
  VDA5050SourceAdapter adapter;
  EXPECT_FALSE(configureWith(adapter, R"(
orders:
  compound_actions:
    zeta: {steps: [{action: beta}]}
    beta: {steps: [{action: lift}, {action: alpha}]}
    alpha: {steps: [{action: zeta}]}
)"));
  // Each of the three compounds emits another, so the reported one shows the walk: ascending order
  // meets alpha first, with its step zeta, whereas document order would have named zeta and beta.
  EXPECT_EQ(
      log_.texts(),
      Strings{
          "VDA5050SourceAdapter[orders]: compound 'alpha' emits 'zeta' which is itself a compound action — "
          "that would recurse"});
}

TEST_F(VDA5050Test, LaterDuplicateKeepsTheLaterList) {
  VDA5050SourceAdapter adapter;
  // 'c' appears twice in the map, with one step and then with two. The lengths tell a replaced
  // list (2 steps) from a kept one (1) and from a joined one (3), and the count in the log is by
  // name: three entries, two compounds.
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
  // Three faults at once: step 0 of c has two kinds, step 1 an unknown profile, and d an empty
  // list. Loading has to stop at the first, so the others leave no line.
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
  // Shows that C1 was really loaded, without which the null check after the second configure would
  // prove nothing.
  ASSERT_NE(adapter.findCompound("C1"), nullptr);
  ASSERT_TRUE(configureWith(adapter, "orders: {compound_actions: {only: {steps: [{action: x}]}}}"));
  // Configure replaces the catalogue and does not merge into it; a name kept from the old one
  // would go on being expanded.
  EXPECT_EQ(adapter.findCompound("C1"), nullptr);
  EXPECT_NE(adapter.findCompound("only"), nullptr);
}

TEST_F(VDA5050Test, ConfigureResetsTheRunningOrderOnlyOnSuccess) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, "orders: {global_frame: map}"));
  // Converting makes update 4 of "o" the running order. It must yield a leg, because a first order
  // that gives none is not kept as running.
  ASSERT_FALSE(convert(adapter, makeOrder("o", 4, 0, 2, 2, 1)).empty());
  // refusal only validates, on a const adapter, so it can be asked again after each configure
  // without changing the running order itself.
  ASSERT_EQ(refusal(adapter, makeOrder("o", 4, 0, 2, 2, 1)),
            "orderUpdateId 4 is not newer than the running one (4)");

  // A refused configuration keeps the running order, whichever check refuses it.
  EXPECT_FALSE(configureWith(adapter, "orders: {global_frame: ''}"));
  EXPECT_EQ(refusal(adapter, makeOrder("o", 4, 0, 2, 2, 1)),
            "orderUpdateId 4 is not newer than the running one (4)");
  // No frame is given here and the fault lies in the catalogue, so this refusal comes later in
  // configure than the one before. The running order may not be reset until both parts have
  // passed.
  EXPECT_FALSE(configureWith(adapter, "orders: {compound_actions: {c: {steps: []}}}"));
  EXPECT_EQ(refusal(adapter, makeOrder("o", 4, 0, 2, 2, 1)),
            "orderUpdateId 4 is not newer than the running one (4)");

  // A successful one forgets it: any update id and any node list are accepted again.
  EXPECT_TRUE(configureWith(adapter, "orders: {global_frame: map}"));
  // Update 0 is below the old 4 and the nodes start at sequence 100, so a remembered order would
  // have given grounds to refuse.
  EXPECT_EQ(refusal(adapter, makeOrder("o", 0, 100, 2, 2, 1)), "");
}

}  // namespace
}  // namespace mission_plugins::vda5050_adapter_test
