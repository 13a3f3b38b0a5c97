// Built against an installed tavrel: loads the installed parameter file, reads the mission
// configuration and loads the shipped mission sources from the installed plug-ins; decodes and encodes a
// VDA 5050 message through the installed wire-format library.
#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "robot/node_handle.h"
#include "robot/plugin_loader_helper.h"
#include "robot_geometry_msgs/pose_stamped.h"
#include "tavrel/mission_config.h"
#include "tavrel/plugin_registry.h"
#include "tavrel/types.h"
#include "tavrel/vda5050/codec.h"

namespace {

namespace fs = std::filesystem;

// Checks only count their failures, so one run reports every broken step it reaches; main turns a
// non-zero count into exit status 1.
int g_failures = 0;

void check(bool condition, const std::string& what) {
  if (condition) return;
  std::cerr << "downstream: FAILED: " << what << "\n";
  ++g_failures;
}

// Resolves symlinks, so two spellings of one directory compare equal. The error_code overload
// makes a path that does not exist come back empty instead of throwing.
fs::path canonicalOrEmpty(const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  return error ? fs::path() : resolved;
}

// The directory of the shared object that holds the given code.
fs::path libraryDirectoryOf(void* code) {
  Dl_info info{};
  // dladdr returns 0 when the address lies in no loaded object; the caller then gets an empty
  // path.
  if (dladdr(code, &info) == 0 || info.dli_fname == nullptr) return fs::path();
  return canonicalOrEmpty(info.dli_fname).parent_path();
}

}  // namespace

int main() {
  const fs::path lib_dir = canonicalOrEmpty(TAVREL_INSTALLED_LIBDIR);
  // Checked on its own because an empty lib_dir would equal the empty path of a failed lookup, and
  // the comparisons below would then pass for the wrong reason.
  check(!lib_dir.empty(), std::string("installed library directory ") + TAVREL_INSTALLED_LIBDIR);
  // The inner cast names the signature wanted, because the address of an overloaded function
  // cannot be taken without one. The address then tells which copy of the library the loader
  // really bound.
  check(libraryDirectoryOf(reinterpret_cast<void*>(
            static_cast<const char* (*)(tavrel::MissionState)>(&tavrel::toString))) == lib_dir,
        "libtavrel is the installed one");
  check(libraryDirectoryOf(reinterpret_cast<void*>(&robot::clearParameters)) == lib_dir,
        "the platform library is the installed one");

  std::string error;
  check(robot::loadParameterFile(TAVREL_INSTALLED_CONFIG, error),
        std::string("load ") + TAVREL_INSTALLED_CONFIG + ": " + error);
  robot::NodeHandle node;
  YAML::Node sources;
  // The order of the conditions matters: the size means something only once the read has succeeded
  // and the node is a sequence.
  check(node.getParam("tavrel/mission_sources", sources, YAML::Node()) && sources.IsSequence() &&
            sources.size() == 2,
        "the shipped config lists two mission sources");

  tavrel::MissionConfig config;
  check(config.loadFromParams(node, "tavrel"), "mission configuration");

  const robot::PluginLoaderHelper helper(node, "");
  for (const char* type : {"VDA5050SourceAdapter", "GoalSourceAdapter"}) {
    const std::string path = helper.findLibraryPath(type);
    check(!path.empty() && canonicalOrEmpty(path).parent_path() == lib_dir,
          std::string(type) + " resolves into the installed lib/, got '" + path + "'");
  }

  tavrel::PluginRegistry registry;
  check(registry.loadFromConfig(node, "tavrel"), "loadFromConfig(\"tavrel\")");
  // Comparing whole vectors fixes the order of the schemas and also rules out a third one.
  check(registry.schemas() ==
            std::vector<std::string>{tavrel::schema::kPoseStamped, tavrel::schema::kVda5050Order},
        "both schemas registered");
  check(registry.find(tavrel::schema::kVda5050Order) != nullptr, "VDA 5050 source found");

  tavrel::MissionSourceAdapter* goals = registry.find(tavrel::schema::kPoseStamped);
  check(goals != nullptr, "goal source found");
  // check does not end the run, so a missing adapter must be guarded before it is used.
  if (goals != nullptr) {
    robot_geometry_msgs::PoseStamped pose;
    pose.header.frame_id = "map";
    pose.pose.orientation.w = 1.0;
    const tavrel::MissionRequest request = tavrel::MissionRequest::fromPose(pose);
    std::string reason;
    check(goals->validate(request, reason), "goal accepted: " + reason);
    check(goals->convert(request).missions.size() == 1, "goal converts to one mission");
  }
  // The goals pointer came from this registry; keep its uses above this call.
  registry.clear();

  namespace vda5050 = tavrel::vda5050;
  check(libraryDirectoryOf(reinterpret_cast<void*>(&vda5050::formatTimestamp)) == lib_dir,
        "the wire-format library is the installed one");
  const auto decoded = vda5050::decodeConnection(
      R"({"headerId":1,"timestamp":"2026-12-20T04:05:06.789Z","version":"2.0.0","manufacturer":"m",)"
      R"("serialNumber":"s","connectionState":"ONLINE"})");
  check(decoded.ok(), "connection decodes: " + decoded.error.text());
  if (decoded.ok()) {
    // The version written comes from the argument, not from the record: 2.0.0 was decoded, 2.1.0
    // is encoded, and the rest of the text must come back byte for byte.
    check(vda5050::encodeConnection(*decoded.record, vda5050::ProtocolVersion::V2_1_0) ==
              R"({"headerId":1,"timestamp":"2026-12-20T04:05:06.789Z","version":"2.1.0","manufacturer":"m",)"
              R"("serialNumber":"s","connectionState":"ONLINE"})",
          "connection encodes as 2.1.0");
  }
  // The text ends inside the object that it opens.
  check(vda5050::decodeOrder("{").error.text() == "truncated JSON", "a truncated order is named so");

  std::cout << "downstream: " << (g_failures == 0 ? "ok" : "FAILED") << std::endl;
  return g_failures == 0 ? 0 : 1;
}
