// A library that exports a function under a driver's type name, but no Boost.DLL alias: importing it
// as an alias would read the function's code as a pointer to a factory.
#include <memory>

#include "tavrel/vda5050/vehicle_driver.h"

extern "C" __attribute__((visibility("default"))) std::shared_ptr<tavrel::vda5050::VehicleDriver>*
TestOrdinaryDriver() {
  return nullptr;
}
