#pragma once
// The command dispatcher of the web pages.
#include <functional>
#include <string>
#include <vector>

#include "shell/bridge.hpp"

namespace velmora::shell {
class App;
class Runtime;
}

namespace velmora::lib {

// Answers one page command, exactly once: at once on the main thread, or from a task on the
// async runtime for the slow ones. A name it does not know fails with "Command {} not found".
void invoke_handler(shell::App& app, shell::Invocation invocation);

// Runs the slow step of a task command on the runtime's blocking pool; the step answers the
// call. A step that throws fails the call with "task: {}" instead of leaving it unanswered.
void answer_on_pool(shell::Runtime& runtime, const shell::Invocation& call,
                    std::function<void(const shell::Invocation&)> step);

// The names it handles, sorted.
std::vector<std::string> command_names();

}  // namespace velmora::lib
