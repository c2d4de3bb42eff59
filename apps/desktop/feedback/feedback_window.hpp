#pragma once
// The feedback window.
namespace velmora::shell {
class App;
}

namespace velmora::feedback {

// Brings the window "feedback" forward, or captures the screen and then builds it.
void open_feedback_window(shell::App& app);

}  // namespace velmora::feedback
