#pragma once

#include <yaml-cpp/yaml.h>

#include <map>
#include <string>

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

 private:
  std::string resolve(const std::string& key) const;
  YAML::Node lookup(const std::string& key) const;

  std::string namespace_;
  std::map<std::string, std::string> remappings_;
};

// The parameter store itself. Loading merges into what is there: maps merge key by key, anything
// else is replaced by the later value; aliases stay shared and may form cycles. A failed load changes
// nothing and says in error what is wrong (with the path, for a file, or the YAML error).
bool loadParameterFile(const std::string& path, std::string& error);
bool loadParameterText(const std::string& yaml_text, std::string& error);
void clearParameters();

}  // namespace robot
