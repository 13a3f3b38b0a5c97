/*
 * Drives a zone keeper through its whole life: zone sets arrive in messages or from local files,
 * are stored disabled, and are then enabled or deleted by instant actions. Refusals are checked in
 * up to three places: the returned outcome, the list of errors, and the unchanged list of stored
 * sets. The tests pass the time into each call that needs it, so the expiry of warnings is tested
 * without waiting. The download tests share a fixture with one directory the keeper may read and
 * one it may not. The last test covers the bounded list of zone action states.
 */
#include "zones/zone_keeper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/record_equality.h"
#include "support/temp_dir.h"
#include "support/zone_builders.h"
#include "tavrel/vda5050/codec.h"

namespace {

using tavrel::vda5050::Action;
using tavrel::vda5050::Error;
using tavrel::vda5050::StateZoneSet;
using tavrel::vda5050::Zone;
using tavrel::vda5050::ZoneKeeper;
using tavrel::vda5050::ZoneKeeperSettings;
using tavrel::vda5050::ZoneSetMessage;

// An arbitrary fixed instant. Later moments are written as offsets from it.
const robot::Time kStart(1000.0);

// A box one unit wide, from x to x + 1 and from 0 to 1 in y. Only the speed limit type gets its
// extra value here, and a test that needs another type's value has to set it itself.
Zone square(const std::string& id, const std::string& type, double x) {
  Zone zone = tavrel_test::zoneBox(id, type, x, x + 1.0, 0.0, 1.0);
  if (type == "SPEED_LIMIT") zone.maximumSpeed = 0.5;
  return zone;
}

ZoneSetMessage zoneSet(const std::string& id, const std::string& map, std::vector<Zone> zones = {}) {
  ZoneSetMessage message;
  message.zoneSet.zoneSetId = id;
  message.zoneSet.mapId = map;
  // An empty list is replaced by a single blocked zone named z1, so this helper can't build a zone
  // set without zones. The duplicate test relies on that name to recognise the first set.
  message.zoneSet.zones = zones.empty() ? std::vector<Zone>{square("z1", "BLOCKED", 0.0)} : std::move(zones);
  return message;
}

Action action(const std::string& type, const std::vector<std::pair<std::string, std::string>>& parameters) {
  Action out;
  out.actionType = type;
  // The id is derived from the type, so tests can predict it, for example downloadZoneSet-1. Two
  // actions of the same type share an id.
  out.actionId = type + "-1";
  out.blockingType = "NONE";
  for (auto& [key, value] : parameters) out.actionParameters.push_back({key, value, false});
  return out;
}

// Joins type and level into one string such as DUPLICATE_ZONE_SET/WARNING, so one comparison
// covers number, order, type and level of the errors.
std::vector<std::string> errorTypes(const std::vector<Error>& errors) {
  std::vector<std::string> out;
  for (const auto& error : errors) out.push_back(error.errorType + "/" + error.errorLevel);
  return out;
}

TEST(ZoneKeeperTest, StoresNewZoneSetsDisabledAndEnablesOnePerMap) {
  ZoneKeeper keeper;
  ASSERT_TRUE(keeper.receive(zoneSet("a", "hall"), kStart).accepted);
  ASSERT_TRUE(keeper.receive(zoneSet("b", "hall"), kStart).accepted);
  ASSERT_TRUE(keeper.receive(zoneSet("c", "yard"), kStart).accepted);
  EXPECT_EQ(keeper.stateZoneSets(),
            (std::vector<StateZoneSet>{
                {"a", "hall", "DISABLED"}, {"b", "hall", "DISABLED"}, {"c", "yard", "DISABLED"}}));
  // A null pointer means that no set is enabled for the map, even though two are stored for it.
  EXPECT_EQ(keeper.enabledZoneSet("hall"), nullptr);

  // Taken before the enabling actions. The check below asks only that the revision has grown, not
  // by how much.
  const auto before = keeper.revision();
  ASSERT_TRUE(keeper.runInstantAction(action("enableZoneSet", {{"zoneSetId", "a"}}), kStart).accepted);
  ASSERT_TRUE(keeper.runInstantAction(action("enableZoneSet", {{"zoneSetId", "c"}}), kStart).accepted);
  // Enabling b switches off a, because both belong to the map hall, and leaves c alone on its own
  // map.
  ASSERT_TRUE(keeper.runInstantAction(action("enableZoneSet", {{"zoneSetId", "b"}}), kStart).accepted);
  EXPECT_EQ(keeper.stateZoneSets(),
            (std::vector<StateZoneSet>{
                {"a", "hall", "DISABLED"}, {"b", "hall", "ENABLED"}, {"c", "yard", "ENABLED"}}));
  ASSERT_NE(keeper.enabledZoneSet("hall"), nullptr);
  EXPECT_EQ(keeper.enabledZoneSet("hall")->zoneSetId, "b");
  EXPECT_GT(keeper.revision(), before);

  // Deleting the enabled set leaves the map with none: a stays disabled and does not take its
  // place.
  ASSERT_TRUE(keeper.runInstantAction(action("deleteZoneSet", {{"zoneSetId", "b"}}), kStart).accepted);
  EXPECT_EQ(keeper.enabledZoneSet("hall"), nullptr);
  EXPECT_EQ(keeper.stateZoneSets().size(), 2u);
}

TEST(ZoneKeeperTest, RefusesActionsOnZoneSetsItDoesNotKeep) {
  ZoneKeeper keeper;
  // Covers an id that isn't kept, a missing parameter and an action of another kind. The reasons
  // are compared word for word, so rewording a message means changing this table too.
  const struct {
    Action action;
    std::string reason;
  } cases[] = {
      {action("enableZoneSet", {{"zoneSetId", "x"}}), "zone set 'x' is not kept"},
      {action("deleteZoneSet", {{"zoneSetId", "x"}}), "zone set 'x' is not kept"},
      {action("enableZoneSet", {}), "enableZoneSet needs the parameter zoneSetId"},
      {action("startPause", {}), "'startPause' is no zone set action"},
  };
  for (const auto& c : cases) {
    const auto outcome = keeper.runInstantAction(c.action, kStart);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.reason, c.reason);
  }
}

