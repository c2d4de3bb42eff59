#pragma once
// Start-up, set-up and shut-down of the program.
#include <string>
#include <vector>

#include "core/common/result.hpp"
#include "shell/app.hpp"

namespace velmora::lib {

// The shell builder with the program's services, shared records and callbacks registered in
// order; `commands` answers the pages (the program's dispatcher unless a test wraps it).
shell::AppBuilder app_builder(shell::AppCommandHandler commands);

// Registers the services in order, builds the configuration and the shell, runs the loop.
[[noreturn]] void run();

Status setup_app(shell::App& app);
void on_run_event(shell::App& app, shell::RunEvent event);
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace velmora::lib
