#include "robot/node_handle.h"

#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace robot {
namespace {

// The process-wide parameter tree. yaml-cpp nodes share state between copies, so readers get deep
// clones taken under the lock and never touch the stored tree outside it.
struct ParameterStore {
  std::mutex mutex;
  YAML::Node root = YAML::Node(YAML::NodeType::Map);
};

ParameterStore& store() {
  static ParameterStore instance;
  return instance;
}

std::vector<std::string> splitKey(const std::string& key) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(key);
  while (std::getline(stream, part, '/')) parts.push_back(part);
  return parts;
}

// Maps merge key by key; any other later value replaces the earlier one.
void merge(YAML::Node target, const YAML::Node& source) {
  for (const auto& entry : source) {
    const std::string key = entry.first.Scalar();
    if (target[key].IsMap() && entry.second.IsMap()) {
      merge(target[key], entry.second);
    } else {
      target[key] = YAML::Clone(entry.second);
    }
  }
}

bool mergeDocument(const YAML::Node& document, std::string& error) {
  if (!document.IsDefined() || document.IsNull()) return true;
  if (!document.IsMap()) {
    error = "the top level is not a map";
    return false;
  }
  std::lock_guard<std::mutex> lock(store().mutex);
  merge(store().root, document);
  return true;
}

template <typename T>
bool readScalar(const YAML::Node& node, T& out, const T& default_value) {
  out = default_value;
  if (!node.IsDefined() || !node.IsScalar()) return false;
  try {
    out = node.as<T>();
    return true;
  } catch (const YAML::Exception&) {
    out = default_value;
    return false;
  }
}

// Namespaces are always taken from the root: "/tavrel/" and "tavrel" name the same place.
std::string trimSlashes(const std::string& ns) {
  const auto first = ns.find_first_not_of('/');
  if (first == std::string::npos) return std::string();
  return ns.substr(first, ns.find_last_not_of('/') - first + 1);
}

}  // namespace

NodeHandle::NodeHandle(const std::string& ns, const std::map<std::string, std::string>& remappings)
    : namespace_(trimSlashes(ns)), remappings_(remappings) {}

// A remapping renames a whole key or a leading part of it that ends at a '/'.
std::string NodeHandle::resolve(const std::string& key) const {
  std::string full;
  if (!key.empty() && key.front() == '/') {
    full = key.substr(1);
  } else {
    full = namespace_.empty() ? key : namespace_ + "/" + key;
  }
  for (const auto& [from, to] : remappings_) {
    if (full == from) return to;
    if (full.size() > from.size() && full.compare(0, from.size(), from) == 0 && full[from.size()] == '/') {
      return to + full.substr(from.size());
    }
  }
  return full;
}

YAML::Node NodeHandle::lookup(const std::string& key) const {
  const std::vector<std::string> parts = splitKey(resolve(key));
  std::lock_guard<std::mutex> lock(store().mutex);
  YAML::Node current = store().root;
  for (const auto& part : parts) {
    if (!current.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
    const YAML::Node child = static_cast<const YAML::Node&>(current)[part];
    if (!child.IsDefined()) return YAML::Node(YAML::NodeType::Undefined);
    current.reset(child);
  }
  return parts.empty() ? YAML::Node(YAML::NodeType::Undefined) : YAML::Clone(current);
}

bool NodeHandle::getParam(const std::string& key, std::string& out, const std::string& default_value) const {
  return readScalar(lookup(key), out, default_value);
}

bool NodeHandle::getParam(const std::string& key, bool& out, bool default_value) const {
  return readScalar(lookup(key), out, default_value);
}

bool NodeHandle::getParam(const std::string& key, double& out, double default_value) const {
  return readScalar(lookup(key), out, default_value);
}

bool NodeHandle::getParam(const std::string& key, YAML::Node& out, YAML::Node default_value) const {
  const YAML::Node found = lookup(key);
  // reset() rebinds out; assigning would write through to whatever tree out referred to before.
  if (!found.IsDefined()) {
    out.reset(default_value);
    return false;
  }
  out.reset(found);
  return true;
}

bool loadParameterFile(const std::string& path, std::string& error) {
  try {
    return mergeDocument(YAML::LoadFile(path), error);
  } catch (const YAML::Exception& exception) {
    error = exception.what();
    return false;
  }
}

bool loadParameterText(const std::string& yaml_text, std::string& error) {
  try {
    return mergeDocument(YAML::Load(yaml_text), error);
  } catch (const YAML::Exception& exception) {
    error = exception.what();
    return false;
  }
}

void clearParameters() {
  std::lock_guard<std::mutex> lock(store().mutex);
  store().root.reset(YAML::Node(YAML::NodeType::Map));
}

}  // namespace robot