TEST(ZoneKeeperTest, DuplicateZoneSetIsNotTakenOverAndWarnedAboutForAWhile) {
  // Created before the keeper acts, so that the warning logged during the second receive is
  // captured.
  tavrel_test::LogCapture log;
  ZoneKeeperSettings settings;
  settings.warning_seconds = 30.0;
  ZoneKeeper keeper(settings);
  ASSERT_TRUE(keeper.receive(zoneSet("a", "hall"), kStart).accepted);
  // Same id but different contents: the id alone decides what counts as a duplicate, and changed
  // zones do not replace the stored ones.
  const auto outcome = keeper.receive(zoneSet("a", "hall", {square("other", "SPEED_LIMIT", 5.0)}), kStart);
  EXPECT_FALSE(outcome.accepted);
  EXPECT_TRUE(
      log.contains("ZoneKeeper: zone set 'a' is already kept; a changed zone set needs a new zoneSetId"));

  // With a lifetime of 30 seconds the warning is still listed after 29 and gone after 31. The
  // exact moment of 30 is left open.
  const auto errors = keeper.errors(kStart + robot::Duration(29.0));
  ASSERT_EQ(errorTypes(errors), std::vector<std::string>{"DUPLICATE_ZONE_SET/WARNING"});
  EXPECT_EQ(errors[0].errorReferences.front().referenceKey, "zoneSetId");
  EXPECT_EQ(errors[0].errorReferences.front().referenceValue, "a");
  EXPECT_TRUE(keeper.errors(kStart + robot::Duration(31.0)).empty());
  // The first one stays as it was.
  ASSERT_TRUE(keeper.runInstantAction(action("enableZoneSet", {{"zoneSetId", "a"}}), kStart).accepted);
  EXPECT_EQ(keeper.enabledZoneSet("hall")->zones.front().zoneId, "z1");
}

TEST(ZoneKeeperTest, FaultyZoneSetIsRefusedNamingThePathOfItsFirstFault) {
  Zone clockwise = square("cw", "BLOCKED", 0.0);
  // Reversing changes only the direction of the vertices. The shape stays the same, so the refusal
  // must come from the order.
  std::reverse(clockwise.vertices.begin(), clockwise.vertices.end());
  ZoneKeeper keeper;
  EXPECT_FALSE(
      keeper.receive(zoneSet("bad", "hall", {square("ok", "BLOCKED", 3.0), clockwise}), kStart).accepted);
  const auto errors = keeper.errors(kStart);
  ASSERT_EQ(errorTypes(errors), std::vector<std::string>{"VALIDATION_FAILURE/WARNING"});
  EXPECT_EQ(errors[0].errorReferences.back().referenceKey, "path");
  // A search from the end limited to position 0 tests for a prefix. The index is 1 because the
  // valid zone comes first, and whatever follows the path is not compared.
  EXPECT_EQ(errors[0].errorReferences.back().referenceValue.rfind("zoneSet.zones[1].vertices", 0), 0u);
  // One faulty zone refuses the whole set, so the valid zone beside it is not kept either.
  EXPECT_TRUE(keeper.stateZoneSets().empty());
}

