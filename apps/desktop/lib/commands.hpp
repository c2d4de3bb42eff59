#pragma once
// The command dispatcher of the web pages.
#include "shell/bridge.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::lib {

void invoke_handler(shell::App& app, shell::Invocation invocation);

}  // namespace velmora::lib
