#include "robot/node_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

namespace robot {
namespace {

// The process-wide parameter tree. yaml-cpp nodes share state between copies, so readers get deep
// clones taken under the lock and never touch the stored tree outside it. The files loaded and the keys
// read are kept for the check of the files against what the program reads.
struct ParameterStore {
  std::mutex mutex;
  YAML::Node root = YAML::Node(YAML::NodeType::Map);
  std::vector<ParameterFile> files;
  ReadKeys read;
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

// yaml-cpp gives nodes no identity of their own. Every node owns one scalar storage, shared by all of
// its aliases, so the address of that storage tells nodes apart and recognises an alias seen before.
const void* identity(const YAML::Node& node) { return &node.Scalar(); }

using NodePair = std::pair<const void*, const void*>;

struct NodePairHash {
  std::size_t operator()(const NodePair& pair) const {
    return std::hash<const void*>()(pair.first) * 31 + std::hash<const void*>()(pair.second);
  }
};

// Merges a parameter document over the stored tree without changing either: the result is made of new
// maps where both have a map, and shares every other node with them, so a later override never shows
// through an alias elsewhere. Aliases make both trees graphs, possibly cyclic: each pair of maps is
// merged once and its result reused, so a cycle closes on itself and a map shared by many paths is not
// walked once per path. The work is kept on a list, so deep trees cannot exhaust the stack.
class TreeMerge {
 public:
  TreeMerge(const YAML::Node& target, const YAML::Node& source) {
    // One memory pool for all nodes involved; a new map would otherwise copy the pool of every tree
    // it takes a node from.
    arena_.push_back(target);
    arena_.push_back(source);
    result_ = mergedMap(target, source);
    while (!pending_.empty()) {
      Pending next = std::move(pending_.back());
      pending_.pop_back();
      fill(next);
    }
  }

  const YAML::Node& result() const { return result_; }

 private:
  struct Pending {
    YAML::Node result;
    YAML::Node target;
    YAML::Node source;
  };

  YAML::Node mergedMap(const YAML::Node& target, const YAML::Node& source) {
    const NodePair ids{identity(target), identity(source)};
    const auto found = results_.find(ids);
    if (found != results_.end()) return found->second;
    YAML::Node result(YAML::NodeType::Map);
    arena_.push_back(result);
    results_.emplace(ids, result);
    pending_.push_back({result, target, source});
    return result;
  }

  YAML::Node mergedValue(const YAML::Node& target, const YAML::Node& source) {
    return target.IsMap() && source.IsMap() ? mergedMap(target, source) : source;
  }

  // The target's entries in their order, each key the source also has merged with its value, then the
  // source's new keys. Keys are indexed once, so each costs the same however large the map.
  void fill(Pending& merge) {
    std::unordered_map<std::string, std::pair<YAML::Node, YAML::Node>> later;
    for (const auto& entry : merge.source) later.insert_or_assign(entry.first.Scalar(), entry);
    for (const auto& entry : merge.target) {
      const auto found = later.find(entry.first.Scalar());
      if (found == later.end()) {
        merge.result.force_insert(entry.first, entry.second);
      } else {
        merge.result.force_insert(entry.first, mergedValue(entry.second, found->second.second));
        later.erase(found);
      }
    }
    for (const auto& entry : merge.source) {
      const auto found = later.find(entry.first.Scalar());
      if (found == later.end()) continue;
      merge.result.force_insert(found->second.first, found->second.second);
      later.erase(found);
    }
  }

  YAML::Node arena_{YAML::NodeType::Sequence};
  std::unordered_map<NodePair, YAML::Node, NodePairHash> results_;
  std::vector<Pending> pending_;
  YAML::Node result_;
};

bool mergeDocument(const YAML::Node& document, std::string& error, const std::string* path = nullptr) {
  if (!document.IsDefined() || document.IsNull()) return true;
  if (!document.IsMap()) {
    error = "the top level is not a map";
    return false;
  }
  std::lock_guard<std::mutex> lock(store().mutex);
  store().root.reset(TreeMerge(store().root, document).result());
  // The merge never changes a document's nodes, so the file's own keys stay as it gave them.
  if (path != nullptr) store().files.push_back({*path, document});
  return true;
}

bool loadDocument(const std::string& yaml_text, std::string& error, const std::string* path) {
  try {
    return mergeDocument(YAML::Load(yaml_text), error, path);
  } catch (const std::exception& exception) {
    error = exception.what();
    return false;
  }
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

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool readAll(int fd, std::string& text, std::string& error) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = systemError("cannot be read");
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// Reads the whole file, or says what is wrong with the path. Opened without blocking, so that a FIFO
// is refused instead of waiting for a writer; only regular files are read.
bool readParameterFile(const std::string& path, std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = systemError("cannot be opened");
    return false;
  }
  struct stat status {};
  bool ok = false;
  if (::fstat(fd, &status) != 0) {
    error = systemError("cannot be examined");
  } else if (S_ISDIR(status.st_mode)) {
    error = "it is a directory";
  } else if (!S_ISREG(status.st_mode)) {
    error = "it is not a regular file";
  } else {
    ok = readAll(fd, text, error);
  }
  ::close(fd);
  return ok;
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

YAML::Node NodeHandle::lookup(const std::string& key, bool whole) const {
  const std::string full = resolve(key);
  const std::vector<std::string> parts = splitKey(full);
  std::lock_guard<std::mutex> lock(store().mutex);
  if (!full.empty()) (whole ? store().read.trees : store().read.values).insert(full);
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
  return readScalar(lookup(key, false), out, default_value);
}

bool NodeHandle::getParam(const std::string& key, bool& out, bool default_value) const {
  return readScalar(lookup(key, false), out, default_value);
}

bool NodeHandle::getParam(const std::string& key, double& out, double default_value) const {
  return readScalar(lookup(key, false), out, default_value);
}

bool NodeHandle::getParam(const std::string& key, YAML::Node& out, const YAML::Node& default_value) const {
  const YAML::Node found = lookup(key, true);
  // reset() rebinds out; assigning would write through to whatever tree out referred to before.
  if (!found.IsDefined()) {
    out.reset(default_value);
    return false;
  }
  out.reset(found);
  return true;
}

void NodeHandle::declareParamTree(const std::string& key) const {
  const std::string full = resolve(key);
  std::lock_guard<std::mutex> lock(store().mutex);
  store().read.trees.insert(full);
}

bool loadParameterFile(const std::string& path, std::string& error) {
  std::string text;
  try {
    if (!readParameterFile(path, text, error)) return false;
  } catch (const std::exception& exception) {
    error = exception.what();
    return false;
  }
  return loadDocument(text, error, &path);
}

bool loadParameterText(const std::string& yaml_text, std::string& error) {
  return loadDocument(yaml_text, error, nullptr);
}

void clearParameters() {
  std::lock_guard<std::mutex> lock(store().mutex);
  store().root.reset(YAML::Node(YAML::NodeType::Map));
  store().files.clear();
  store().read = ReadKeys();
}

std::vector<ParameterFile> loadedParameterFiles() {
  std::lock_guard<std::mutex> lock(store().mutex);
  std::vector<ParameterFile> files;
  for (const ParameterFile& file : store().files) files.push_back({file.path, YAML::Clone(file.document)});
  return files;
}

ReadKeys readKeys() {
  std::lock_guard<std::mutex> lock(store().mutex);
  return store().read;
}

}  // namespace robot
