#pragma once

#include <string>
#include <vector>

#include "tavrel/vda5050/records.h"
#include "zones/zone_geometry.h"

namespace tavrel::drivers {

// The zones the simulated vehicle obeys, and where along its straight drives and turns in place they hold
// (VDA 5050 §6.4.1): BLOCKED zones it must not touch with its contour, SPEED_LIMIT zones that cap its speed
// from the moment its contour enters them, the lowest of overlapping limits holding (§6.4.4 note 4), and
// RELEASE zones it may enter only once the fleet controller has granted access, ACTION zones whose actions
// run as the outline enters, crosses and leaves them. The
// simulated vehicle owns one, sets it from the zones the agent hands over and asks it when it plans a leg
// and when it is put somewhere by initPosition; it is not locked, the vehicle's own lock guards it.
class ZoneGuard {
 public:
  // The zone types obeyed, as the factsheet's supportedZones lists them.
  static std::vector<std::string> supportedZones();

  // Keeps the zones of a supported type; the others are left to whoever else obeys them.
  void setZones(const vda5050::ZoneSet& zoneSet);
  const std::string& zoneSetId() const { return zone_set_id_; }
  // The releaseLossBehavior of a RELEASE zone kept; empty when it names none.
  std::string releaseLossBehavior(const std::string& zoneId) const;
  // Those of `zoneIds` that are RELEASE zones.
  std::vector<std::string> releaseZones(const std::vector<std::string>& zoneIds) const;
  // The ACTION zone of this id; nothing when there is none.
  const vda5050::Zone* actionZone(const std::string& zoneId) const;
  // The vehicle's outline: a rectangle of this length (along its heading) and width around its kinematic
  // center.
  void setFootprint(double length, double width);

  // The first BLOCKED zone the contour touches on a straight drive at `heading`; empty when none.
  std::string blockedAlong(vda5050::Point2 from, vda5050::Point2 to, double heading) const;
  // The first BLOCKED zone the vehicle touches turning in place at `at`: the circle it sweeps counts.
  std::string blockedTurning(vda5050::Point2 at) const;
  // The first BLOCKED zone the contour touches standing at `at` with `heading`.
  std::string blockedAt(vda5050::Point2 at, double heading) const;

  // A stretch of a straight drive (fractions of it), the speed cap there (infinite where none holds), the
  // RELEASE and ACTION zones the outline enters at its start and those it has left at its end.
  struct Stretch {
    double from = 0.0;
    double to = 1.0;
    double maximum_speed = 0.0;
    std::vector<std::string> entering;
    std::vector<std::string> leaving;
  };
  // The stretches of the drive in order, covering it whole.
  std::vector<Stretch> stretchesAlong(vda5050::Point2 from, vda5050::Point2 to, double heading) const;

 private:
  enum class Kind { BLOCKED, SPEED_LIMIT, RELEASE, ACTION };
  struct Kept {
    std::string zone_id;
    Kind kind = Kind::BLOCKED;
    double maximum_speed = 0.0;
    std::string release_loss_behavior;
    vda5050::Polygon polygon;
    vda5050::Zone zone;  // an ACTION zone's actions
  };

  std::string firstBlocked(const vda5050::Polygon& contour, vda5050::Point2 from, vda5050::Point2 to) const;

  std::string zone_set_id_;
  std::vector<Kept> zones_;
  double length_ = 1.0;
  double width_ = 0.6;
};

}  // namespace tavrel::drivers
