/*
 * Loads the vehicle driver named in the parameters from a shared library and hands it over
 * together with the factory that keeps this library in memory. loadDriver reads the type and the
 * name, finds the library, imports its factory, makes one driver and configures it; a step that
 * fails logs why, and the caller gets an empty handle. A driver must be destroyed before its
 * factory, because the driver's code lies in the library.
 */
#include "tavrel/vda5050/driver_loader.h"

#include <boost/dll/import.hpp>
#include <boost/dll/shared_library.hpp>
#include <exception>
#include <utility>

#include "robot/log.h"
#include "robot/node_handle.h"
#include "robot/plugin_loader_helper.h"

namespace tavrel::vda5050 {
namespace {

DriverHandle::Factory importFactory(const std::string& path, const std::string& type) {
  try {
    const boost::dll::shared_library library{boost::dll::fs::path(path)};
    if (!robot::libraryExportsAlias(library.native(), type)) {
      robot::log_error("DriverLoader: '%s' exports no alias '%s' — nothing was imported", path.c_str(),
                       type.c_str());
      return nullptr;
    }
    // The imported factory shares ownership of the library, which therefore stays loaded after the
    // local `library` is gone, for as long as a copy of the factory lives.
    return boost::dll::import_alias<VehicleDriverFactory>(library, type);
  } catch (const std::exception& e) {
    robot::log_error("DriverLoader: could not load '%s' from '%s': %s", type.c_str(), path.c_str(), e.what());
  } catch (...) {
    robot::log_error("DriverLoader: could not load '%s' from '%s': an exception of unknown type",
                     type.c_str(), path.c_str());
  }
  return nullptr;
}

std::shared_ptr<VehicleDriver> createDriver(const DriverHandle::Factory& factory, const std::string& type) {
  std::shared_ptr<VehicleDriver> driver;
  try {
    driver = factory();
  } catch (const std::exception& e) {
    robot::log_error("DriverLoader: factory of '%s' threw an exception: %s", type.c_str(), e.what());
    return nullptr;
  } catch (...) {
    robot::log_error("DriverLoader: factory of '%s' threw an exception of unknown type", type.c_str());
    return nullptr;
  }
  // A null driver is logged here and still returned: loadDriver tests for null, however it came
  // about.
  if (!driver) robot::log_error("DriverLoader: factory of '%s' returned null", type.c_str());
  return driver;
}

// A false return and an exception from configure() come to the same: both are logged, and
// loadDriver drops the driver.
bool configureDriver(VehicleDriver& driver, const std::string& name, const std::string& type,
                     robot::NodeHandle& node) {
  try {
    if (driver.configure(name, node)) return true;
    robot::log_error("DriverLoader: '%s' (instance '%s') configure() failed", type.c_str(), name.c_str());
  } catch (const std::exception& e) {
    robot::log_error("DriverLoader: '%s' (instance '%s') configure() threw an exception: %s", type.c_str(),
                     name.c_str(), e.what());
  } catch (...) {
    robot::log_error("DriverLoader: '%s' (instance '%s') configure() threw an exception of unknown type",
                     type.c_str(), name.c_str());
  }
  return false;
}

}  // namespace

DriverHandle::DriverHandle(Factory factory, std::shared_ptr<VehicleDriver> driver)
    : factory_(std::move(factory)), driver_(std::move(driver)) {}

DriverHandle::~DriverHandle() { reset(); }

// The old driver and library go through reset() first; overwriting factory_ while the old driver
// lives could unload the code its destructor needs. Self-assignment is left out, as reset() would
// empty the handle.
DriverHandle& DriverHandle::operator=(DriverHandle&& other) noexcept {
  if (this != &other) {
    reset();
    factory_ = std::move(other.factory_);
    driver_ = std::move(other.driver_);
  }
  return *this;
}

// The driver goes first because its destructor runs code from the library that factory_ keeps
// loaded. On an empty handle this does nothing.
void DriverHandle::reset() {
  driver_.reset();
  factory_ = nullptr;
}

DriverHandle loadDriver(robot::NodeHandle& node) {
  std::string type;
  if (!node.getParam("vehicle/type", type, std::string()) || type.empty()) {
    robot::log_error("DriverLoader: 'vehicle/type' is not set — no vehicle driver was loaded");
    return {};
  }
  std::string name;
  // The type stands in for a missing name: with vehicle/type "forklift" and no vehicle/name, the
  // instance is "forklift" too.
  node.getParam("vehicle/name", name, type);

  const robot::PluginLoaderHelper helper(robot::NodeHandle(node), "");
  const std::string path = helper.findLibraryPath(type);
  if (path.empty()) {
    robot::log_error(
        "DriverLoader: no library found for '%s' — check the key '%s/library_path' in the YAML and that the "
        ".so file exists",
        type.c_str(), type.c_str());
    return {};
  }

  // Declared before the driver, so that on every way out the driver goes first and its library after.
  DriverHandle::Factory factory = importFactory(path, type);
  if (!factory) return {};
  std::shared_ptr<VehicleDriver> driver = createDriver(factory, type);
  if (!driver || !configureDriver(*driver, name, type, node)) return {};
  robot::log_info("DriverLoader: loaded '%s' (instance '%s') from '%s'", type.c_str(), name.c_str(),
                  path.c_str());
  return DriverHandle(std::move(factory), std::move(driver));
}

}  // namespace tavrel::vda5050
