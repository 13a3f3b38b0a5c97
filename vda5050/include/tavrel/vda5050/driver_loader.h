#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tavrel/vda5050/vehicle_driver.h"

namespace robot {
class NodeHandle;
}

namespace tavrel::vda5050 {

// A loaded vehicle driver together with what keeps its plug-in library open. The driver is always
// released before the library that holds its code, however the handle goes away.
class DriverHandle {
 public:
  using Factory = std::function<std::shared_ptr<VehicleDriver>()>;

  DriverHandle() = default;
  DriverHandle(Factory factory, std::shared_ptr<VehicleDriver> driver);
  ~DriverHandle();
  DriverHandle(DriverHandle&& other) noexcept = default;
  DriverHandle& operator=(DriverHandle&& other) noexcept;
  DriverHandle(const DriverHandle&) = delete;
  DriverHandle& operator=(const DriverHandle&) = delete;

  explicit operator bool() const { return driver_ != nullptr; }
  VehicleDriver* get() const { return driver_.get(); }
  VehicleDriver* operator->() const { return driver_.get(); }
  // Releases the driver, then the library.
  void reset();

 private:
  // Declared before the driver, so that even plain member destruction would release the driver first.
  Factory factory_;
  std::shared_ptr<VehicleDriver> driver_;
};

// Loads the driver whose type the parameter "vehicle/type" names (instance name "vehicle/name",
// default the type): finds its library from "<type>/library_path" as the mission sources are found,
// imports the factory only when the library exports it as a Boost.DLL alias of that name, creates
// and configures the driver. Every failure is one logged line and an empty handle.
DriverHandle loadDriver(robot::NodeHandle& node);

}  // namespace tavrel::vda5050
