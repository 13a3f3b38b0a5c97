#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavrel/vda5050/agent_settings.h"
#include "tavrel/vda5050/records.h"
#include "tavrel/vda5050/vehicle_driver.h"

// The vehicle's factsheet (VDA 5050 §6.15) as the vehicle agent publishes it, on a factsheetRequest and on
// every connection: built once at the agent's start from its settings and what the driver declares.
namespace tavrel::vda5050 {

// The optional order fields the vehicle acts on, by the records' names: the driver's, and those the
// agent acts on itself whatever the driver: a node's deviations, which a new order's start is checked
// against, and an edge's maxHeight, compared with the vehicle's heightMax.
std::vector<OptionalParameter> supportedOptionalParameters(std::vector<OptionalParameter> parameters);

// The most instant action states a state carries (the factsheet's state.instantActionStates): the
// oldest ended ones give way to new ones, and while this many run no new one is taken.
inline constexpr std::uint32_t kMaxInstantActionStates = 32;

// Everything but the header: the agent's own instant actions that the version spoken offers, the driver's
// capabilities and the compounds of the catalogue, the optional order fields the vehicle acts on
// (supportedOptionalParameters, named as the version names them), where the vehicle carries loads unless the
// settings name them, and its length and width from the driver's outline, or else from the settings. No
// action lists blockingTypes: both versions' schema files reject every list of them, and a validating fleet
// controller would drop the whole factsheet.
Factsheet describeVehicle(const AgentSettings& settings, const std::vector<std::string>& own_instant_actions,
                          const std::vector<AgvAction>& capabilities,
                          const std::vector<OptionalParameter>& optional_parameters,
                          const std::vector<std::string>& load_positions,
                          const std::optional<Outline>& outline);

}  // namespace tavrel::vda5050
