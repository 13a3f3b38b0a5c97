#pragma once

#include <yaml-cpp/yaml.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace robot {

// A view of the process-wide parameter store under a namespace. Keys are slash-separated paths into
// nested YAML maps, relative to the namespace; a key starting with '/' is absolute. Copies read the
// same parameters.
class NodeHandle {
 public:
  explicit NodeHandle(const std::string& ns = "", const std::map<std::string, std::string>& remappings = {});

  // True when the key exists and converts to the asked type; otherwise out equals the default.
  bool getParam(const std::string& key, std::string& out, const std::string& default_value) const;
  bool getParam(const std::string& key, bool& out, bool default_value) const;
  bool getParam(const std::string& key, double& out, double default_value) const;
  bool getParam(const std::string& key, YAML::Node& out, const YAML::Node& default_value) const;

  // Counts the key and everything under it as read, for a reader that reads it only in some cases or
  // later, or a namespace whose keys are not checked (robot/settings_check.h).
  void declareParamTree(const std::string& key) const;

 private:
  std::string resolve(const std::string& key) const;
  // Records the key as read: as a tree when it is read whole.
  YAML::Node lookup(const std::string& key, bool whole) const;

  std::string namespace_;
  std::map<std::string, std::string> remappings_;
};

// The parameter store itself. Loading merges into what is there: maps merge key by key, anything
// else is replaced by the later value; aliases stay shared and may form cycles. A failed load changes
// nothing and says in error what is wrong (with the path, for a file, or the YAML error).
bool loadParameterFile(const std::string& path, std::string& error);
bool loadParameterText(const std::string& yaml_text, std::string& error);
// Empties the store, forgets the files loaded and the keys read.
void clearParameters();

// A parameter file as loadParameterFile read it, its path as the caller named it.
struct ParameterFile {
  std::string path;
  YAML::Node document;
};

// The files loadParameterFile has loaded, in order.
std::vector<ParameterFile> loadedParameterFiles();

// The keys read so far through any NodeHandle, each as the store names it (namespace and remappings
// applied), whether found or not: a key read as one value, and a tree, read whole as a map or list or
// declared, which covers every key under it as well.
struct ReadKeys {
  std::set<std::string> values;
  std::set<std::string> trees;
};

ReadKeys readKeys();

}  // namespace robot
