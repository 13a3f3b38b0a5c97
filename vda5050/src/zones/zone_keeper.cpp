/*
 * Takes zone sets from messages or local files, checks them and keeps them in memory by zoneSetId,
 * next to a bounded list of zone action states. Topic messages and downloads meet in store, which
 * either adds a set as DISABLED or hands an error to refuse; that error then stays in held_ until
 * its time runs out. Enabling and deleting work on sets already stored, and revision_ tells the
 * owner when to fetch the enabled set again. Times come from the caller as now, so nothing expires
 * until errors is called.
 */
#include "zones/zone_keeper.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "robot/log.h"
#include "tavrel/vda5050/codec.h"
#include "zones/zone_set_rules.h"

namespace tavrel::vda5050 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileScheme = "file://";

// A parameter whose value is JSON is passed over even when its key matches, and the search goes
// on. The first plain match wins if a key is given twice.
std::optional<std::string> findParameter(const Action& action, const std::string& key) {
  for (const auto& parameter : action.actionParameters) {
    if (parameter.key == key && !parameter.valueIsJson) return parameter.value;
  }
  return std::nullopt;
}

// The records write "not given" as an empty string, while the rule check takes an optional;
// without this step an absent field would reach the rules as a given but empty one.
std::optional<std::string> optionalText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::vector<zone_rules::ZoneAction> ruleActions(const std::vector<Action>& actions) {
  std::vector<zone_rules::ZoneAction> out;
  out.reserve(actions.size());
  for (const auto& action : actions) out.push_back({action.actionType, action.blockingType});
  return out;
}

// Copies a decoded zone set into the form checkZoneSet takes. A zone field that the rules are to
// judge has to be copied here too, or the check never sees it.
zone_rules::ZoneSet ruleInput(const ZoneSet& zone_set) {
  zone_rules::ZoneSet out;
  out.mapId = zone_set.mapId;
  out.zoneSetId = zone_set.zoneSetId;
  out.zones.reserve(zone_set.zones.size());
  for (const auto& zone : zone_set.zones) {
    zone_rules::Zone rule;
    rule.zoneId = zone.zoneId;
    rule.zoneType = zone.zoneType;
    for (const auto& vertex : zone.vertices) rule.vertices.push_back({vertex.x, vertex.y});
    rule.maximumSpeed = zone.maximumSpeed;
    rule.releaseLossBehavior = optionalText(zone.releaseLossBehavior);
    rule.entryActions = ruleActions(zone.entryActions);
    rule.duringActions = ruleActions(zone.duringActions);
    rule.exitActions = ruleActions(zone.exitActions);
    rule.priorityFactor = zone.priorityFactor;
    rule.penaltyFactor = zone.penaltyFactor;
    rule.direction = zone.direction;
    rule.directedLimitation = optionalText(zone.directedLimitation);
    rule.bidirectedLimitation = optionalText(zone.bidirectedLimitation);
    out.zones.push_back(std::move(rule));
  }
  return out;
}

// Empty ids leave out their reference: a set from the topic has no actionId, and the full-list
// error in errors has neither. The order of the references is fixed because refuse compares them
// as a list.
Error zoneSetError(const char* type, const char* level, const std::string& zoneSetId,
                   const std::string& action_id, const std::string& description) {
  Error error;
  error.errorType = type;
  error.errorLevel = level;
  error.errorDescription = description;
  if (!zoneSetId.empty()) error.errorReferences.push_back({"zoneSetId", zoneSetId});
  if (!action_id.empty()) error.errorReferences.push_back({"actionId", action_id});
  return error;
}

// Whether `path` lies inside `directory`, both canonical.
bool isInside(const fs::path& path, const fs::path& directory) {
  const auto [end, _] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
  return end == directory.end() && path != directory;
}

}  // namespace

ZoneKeeper::ZoneKeeper(ZoneKeeperSettings settings) : settings_(std::move(settings)) {}

