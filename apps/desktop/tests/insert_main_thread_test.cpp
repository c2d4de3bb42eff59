// The insertion's waits on the main thread, with this test's thread as the main thread: it
// runs the posted jobs only when the test lets it.
#include <gtest/gtest.h>
#include <glib.h>
#include <poll.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "apps/desktop/insert/insert.hpp"
#include "shell/app.hpp"
#include "shell/devices/clipboard.hpp"

// Last, and with its names that clash with the test framework's taken back.
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

namespace velmora::insert {
namespace {

using namespace std::chrono_literals;

// Another program that owns the clipboard and answers no request for it until the clipboard is
// taken from it: whoever reads the clipboard meanwhile waits on it, as on a program that hangs.
class HangingClipboardOwner {
 public:
  HangingClipboardOwner() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    owns_ = XGetSelectionOwner(display_, clipboard_) == window_;
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~HangingClipboardOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool owns() const { return owns_; }
  bool was_asked() const { return asked_; }

 private:
  void serve() {
    std::vector<XSelectionRequestEvent> held;
    while (!stop_) {
      if (XPending(display_) == 0) {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        (void)::poll(&fd, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionRequest) {
        held.push_back(event.xselectionrequest);
        asked_ = true;
      } else if (event.type == SelectionClear) {
        for (const auto& request : held) {  // refused, now that the clipboard is another's
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = request.requestor;
          reply.xselection.selection = request.selection;
          reply.xselection.target = request.target;
          reply.xselection.property = 0;  // refused
          reply.xselection.time = request.time;
          XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        }
        XFlush(display_);
        return;
      }
    }
  }
  Display* display_;
  ::Window window_ = 0;
  Atom clipboard_ = 0;
  bool owns_ = false;
  std::atomic<bool> asked_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class MainThread : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Context context;
    context.identifier = "dev.brannock.mirel.inserttest";
    context.product_name = "Velmora";
    context.version = "0.1.2";
    auto built = shell::AppBuilder().build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(built.value());
  }
  // Runs the main loop until `done` is ready (at most 20 s), after an optional stall.
  template <class T>
  T pump_until(std::future<T>& done, std::chrono::milliseconds stall = 0ms) {
    std::this_thread::sleep_for(stall);
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (done.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up)
      g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
    return done.get();
  }
  // Runs every job posted so far (the queue is first in, first out).
  void run_posted_jobs() {
    auto ran = std::make_shared<std::promise<bool>>();
    auto done = ran->get_future();
    app->post_to_main_thread([ran] { ran->set_value(true); });
    (void)pump_until(done);
  }
  void pump_until_clipboard_holds(const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (devices::clipboard_text().value_or("") != text && std::chrono::steady_clock::now() < give_up)
      g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
  }
  static std::string clipboard() { return devices::clipboard_text().value_or("(no text)"); }
  std::unique_ptr<shell::App> app;
};

// A keystroke job that ends without answering wakes its waiter with the Part's text; it must
// never reach the waiter as an exception.
TEST_F(MainThread, AKeystrokeJobWithoutAnAnswerIsNoAnswer) {
  struct Case {
    const char* name;
    KeystrokeJob job;
    std::string result;  // "" for success
  };
  const Case cases[] = {
      {"answers", [](const std::function<void(Status)>& answer) { answer({}); }, ""},
      {"answers a failure", [](const std::function<void(Status)>& answer) { answer(fail("paste: refused")); },
       "paste: refused"},
      {"ends without answering", [](const std::function<void(Status)>&) {}, std::string(kNoAnswer)},
      {"throws", [](const std::function<void(Status)>&) { throw std::runtime_error("simulator gone"); },
       std::string(kNoAnswer)},
  };
  for (const auto& c : cases) {
    auto done = std::async(std::launch::async, [&] { return run_keystroke_job(*app, c.job); });
    const Status result = pump_until(done);
    EXPECT_EQ(result.ok() ? std::string() : result.error(), c.result) << c.name;
  }
}

// When the main thread does not answer the clipboard save in time, nothing is known of what
// the user had: the restore must leave the clipboard alone instead of clearing it.
TEST_F(MainThread, TheRestoreLeavesTheClipboardAloneWhenNothingWasSaved) {
  {
    // The main thread answers.
    ASSERT_TRUE(devices::set_clipboard_text("what the user had"));
    auto done = std::async(std::launch::async, [&] { return insert_text(*app, "the dictated text", false); });
    (void)pump_until(done);
    run_posted_jobs();  // the restore, posted before the insertion returned
    EXPECT_EQ(clipboard(), "what the user had");
  }
  {
    // The main thread is busy during the save: it waits on a program that holds the clipboard
    // and hangs, until the insertion gives up on the save and puts its text on the clipboard.
    HangingClipboardOwner owner;
    ASSERT_TRUE(owner.owns());
    auto done = std::async(std::launch::async, [&] { return insert_text(*app, "the dictated text", false); });
    const auto inserted = pump_until(done);
    EXPECT_TRUE(owner.was_asked());
    EXPECT_TRUE(inserted.ok()) << inserted.error();
    run_posted_jobs();
    EXPECT_EQ(clipboard(), "the dictated text");
  }
}

// The main thread is busy past the limit while the text is put on the clipboard: the insertion
// gives up, its caller's text goes, and the job that runs later must not read it (the
// sanitizer build catches the read).
TEST_F(MainThread, AJobThatRunsAfterItsWaiterGaveUpOwnsItsText) {
  ASSERT_TRUE(devices::set_clipboard_text("what the user had"));
  auto done = std::async(std::launch::async, [&] {
    auto text = std::make_unique<std::string>("the dictated text, long enough for a heap block of its own");
    auto inserted = insert_text(*app, *text, false);
    text.reset();
    return inserted;
  });
  // Nothing runs on the main thread until the insertion has given up on the save and the put.
  ASSERT_EQ(done.wait_for(3 * kAnswerWait + 20s), std::future_status::ready);
  const auto inserted = done.get();
  EXPECT_EQ(inserted.ok() ? std::string("(inserted)") : inserted.error(), "clipboard: the main thread did not answer");
  run_posted_jobs();
}

// A quit while the paste waits to restore puts the user's clipboard back at once; the paste's
// own restore, coming later, must not put that copy back over what came after the quit.
TEST_F(MainThread, AQuitInsideThePastesWindowRestoresOnce) {
  ASSERT_TRUE(devices::set_clipboard_text("what the user had"));
  auto done = std::async(std::launch::async, [&] { return insert_text(*app, "the dictated text", false); });
  pump_until_clipboard_holds("the dictated text");
  ASSERT_EQ(clipboard(), "the dictated text");
  restore_clipboard_at_quit();
  EXPECT_EQ(clipboard(), "what the user had");

  ASSERT_TRUE(devices::set_clipboard_text("copied after the quit"));
  (void)pump_until(done);
  run_posted_jobs();
  EXPECT_EQ(clipboard(), "copied after the quit");
}

// The insertion says the text is in while the clipboard still holds it: the user's content
// goes back only afterwards, once the window has had its time to read the dictation.
TEST_F(MainThread, TheTextIsInBeforeTheClipboardGoesBack) {
  ASSERT_TRUE(devices::set_clipboard_text("what the user had"));
  std::atomic<bool> typed{false};
  auto done = std::async(std::launch::async, [&] {
    return insert_text(*app, "the dictated text", false, [&](std::chrono::nanoseconds) { typed = true; });
  });
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!typed && done.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(typed);
  EXPECT_EQ(clipboard(), "the dictated text");
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout) << "the insertion ended before it said the text is in";
  EXPECT_TRUE(pump_until(done).ok());
  run_posted_jobs();
  EXPECT_EQ(clipboard(), "what the user had");
}

// Once the paste has put the clipboard back, a quit has nothing to restore: a stale copy put
// back then would undo what the user copied since.
TEST_F(MainThread, AQuitAfterThePasteRestoredChangesNothing) {
  ASSERT_TRUE(devices::set_clipboard_text("what the user had"));
  auto done = std::async(std::launch::async, [&] { return insert_text(*app, "the dictated text", false); });
  (void)pump_until(done);
  run_posted_jobs();
  ASSERT_EQ(clipboard(), "what the user had");

  ASSERT_TRUE(devices::set_clipboard_text("copied after the paste"));
  restore_clipboard_at_quit();
  EXPECT_EQ(clipboard(), "copied after the paste");
}

}  // namespace
}  // namespace velmora::insert
