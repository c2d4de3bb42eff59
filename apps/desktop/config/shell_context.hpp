#pragma once
// Hands the application context to the shell in the shell's own terms.
#include <memory>

#include "apps/desktop/config/app_config.hpp"
#include "shell/context.hpp"

namespace velmora::config {

shell::WindowOptions to_window_options(const WindowConfig& window);

// The shell's context; its asset and access functions share `context`.
shell::Context to_shell_context(std::shared_ptr<const AppContext> context);

}  // namespace velmora::config
