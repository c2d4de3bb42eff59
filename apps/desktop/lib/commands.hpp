#pragma once
// The command dispatcher of the web pages.
#include <string>
#include <vector>

#include "shell/bridge.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::lib {

// Answers one page command, exactly once: at once on the main thread, or from a task on the
// async runtime for the slow ones. A name it does not know fails with "Command {} not found".
void invoke_handler(shell::App& app, shell::Invocation invocation);

// The names it handles, sorted.
std::vector<std::string> command_names();

}  // namespace velmora::lib
