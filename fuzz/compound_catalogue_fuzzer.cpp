// Loads the compound-action catalogue from arbitrary YAML text through the parameter store and checks
// that configure never throws, and that an accepted catalogue holds only steps the expansion can trust.
// The input holds two parameter documents, split at its first "\n---\n" line, merged in turn as two
// parameter files are; without that line the one document is merged twice (a self-referencing alias
// or nested aliases given twice once exhausted the stack or the memory there). The pair is tried
// twice: as whole parameter documents, and indented under the adapter's catalogue key, so that
// mutations reach the catalogue reader without having to find the key first.

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "vda5050_source_adapter.h"

namespace {

using Step = mission_plugins::VDA5050SourceAdapter::Step;

constexpr const char* kName = "fz";

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// Counts logged by the last configure; the log is kept off stderr to keep the fuzzer fast.
std::vector<std::size_t> loaded_counts;

void recordLog(robot::LogLevel /*level*/, const std::string& text) {
  std::size_t count = 0;
  char tail[32] = {};
  if (std::sscanf(text.c_str(), "VDA5050SourceAdapter[fz]: %zu compound action(s) %31s", &count, tail) == 2 &&
      std::string(tail) == "loaded") {
    loaded_counts.push_back(count);
  }
}

bool isProfile(const std::string& profile) {
  return profile.empty() || profile == "position" || profile == "docking" || profile == "go_straight" ||
         profile == "rotate";
}

void checkStep(const mission_plugins::VDA5050SourceAdapter& adapter, const Step& step) {
  const int kinds = !step.action.empty() + !step.move_to.empty() + !step.move_to_param.empty() +
                    static_cast<int>(std::isfinite(step.move));
  check(kinds == 1);
  check(isProfile(step.profile));
  check(step.action.empty() || step.profile.empty());
  check(step.marker.empty() || step.profile == "docking");
  // Expansion goes one level deep only.
  check(step.action.empty() || adapter.findCompound(step.action) == nullptr);
}

// An accepted catalogue: every entry of the document is stored, with the step count of its last
// occurrence, and every stored step obeys the catalogue rules.
void checkCatalogue(const mission_plugins::VDA5050SourceAdapter& adapter, const YAML::Node& tree) {
  if (!tree.IsMap()) {
    check(loaded_counts.empty());
    return;
  }
  std::map<std::string, std::size_t> step_counts;
  for (const auto& entry : tree) {
    check(entry.first.IsScalar() && !entry.first.Scalar().empty());
    check(entry.second.IsMap());
    const YAML::Node steps = entry.second["steps"];
    check(steps.IsSequence() && steps.size() > 0);
    step_counts[entry.first.Scalar()] = steps.size();
  }
  check(loaded_counts.size() == 1 && loaded_counts.front() == step_counts.size());
  for (const auto& [name, count] : step_counts) {
    const std::vector<Step>* steps = adapter.findCompound(name);
    check(steps != nullptr && steps->size() == count);
    for (const Step& step : *steps) checkStep(adapter, step);
  }
}

// After a merge, a scalar at the top of the later document is what the store holds under its key.
void checkLaterScalarsWin(const std::string& later_text) {
  const YAML::Node later = YAML::Load(later_text);
  if (!later.IsMap()) return;
  // Erased and placed again: assigning a YAML::Node would write through to the node it held.
  std::map<std::string, const YAML::Node> last;
  for (const auto& entry : later) {
    const std::string& key = entry.first.Scalar();
    if (!entry.first.IsScalar() || key.empty() || key.find('/') != std::string::npos) continue;
    last.erase(key);
    last.emplace(key, entry.second);
  }
  const robot::NodeHandle nh;
  for (const auto& [key, value] : last) {
    if (!value.IsScalar()) continue;
    std::string stored;
    check(nh.getParam(key, stored, std::string()) && stored == value.Scalar());
  }
}

void runDocuments(const std::string& first, const std::string& second) {
  robot::clearParameters();
  std::string error;
  const bool first_loaded = robot::loadParameterText(first, error);
  const bool second_loaded = robot::loadParameterText(second, error);
  if (!first_loaded && !second_loaded) return;
  if (second_loaded) checkLaterScalarsWin(second);
  loaded_counts.clear();
  mission_plugins::VDA5050SourceAdapter adapter;
  robot::NodeHandle nh;
  bool configured = false;
  try {
    configured = adapter.configure(kName, nh);
  } catch (...) {
    __builtin_trap();
  }
  if (!configured) return;
  YAML::Node tree;
  nh.getParam(std::string(kName) + "/compound_actions", tree, YAML::Node());
  checkCatalogue(adapter, tree);
}

std::string nestedUnderCatalogue(const std::string& text) {
  std::string nested = std::string(kName) + ":\n  compound_actions:\n    ";
  for (const char c : text) {
    nested += c;
    if (c == '\n') nested += "    ";
  }
  return nested;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  robot::setLogSink(recordLog);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  constexpr const char* kSeparator = "\n---\n";
  const auto split = text.find(kSeparator);
  const std::string first = text.substr(0, split);
  const std::string second = split == std::string::npos ? text : text.substr(split + std::strlen(kSeparator));
  runDocuments(first, second);
  runDocuments(nestedUnderCatalogue(first), nestedUnderCatalogue(second));
  return 0;
}
