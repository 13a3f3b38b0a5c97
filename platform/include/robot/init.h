#pragma once

#include <string>

namespace robot {

// Starts the node: reads the middleware arguments ("--params-file PATH", repeatable, later files
// overriding earlier keys) into the parameter store. With handle_signals set, SIGINT and SIGTERM make
// ok() turn false. A parameter file that cannot be read is logged and skipped.
void init(int& argc, char** argv, const std::string& node_name, bool handle_signals);

// True while the node should keep running.
bool ok();

// Asks the node to stop, as a signal would.
void shutdown();

// The name given to init(); empty before.
const std::string& nodeName();

}  // namespace robot
