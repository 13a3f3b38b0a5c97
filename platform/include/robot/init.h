#pragma once

#include <string>
#include <vector>

namespace robot {

// The parameter files named on a command line, by "--params-file PATH" or "--params-file=PATH".
struct ParameterFileArguments {
  std::vector<std::string> paths;  // in the order given
  bool missing_path = false;       // the last argument was "--params-file" without a path
};

// Takes the parameter file arguments out of argv (argv[0] stays), keeping the others in their order.
ParameterFileArguments takeParameterFileArguments(int& argc, char** argv);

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