// The empty action id marks a set that came without an instant action, so its errors carry no
// actionId.
ZoneKeeperOutcome ZoneKeeper::receive(const ZoneSetMessage& message, robot::Time now) {
  return store(message.zoneSet, "", now);
}

// clearZoneActions and downloadZoneSet branch off first: the one needs no zoneSetId, the other
// checks its own parameters. The remaining two share the zoneSetId check, which treats an empty id
// like a missing one.
ZoneKeeperOutcome ZoneKeeper::runInstantAction(const Action& action, robot::Time now) {
  const std::string& type = action.actionType;
  if (type == "clearZoneActions") return clearZoneActions();
  if (type == "downloadZoneSet") return download(action, now);
  if (type != "enableZoneSet" && type != "deleteZoneSet")
    return {false, "'" + type + "' is no zone set action"};
  const std::optional<std::string> id = findParameter(action, "zoneSetId");
  if (!id || id->empty()) return {false, type + " needs the parameter zoneSetId"};
  return type == "enableZoneSet" ? enable(*id) : remove(*id);
}

// The checks run in a fixed order: duplicate, content, room. A set sent again to a full keeper is
// therefore reported as DUPLICATE_ZONE_SET, not as INSUFFICIENT_MEMORY, and the kept copy stays as
// it was, enabled or not.
ZoneKeeperOutcome ZoneKeeper::store(const ZoneSet& zone_set, const std::string& action_id, robot::Time now) {
  const std::string& id = zone_set.zoneSetId;
  if (zone_sets_.count(id) != 0) {
    const std::string why = "zone set '" + id + "' is already kept; a changed zone set needs a new zoneSetId";
    return refuse(why, zoneSetError("DUPLICATE_ZONE_SET", "WARNING", id, action_id, why), now);
  }
  if (const auto fault = checkZoneSet(ruleInput(zone_set))) {
    const std::string why = "zone set '" + id + "' refused at " + fault->path + ": " + fault->description;
    Error error = zoneSetError("VALIDATION_FAILURE", "WARNING", id, action_id, why);
    // The path becomes part of what refuse compares, so faults at two different places of the same
    // set are held as two errors.
    error.errorReferences.push_back({"path", fault->path});
    return refuse(why, error, now);
  }
  if (zone_sets_.size() >= settings_.maximum_zone_sets) {
    const std::string why = "zone set '" + id + "' refused: the vehicle keeps " +
                            std::to_string(settings_.maximum_zone_sets) + " zone sets at most";
    return refuse(why, zoneSetError("INSUFFICIENT_MEMORY", "URGENT", id, action_id, why), now);
  }
  // Stored disabled, the set changes nothing for the driver, so revision_ stays as it is.
  zone_sets_[id] = Kept{zone_set, false};
  robot::log_info("ZoneKeeper: zone set '%s' of map '%s' stored with %zu zones, DISABLED", id.c_str(),
                  zone_set.mapId.c_str(), zone_set.zones.size());
  return {true, ""};
}

ZoneKeeperOutcome ZoneKeeper::refuse(const std::string& reason, const Error& error, robot::Time now) {
  robot::log_warning("ZoneKeeper: %s", reason.c_str());
  // A repeated refusal replaces the held one, so that the state lists each once.
  held_.erase(std::remove_if(held_.begin(), held_.end(),
                             [&](const HeldError& held) {
                               // Type and references decide what counts as the same error; the
                               // description does not. The same duplicate sent twice by topic is
                               // listed once, while one from a download has an actionId and stands
                               // beside it.
                               return held.error.errorType == error.errorType &&
                                      held.error.errorReferences == error.errorReferences;
                             }),
              held_.end());
  // A repeat starts the time anew: with 60 seconds, a refusal at 100 and again at 130 stays listed
  // until 190.
  held_.push_back({error, now + robot::Duration(settings_.warning_seconds)});
  return {false, reason};
}

