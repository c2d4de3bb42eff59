#pragma once
// The feedback window: a screenshot first, then the window showing the feedback form.
#include "core/common/result.hpp"
#include "shell/window.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::feedback {

inline constexpr const char* kFeedbackLabel = "feedback";

shell::WindowOptions feedback_window_options();

// Brings the window "feedback" forward, or captures the screen and then builds it.
// Main thread.
void open_feedback_window(shell::App& app);

// The feedback thread: capture into `Shot`, then have the main thread build the window.
void capture_feedback_shot(shell::App& app);
// Main thread: builds the window, logging a failure.
void create_feedback_window(shell::App& app);
// Main thread: builds the window and gives it the focus.
Status build_feedback_window(shell::App& app);

}  // namespace velmora::feedback
