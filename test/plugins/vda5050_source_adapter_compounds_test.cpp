// VDA5050SourceAdapter: compound actions of the catalogue expanded into their steps' missions.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vda5050_source_adapter_fixture.h"

namespace mission_plugins::vda5050_adapter_test {
namespace {

// Builds a leg from (1,0) to (2,0), the poses that turn up again in the move missions. Tests keep
// the pointer because expandCompound edits the leg's own action list besides filling the output.
std::shared_ptr<Mission> legWith(const std::vector<tavrel::Action>& actions, bool moves = true) {
  auto leg = std::make_shared<Mission>();
  leg->type = tavrel::VDA5050_ORDER;
  leg->has_goal = moves;
  if (moves) {
    leg->start.pose.position.x = 1;
    leg->goal.pose.position.x = 2;
    leg->profile = "position";
  }
  leg->actions = actions;
  return leg;
}

// In the text of describe, the sequence number and the place follow the type: 2 on a node reads
// @2N, 1 on an edge @1E.
tavrel::Action nodeAction(const robot_protocol_msgs::Action& action, std::int32_t sequence = 2) {
  return {sequence, tavrel::NODE_ACTION, action};
}

// The list is worked off from left to right. P1 stands before the first compound and stays on the
// leg. C1 becomes a stationary lift and a move to shelf, C2 a stationary drop. Plain actions
// behind a compound cannot stay on the leg, where they would come before the compound's steps, so
// P2 and P3 share one stationary mission and P4 gets another.
TEST_F(VDA5050Test, ExpansionOrdersWorkAsTheActionList) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  const auto leg =
      legWith({nodeAction(makeAction("P1")), nodeAction(makeAction("C1")), nodeAction(makeAction("P2")),
               nodeAction(makeAction("P3")), nodeAction(makeAction("C2")), nodeAction(makeAction("P4"))});
  MissionList out;
  ASSERT_TRUE(adapter.expandCompound(leg, out));
  EXPECT_EQ(describe(*leg), "nodes= edges= move=(1,0)->(2,0) profile=position actions=P1@2N");
  EXPECT_EQ(describe(out), (Strings{
                               "nodes= edges= stay actions=lift@2N",
                               "nodes= edges= move=(1,0)->(2,0) profile=position target=shelf actions=",
                               "nodes= edges= stay actions=P2@2N,P3@2N",
                               "nodes= edges= stay actions=drop@2N",
                               "nodes= edges= stay actions=P4@2N",
                           }));
  for (const auto& mission : out) EXPECT_EQ(mission->type, tavrel::VDA5050_ORDER);
  // Split-off plain actions keep their id; a derived id is for actions made from a compound's
  // steps.
  EXPECT_EQ(out[2]->actions[0].action.actionId, "id-P2");
}

// A split mission is made where there are plain actions to put in it, so two compounds in a row
// leave no empty mission between them. The leg loses both actions but remains for its drive.
TEST_F(VDA5050Test, AdjacentCompoundsGetNoSplitMission) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  const auto leg = legWith({nodeAction(makeAction("C2")), nodeAction(makeAction("C2", "second"))});
  MissionList out;
  ASSERT_TRUE(adapter.expandCompound(leg, out));
  EXPECT_TRUE(leg->actions.empty());
  EXPECT_EQ(describe(out),
            (Strings{"nodes= edges= stay actions=drop@2N", "nodes= edges= stay actions=drop@2N"}));
  // The id is the compound's id, a dash and the step's action type, which keeps the two drops
  // apart.
  EXPECT_EQ(out[1]->actions[0].action.actionId, "second-drop");
}

