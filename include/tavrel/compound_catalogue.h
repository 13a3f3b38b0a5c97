#pragma once

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The compound-action catalogue: a compound action of an order stands for a list of steps, which the order
// plug-in makes into missions. The plug-in, the vehicle agent (its factsheet and order checks name the
// compounds and the parameters their steps read) and the simulated vehicle (it runs their action steps)
// read it here, so that all of them know a compound by the same rules. Header-only: the plug-ins link no
// library of the core.
namespace tavrel {

// One step of a compound action: an action step when `action` is set, a navigation step otherwise.
struct CompoundStep {
  std::string action;
  std::string move_to;
  std::string move_to_param;
  double move = std::numeric_limits<double>::quiet_NaN();
  std::string profile;
  std::string marker;
};

struct CompoundDefinition {
  std::string name;
  std::vector<CompoundStep> steps;
};

namespace compound_catalogue_detail {

inline bool isNavigationProfile(const std::string& profile) {
  return profile.empty() || profile == "position" || profile == "docking" || profile == "go_straight" ||
         profile == "rotate";
}

// yaml-cpp hands out a null as the text "null"; a step key that is present must hold a real text.
inline std::string readText(const YAML::Node& value) {
  if (value.IsNull()) throw YAML::TypedBadConversion<std::string>(value.Mark());
  return value.as<std::string>();
}

// Reads the keys present in one step. Failures of the YAML library reach the caller as exceptions.
inline CompoundStep readStep(const YAML::Node& node) {
  CompoundStep step;
  if (const YAML::Node value = node["action"]) step.action = readText(value);
  if (const YAML::Node value = node["move_to"]) step.move_to = readText(value);
  if (const YAML::Node value = node["move_to_param"]) step.move_to_param = readText(value);
  if (const YAML::Node value = node["move"]) step.move = value.as<double>();
  if (const YAML::Node value = node["profile"]) step.profile = readText(value);
  if (const YAML::Node value = node["marker"]) step.marker = readText(value);
  return step;
}

// What is wrong with step `i` of `compound`; empty when nothing is.
inline std::string stepFault(const std::string& compound, std::size_t i, const CompoundStep& step) {
  const std::string which = "'" + compound + "' step " + std::to_string(i);
  const int kinds = (step.action.empty() ? 0 : 1) + (step.move_to.empty() ? 0 : 1) +
                    (step.move_to_param.empty() ? 0 : 1) + (std::isfinite(step.move) ? 1 : 0);
  if (kinds != 1) {
    return which + " must have exactly one of action / move_to / move_to_param / move (found " +
           std::to_string(kinds) + ")";
  }
  if (!isNavigationProfile(step.profile)) return which + " has invalid profile '" + step.profile + "'";
  if (!step.action.empty() && !step.profile.empty())
    return which + " is action-only and must not set profile";
  if (!step.marker.empty() && step.profile != "docking")
    return which + " sets marker but is not a docking navigation step";
  return "";
}

// One entry of the catalogue: its compound, or what is wrong with it when `fault` is set.
struct CatalogueEntry {
  CompoundDefinition compound;
  std::string fault;
};

// The compound and its steps as the catalogue's entry `index` gives them, or its fault.
inline CatalogueEntry readEntry(const YAML::Node& key, const YAML::Node& value, std::size_t index) {
  CatalogueEntry entry;
  CompoundDefinition& compound = entry.compound;
  // Checked before reading: yaml-cpp would throw on a non-text name or on a lookup in a plain value.
  if (!key.IsScalar()) {
    entry.fault = "compound action entry " + std::to_string(index) +
                  " has a name that is not a plain text — refusing the catalogue";
    return entry;
  }
  compound.name = key.Scalar();
  if (value.IsScalar()) {
    entry.fault = "compound action '" + compound.name +
                  "' is a plain value, not a map with a 'steps' list — refusing the catalogue";
    return entry;
  }
  const YAML::Node steps = value["steps"];
  if (compound.name.empty() || !steps || !steps.IsSequence() || steps.size() == 0) {
    entry.fault = "compound action '" + compound.name + "' has no 'steps' list";
    return entry;
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    CompoundStep step;
    try {
      step = readStep(steps[i]);
    } catch (const YAML::Exception& failure) {
      // The message without yaml-cpp's position: parameter trees are copies that carry no source marks.
      entry.fault = "'" + compound.name + "' step " + std::to_string(i) + " is malformed: " + failure.msg;
      return entry;
    }
    entry.fault = stepFault(compound.name, i, step);
    if (!entry.fault.empty()) return entry;
    compound.steps.push_back(std::move(step));
  }
  return entry;
}

// The catalogue's entries in its order; a tree that is no map has none.
inline std::vector<CatalogueEntry> readEntries(const YAML::Node& tree) {
  std::vector<CatalogueEntry> entries;
  if (!tree.IsMap()) return entries;
  for (const auto& entry : tree) entries.push_back(readEntry(entry.first, entry.second, entries.size()));
  return entries;
}

// A compound's action step that names a compound would make the expansion recurse. A name given twice
// means its later list.
inline std::string recursionFault(const std::vector<CompoundDefinition>& compounds) {
  std::map<std::string, const std::vector<CompoundStep>*> by_name;
  for (const auto& compound : compounds) by_name[compound.name] = &compound.steps;
  for (const auto& [name, steps] : by_name) {
    for (const auto& step : *steps) {
      if (step.action.empty() || by_name.count(step.action) == 0) continue;
      return "compound '" + name + "' emits '" + step.action +
             "' which is itself a compound action — that would recurse";
    }
  }
  return "";
}

}  // namespace compound_catalogue_detail

// A catalogue is {<name>: {steps: [{action | move_to | move_to_param | move, profile, marker}...]}}, read
// in its order: a name given twice is there twice, and its later list is meant. A tree that is no map is
// an empty catalogue.

// The catalogue as the order plug-in, which expands the compounds, takes it: whole, or, when an entry is
// faulty or a compound's action step names a compound, refused with the first fault in `error`.
inline bool readCompoundCatalogue(const YAML::Node& tree, std::vector<CompoundDefinition>& compounds,
                                  std::string& error) {
  compounds.clear();
  for (auto& entry : compound_catalogue_detail::readEntries(tree)) {
    if (!entry.fault.empty()) {
      error = entry.fault;
      compounds.clear();
      return false;
    }
    compounds.push_back(std::move(entry.compound));
  }
  error = compound_catalogue_detail::recursionFault(compounds);
  if (error.empty()) return true;
  compounds.clear();
  return false;
}

// The well-formed compounds of a catalogue, for those that only need to know them: the order plug-in,
// which refuses a faulty catalogue, says what is wrong.
inline std::vector<CompoundDefinition> wellFormedCompounds(const YAML::Node& tree) {
  std::vector<CompoundDefinition> compounds;
  for (auto& entry : compound_catalogue_detail::readEntries(tree)) {
    if (entry.fault.empty()) compounds.push_back(std::move(entry.compound));
  }
  return compounds;
}

}  // namespace tavrel
