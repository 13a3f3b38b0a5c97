#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "tavrel/types.h"

namespace tavrel {

// Holds the node's mission source adapters, one per schema, loaded from the plug-in libraries named
// in the mission source list. Each factory keeps its library loaded; adapters are always released
// before the factories, so no object outlives the code of its library. Filled before the event
// processor starts, read only (find) while it runs.
class PluginRegistry {
 public:
  using Factory = std::function<std::shared_ptr<MissionSourceAdapter>()>;

  PluginRegistry() = default;
  ~PluginRegistry();
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // Loads every entry of "<ns>/mission_sources"; true only when the list exists, is not empty and
  // every entry loaded. Entries that loaded stay registered either way.
  bool loadFromConfig(robot::NodeHandle& nh, const std::string& ns);
  bool loadOne(const std::string& name, const std::string& type, robot::NodeHandle& nh);
  bool registerAdapter(const std::shared_ptr<MissionSourceAdapter>& adapter);

  MissionSourceAdapter* find(const std::string& schema) const;
  std::vector<std::string> schemas() const;
  void clear();

 private:
  // Each logs its failure and returns null / false; no exception of the plug-in's code escapes.
  static bool importFactory(const std::string& path, const std::string& type, Factory& factory);
  static std::shared_ptr<MissionSourceAdapter> createAdapter(const Factory& factory, const std::string& type);
  static bool configureAdapter(MissionSourceAdapter& adapter, const std::string& name,
                               const std::string& type, robot::NodeHandle& nh);
  // registerAdapter, also handing back the schema under which the adapter was registered.
  bool insertAdapter(const std::shared_ptr<MissionSourceAdapter>& adapter, std::string& schema);

  std::map<std::string, std::shared_ptr<MissionSourceAdapter>> adapters_;
  std::vector<Factory> factories_;
};

}  // namespace tavrel