TEST_F(VDA5050Test, ExpansionLeavesLegsWithoutCompoundsAlone) {
  // Without a catalogue no name is a compound, so C1 is treated like P and stays on the leg.
  VDA5050SourceAdapter unconfigured;
  const auto leg = legWith({nodeAction(makeAction("C1")), nodeAction(makeAction("P"))});
  MissionList out;
  EXPECT_TRUE(unconfigured.expandCompound(leg, out));
  EXPECT_EQ(describe(*leg), "nodes= edges= move=(1,0)->(2,0) profile=position actions=C1@2N,P@2N");
  EXPECT_TRUE(out.empty());

  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  // Sequence 5 stands before 3 to show that a leg without compounds is not reordered.
  const auto plain = legWith({nodeAction(makeAction("B"), 5), nodeAction(makeAction("A"), 3)});
  EXPECT_TRUE(adapter.expandCompound(plain, out));
  EXPECT_EQ(describe(*plain), "nodes= edges= move=(1,0)->(2,0) profile=position actions=B@5N,A@3N");
  EXPECT_TRUE(out.empty());

  const auto none = legWith({});
  EXPECT_TRUE(adapter.expandCompound(none, out));
  EXPECT_TRUE(out.empty());
}

// The steps are a move whose target comes from the parameter station, a docking move with a
// marker, a straight move by a distance, and an action. The three moves take over the leg's start
// and goal and carry no actions. The last mission stays in place, and its action has the
// compound's sequence number, 6.
TEST_F(VDA5050Test, NavigationStepsOfEveryKind) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  const auto leg = legWith({nodeAction(makeAction("dock", "d1", {{"station", "st4"}}), 6)});
  MissionList out;
  ASSERT_TRUE(adapter.expandCompound(leg, out));
  EXPECT_TRUE(leg->actions.empty());
  EXPECT_EQ(describe(out),
            (Strings{
                "nodes= edges= move=(1,0)->(2,0) profile=position target=st4 actions=",
                "nodes= edges= move=(1,0)->(2,0) profile=docking target=approach marker=m7 actions=",
                "nodes= edges= move=(1,0)->(2,0) profile=go_straight distance=-0.800000 actions=",
                "nodes= edges= stay actions=charge@6N",
            }));
  // The text above shows six decimals, so the distance is also compared as a double.
  EXPECT_EQ(out[2]->distance, -0.8);
  EXPECT_TRUE(std::isnan(out[0]->distance));
  EXPECT_TRUE(std::isnan(out[1]->distance));
  // A stationary mission has no profile, although the leg it came from has one.
  EXPECT_TRUE(out[3]->profile.empty());
  EXPECT_TRUE(out[3]->start.header.frame_id.empty());
}

// The derived action is the compound's record with two fields changed: the type becomes lift and
// the id a7-lift. Sequence, place, blocking type, description and both parameters come through, so
// whatever runs the step still sees what the order said about the compound.
TEST_F(VDA5050Test, DerivedActionCarriesTheCompoundsRecord) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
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
  EXPECT_EQ(derived.action.actionId, "a7-lift");
  EXPECT_EQ(derived.action.blockingType, "SOFT");
  EXPECT_EQ(derived.action.actionDescription, "lift the pallet");
  ASSERT_EQ(derived.action.actionParameters.size(), 2u);
  EXPECT_EQ(derived.action.actionParameters[0].key, "load");
  EXPECT_EQ(derived.action.actionParameters[1].value, "12");

  robot_protocol_msgs::Action anonymous = makeAction("C2");
  // An empty id is not refused; the dash and the type are still added, which gives -drop.
  anonymous.actionId.clear();
  // Emptied so that the size and index below count the second expansion alone.
  out.clear();
  ASSERT_TRUE(adapter.expandCompound(legWith({nodeAction(anonymous)}), out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->actions[0].action.actionId, "-drop");
}