TEST(ZoneKeeperTest, ZoneSetOfTypesTheVehicleDoesNotObeyIsStillStored) {
  Zone priority = square("p", "PRIORITY", 0.0);
  // Set by hand because the helper fills in no value for this type.
  priority.priorityFactor = 0.5;
  ZoneKeeper keeper;
  EXPECT_TRUE(keeper.receive(zoneSet("p", "hall", {priority}), kStart).accepted);
}

TEST(ZoneKeeperTest, KeepsABoundedNumberOfZoneSets) {
  ZoneKeeperSettings settings;
  // Disabled sets count towards the limit as well: none is enabled here, and the third is still
  // refused.
  settings.maximum_zone_sets = 2;
  ZoneKeeper keeper(settings);
  EXPECT_TRUE(keeper.receive(zoneSet("a", "hall"), kStart).accepted);
  EXPECT_TRUE(keeper.receive(zoneSet("b", "hall"), kStart).accepted);
  EXPECT_FALSE(keeper.receive(zoneSet("c", "hall"), kStart).accepted);
  EXPECT_EQ(errorTypes(keeper.errors(kStart)), std::vector<std::string>{"INSUFFICIENT_MEMORY/URGENT"});
}

// Prepares the text of a valid zone set message named down, which each test writes wherever its
// case needs it.
class ZoneKeeperDownloadTest : public ::testing::Test {
 protected:
  ZoneKeeperDownloadTest() {
    // Downloads are confined to this directory. A keeper built with default settings has none and
    // refuses them.
    settings_.download_directory = allowed_.path().string();
    ZoneSetMessage message = zoneSet("down", "hall");
    // The message helper fills in only the zone set, so the header fields are set here before the
    // text is encoded.
    message.version = "3.0.0";
    message.timestamp = "2026-12-20T12:00:00.000Z";
    message.manufacturer = "tavrel";
    message.serialNumber = "sim-1";
    text_ = tavrel::vda5050::encodeZoneSet(message);
  }
  ZoneKeeperDownloadTest(const ZoneKeeperDownloadTest&) = delete;
  ZoneKeeperDownloadTest& operator=(const ZoneKeeperDownloadTest&) = delete;

  // The default id matches the zone set in the prepared text. Passing another one tests the
  // comparison of the requested id with the file's contents.
  Action download(const std::string& link, const std::string& id = "down") {
    return action("downloadZoneSet", {{"zoneSetId", id}, {"zoneSetDownloadLink", link}});
  }

  tavrel_test::TempDir allowed_;
  // Holds a valid file that must stay out of reach. The link with /../ leads to it only if both
  // temporary directories have the same parent.
  tavrel_test::TempDir outside_;
  ZoneKeeperSettings settings_;
  std::string text_;
};

TEST_F(ZoneKeeperDownloadTest, ReadsAZoneSetFromALocalFileUnderItsDirectory) {
  const std::string file = allowed_.write("sets/down.json", text_);
  ZoneKeeper keeper(settings_);
  // The path is absolute, so the link has three slashes and an empty host. The second download
  // names localhost instead and has to reach the same file.
  const auto outcome = keeper.runInstantAction(download("file://" + file), kStart);
  ASSERT_TRUE(outcome.accepted) << outcome.reason;
  EXPECT_EQ(keeper.stateZoneSets(), (std::vector<StateZoneSet>{{"down", "hall", "DISABLED"}}));
  // The same again is a duplicate, referenced by the action too.
  EXPECT_FALSE(keeper.runInstantAction(download("file://localhost" + file), kStart).accepted);
  const auto errors = keeper.errors(kStart);
  ASSERT_EQ(errorTypes(errors), std::vector<std::string>{"DUPLICATE_ZONE_SET/WARNING"});
  // The last reference holds the id of the action, so the error can be traced to the request as
  // well as to the zone set.
  EXPECT_EQ(errors[0].errorReferences.back().referenceValue, "downloadZoneSet-1");
}

