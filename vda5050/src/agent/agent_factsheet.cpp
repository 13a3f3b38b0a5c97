#include "agent/agent_factsheet.h"

#include <algorithm>
#include <cstdint>
#include <utility>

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

std::vector<AgvAction> allActions(const AgentSettings& settings,
                                  const std::vector<std::string>& own_instant_actions,
                                  const std::vector<AgvAction>& capabilities) {
  std::vector<AgvAction> actions = agentActions(own_instant_actions);
  for (const auto& capability : capabilities) {
    const std::string type = wireActionType(capability.actionType, settings.version);
    const bool own =
        std::any_of(actions.begin(), actions.end(), [&](const AgvAction& a) { return a.actionType == type; });
    if (own) continue;
    actions.push_back(capability);
    actions.back().actionType = type;
    for (auto& parameter : actions.back().actionParameters)
      parameter.valueDataType = wireValueDataType(parameter.valueDataType, settings.version);
  }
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

std::vector<OptionalParameter> optionalParameters(std::vector<OptionalParameter> parameters) {
  for (const char* deviation :
       {"order.nodes.nodePosition.allowedDeviationXY", "order.nodes.nodePosition.allowedDeviationTheta"}) {
    const bool listed =
        std::any_of(parameters.begin(), parameters.end(),
                    [deviation](const OptionalParameter& p) { return p.parameter == deviation; });
    if (!listed)
      parameters.push_back({deviation, "SUPPORTED", "the start of a new order is checked against it"});
  }
  return parameters;
}

}  // namespace

Factsheet describeVehicle(const AgentSettings& settings, const std::vector<std::string>& own_instant_actions,
                          const std::vector<AgvAction>& capabilities,
                          const std::vector<OptionalParameter>& optional_parameters,
                          const std::vector<std::string>& load_positions) {
  Factsheet factsheet;
  factsheet.typeSpecification = settings.type_specification;
  factsheet.physicalParameters = settings.physical_parameters;
  ProtocolLimits& limits = factsheet.protocolLimits;
  limits.maxStringLens = settings.limits.maxStringLens;
  limits.maxStringLens.msgLen = static_cast<std::uint32_t>(settings.limits.maxMessageBytes);
  limits.maxArrayLens = settings.limits.maxArrayLens;
  limits.timing.defaultStateInterval = settings.state_interval;
  limits.timing.minStateInterval = settings.min_state_interval;
  if (settings.visualization_interval > 0.0)
    limits.timing.visualizationInterval = settings.visualization_interval;
  factsheet.protocolFeatures.agvActions = allActions(settings, own_instant_actions, capabilities);
  factsheet.protocolFeatures.optionalParameters = optionalParameters(optional_parameters);
  factsheet.agvGeometry = settings.agv_geometry;
  factsheet.loadSpecification = settings.load_specification;
  if (factsheet.loadSpecification.loadPositions.empty())
    factsheet.loadSpecification.loadPositions = load_positions;
  factsheet.vehicleConfig = settings.vehicle_config;
  return factsheet;
}

}  // namespace tavrel::vda5050
