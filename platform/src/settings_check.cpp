/*
 * Compares the entries of the loaded parameter files with the keys the program has read and logs
 * an error for each entry that no read accounts for, with a close read key as a hint. The read
 * keys become one lookup shared by all files, and each document is walked against it. Only reads
 * made before the call count, so the program must have fetched its settings first.
 */
#include "robot/settings_check.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>
#include <utility>

#include "robot/log.h"

namespace robot {
namespace {

// As the store tells nodes apart: every node owns one scalar storage, shared by all of its aliases.
const void* identity(const YAML::Node& node) { return &node.Scalar(); }

// The slash test keeps "arm" from claiming "armor/speed"; a key does not lie under itself.
bool startsWithTree(const std::string& key, const std::string& tree) {
  return key.size() > tree.size() && key.compare(0, tree.size(), tree) == 0 && key[tree.size()] == '/';
}

// Some key of the set lies under `key`.
bool leadsTo(const std::set<std::string>& keys, const std::string& key) {
  // Keys under "arm" follow "arm/" in one run, so the first key from there on decides. "arm"
  // itself and "arm-x" are skipped, since '-' sorts before '/'.
  const auto next = keys.lower_bound(key + "/");
  return next != keys.end() && startsWithTree(*next, key);
}

std::size_t editDistance(const std::string& from, const std::string& to) {
  // Two rows of the edit-distance table are enough: previous[j] is the cost of turning the first i
  // - 1 characters of from into the first j of to.
  std::vector<std::size_t> previous(to.size() + 1);
  std::iota(previous.begin(), previous.end(), 0);
  std::vector<std::size_t> current(to.size() + 1);
  for (std::size_t i = 1; i <= from.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t replace = previous[j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
    }
    std::swap(previous, current);
  }
  return previous[to.size()];
}

// The keys read, seen from the files' top level.
class KnownKeys {
 public:
  KnownKeys(const ReadKeys& read, const std::string& root)
      : read_(read), prefix_(root.empty() ? "" : root + "/") {
    for (const auto* keys : {&read_.values, &read_.trees}) {
      for (const std::string& key : *keys) {
        if (key.size() > prefix_.size() && key.compare(0, prefix_.size(), prefix_) == 0) {
          candidates_.push_back(key.substr(prefix_.size()));
        }
      }
    }
    // nearestKey gives a tie to the earlier candidate, so sorting the merged sets makes the hint
    // the alphabetically first one.
    std::sort(candidates_.begin(), candidates_.end());
  }

  // A key is known when it was read itself, or when it or a parent was read as a tree. With only
  // "arm/speed" read, an empty "arm" passes because a read key lies below it, but "arm: 3" is
  // reported.
  bool covers(const std::string& key, bool holds_nothing) const {
    const std::string full = prefix_ + key;
    if (read_.values.count(full) != 0 || underTree(full)) return true;
    return holds_nothing && (leadsTo(read_.values, full) || leadsTo(read_.trees, full));
  }

  const std::vector<std::string>& candidates() const { return candidates_; }

 private:
  bool underTree(const std::string& full) const {
    for (std::size_t slash = full.find('/'); slash != std::string::npos; slash = full.find('/', slash + 1)) {
      if (read_.trees.count(full.substr(0, slash)) != 0) return true;
    }
    return read_.trees.count(full) != 0;
  }

  // Held by reference, so the ReadKeys must outlive this object.
  const ReadKeys& read_;
  const std::string prefix_;
  std::vector<std::string> candidates_;
};

struct PendingKey {
  std::string key;
  YAML::Node value;
};

// A map's entries onto the work list, so that they come off it in the file's order.
void pushEntries(const YAML::Node& map, const std::string& prefix, std::vector<PendingKey>& pending) {
  std::vector<PendingKey> entries;
  for (const auto& entry : map) {
    entries.push_back(
        {prefix.empty() ? entry.first.Scalar() : prefix + "/" + entry.first.Scalar(), entry.second});
  }
  pending.insert(pending.end(), std::make_move_iterator(entries.rbegin()),
                 std::make_move_iterator(entries.rend()));
}

// Each map is walked once, so that neither a cycle of aliases nor a map shared by many paths makes the
// walk longer than the file; the work is kept on a list, so deep trees cannot exhaust the stack.
void findUnknownIn(const ParameterFile& file, const KnownKeys& known, std::vector<UnknownSetting>& unknown) {
  if (!file.document.IsMap()) return;
  std::unordered_set<const void*> walked{identity(file.document)};
  std::vector<PendingKey> pending;
  pushEntries(file.document, "", pending);
  while (!pending.empty()) {
    const PendingKey next = std::move(pending.back());
    pending.pop_back();
    const bool first_walk = next.value.IsMap() && walked.insert(identity(next.value)).second;
    // Scalars, lists, empty maps and maps walked before fall through to the test below. If "left"
    // and "right" alias one map, its entries are checked under the first; the second is judged by
    // its own key.
    if (first_walk && next.value.size() != 0) {
      pushEntries(next.value, next.key, pending);
      continue;
    }
    if (known.covers(next.key, next.value.IsNull() || next.value.IsMap())) continue;
    unknown.push_back({next.key, file.path, nearestKey(next.key, known.candidates())});
  }
}

}  // namespace

std::string describe(const UnknownSetting& setting) {
  std::string text = "unknown setting " + setting.key + " in " + setting.file;
  if (!setting.nearest.empty()) text += " — did you mean " + setting.nearest + "?";
  return text;
}

std::string nearestKey(const std::string& key, const std::vector<std::string>& candidates) {
  std::string nearest;
  // One above the largest distance accepted, which is a third of the key's length. "speeed" has 6
  // characters, so the limit is 3 and distances 1 and 2 qualify; a key of two characters allows
  // only distance 0.
  std::size_t nearest_distance = key.size() / 3 + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = editDistance(key, candidate);
    if (distance < nearest_distance) {
      nearest = candidate;
      nearest_distance = distance;
    }
  }
  return nearest;
}

std::vector<UnknownSetting> findUnknownSettings(const std::vector<ParameterFile>& files, const ReadKeys& read,
                                                const std::string& root) {
  const KnownKeys known(read, root);
  std::vector<UnknownSetting> unknown;
  for (const ParameterFile& file : files) findUnknownIn(file, known, unknown);
  return unknown;
}

bool checkParameterFiles(const std::string& program_name, const std::vector<ParameterFile>& files,
                         const std::string& root) {
  const std::vector<UnknownSetting> unknown = findUnknownSettings(files, readKeys(), root);
  for (const UnknownSetting& setting : unknown) {
    log_error("%s: %s", program_name.c_str(), describe(setting).c_str());
  }
  return unknown.empty();
}

bool checkParameterFiles(const std::string& program_name) {
  return checkParameterFiles(program_name, loadedParameterFiles(), "");
}

}  // namespace robot
