#pragma once
// The signals that end a desktop program (SIGTERM at logout, SIGINT, SIGHUP) run the program's
// own quit instead of killing it: the dictation is cancelled, the windows and WebKit's helper
// processes go, and the exit status is 0. A second one while the quit runs ends the process at
// once with the status 128 + the signal's number.
namespace velmora::shell {

class App;

// Handles the signals in the main loop from now on. Main thread, once.
void quit_on_end_signals(App& app);

}  // namespace velmora::shell
