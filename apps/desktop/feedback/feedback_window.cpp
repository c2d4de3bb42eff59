/*
 * Opens the feedback window in three steps across two threads: the main thread starts a detached
 * thread, that thread captures the screen and stores the picture, and a task posted back to the
 * main thread builds the window. If the window already exists it is only brought forward, and no
 * new picture is taken.
 */
#include "apps/desktop/feedback/feedback_window.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "apps/desktop/feedback/screenshot.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "shell/feedback_shot.hpp"

namespace velmora::feedback {
namespace {
constexpr std::string_view kLog = "mirel_lib";
}

shell::WindowOptions feedback_window_options() {
  shell::WindowOptions options;
  options.label = kFeedbackLabel;
  options.url = "index.html";
  options.title = "Velmora \u2013 feedback";
  options.width = 1120;
  options.height = 760;
  options.min_size = std::pair{900, 620};
  return options;
}

void open_feedback_window(shell::App& app) {
  if (auto window = app.window(kFeedbackLabel)) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
    return;
  }
  // The thread constructor throws when the system cannot start one. The detached thread keeps a
  // reference to the app, which must outlive it.
  try {
    // The screen is read off the main thread, and before the window exists, so the picture
    // shows what the user was looking at.
    std::thread([&app] { capture_feedback_shot(app); }).detach();
  } catch (const std::system_error&) {
    shell::fatal("failed to spawn thread", shell::FatalExit::abort);
  }
}

void capture_feedback_shot(shell::App& app) {
  auto bmp = capture_screen();
  // Stored before the window is requested, so the picture is in place once the page loads. A
  // failed capture stores an empty value, replacing any older picture.
  app.state<shell::Shot>().bmp.set(std::move(bmp));
  app.post_to_main_thread([&app] { create_feedback_window(app); });
}

void create_feedback_window(shell::App& app) {
  if (auto built = build_feedback_window(app); !built) log::warn(kLog, "feedback window: {}", built.error());
}

Status build_feedback_window(shell::App& app) {
  auto window = app.create_window(feedback_window_options());
  if (!window) return window.take_error();
  (void)window.value()->set_focus();
  return {};
}

}  // namespace velmora::feedback
