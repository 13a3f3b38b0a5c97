#pragma once

#include <string>
#include <vector>

#include "robot/node_handle.h"

namespace robot {

// Finds the shared library of a plug-in type from the parameter "<type>/library_path".
// An absolute path is used as it is; a path with a directory part is taken relative to the working
// directory; a bare name ("tavrel_posefeed") is searched with and without the "lib" prefix and the
// ".so" suffix in the directories of TAVREL_PLUGIN_PATH, then in extra_directory (when not empty),
// then in the directory that holds the platform library (the build tree's and the install's lib/).
class PluginLoaderHelper {
 public:
  PluginLoaderHelper(const NodeHandle& node, const std::string& extra_directory);

  // The path found, or empty when the key is missing or no such file exists.
  std::string findLibraryPath(const std::string& type) const;

  std::vector<std::string> searchDirectories() const;

 private:
  NodeHandle node_;
  std::string extra_directory_;
};

// True when the library opened as `handle` (a dlopen handle) exports `name` in its Boost.DLL alias
// section. The loader also finds ordinary functions and variables under a name, in the library or its
// dependencies (libc's environ), and importing one of those as a factory would call its bytes.
bool libraryExportsAlias(void* handle, const std::string& name);

}  // namespace robot
