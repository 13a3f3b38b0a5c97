#pragma once

#include <string>
#include <vector>

#include "robot/node_handle.h"

namespace robot {

// The check of a program's parameter files against what it read, once all its readers have run: a key
// that nothing read is most likely mistyped, and left alone it would be ignored without a word (a
// vehicle retrying the default broker forever). A key of a file is known when a NodeHandle read it
// (found or not) or it lies under a tree read whole or declared (NodeHandle::declareParamTree); a key
// that holds nothing (empty, or an empty map) is known too when a known key lies under it. A list is
// one value: what its entries hold is its reader's to check.

struct UnknownSetting {
  std::string key;      // as the file names it: "vda5050/brokr_url"
  std::string file;     // the path as the user named it
  std::string nearest;  // the known key nearest to it; empty when none is near
};

// "unknown setting vda5050/brokr_url in my.yaml — did you mean vda5050/broker_url?", without the
// question when no known key is near.
std::string describe(const UnknownSetting& setting);

// The candidate nearest to the key by edit distance (Levenshtein, on the whole key), when that distance
// is at most a third of the key's length: a typo, not another key. The first of equally near ones.
std::string nearestKey(const std::string& key, const std::vector<std::string>& candidates);

// The unknown keys of the files, in the files' order. `root` is where the files' top level lies in the
// store: "" when they are loaded as they are, "fleet/sim-001" for a fleet host's vehicle. A map that a
// file reaches again through an alias is checked where the file first names it.
std::vector<UnknownSetting> findUnknownSettings(const std::vector<ParameterFile>& files, const ReadKeys& read,
                                                const std::string& root);

// After the program's last reader: logs each unknown key of the files as "<program>: <describe>" and
// is false when there is one. Without files given, those loadParameterFile loaded, at the store's root.
bool checkParameterFiles(const std::string& program_name, const std::vector<ParameterFile>& files,
                         const std::string& root);
bool checkParameterFiles(const std::string& program_name);

}  // namespace robot