// Failures before store only return a reason and leave no error in held_; from store on, a
// downloaded set is treated like one from the topic.
ZoneKeeperOutcome ZoneKeeper::download(const Action& action, robot::Time now) {
  const std::optional<std::string> id = findParameter(action, "zoneSetId");
  const std::optional<std::string> link = findParameter(action, "zoneSetDownloadLink");
  if (!id || id->empty() || !link) return {false, "downloadZoneSet needs zoneSetId and zoneSetDownloadLink"};
  std::string reason;
  const std::optional<std::string> path = downloadPath(*link, reason);
  if (!path) return {false, reason};
  std::error_code error;
  // The size is asked before reading, because the next step loads the whole file into memory. A
  // file of exactly the maximum is still accepted.
  const std::uintmax_t size = fs::file_size(*path, error);
  if (error || size > settings_.maximum_download_bytes)
    return {false, "'" + *link + "' is too large to read"};
  std::ifstream file(*path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A file that could not be opened has its fail bit set without the end-of-file bit, and ends
  // here instead of being decoded as empty text.
  if (!file.good() && !file.eof()) return {false, "'" + *link + "' could not be read"};
  DecodeLimits limits;
  // The decoder gets the same bound as the file, so that a file let through by the size check is
  // not refused for another limit on message size.
  limits.maxMessageBytes = static_cast<std::size_t>(settings_.maximum_download_bytes);
  const DecodeResult<ZoneSetMessage> decoded = decodeZoneSet(text, limits);
  if (!decoded.ok()) return {false, "'" + *link + "' holds no zone set: " + decoded.error.text()};
  const ZoneSet& zone_set = decoded.record->zoneSet;
  // The fleet controller will enable the set by the id it asked for, so a file holding another id
  // is refused rather than stored under a name nobody requested.
  if (zone_set.zoneSetId != *id) {
    return {false, "'" + *link + "' holds zone set '" + zone_set.zoneSetId + "', not '" + *id + "'"};
  }
  return store(zone_set, action.actionId, now);
}

std::optional<std::string> ZoneKeeper::downloadPath(const std::string& link, std::string& reason) const {
  if (settings_.download_directory.empty()) {
    reason = "the vehicle has no directory to download zone sets from";
    return std::nullopt;
  }
  if (link.compare(0, std::char_traits<char>::length(kFileScheme), kFileScheme) != 0) {
    reason = "'" + link + "' is no file:// link; the vehicle downloads zone sets from local files only";
    return std::nullopt;
  }
  // file:///path or file://localhost/path; no escapes, so that the text is the path it names.
  std::string rest = link.substr(std::char_traits<char>::length(kFileScheme));
  // Dropping the host leaves the path alone: localhost/a.json becomes /a.json. A text such as
  // localhostile/a.json is left without a leading slash and fails the next check.
  if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
  if (rest.empty() || rest.front() != '/' || rest.find('%') != std::string::npos) {
    reason = "'" + link + "' names no local absolute path";
    return std::nullopt;
  }
  // Both sides are made canonical, since isInside compares components as they stand; a configured
  // directory that is itself a symbolic link would otherwise never match. canonical also fails for
  // a path that does not exist, which ends in the same refusal.
  std::error_code error;
  const fs::path directory = fs::canonical(settings_.download_directory, error);
  const fs::path file = error ? fs::path() : fs::canonical(rest, error);
  // canonical resolves symbolic links and "..", so a link out of the directory is seen for what it is.
  if (error || !isInside(file, directory) || !fs::is_regular_file(file, error)) {
    reason = "'" + link + "' is no file under the vehicle's zone set directory";
    return std::nullopt;
  }
  return file.string();
}

ZoneKeeperOutcome ZoneKeeper::enable(const std::string& zoneSetId) {
  const auto found = zone_sets_.find(zoneSetId);
  if (found == zone_sets_.end()) return {false, "zone set '" + zoneSetId + "' is not kept"};
  // Switches all sets of the map in one pass, which keeps at most one enabled per map. With A
  // enabled and B requested on the same map, A goes off and B on; sets of other maps are not
  // touched.
  for (auto& [id, kept] : zone_sets_) {
    if (kept.zone_set.mapId == found->second.zone_set.mapId) kept.enabled = id == zoneSetId;
  }
  ++revision_;
  robot::log_info("ZoneKeeper: zone set '%s' enabled for map '%s'", zoneSetId.c_str(),
                  found->second.zone_set.mapId.c_str());
  return {true, ""};
}

// zoneSetId is read again after the erase, so it must not refer to the key inside the map. An
// enabled set may be deleted; its map then has none enabled, which is why revision_ rises in that
// case only.
ZoneKeeperOutcome ZoneKeeper::remove(const std::string& zoneSetId) {
  const auto found = zone_sets_.find(zoneSetId);
  if (found == zone_sets_.end()) return {false, "zone set '" + zoneSetId + "' is not kept"};
  if (found->second.enabled) ++revision_;
  zone_sets_.erase(found);
  robot::log_info("ZoneKeeper: zone set '%s' deleted", zoneSetId.c_str());
  return {true, ""};
}

// Drops ended actions only; the others keep their place. The full flag is cleared in any case and
// comes back with the next new action that finds no room.
ZoneKeeperOutcome ZoneKeeper::clearZoneActions() {
  zone_action_states_.erase(std::remove_if(zone_action_states_.begin(), zone_action_states_.end(),
                                           [](const ActionState& state) {
                                             return state.actionStatus == "FINISHED" ||
                                                    state.actionStatus == "FAILED";
                                           }),
                            zone_action_states_.end());
  zone_action_states_full_ = false;
  return {true, ""};
}

// A known actionId is updated even when the list is full, so that listed actions can still reach
// FINISHED or FAILED and be cleared. Only new ids are turned away.
void ZoneKeeper::zoneActionChanged(const ActionState& state) {
  for (auto& kept : zone_action_states_) {
    if (kept.actionId == state.actionId) {
      kept = state;
      return;
    }
  }
  if (zone_action_states_.size() >= settings_.maximum_zone_action_states) {
    // Warns once per filling: the flag stays up until clearZoneActions, so further unlisted
    // actions do not flood the log.
    if (!zone_action_states_full_) {
      robot::log_warning("ZoneKeeper: zoneActionStates is full; '%s' is not listed until clearZoneActions",
                         state.actionId.c_str());
    }
    zone_action_states_full_ = true;
    return;
  }
  zone_action_states_.push_back(state);
}

std::vector<StateZoneSet> ZoneKeeper::stateZoneSets() const {
  std::vector<StateZoneSet> out;
  out.reserve(zone_sets_.size());
  for (const auto& [id, kept] : zone_sets_) {
    out.push_back({id, kept.zone_set.mapId, kept.enabled ? "ENABLED" : "DISABLED"});
  }
  return out;
}

// The pointer leads into the kept set and dangles once that set is deleted. Storing other sets
// does not move it, as map entries stay in place.
const ZoneSet* ZoneKeeper::enabledZoneSet(const std::string& mapId) const {
  for (const auto& [id, kept] : zone_sets_) {
    if (kept.enabled && kept.zone_set.mapId == mapId) return &kept.zone_set;
  }
  return nullptr;
}

// Not const, because expired refusals are dropped here. One held until 160 is still listed at 160
// and gone at the first call after that.
std::vector<Error> ZoneKeeper::errors(robot::Time now) {
  held_.erase(
      std::remove_if(held_.begin(), held_.end(), [&](const HeldError& held) { return held.until < now; }),
      held_.end());
  std::vector<Error> out;
  out.reserve(held_.size() + 1);
  for (const auto& held : held_) out.push_back(held.error);
  // Built anew on each call while the flag is up, so this error has no time limit and ends with
  // clearZoneActions.
  if (zone_action_states_full_) {
    out.push_back(zoneSetError("ZONE_ACTION_STATES_FULL", "URGENT", "", "",
                               "zoneActionStates is full; clearZoneActions makes room"));
  }
  return out;
}

}  // namespace tavrel::vda5050
