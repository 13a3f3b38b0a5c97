// The vehicle agent's settings as read from the parameter store: every unusable value is refused with a
// line naming its key, and a missing key takes its default.

#include "tavrel/vda5050/agent_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "support/record_equality.h"

namespace tavrel::vda5050 {
namespace {

// Feeds YAML text into the parameter store behind the robot functions, runs loadAgentSettings over
// it and compares the outcome exactly: the whole error text for a refusal, single fields for a
// success. The refusals are table-driven, a YAML fragment paired with its expected error, and one
// parameterised body runs them through the fixture's load(). The accepting tests call load()
// themselves, or load whole documents where they need keys outside the vda5050 map. The store
// outlives a single load and merges later text into earlier, so the fixture empties it around each
// test, and a test that loads again either clears it first or builds on what is there.
struct SettingsCase {
  // Becomes the suffix of the test's name, so it must be unique within its instantiation and hold
  // only letters, digits and underscores, or gtest rejects it.
  const char* name;
  // A std::string rather than a literal because a case may compute its text, as ShownCutShort does
  // with 60 nines and an x.
  std::string parameters;  // inside `vda5050: {manufacturer: m, serial_number: s, ...}`
  // The complete line expected, compared for equality: a change of wording, unit or range in the
  // loader needs the same change here.
  std::string error;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of SettingsCase;
// without it a failing case is printed as raw bytes instead of its name.
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

// Serves TEST_P and TEST_F alike. The TEST_F tests have no parameter, so SetUp, TearDown and
// load() must not call GetParam(), which aborts there.
class AgentSettingsTest : public ::testing::TestWithParam<SettingsCase> {
 protected:
  // Clearing on both sides keeps keys from an earlier test out of this one, and this one's keys
  // out of whatever runs next in the process.
  void SetUp() override { robot::clearParameters(); }
  void TearDown() override { robot::clearParameters(); }

