// A plug-in whose factory returns an empty pointer.
#include <boost/dll/alias.hpp>
#include <memory>

#include "tavrel/types.h"

namespace tavrel_test_plugins {

std::shared_ptr<tavrel::MissionSourceAdapter> createNothing() { return nullptr; }

}  // namespace tavrel_test_plugins

BOOST_DLL_ALIAS(tavrel_test_plugins::createNothing, TestNullFactory)
