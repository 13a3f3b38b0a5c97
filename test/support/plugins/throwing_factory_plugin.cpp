// Two factories that throw: TestThrowingFactory a std::runtime_error, TestThrowingFactoryOther an int.
#include <boost/dll/alias.hpp>
#include <memory>
#include <stdexcept>

#include "tavrel/types.h"

namespace tavrel_test_plugins {

std::shared_ptr<tavrel::MissionSourceAdapter> throwStandard() {
  throw std::runtime_error("factory exploded");
}

std::shared_ptr<tavrel::MissionSourceAdapter> throwOther() { throw 42; }

}  // namespace tavrel_test_plugins

BOOST_DLL_ALIAS(tavrel_test_plugins::throwStandard, TestThrowingFactory)
BOOST_DLL_ALIAS(tavrel_test_plugins::throwOther, TestThrowingFactoryOther)
