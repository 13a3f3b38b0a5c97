/*
 * Puts the factsheet together from the settings, the driver's lists and the agent's own instant
 * actions. describeVehicle copies whole records from the settings and then overwrites single
 * values in the copies. Actions from three sources are merged into one list, and the optional
 * order fields are renamed for the version spoken on the way out. supportedOptionalParameters is a
 * step of its own: describeVehicle does not add the agent's fields, so its caller has to pass them
 * in already merged.
 */
#include "agent/agent_factsheet.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "tavrel/vda5050/order_rules.h"
#include "tavrel/vda5050/version_rules.h"

namespace tavrel::vda5050 {
namespace {

std::vector<AgvAction> agentActions(const std::vector<std::string>& own_instant_actions) {
  std::vector<AgvAction> actions;
  for (const std::string& type : own_instant_actions) {
    AgvAction action;
    action.actionType = type;
    action.actionScopes = {"INSTANT"};
    actions.push_back(std::move(action));
  }
  return actions;
}

// The agent's own actions go in first, so they win over a driver capability of the same name, just
// as runInstantAction tries them before the driver's.
std::vector<AgvAction> allActions(const AgentSettings& settings,
                                  const std::vector<std::string>& own_instant_actions,
                                  const std::vector<AgvAction>& capabilities) {
  std::vector<AgvAction> actions = agentActions(own_instant_actions);
  for (const auto& capability : capabilities) {
    // Renamed before the comparison, which is between wire names. As the list grows with each
    // capability, a second one with the same wire name is skipped too.
    const std::string type = wireActionType(capability.actionType, settings.version);
    const bool own =
        std::any_of(actions.begin(), actions.end(), [&](const AgvAction& a) { return a.actionType == type; });
    if (own) continue;
    actions.push_back(capability);
    actions.back().actionType = type;
    for (auto& parameter : actions.back().actionParameters)
      parameter.valueDataType = wireValueDataType(parameter.valueDataType, settings.version);
  }
  // Compounds skip the renaming and the check above and go out under the names the settings give
  // them.
  for (const auto& compound : settings.compound_actions) {
    AgvAction action;
    action.actionType = compound.actionType;
    action.actionDescription = "compound action of " + std::to_string(compound.steps) + " steps";
    action.actionScopes = {"NODE"};
    for (const auto& parameter : compound.parameters) {
      action.actionParameters.push_back({parameter, "STRING", "", false});
    }
    actions.push_back(std::move(action));
  }
  for (auto& action : actions) action.blockingTypes.clear();
  // Zone actions are 3.0.0's; an action that runs only in zones is left out before it.
  if (settings.version < ProtocolVersion::V3_0_0) {
    // Scopes NODE and ZONE become NODE alone; ZONE alone leaves an empty list, and the action is
    // removed below. One that came without scopes is removed with it.
    for (auto& action : actions) {
      auto& scopes = action.actionScopes;
      scopes.erase(std::remove(scopes.begin(), scopes.end(), "ZONE"), scopes.end());
    }
    actions.erase(std::remove_if(actions.begin(), actions.end(),
                                 [](const AgvAction& a) { return a.actionScopes.empty(); }),
                  actions.end());
  }
  return actions;
}

// The names as `version` has them; a field it lacks is left out.
std::vector<OptionalParameter> wireParameters(const std::vector<OptionalParameter>& parameters,
                                              ProtocolVersion version) {
  std::vector<OptionalParameter> named;
  for (const auto& parameter : parameters) {
    std::string name = wireParameterName(parameter.parameter, version);
    // An empty name is how wireParameterName says that the version has no such field.
    if (name.empty()) continue;
    named.push_back(parameter);
    named.back().parameter = std::move(name);
  }
  return named;
}

}  // namespace

std::vector<OptionalParameter> supportedOptionalParameters(std::vector<OptionalParameter> parameters) {
  const OptionalParameter own[] = {
      {"order.nodes.nodePosition.allowedDeviationXY", "SUPPORTED",
       "the start of a new order is checked against it"},
      {"order.nodes.nodePosition.allowedDeviationTheta", "SUPPORTED",
       "the start of a new order is checked against it"},
      {"order.edges.maxHeight", "SUPPORTED",
       "an edge lower than the vehicle's maximum height (physicalParameters) is refused"}};
  // The driver's own entry for a field stays as it is; the agent's is added only where the driver
  // has none, so no field is listed twice.
  for (const auto& parameter : own) {
    // A driver may name the field in either version's words.
    const std::string name = wireParameterName(parameter.parameter, ProtocolVersion::V3_0_0);
    const bool listed =
        std::any_of(parameters.begin(), parameters.end(), [&name](const OptionalParameter& p) {
          return wireParameterName(p.parameter, ProtocolVersion::V3_0_0) == name;
        });
    if (!listed) parameters.push_back(parameter);
  }
  return parameters;
}

Factsheet describeVehicle(const AgentSettings& settings, const std::vector<std::string>& own_instant_actions,
                          const std::vector<AgvAction>& capabilities,
                          const std::vector<OptionalParameter>& optional_parameters,
                          const std::vector<std::string>& load_positions,
                          const std::optional<Outline>& outline) {
  Factsheet factsheet;
  factsheet.typeSpecification = settings.type_specification;
  factsheet.physicalParameters = settings.physical_parameters;
  // The driver's outline wins, then the settings' one, then 1.0 by 1.0; the result replaces the
  // length and width copied just above.
  const Outline shape = outline.value_or(settings.outline.value_or(Outline{1.0, 1.0}));
  factsheet.physicalParameters.length = shape.length;
  factsheet.physicalParameters.width = shape.width;
  ProtocolLimits& limits = factsheet.protocolLimits;
  limits.maxStringLens = settings.limits.maxStringLens;
  limits.maxStringLens.msgLen = static_cast<std::uint32_t>(settings.limits.maxMessageBytes);
  limits.maxArrayLens = settings.limits.maxArrayLens;
  // The constant makeRoomForInstantAction enforces, set after the copy so that no setting can
  // state another: with 32 states kept, the next action first pushes out the oldest ended one.
  limits.maxArrayLens.stateInstantActionStates = kMaxInstantActionStates;
  limits.timing.defaultStateInterval = settings.state_interval;
  limits.timing.minStateInterval = settings.min_state_interval;
  // With an interval of 0 or less the field stays as a new Factsheet has it.
  if (settings.visualization_interval > 0.0)
    limits.timing.visualizationInterval = settings.visualization_interval;
  factsheet.protocolFeatures.agvActions = allActions(settings, own_instant_actions, capabilities);
  factsheet.protocolFeatures.optionalParameters = wireParameters(optional_parameters, settings.version);
  factsheet.agvGeometry = settings.agv_geometry;
  factsheet.loadSpecification = settings.load_specification;
  if (factsheet.loadSpecification.loadPositions.empty())
    factsheet.loadSpecification.loadPositions = load_positions;
  factsheet.vehicleConfig = settings.vehicle_config;
  return factsheet;
}

}  // namespace tavrel::vda5050