// The first entry with the key decides. An empty value counts as missing, and a later entry with
// the same key does not make up for it. Keys are compared with their case, so Station does not
// supply station.
TEST_F(VDA5050Test, ParameterLookup) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, R"(
orders:
  compound_actions:
    goto: {steps: [{move_to_param: station}]}
)"));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    const char* target;  // nullptr = missing
  };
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
    // Drops lines left by the configuration and by earlier cases, so that the log checks below see
    // this case alone.
    log_.clear();
    const auto leg = legWith({nodeAction(makeAction("goto", "g1", c.params))});
    MissionList out;
    EXPECT_EQ(adapter.expandCompound(leg, out), c.target != nullptr);
    if (c.target != nullptr) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0]->target, c.target);
      EXPECT_TRUE(log_.texts().empty());
    } else {
      // The parameter is needed by the compound's single step, so nothing was produced before the
      // failure.
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(leg->actions.size(), 1u);  // the leg keeps its actions
      EXPECT_EQ(
          log_.texts(LogLevel::ERROR),
          Strings{"VDA5050SourceAdapter[orders]: compound action 'goto' (actionId 'g1') requires parameter "
                  "'station' but it is missing"});
    }
  }
}

// One dock gives four missions, so the first fills indices 0 to 3 and the second 4 to 7. A
// station, id or sequence number carried over from the first would show in the second half.
TEST_F(VDA5050Test, SameCompoundTwiceExpandsWithItsOwnRecord) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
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

// The same edge action stands on both sides of C1 to cover both routes a plain action can take:
// the first stays on the leg, the second goes to the split mission behind C1's steps. Neither
// becomes a drop, and each occurrence is warned about, hence two equal lines.
TEST_F(VDA5050Test, CompoundOnAnEdgeRunsAsPlainAction) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  log_.clear();
  const tavrel::Action on_edge{1, tavrel::EDGE_ACTION, makeAction("C2", "e")};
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
  EXPECT_EQ(log_.texts(LogLevel::WARNING), (Strings{warning, warning}));
}

// A failure does not roll the output back: the move to hall is there although the second step
// found no shelf parameter. A caller therefore has to check the return value before using the
// output. The leg still holds P and fetch.
TEST_F(VDA5050Test, FailureOnTheSecondStepLeavesTheFirstStepsMission) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, R"(
orders:
  compound_actions:
    fetch: {steps: [{move_to: hall}, {move_to_param: shelf}, {action: grab}]}
)"));
  const auto leg = legWith({nodeAction(makeAction("P")), nodeAction(makeAction("fetch", "f1"))});
  MissionList out;
  EXPECT_FALSE(adapter.expandCompound(leg, out));
  EXPECT_EQ(describe(out), Strings{"nodes= edges= move=(1,0)->(2,0) profile=position target=hall actions="});
  EXPECT_EQ(describe(*leg), "nodes= edges= move=(1,0)->(2,0) profile=position actions=P@2N,fetch@2N");
}

TEST_F(VDA5050Test, FailureAfterASplitLeavesTheLegsActions) {
  // The plain action behind C1 goes to a split-off mission only once the whole leg has expanded.
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  // dock comes without its station parameter and fails at its first step, after C1 and Q have been
  // dealt with.
  const auto leg = legWith({nodeAction(makeAction("P")), nodeAction(makeAction("C1")),
                            nodeAction(makeAction("Q")), nodeAction(makeAction("dock", "d9"))});
  MissionList out;
  EXPECT_FALSE(adapter.expandCompound(leg, out));
  EXPECT_EQ(describe(*leg),
            "nodes= edges= move=(1,0)->(2,0) profile=position actions=P@2N,C1@2N,Q@2N,dock@2N");
  // The text above shows types without ids, so the id is checked separately: the leg's Q must
  // still be whole although the split mission holds one as well.
  EXPECT_EQ(leg->actions[2].action.actionId, "id-Q");
  EXPECT_EQ(describe(out), (Strings{
                               "nodes= edges= stay actions=lift@2N",
                               "nodes= edges= move=(1,0)->(2,0) profile=position target=shelf actions=",
                               "nodes= edges= stay actions=Q@2N",
                           }));
}

