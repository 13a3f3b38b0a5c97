/*
 * Checks how a vehicle's rectangular outline meets zones, both along a straight drive and while it
 * stands or turns. The table-driven test gives a guard a footprint and a zone set, asks for the
 * stretches of a 10 m drive and compares them one by one with the expected list. A second test
 * uses a single wall to probe drives, poses and turns just short of contact and just past it. Both
 * build their zones through one helper, which picks a speed limit by zone id.
 */
#include "zone_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/zone_builders.h"

namespace tavrel::drivers {
namespace {

// Stands for "no limit" in the expected stretches. Infinity equals itself, so the exact comparison
// of speeds works for it too.
constexpr double kNone = std::numeric_limits<double>::infinity();

vda5050::Zone box(const std::string& id, const std::string& type, double x0, double x1, double y0,
                  double y1) {
  vda5050::Zone zone = tavrel_test::zoneBox(id, type, x0, x1, y0, y1);
  // The id decides the limit: "slow" gets 0.5 and any other id 0.25, so a case with two limits
  // needs two different ids.
  if (type == "SPEED_LIMIT") zone.maximumSpeed = id == "slow" ? 0.5 : 0.25;
  return zone;
}

// A vehicle 1 m long and 0.6 m wide, driving along y = 0 from x 0 to 10 (fractions are tenths of metres
// ahead of the start: its front is 0.5 m ahead of its center).
struct StretchCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  std::vector<vda5050::Zone> zones;
  std::vector<ZoneGuard::Stretch> stretches;
};

class ZoneGuardStretchTest : public ::testing::TestWithParam<StretchCase> {};

TEST_P(ZoneGuardStretchTest, CutsADriveWhereItsOutlineEntersAndLeavesZones) {
  ZoneGuard guard;
  guard.setFootprint(1.0, 0.6);
  vda5050::ZoneSet zone_set;
  zone_set.zoneSetId = "zones-a";
  zone_set.zones = GetParam().zones;
  guard.setZones(zone_set);
  const auto stretches = guard.stretchesAlong({0.0, 0.0}, {10.0, 0.0}, 0.0);
  const auto& expected = GetParam().stretches;
  // Stops the test on a differing count, since the loop would otherwise index past the end of a
  // shorter result.
  ASSERT_EQ(stretches.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(stretches[i].from, expected[i].from, 1e-9) << i;
    EXPECT_NEAR(stretches[i].to, expected[i].to, 1e-9) << i;
    EXPECT_EQ(stretches[i].maximum_speed, expected[i].maximum_speed) << i;
    EXPECT_EQ(stretches[i].entering, expected[i].entering) << i;
    EXPECT_EQ(stretches[i].leaving, expected[i].leaving) << i;
  }
}

// Cuts fall where the center is half a length from a zone's edge: for x 2 to 4 the front touches
// at 1.5 m (0.15) and the rear leaves at 4.5 m (0.45). With a second limit over 3 to 6, the lower
// 0.25 holds from 0.25 to 0.65, and the end of "slow" at 0.45 makes no cut because the speed stays
// the same.
INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneGuardStretchTest,
    ::testing::Values(
        StretchCase{"none", {}, {{0.0, 1.0, kNone, {}, {}}}},
        StretchCase{"beside", {box("slow", "SPEED_LIMIT", 2, 4, 0.31, 2)}, {{0.0, 1.0, kNone, {}, {}}}},
        StretchCase{"speed_limit",
                    {box("slow", "SPEED_LIMIT", 2, 4, -1, 1)},
                    {{0.0, 0.15, kNone, {}, {}}, {0.15, 0.45, 0.5, {}, {}}, {0.45, 1.0, kNone, {}, {}}}},
        StretchCase{"overlapping_limits_lowest_holds",
                    {box("slow", "SPEED_LIMIT", 2, 4, -1, 1), box("slower", "SPEED_LIMIT", 3, 6, -1, 1)},
                    {{0.0, 0.15, kNone, {}, {}},
                     {0.15, 0.25, 0.5, {}, {}},
                     {0.25, 0.65, 0.25, {}, {}},
                     {0.65, 1.0, kNone, {}, {}}}},
        StretchCase{"side_touches_limit",
                    {box("slow", "SPEED_LIMIT", 2, 4, 0.3, 2)},
                    // Touching is being in contact: closed polygons, the safe reading.
                    {{0.0, 0.15, kNone, {}, {}}, {0.15, 0.45, 0.5, {}, {}}, {0.45, 1.0, kNone, {}, {}}}},
        StretchCase{"release_entered_and_left",
                    {box("door", "RELEASE", 2, 4, -1, 1)},
                    {{0.0, 0.15, kNone, {}, {}},
                     {0.15, 0.45, kNone, {"door"}, {"door"}},
                     {0.45, 1.0, kNone, {}, {}}}},
        StretchCase{"release_not_left_before_the_end",
                    {box("door", "RELEASE", 8, 12, -1, 1)},
                    {{0.0, 0.75, kNone, {}, {}}, {0.75, 1.0, kNone, {"door"}, {}}}},
        StretchCase{
            "action_and_limit_together",
            {box("bell", "ACTION", 2, 4, -1, 1), box("slow", "SPEED_LIMIT", 2, 4, -1, 1)},
            {{0.0, 0.15, kNone, {}, {}}, {0.15, 0.45, 0.5, {"bell"}, {"bell"}}, {0.45, 1.0, kNone, {}, {}}}},
        StretchCase{"types_not_obeyed_cut_nothing",
                    {box("p", "PRIORITY", 2, 4, -1, 1), box("l", "LINE_GUIDED", 5, 6, -1, 1)},
                    {{0.0, 1.0, kNone, {}, {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZoneGuardTest, FindsBlockedZonesByTheOutlineAndTheCircleOfATurn) {
  ZoneGuard guard;
  guard.setFootprint(1.0, 0.6);
  vda5050::ZoneSet zone_set;
  zone_set.zones = {box("wall", "BLOCKED", 4, 5, -1, 1)};
  guard.setZones(zone_set);
  // The front stops at 3.4 + 0.5 = 3.9, short of the wall at 4.
  EXPECT_EQ(guard.blockedAlong({0, 0}, {3.4, 0}, 0.0), "");
  EXPECT_EQ(guard.blockedAlong({0, 0}, {3.5, 0}, 0.0), "wall");  // its front touches the wall
  EXPECT_EQ(guard.blockedAt({3.6, 0}, 0.0), "wall");
  EXPECT_EQ(guard.blockedAt({3.6, 0}, 1.5707963267948966), "");  // turned, it is 0.3 m short of it
  // Turning at 3.3 sweeps a circle of radius 0.58: it reaches 3.88, short of the wall; at 3.45 it does not.
  EXPECT_EQ(guard.blockedTurning({3.3, 0}), "");
  // The circle's radius is the half diagonal, sqrt(0.5² + 0.3²) ≈ 0.583, so it reaches 4.03. The
  // front alone would end at 3.95, so only the swept corners hit the wall.
  EXPECT_EQ(guard.blockedTurning({3.45, 0}), "wall");
}

}  // namespace
}  // namespace tavrel::drivers
