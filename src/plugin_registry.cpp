/*
 * Loads mission source adapters from shared libraries named in the configuration and keeps them by
 * schema. Each list entry passes through loadOne(): find the library, import the factory, create
 * the adapter, configure it, insert it; the first failing step ends that entry with a log line.
 * adapters_ and factories_ belong together, since a factory keeps open the library that its
 * adapter's code lives in, so adapters must be released first. registerAdapter() takes a
 * ready-made adapter past the loading steps.
 */
#include "tavrel/plugin_registry.h"

#include <yaml-cpp/yaml.h>

#include <boost/dll/import.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <utility>

#include "robot/log.h"
#include "robot/plugin_loader_helper.h"

namespace tavrel {

// Uses clear(), so the order of release does not hang on the order in which the members are
// declared.
PluginRegistry::~PluginRegistry() { clear(); }

bool PluginRegistry::loadFromConfig(robot::NodeHandle& nh, const std::string& ns) {
  // The namespace "fleet" gives "fleet/mission_sources"; an empty one gives the bare key without a
  // leading slash.
  const std::string key = ns.empty() ? std::string("mission_sources") : ns + "/mission_sources";
  YAML::Node list;
  if (!nh.getParam(key, list, YAML::Node()) || !list.IsSequence() || list.size() == 0) {
    robot::log_error("PluginRegistry: '%s' is missing or is not a list — no mission source was loaded",
                     key.c_str());
    return false;
  }

  bool ok = true;
  // A bad entry is skipped and the rest still load: of three entries with the second broken, the
  // other two can be registered and the result is false.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const YAML::Node element = list[i];
    if (!element.IsMap() || !element["type"]) {
      robot::log_error("PluginRegistry: '%s[%zu]' is missing the 'type' key", key.c_str(), i);
      ok = false;
      continue;
    }
    const YAML::Node type = element["type"];
    const YAML::Node name = element["name"];
    // 'name' is optional; an entry with only the type A becomes the instance A.
    if (!type.IsScalar() || (name && !name.IsScalar())) {
      robot::log_error("PluginRegistry: '%s[%zu]' has a '%s' that is not a scalar — entry skipped",
                       key.c_str(), i, type.IsScalar() ? "name" : "type");
      ok = false;
      continue;
    }
    if (!loadOne(name ? name.Scalar() : type.Scalar(), type.Scalar(), nh)) ok = false;
  }
  return ok;
}

bool PluginRegistry::loadOne(const std::string& name, const std::string& type, robot::NodeHandle& nh) {
  const robot::PluginLoaderHelper helper(robot::NodeHandle(nh), "");
  const std::string path = helper.findLibraryPath(type);
  if (path.empty()) {
    robot::log_error(
        "PluginRegistry: no library found for '%s' — check the key '%s/library_path' in the YAML "
        "and that the .so file exists",
        type.c_str(), type.c_str());
    return false;
  }

  // Declared before the adapter, so that on every way out the adapter is released first and the
  // library that holds its code is closed after it.
  Factory factory;
  if (!importFactory(path, type, factory)) return false;

  std::shared_ptr<MissionSourceAdapter> adapter = createAdapter(factory, type);
  if (!adapter || !configureAdapter(*adapter, name, type, nh)) return false;

  std::string schema;
  if (!insertAdapter(adapter, schema)) return false;
  // Kept once the adapter is registered; without it the library could close under a live adapter.
  factories_.push_back(std::move(factory));
  robot::log_info("PluginRegistry: loaded '%s' (instance '%s') for schema '%s'", type.c_str(), name.c_str(),
                  schema.c_str());
  return true;
}

// Neither calls configure() nor keeps a factory: configuring the adapter and keeping its code
// loaded stay with the caller.
bool PluginRegistry::registerAdapter(const std::shared_ptr<MissionSourceAdapter>& adapter) {
  std::string schema;
  return insertAdapter(adapter, schema);
}

MissionSourceAdapter* PluginRegistry::find(const std::string& schema) const {
  // The pointer is borrowed: it stays valid until clear() or the destructor, since a registered
  // entry is not replaced.
  const auto it = adapters_.find(schema);
  return it == adapters_.end() ? nullptr : it->second.get();
}