// Nodes are named after their sequence numbers, so nodes[1] is N2. The drive to N2 keeps P1; the
// lift, the move to shelf and the split-off P2 follow it and come before the drive to N4. At N0
// the leg neither moves nor has an action left, so just the drop remains of it.
TEST_F(VDA5050Test, ConvertPlacesCompoundMissionsAfterTheirLeg) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  log_.clear();
  auto order = makeOrder("o", 0, 0, 3, 3, 2);
  order.nodes[0].actions = {makeAction("C2", "first")};  // stays at N0: the leg itself is dropped
  order.nodes[1].actions = {makeAction("P1"), makeAction("C1", "c"), makeAction("P2")};
  const auto result = convert(adapter, order);
  EXPECT_EQ(describe(result.missions),
            (Strings{
                "nodes= edges= stay actions=drop@0N",
                "nodes=N0,N2 edges=E1 move=(0,1)->(2,1) profile=position actions=P1@2N",
                "nodes= edges= stay actions=lift@2N",
                "nodes= edges= move=(0,1)->(2,1) profile=position target=shelf actions=",
                "nodes= edges= stay actions=P2@2N",
                "nodes=N2,N4 edges=E3 move=(2,1)->(4,1) profile=position actions=",
            }));
  // Index 3 is the move to shelf, which takes its frame from the leg it was expanded from.
  EXPECT_EQ(result.missions[3]->start.header.frame_id, "odom");
  EXPECT_TRUE(log_.texts().empty());
}

// An order of one node has no drive, so its leg has no poses to pass on. The move step copies them
// as they are, which gives (0,0) to (0,0), an empty frame and a quaternion of zeros, with the
// target still set.
TEST_F(VDA5050Test, CompoundOnANonMovingLegUsesDefaultPoses) {
  VDA5050SourceAdapter adapter;
  ASSERT_TRUE(configureWith(adapter, kCatalogue));
  auto order = makeOrder("o", 0, 0, 1, 1, 0);
  order.nodes[0].actions = {makeAction("C1")};
  const auto result = convert(adapter, order);
  EXPECT_EQ(describe(result.missions),
            (Strings{
                "nodes= edges= stay actions=lift@0N",
                "nodes= edges= move=(0,0)->(0,0) profile=position target=shelf actions=",
            }));
  EXPECT_EQ(result.missions[1]->goal.header.frame_id, "");
  EXPECT_EQ(result.missions[1]->goal.pose.orientation.w, 0.0);
}

// Conversion is all or nothing, although expandCompound can leave partial output behind. The
// missions already made for N6 are discarded when N8 fails, and the failed update leaves no trace
// in the adapter's record of the running order.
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
  update.nodes[1].actions = {makeAction("fetch", "ok", {{"shelf", "s1"}})};
  update.nodes[2].actions = {makeAction("fetch", "bad")};
  EXPECT_TRUE(convert(adapter, update).empty());
  EXPECT_EQ(
      log_.texts(),
      Strings{"VDA5050SourceAdapter[orders]: compound action 'fetch' (actionId 'bad') requires parameter "
              "'shelf' but it is missing"});

  // The running order is as before: update 1 is still new and is cut from the same stitching node N4.
  EXPECT_EQ(refusal(adapter, update), "");
  // The update number stays 1 and the missing parameter is the sole change. Had the failed attempt
  // been recorded, this update would no longer count as new.
  update.nodes[2].actions[0].actionParameters.push_back({"shelf", "s2"});
  const auto mended = convert(adapter, update);
  // The update continues the running order, so its missions go behind those handed out before.
  // Three legs and two compounds of two moves give 3 + 2 * 2 = 7 missions, and a compound's moves
  // repeat the poses of the leg in front of them.
  EXPECT_EQ(mended.mode, tavrel::APPEND);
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
}  // namespace mission_plugins::vda5050_adapter_test
