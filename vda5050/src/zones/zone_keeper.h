#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "robot/time.h"
#include "tavrel/vda5050/records.h"

// The zone sets a vehicle keeps (VDA 5050 §6.4.2) and the states of its zone actions: zone sets received on
// the zoneSet topic or by downloadZoneSet, checked, stored DISABLED, enabled one per map by enableZoneSet,
// removed by deleteZoneSet; the state's zoneSets, zoneActionStates and the errors of refused zone sets. The
// vehicle agent owns one and calls it from its own thread only (it has no lock); it hands the driver the
// zones of enabledZoneSet(mapId) whenever revision() changes.
//
// What a restart keeps: nothing. Zone sets live in memory, so they survive a reconnect (the agent keeps its
// keeper), and a restarted vehicle lists no zone sets in its state, which tells the fleet controller to send
// them again. A vehicle that obeyed zone sets from an earlier run would obey rules the fleet controller may
// have replaced while it was off.
namespace tavrel::vda5050 {

struct ZoneKeeperSettings {
  // The directory downloadZoneSet may read from, by file:// links to files under it; empty: downloads
  // are refused.
  std::string download_directory;
  std::size_t maximum_zone_sets = 32;
  std::size_t maximum_zone_action_states = 100;
  std::uintmax_t maximum_download_bytes = 16u << 20;
  // How long DUPLICATE_ZONE_SET and the VALIDATION_FAILURE of a refused zone set stay in the state, so
  // that the fleet controller notices them (VDA 5050 §6.4.2).
  double warning_seconds = 60.0;
};

// Whether a zone set message or instant action took effect; `reason` says why not (for the log and an
// action's actionResult).
struct ZoneKeeperOutcome {
  bool accepted = false;
  std::string reason;
};

class ZoneKeeper {
 public:
  explicit ZoneKeeper(ZoneKeeperSettings settings = {});

  // A zone set from the zoneSet topic: stored DISABLED unless it is faulty, its zoneSetId is already kept
  // (DUPLICATE_ZONE_SET) or the vehicle keeps as many as it can.
  ZoneKeeperOutcome receive(const ZoneSetMessage& message, robot::Time now);
  // The instant actions of zone sets and zone actions (downloadZoneSet, enableZoneSet, deleteZoneSet,
  // clearZoneActions); other action types are refused.
  ZoneKeeperOutcome runInstantAction(const Action& action, robot::Time now);

  std::vector<StateZoneSet> stateZoneSets() const;
  // The enabled zone set of a map, nothing when the map has none.
  const ZoneSet* enabledZoneSet(const std::string& mapId) const;
  // Counts every change of what is enabled, for the agent to tell the driver.
  std::uint64_t revision() const { return revision_; }

  // A zone action's state as the driver reports it; a new actionId is added, a known one replaced.
  void zoneActionChanged(const ActionState& state);
  const std::vector<ActionState>& zoneActionStates() const { return zone_action_states_; }

  // The errors of refused zone sets still held, and ZONE_ACTION_STATES_FULL while it holds.
  std::vector<Error> errors(robot::Time now);

 private:
  struct Kept {
    ZoneSet zone_set;
    bool enabled = false;
  };
  struct HeldError {
    Error error;
    robot::Time until;
  };

  ZoneKeeperOutcome store(const ZoneSet& zone_set, const std::string& action_id, robot::Time now);
  ZoneKeeperOutcome download(const Action& action, robot::Time now);
  ZoneKeeperOutcome enable(const std::string& zoneSetId);
  ZoneKeeperOutcome remove(const std::string& zoneSetId);
  ZoneKeeperOutcome clearZoneActions();
  // The file a file:// link names, under the download directory; nothing (with `reason`) otherwise.
  std::optional<std::string> downloadPath(const std::string& link, std::string& reason) const;
  ZoneKeeperOutcome refuse(const std::string& reason, const Error& error, robot::Time now);

  ZoneKeeperSettings settings_;
  std::map<std::string, Kept> zone_sets_;  // by zoneSetId
  std::uint64_t revision_ = 0;
  std::vector<ActionState> zone_action_states_;
  bool zone_action_states_full_ = false;
  std::vector<HeldError> held_;
};

}  // namespace tavrel::vda5050