  // Returns what loadAgentSettings returns, with its refusal in error. It does not clear the store
  // first, so keys of an earlier load() in the same test still count unless the caller clears
  // them.
  bool load(const std::string& vda5050, AgentSettings& settings, std::string& error) {
    // The comma is written only when a fragment follows: "version: 2.0.0" gives "vda5050:
    // {manufacturer: m, serial_number: s, version: 2.0.0}", and an empty fragment closes the map
    // right after "s". A fragment must therefore be valid inside a YAML flow map.
    const std::string yaml = "vda5050: {manufacturer: m, serial_number: s" +
                             (vda5050.empty() ? std::string() : ", " + vda5050) + "}\n";
    // Text that does not parse also returns false, which the refusal test expects, so the failure
    // is recorded here to tell a broken fragment from a refused setting. ADD_FAILURE is used
    // because the ASSERT macros cannot be used in a function that returns a value.
    if (!robot::loadParameterText(yaml, error)) {
      ADD_FAILURE() << error;
      return false;
    }
    robot::NodeHandle nh;
    return loadAgentSettings(nh, settings, error);
  }
};

TEST_P(AgentSettingsTest, UnusableSettingIsRefusedWithItsKey) {
  AgentSettings settings;
  std::string error;
  EXPECT_FALSE(load(GetParam().parameters, settings, error));
  // error starts out empty and no case expects an empty text, so a refusal that gives no reason
  // fails here too.
  EXPECT_EQ(error, GetParam().error);
}

// These prefixes end in "not " and the case adds how the value is shown: a scalar in quotes as it
// was written ("1e10", ".nan"), otherwise a bare "a list", "a map" or "empty". The part added must
// be a std::string, since two char pointers cannot be added.
const char kStateInterval[] = "vda5050/state_interval must be a number of seconds from 0.1 to 30, not ";
const char kVisualizationInterval[] =
    "vda5050/visualization_interval must be 0 (off) or a number of seconds from 0.01 to 30, not ";
const char kOperatingMode[] =
    "vda5050/operating_mode must be one of AUTOMATIC, SEMIAUTOMATIC, MANUAL, SERVICE, TEACHIN, not ";

// Some expected texts depend on more than their own key. min_state_interval's upper bound is the
// configured state_interval, so 1 with 2 gives "from 0 to 1", and a speed_max of 0.2 under a
// speed_min of 0.5 is blamed on speed_max. For a list, the offending element is shown: "GPS", not
// the whole list. The last two cases cover how values are shown: the tab and escape characters,
// which YAML decodes from the doubly escaped text, each become "?", and a scalar of 61 characters
// is cut to its first 40 plus "...".
INSTANTIATE_TEST_SUITE_P(
    Settings, AgentSettingsTest,
    ::testing::Values(
        SettingsCase{"Version", "version: 1.1.0",
                     "vda5050/version must be one of 2.0.0, 2.1.0, 3.0.0, not \"1.1.0\""},
        SettingsCase{"StateIntervalZero", "state_interval: 0", kStateInterval + std::string("\"0\"")},
        SettingsCase{"StateIntervalNegative", "state_interval: -1", kStateInterval + std::string("\"-1\"")},
        SettingsCase{"StateIntervalNaN", "state_interval: .nan", kStateInterval + std::string("\".nan\"")},
        SettingsCase{"StateIntervalInfinite", "state_interval: .inf",
                     kStateInterval + std::string("\".inf\"")},
        SettingsCase{"StateIntervalHuge", "state_interval: 1e300", kStateInterval + std::string("\"1e300\"")},
        SettingsCase{"StateIntervalPastClockTicks", "state_interval: 1e10",
                     kStateInterval + std::string("\"1e10\"")},
        SettingsCase{"StateIntervalTooShort", "state_interval: 1e-9",
                     kStateInterval + std::string("\"1e-9\"")},
        SettingsCase{"StateIntervalBeyondTheStandardsThirtySeconds", "state_interval: 30.5",
                     kStateInterval + std::string("\"30.5\"")},
        SettingsCase{"StateIntervalText", "state_interval: abc", kStateInterval + std::string("\"abc\"")},
        SettingsCase{"StateIntervalList", "state_interval: [1]", kStateInterval + std::string("a list")},
        SettingsCase{"StateIntervalEmpty", "state_interval: ", kStateInterval + std::string("empty")},
        SettingsCase{"VisualizationIntervalNegative", "visualization_interval: -1",
                     kVisualizationInterval + std::string("\"-1\"")},
        SettingsCase{"VisualizationIntervalTooShort", "visualization_interval: 1e-9",
                     kVisualizationInterval + std::string("\"1e-9\"")},
        SettingsCase{"VisualizationIntervalInfinite", "visualization_interval: .inf",
                     kVisualizationInterval + std::string("\".inf\"")},
        SettingsCase{"OperatingMode", "operating_mode: BOGUS", kOperatingMode + std::string("\"BOGUS\"")},
        SettingsCase{"OperatingModeMap", "operating_mode: {a: b}", kOperatingMode + std::string("a map")},
        SettingsCase{"DeviationXYNegative", "deviation_xy: -1",
                     "vda5050/deviation_xy must be a number of metres, 0 or more, not \"-1\""},
        SettingsCase{"DeviationXYNaN", "deviation_xy: .nan",
                     "vda5050/deviation_xy must be a number of metres, 0 or more, not \".nan\""},
        SettingsCase{"DeviationThetaNegative", "deviation_theta: -0.1",
                     "vda5050/deviation_theta must be a number of radians, 0 or more, not \"-0.1\""},
        SettingsCase{"DeviationThetaText", "deviation_theta: wide",
                     "vda5050/deviation_theta must be a number of radians, 0 or more, not \"wide\""},
        SettingsCase{
            "SpeedMaxNaN", "factsheet: {speed_max: .nan}",
            "vda5050/factsheet/speed_max must be a number of m/s, no less than speed_min, not \".nan\""},
        SettingsCase{
            "SpeedMaxBelowSpeedMin", "factsheet: {speed_min: 0.5, speed_max: 0.2}",
            "vda5050/factsheet/speed_max must be a number of m/s, no less than speed_min, not \"0.2\""},
        SettingsCase{"LoadMassNegative", "factsheet: {max_load_mass: -5}",
                     "vda5050/factsheet/max_load_mass must be a number of kg, 0 or more, not \"-5\""},
        SettingsCase{"WidthInfinite", "factsheet: {width: -.inf}",
                     "vda5050/factsheet/width must be a number of metres, 0 or more, not \"-.inf\""},
        SettingsCase{"DecelerationText", "factsheet: {deceleration_max: fast}",
                     "vda5050/factsheet/deceleration_max must be a number of m/s^2, 0 or more, not \"fast\""},
        SettingsCase{"Kinematic", "factsheet: {agv_kinematic: TANK}",
                     "vda5050/factsheet/agv_kinematic must be one of DIFF, OMNI, THREEWHEEL, not \"TANK\""},
        SettingsCase{
            "LocalizationTypeUnknown", "factsheet: {localization_types: [NATURAL, GPS]}",
            "vda5050/factsheet/localization_types must be a list of any of NATURAL, REFLECTOR, RFID, "
            "DMC, SPOT, GRID, not \"GPS\""},
        SettingsCase{"NavigationTypesNotAList", "factsheet: {navigation_types: AUTONOMOUS}",
                     "vda5050/factsheet/navigation_types must be a list of any of PHYSICAL_LINE_GUIDED, "
                     "VIRTUAL_LINE_GUIDED, AUTONOMOUS, not \"AUTONOMOUS\""},
        SettingsCase{"SeriesNameMap", "factsheet: {series_name: {a: 1}}",
                     "vda5050/factsheet/series_name must be a text, not a map"},
        SettingsCase{"ToleranceZero", "tolerance_xy: 0",
                     "vda5050/tolerance_xy must be a positive number of metres, not \"0\""},
        SettingsCase{"MinStateIntervalAboveStateInterval", "state_interval: 1, min_state_interval: 2",
                     "vda5050/min_state_interval must be a number of seconds from 0 to 1, not \"2\""},
        SettingsCase{"MapWithoutId", "maps: [{map_version: '2'}]",
                     "vda5050/maps must be a list of {map_id, map_version, map_description} with a map_id "
                     "each, not a map"},
        SettingsCase{"MapsNotAList", "maps: hall",
                     "vda5050/maps must be a list of {map_id, map_version, map_description} with a map_id "
                     "each, not \"hall\""},
        SettingsCase{"ShownWithoutControlCharacters", "operating_mode: \"A\\tB\\u001b[31m\"",
                     kOperatingMode + std::string("\"A?B?[31m\"")},
        SettingsCase{"ShownCutShort", "state_interval: " + std::string(60, '9') + "x",
                     kStateInterval + ("\"" + std::string(40, '9') + "...\"")}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// Kinematics and navigation types take the names of the version spoken, the other version's refused.
INSTANTIATE_TEST_SUITE_P(
    TypeNames, AgentSettingsTest,
    ::testing::Values(
        SettingsCase{
            "V3KinematicInTwoXWords", "version: 3.0.0, factsheet: {agv_kinematic: DIFF}",
            "vda5050/factsheet/agv_kinematic must be one of DIFFERENTIAL, OMNIDIRECTIONAL, THREE_WHEEL, "
            "not \"DIFF\""},
        SettingsCase{"V3NavigationInTwoXWords", "version: 3.0.0, factsheet: {navigation_types: [AUTONOMOUS]}",
                     "vda5050/factsheet/navigation_types must be a list of any of PHYSICAL_LINE_GUIDED, "
                     "VIRTUAL_LINE_GUIDED, FREELY_NAVIGATING, not \"AUTONOMOUS\""},
        SettingsCase{"KinematicInThreeWords", "factsheet: {agv_kinematic: OMNIDIRECTIONAL}",
                     "vda5050/factsheet/agv_kinematic must be one of DIFF, OMNI, THREEWHEEL, not "
                     "\"OMNIDIRECTIONAL\""},
        SettingsCase{"NavigationInThreeWords",
                     "version: 2.0.0, factsheet: {navigation_types: [FREELY_NAVIGATING]}",
                     "vda5050/factsheet/navigation_types must be a list of any of PHYSICAL_LINE_GUIDED, "
                     "VIRTUAL_LINE_GUIDED, AUTONOMOUS, not \"FREELY_NAVIGATING\""}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// The default kinematic and navigation names must follow the version, because the other version's
// names are refused when given explicitly.
TEST_F(AgentSettingsTest, FactsheetDefaultsAreInTheVersionsNames) {
  AgentSettings settings;
  std::string error;
  ASSERT_TRUE(load("version: 3.0.0, factsheet: {agv_kinematic: THREE_WHEEL}", settings, error)) << error;
  EXPECT_EQ(settings.type_specification.agvKinematic, "THREE_WHEEL");
  EXPECT_EQ(settings.type_specification.navigationTypes, std::vector<std::string>{"FREELY_NAVIGATING"});
  EXPECT_FALSE(settings.outline) << "the driver's outline, or else 1 m each";

  // Without this the THREE_WHEEL loaded above would still be stored, and the kinematic checked
  // next would not be the default.
  robot::clearParameters();
  ASSERT_TRUE(load("version: 3.0.0, factsheet: {width: 0.8}", settings, error)) << error;
  EXPECT_EQ(settings.type_specification.agvKinematic, "DIFFERENTIAL");
  // Asserted, not merely expected, because the next lines dereference it.
  ASSERT_TRUE(settings.outline);
  EXPECT_EQ(settings.outline->width, 0.8);
  // One dimension is enough to create the outline; the one left out becomes 1 m.
  EXPECT_EQ(settings.outline->length, 1.0);

  robot::clearParameters();
  ASSERT_TRUE(load("version: 2.0.0", settings, error)) << error;
  EXPECT_EQ(settings.type_specification.agvKinematic, "DIFF");
  EXPECT_EQ(settings.type_specification.navigationTypes, std::vector<std::string>{"AUTONOMOUS"});
  // settings still held the 0.8 m outline from the previous load, so this also checks that loading
  // resets the field rather than leaving it as it was.
  EXPECT_FALSE(settings.outline);
}

// Loads its own text because load() writes a serial number into its map. The one message names
// both keys, although only one is missing here.
TEST_F(AgentSettingsTest, NoSerialNumberIsRefused) {
  std::string error;
  ASSERT_TRUE(robot::loadParameterText("vda5050: {manufacturer: m}", error)) << error;
  robot::NodeHandle nh;
  AgentSettings settings;
  EXPECT_FALSE(loadAgentSettings(nh, settings, error));
  EXPECT_EQ(error, "vda5050/manufacturer and vda5050/serial_number must both be set — they name the vehicle");
}

TEST_F(AgentSettingsTest, MissingKeysTakeTheirDefaultsAndBoundsAreAccepted) {
  AgentSettings settings;
  std::string error;
  ASSERT_TRUE(load("", settings, error)) << error;
  EXPECT_EQ(settings.state_interval, 1.0);
  // 0 stands for off, which is why it is accepted although the smallest interval is 0.01.
  EXPECT_EQ(settings.visualization_interval, 0.0);
  EXPECT_EQ(settings.operating_mode, OperatingMode::AUTOMATIC);
  EXPECT_EQ(settings.deviation_xy, 0.5);
  EXPECT_EQ(settings.physical_parameters.speedMax, 1.0);
  EXPECT_EQ(settings.type_specification.localizationTypes, std::vector<std::string>{"NATURAL"});

  robot::clearParameters();
  // Values right on their limits: 30 and 0.01 seconds, a deviation of 0, and a speed_max equal to
  // speed_min. A list given as empty stays empty instead of falling back to NATURAL, and a text
  // key without a value reads as "", whereas a number without one is refused.
  ASSERT_TRUE(
      load("state_interval: 30, visualization_interval: 0.01, operating_mode: TEACHIN, "
           "deviation_xy: 0, factsheet: {speed_min: 0.3, speed_max: 0.3, localization_types: [], "
           "series_description: }",
           settings, error))
      << error;
  EXPECT_EQ(settings.state_interval, 30.0);
  EXPECT_EQ(settings.visualization_interval, 0.01);
  // The parameter is spelled TEACHIN, the enumerator TEACH_IN.
  EXPECT_EQ(settings.operating_mode, OperatingMode::TEACH_IN);
  EXPECT_EQ(settings.deviation_xy, 0.0);
  EXPECT_EQ(settings.physical_parameters.speedMax, 0.3);
  EXPECT_TRUE(settings.type_specification.localizationTypes.empty());
  EXPECT_EQ(settings.type_specification.seriesDescription, "");

  robot::clearParameters();
  // The lower limit needs a load of its own, as the key was at its upper limit above.
  ASSERT_TRUE(load("state_interval: 0.1", settings, error)) << error;
  EXPECT_EQ(settings.state_interval, 0.1);
}

TEST_F(AgentSettingsTest, CatalogueAndFactsheetPartsAreRead) {
  std::string error;
  // The vehicle's name, sim, is also the key of the map whose compound_catalogue gives the path
  // orders/compound_actions, where dock is defined.
  ASSERT_TRUE(robot::loadParameterText(
      "vda5050: {manufacturer: m, serial_number: s, factsheet: {series_name: S1, agv_class: FORKLIFT}}\n"
      "vehicle: {type: SimulatedVehicle, name: sim}\n"
      "sim: {compound_catalogue: orders/compound_actions}\n"
      "orders: {compound_actions: {dock: {steps: [{move_to_param: station}, {action: startCharging}]}}}\n",
      error))
      << error;
  robot::NodeHandle nh;
  AgentSettings settings;
  ASSERT_TRUE(loadAgentSettings(nh, settings, error)) << error;
  ASSERT_EQ(settings.compound_actions.size(), 1u);
  EXPECT_EQ(settings.compound_actions[0].actionType, "dock");
  // steps is a count, here the move and the action; the parameter list takes its one name,
  // station, from move_to_param.
  EXPECT_EQ(settings.compound_actions[0].steps, 2u);
  EXPECT_EQ(settings.compound_actions[0].parameters, std::vector<std::string>{"station"});
  EXPECT_EQ(settings.type_specification.seriesName, "S1");
  EXPECT_EQ(settings.type_specification.agvClass, "FORKLIFT");
  // No version is set in the text, so this is the default.
  EXPECT_EQ(settings.version, ProtocolVersion::V2_1_0);
  EXPECT_TRUE(settings.maps.empty()) << "the map of the first pose, once the vehicle reports one";

  // Deliberately not cleared: this text has no manufacturer or serial number, and the load
  // succeeds only because both remain from the first document.
  ASSERT_TRUE(robot::loadParameterText(
      "vda5050: {maps: [{map_id: hall, map_version: '7'}, {map_id: yard}], tolerance_xy: 0.02}\n", error));
  ASSERT_TRUE(loadAgentSettings(nh, settings, error)) << error;
  ASSERT_EQ(settings.maps.size(), 2u);
  EXPECT_EQ(settings.maps[0], (Map{"hall", "7", "", "ENABLED"}));
  // A map that gives only its id takes version "1", an empty description and the status ENABLED.
  EXPECT_EQ(settings.maps[1], (Map{"yard", "1", "", "ENABLED"}));
  EXPECT_EQ(settings.tolerance_xy, 0.02);

  // Merged once more, and read through the same node handle, which sees values stored after it was
  // made.
  ASSERT_TRUE(robot::loadParameterText("vda5050: {version: 3.0.0}\n", error));
  ASSERT_TRUE(loadAgentSettings(nh, settings, error)) << error;
  EXPECT_EQ(settings.version, ProtocolVersion::V3_0_0);
}

}  // namespace
}  // namespace tavrel::vda5050