TEST_F(ZoneKeeperDownloadTest, RefusesLinksThatLeaveItsDirectoryOrAreNoLocalFile) {
  const std::string inside = allowed_.write("down.json", text_);
  const std::string outside = outside_.write("down.json", text_);
  // The link's own path is inside the permitted directory and its target is not, so a check of the
  // written path alone would let it through.
  std::filesystem::create_symlink(outside, allowed_.path() / "link.json");
  const std::string root = allowed_.path().string();
  // An empty reason means that only the refusal is checked. The percent-encoded dots stand for
  // /../ once decoded, and taken literally they name nothing that exists, so the link is refused
  // either way. The last case reads a valid file whose zone set has another id than the one asked
  // for.
  const struct {
    std::string link;
    std::string id;
    std::string reason;
  } cases[] = {
      {"http://127.0.0.1/down.json", "down",
       "'http://127.0.0.1/down.json' is no file:// link; the vehicle downloads zone sets from local files "
       "only"},
      {"file://" + outside, "down",
       "'file://" + outside + "' is no file under the vehicle's zone set directory"},
      {"file://" + root + "/../" + outside_.path().filename().string() + "/down.json", "down", ""},
      {"file://" + root + "/link.json", "down", ""},
      {"file://" + root, "down", ""},
      {"file://" + root + "/missing.json", "down", ""},
      {"file://other-host" + inside, "down",
       "'file://other-host" + inside + "' names no local absolute path"},
      {"file://" + root + "/%2e%2e/down.json", "down", ""},
      {"file://" + inside, "another", "'file://" + inside + "' holds zone set 'down', not 'another'"},
  };
  // One keeper serves all cases, so a zone set stored by mistake in any of them shows up in the
  // final check.
  ZoneKeeper keeper(settings_);
  for (const auto& c : cases) {
    const auto outcome = keeper.runInstantAction(download(c.link, c.id), kStart);
    EXPECT_FALSE(outcome.accepted) << c.link;
    if (!c.reason.empty()) {
      EXPECT_EQ(outcome.reason, c.reason);
    }
  }
  EXPECT_TRUE(keeper.stateZoneSets().empty());
}

TEST_F(ZoneKeeperDownloadTest, RefusesDownloadsWithoutADirectoryAndFilesThatHoldNoZoneSet) {
  // The object is cut off before its closing brace and has a number where the zone set belongs.
  const std::string garbage = allowed_.write("garbage.json", "{\"zoneSet\": 3");
  ZoneKeeper without;
  // The file exists, but the missing directory is reported first, before anything is said about
  // its contents.
  EXPECT_EQ(without.runInstantAction(download("file://" + garbage), kStart).reason,
            "the vehicle has no directory to download zone sets from");
  ZoneKeeper keeper(settings_);
  const auto outcome = keeper.runInstantAction(download("file://" + garbage), kStart);
  EXPECT_FALSE(outcome.accepted);
  // Only the beginning is compared, because the rest describes what went wrong while decoding.
  EXPECT_EQ(outcome.reason.rfind("'file://" + garbage + "' holds no zone set: ", 0), 0u);
}

TEST(ZoneKeeperTest, ZoneActionStatesAreClearedOfEndedOnesAndBounded) {
  ZoneKeeperSettings settings;
  settings.maximum_zone_action_states = 3;
  ZoneKeeper keeper(settings);
  const auto state = [](const std::string& id, const std::string& status) {
    tavrel::vda5050::ActionState out;
    out.actionId = id;
    out.actionType = "beep";
    out.actionStatus = status;
    return out;
  };
  // With room for three, a and b take two places. The second report for a updates its entry in
  // place, c takes the last one, and d finds the list full and raises the error.
  keeper.zoneActionChanged(state("a", "RUNNING"));
  keeper.zoneActionChanged(state("b", "RUNNING"));
  keeper.zoneActionChanged(state("a", "FINISHED"));
  keeper.zoneActionChanged(state("c", "FAILED"));
  keeper.zoneActionChanged(state("d", "RUNNING"));
  ASSERT_EQ(keeper.zoneActionStates().size(), 3u);
  // The first entry is still a, now with its new status, so an update neither moves nor duplicates
  // it.
  EXPECT_EQ(keeper.zoneActionStates()[0].actionStatus, "FINISHED");
  EXPECT_EQ(errorTypes(keeper.errors(kStart)), std::vector<std::string>{"ZONE_ACTION_STATES_FULL/URGENT"});

  // Removes the finished a and the failed c, leaving b, which is still running. The rejected d
  // doesn't come back.
  ASSERT_TRUE(keeper.runInstantAction(action("clearZoneActions", {}), kStart).accepted);
  ASSERT_EQ(keeper.zoneActionStates().size(), 1u);
  EXPECT_EQ(keeper.zoneActionStates()[0].actionId, "b");
  // The time is the same as before, so the error ends because room was made and not because it
  // expired.
  EXPECT_TRUE(keeper.errors(kStart).empty());
}

}  // namespace
