#pragma once

#include <string>

#include "tavrel/vda5050/records.h"

namespace tavrel_test {

// A rectangular zone over x in [x0, x1] and y in [y0, y1], its corners counter-clockwise from (x0, y0); by
// default across a route along y = 0.
inline tavrel::vda5050::Zone zoneBox(const std::string& id, const std::string& type, double x0, double x1,
                                     double y0 = -2.0, double y1 = 2.0) {
  tavrel::vda5050::Zone zone;
  zone.zoneId = id;
  zone.zoneType = type;
  zone.vertices = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  return zone;
}

}  // namespace tavrel_test
