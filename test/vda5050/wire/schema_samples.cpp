// Writes the representative set of encoded messages, one file per message and version (2.0.0, 2.1.0 and
// 3.0.0), named <topic>.<version>.<label>.json, into the directory given; the schema check validates them.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>

#include "tavrel/vda5050/codec.h"
#include "vda5050/wire/sample_messages.h"

namespace {

using namespace tavrel::vda5050;

// The samples as the official schemas can take them, where those fall short of the standard's text.
Order schemaOrder(ProtocolVersion version) {
  // This is a copy of its own, so parameters dropped below stay in the sample for other users.
  // main passes 2.0.0 and 2.1.0 only, which means everything after the early return is for 2.0.0.
  Order order = samples::fullOrder();
  if (version == ProtocolVersion::V2_1_0) return order;
  // 2.0.0's schema has no object parameter values.
  for (Node& node : order.nodes) {
    for (Action& action : node.actions) {
      // Drops a parameter only if its value is JSON and begins with a brace. An object such as
      // {"x":1.2} goes, while an array such as [0.1,0.25] stays, and so does plain text that
      // happens to begin with a brace. The test looks at the first character, so object values in
      // the samples must not start with a space.
      auto& parameters = action.actionParameters;
      parameters.erase(
          std::remove_if(parameters.begin(), parameters.end(),
                         [](const ActionParameter& p) { return p.valueIsJson && p.value[0] == '{'; }),
          parameters.end());
    }
  }
  return order;
}

// Used for 2.0.0 and 2.1.0; main encodes the 3.0.0 factsheet with its blockingTypes in place.
Factsheet schemaFactsheet() {
  Factsheet factsheet = samples::fullFactsheet();
  // The schema puts the enumeration of blockingTypes on the array, not on its items: no list passes.
  for (AgvAction& action : factsheet.protocolFeatures.agvActions) action.blockingTypes.clear();
  return factsheet;
}

// Replaces a file of the same name but does not create the directory, which has to exist. If the
// file cannot be opened, the stream is in a failed state, the output does nothing and the result
// is false.
bool write(const std::string& directory, const std::string& name, const std::string& json) {
  std::ofstream file(directory + "/" + name + ".json");
  file << json;
  return static_cast<bool>(file);
}

}  // namespace

// Writes 33 files: 10 for each of the two 2.x versions and 13 for 3.0.0. The exit code is 2 for
// wrong usage, 1 if a write reported failure and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vda5050_schema_samples DIRECTORY\n";
    return 2;
  }
  const std::string directory = argv[1];
  bool ok = true;
  for (ProtocolVersion version : {ProtocolVersion::V2_0_0, ProtocolVersion::V2_1_0}) {
    const std::string suffix = "." + std::string(versionText(version)) + ".";
    // &= always evaluates its right side, so one failed write does not keep the remaining files
    // from being tried; && would skip them.
    ok &= write(directory, "order" + suffix + "full", encodeOrder(schemaOrder(version), version));
    ok &= write(directory, "order" + suffix + "minimal", encodeOrder(samples::minimalOrder(), version));
    ok &= write(directory, "instantActions" + suffix + "full",
                encodeInstantActions(samples::instantActions(), version));
    ok &= write(directory, "state" + suffix + "mid-order", encodeState(samples::midOrderState(), version));
    ok &= write(directory, "state" + suffix + "empty", encodeState(samples::emptyState(), version));
    for (const char* connectionState : {"ONLINE", "OFFLINE", "CONNECTIONBROKEN"}) {
      ok &= write(directory, "connection" + suffix + connectionState,
                  encodeConnection(samples::connection(connectionState), version));
    }
    ok &= write(directory, "factsheet" + suffix + "full", encodeFactsheet(schemaFactsheet(), version));
    ok &= write(directory, "visualization" + suffix + "full",
                encodeVisualization(samples::visualization(), version));
  }
  const ProtocolVersion v3 = ProtocolVersion::V3_0_0;
  const std::string suffix = ".3.0.0.";
  ok &= write(directory, "order" + suffix + "full", encodeOrder(samples::v3::fullOrder(), v3));
  ok &= write(directory, "order" + suffix + "minimal", encodeOrder(samples::v3::minimalOrder(), v3));
  ok &= write(directory, "instantActions" + suffix + "full",
              encodeInstantActions(samples::v3::instantActions(), v3));
  ok &= write(directory, "state" + suffix + "mid-order", encodeState(samples::v3::midOrderState(), v3));
  ok &= write(directory, "state" + suffix + "empty", encodeState(samples::v3::emptyState(), v3));
  // 3.0.0 spells CONNECTION_BROKEN with an underscore and adds HIBERNATING, so the list of the
  // loop above cannot be shared. The state is also the label in the file name, which keeps the
  // files apart.
  for (const char* connectionState : {"ONLINE", "OFFLINE", "HIBERNATING", "CONNECTION_BROKEN"}) {
    ok &= write(directory, "connection" + suffix + connectionState,
                encodeConnection(samples::v3::connection(connectionState), v3));
  }
  ok &= write(directory, "factsheet" + suffix + "full", encodeFactsheet(samples::v3::fullFactsheet(), v3));
  ok &= write(directory, "visualization" + suffix + "full",
              encodeVisualization(samples::v3::visualization(), v3));
  // These two encoders take no version, as both messages are new in 3.0.0.
  ok &= write(directory, "responses" + suffix + "full", encodeResponses(samples::v3::responses()));
  ok &= write(directory, "zoneSet" + suffix + "every-type", encodeZoneSet(samples::v3::zoneSet()));
  return ok ? 0 : 1;
}