std::vector<std::string> PluginRegistry::schemas() const {
  std::vector<std::string> out;
  out.reserve(adapters_.size());
  for (const auto& entry : adapters_) out.push_back(entry.first);
  return out;
}

void PluginRegistry::clear() {
  // Adapters first: their code lives in the libraries that the factories keep open.
  adapters_.clear();
  factories_.clear();
}

bool PluginRegistry::importFactory(const std::string& path, const std::string& type, Factory& factory) {
  try {
    boost::dll::shared_library library(boost::dll::fs::path(path), boost::dll::load_mode::append_decorations);
    // import_alias reads the symbol as a pointer to a factory. A plain function of that name would
    // have its code bytes taken for an address, so the kind of symbol is checked before.
    if (!robot::libraryExportsAlias(library.native(), type)) {
      robot::log_error(
          "PluginRegistry: could not load symbol '%s' from '%s': the library exports no alias of that name",
          type.c_str(), path.c_str());
      return false;
    }
    // The imported function object takes over the library and keeps it open as long as a copy of
    // it lives.
    factory = boost::dll::import_alias<std::shared_ptr<MissionSourceAdapter>()>(std::move(library), type);
    return true;
  } catch (const boost::system::system_error& e) {
    // This handler stands first because system_error derives from std::exception.
    robot::log_error("PluginRegistry: could not load symbol '%s' from '%s': %s", type.c_str(), path.c_str(),
                     e.what());
  } catch (const std::exception& e) {
    robot::log_error("PluginRegistry: error while loading '%s': %s", type.c_str(), e.what());
  }
  return false;
}

std::shared_ptr<MissionSourceAdapter> PluginRegistry::createAdapter(const Factory& factory,
                                                                    const std::string& type) {
  std::shared_ptr<MissionSourceAdapter> adapter;
  try {
    // Plug-in code may throw anything, so both handlers turn it into null, the same answer as a
    // factory that returns nothing.
    adapter = factory();
  } catch (const std::exception& e) {
    robot::log_error("PluginRegistry: factory of '%s' threw an exception: %s", type.c_str(), e.what());
    return nullptr;
  } catch (...) {
    robot::log_error("PluginRegistry: factory of '%s' threw an exception of unknown type", type.c_str());
    return nullptr;
  }
  if (!adapter) robot::log_error("PluginRegistry: factory of '%s' returned null", type.c_str());
  return adapter;
}

bool PluginRegistry::configureAdapter(MissionSourceAdapter& adapter, const std::string& name,
                                      const std::string& type, robot::NodeHandle& nh) {
  try {
    // False and an exception count alike; the adapter is not registered yet, so there is nothing
    // to undo.
    if (adapter.configure(name, nh)) return true;
    robot::log_error("PluginRegistry: '%s' (instance '%s') configure() failed", type.c_str(), name.c_str());
  } catch (const std::exception& e) {
    robot::log_error("PluginRegistry: '%s' (instance '%s') configure() threw an exception: %s", type.c_str(),
                     name.c_str(), e.what());
  } catch (...) {
    robot::log_error("PluginRegistry: '%s' (instance '%s') configure() threw an exception of unknown type",
                     type.c_str(), name.c_str());
  }
  return false;
}

bool PluginRegistry::insertAdapter(const std::shared_ptr<MissionSourceAdapter>& adapter,
                                   std::string& schema) {
  if (!adapter) {
    robot::log_error("PluginRegistry: adapter null");
    return false;
  }
  try {
    // The output is filled before the checks below, so it means something to the caller only when
    // true is returned.
    schema = adapter->schema();
  } catch (const std::exception& e) {
    robot::log_error("PluginRegistry: adapter's schema() threw an exception: %s", e.what());
    return false;
  } catch (...) {
    robot::log_error("PluginRegistry: adapter's schema() threw an exception of unknown type");
    return false;
  }
  if (schema.empty()) {
    robot::log_error("PluginRegistry: adapter declares an empty schema");
    return false;
  }
  // The first adapter for a schema wins and a later one is refused.
  if (adapters_.count(schema) != 0) {
    robot::log_error("PluginRegistry: schema '%s' is already registered by another adapter", schema.c_str());
    return false;
  }
  adapters_.emplace(schema, adapter);
  return true;
}

}  // namespace tavrel
