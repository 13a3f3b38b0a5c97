// Two driver factories that fail: one returns null, one throws.
#include <boost/dll/alias.hpp>
#include <stdexcept>

#include "tavrel/vda5050/vehicle_driver.h"

namespace tavrel_test_plugins {

std::shared_ptr<tavrel::vda5050::VehicleDriver> createNothing() { return nullptr; }

std::shared_ptr<tavrel::vda5050::VehicleDriver> createOrThrow() { throw std::runtime_error("no robot here"); }

}  // namespace tavrel_test_plugins

BOOST_DLL_ALIAS(tavrel_test_plugins::createNothing, TestNullDriver)
BOOST_DLL_ALIAS(tavrel_test_plugins::createOrThrow, TestThrowingDriver)
