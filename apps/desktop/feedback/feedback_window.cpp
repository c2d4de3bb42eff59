#include "apps/desktop/feedback/feedback_window.hpp"

#include "shell/app.hpp"

namespace velmora::feedback {

void open_feedback_window(shell::App& app) {
  if (auto window = app.window("feedback")) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
  }
}

}  // namespace velmora::feedback
