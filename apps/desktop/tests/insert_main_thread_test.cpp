// The insertion's waits on the main thread, with this test's thread as the main thread: it
// runs the posted jobs only when the test lets it.
#include <gtest/gtest.h>
#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "apps/desktop/insert/insert.hpp"
#include "shell/app.hpp"
#include "shell/devices/clipboard.hpp"
#include "shell/testing/resident_memory.hpp"
#include "shell/devices/linux/x11_selection_reader.hpp"

// Last, and with its names that clash with the test framework's taken back.
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

namespace velmora::insert {
namespace {

using namespace std::chrono_literals;

// Another program that owns the clipboard, on a connection and thread of its own: `on_event`
// sees each of its events there until it says to stop.
class ClipboardOwner {
 public:
  ClipboardOwner() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = atom("CLIPBOARD");
    XSetSelectionOwner(display_, clipboard, window_, CurrentTime);
    owns_ = XGetSelectionOwner(display_, clipboard) == window_;
    XSync(display_, False);
  }
  virtual ~ClipboardOwner() {
    if (display_) XCloseDisplay(display_);
  }
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;
  bool owns() const { return owns_; }

 protected:
  // The last of each owner's constructor and the first of its destructor.
  void start() { thread_ = std::thread([this] { serve(); }); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  virtual bool on_event(const XEvent& event) = 0;  // false: serve no more

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  void answer(const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  }

  Display* display_;

 private:
  void serve() {
    while (!stop_) {
      if (XPending(display_) == 0) {
        XFlush(display_);
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        (void)::poll(&fd, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (!on_event(event)) break;
    }
    XFlush(display_);
  }

  ::Window window_ = 0;
  bool owns_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// It answers no request for the clipboard until the clipboard is taken from it: whoever reads
// the clipboard meanwhile waits on it, as on a program that hangs.
class HangingClipboardOwner : public ClipboardOwner {
 public:
  HangingClipboardOwner() { start(); }
  ~HangingClipboardOwner() override { stop(); }
  bool was_asked() const { return asked_; }

 private:
  bool on_event(const XEvent& event) override {
    if (event.type == SelectionRequest) {
      held_.push_back(event.xselectionrequest);
      asked_ = true;
    } else if (event.type == SelectionClear) {
      for (const auto& request : held_) answer(request, 0);  // refused, now that the clipboard is another's
      return false;
    }
    return true;
  }
  std::vector<XSelectionRequestEvent> held_;
  std::atomic<bool> asked_{false};
};

// A copy that offers several types, as an office suite's or a browser's does: it answers
// `answered` at once and, when `stubborn`, never answers one more type and sends another
// without end.
class RichClipboardOwner : public ClipboardOwner {
 public:
  using Types = std::vector<std::pair<std::string, std::string>>;
  RichClipboardOwner(Types answered, bool stubborn) : answered_(std::move(answered)), stubborn_(stubborn) {
    offered_ = {atom("TARGETS")};
    for (const auto& [type, bytes] : answered_) offered_.push_back(atom(type.c_str()));
    if (stubborn_) offered_.insert(offered_.end(), {never_, endless_});
    start();
  }
  ~RichClipboardOwner() override { stop(); }
  std::size_t endless_bytes_sent() const { return endless_sent_; }

 private:
  void put(const XSelectionRequestEvent& request, Atom type, std::string_view bytes) {
    XChangeProperty(display_, request.requestor, request.property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    answer(request, request.property);
  }
  bool on_event(const XEvent& event) override {
    if (event.type == SelectionRequest) {
      const auto& request = event.xselectionrequest;
      const auto found = std::find(offered_.begin(), offered_.end(), request.target);
      if (found == offered_.begin()) {
        XChangeProperty(display_, request.requestor, request.property, 4 /* ATOM */, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered_.data()), static_cast<int>(offered_.size()));
        answer(request, request.property);
      } else if (found != offered_.end() && request.target != never_ && request.target != endless_) {
        put(request, request.target, answered_[static_cast<std::size_t>(found - offered_.begin()) - 1].second);
      } else if (stubborn_ && request.target == endless_) {
        // Incremental: a part each time the reader has taken the one before.
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        const long size = 1 << 20;
        XChangeProperty(display_, request.requestor, request.property, atom("INCR"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        answer(request, request.property);
        feeding_ = request;
        feeding_on_ = true;
      } else if (!stubborn_ || request.target != never_) {
        answer(request, 0);
      }
    } else if (event.type == PropertyNotify && feeding_on_ && event.xproperty.window == feeding_.requestor &&
               event.xproperty.atom == feeding_.property && event.xproperty.state == PropertyDelete) {
      XChangeProperty(display_, feeding_.requestor, feeding_.property, endless_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(part_.data()), static_cast<int>(part_.size()));
      endless_sent_ += part_.size();
    } else if (event.type == SelectionClear) {
      feeding_on_ = false;
    }
    return true;
  }

  Types answered_;
  bool stubborn_;
  Atom never_ = atom("application/x-never"), endless_ = atom("application/x-endless");
  std::vector<Atom> offered_;
  XSelectionRequestEvent feeding_{};  // the reader of the endless type, once it takes its parts
  bool feeding_on_ = false;
  const std::string part_ = std::string(64 << 10, 'x');
  std::atomic<std::size_t> endless_sent_{0};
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
  // Every type the clipboard offers now, with its bytes, read by another connection while the
  // main loop runs (this program may be the owner).
  std::map<std::string, std::string> clipboard_types() {
    auto read = std::async(std::launch::async, [] { return devices::read_x11_selection("CLIPBOARD", {.wait = 5s}); });
    auto content = pump_until(read);
    std::map<std::string, std::string> types;
    if (!content) return {{"(unread)", content.error()}};
    for (const auto& format : *content) types[format.mime_type] = std::string(format.bytes.begin(), format.bytes.end());
    return types;
  }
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

// The user's copy comes back in every type it was offered in, while a type its owner never
// answers and one it sends without end cost no more than the save's bound, in time and memory.
TEST_F(MainThread, EveryTypeOfTheUsersCopyComesBackWithinTheSavesBounds) {
  const RichClipboardOwner::Types users = {{"UTF8_STRING", "what the user had ✓"}, {"text/html", "<b>what</b> the user had"}};
  RichClipboardOwner owner(users, true);
  ASSERT_TRUE(owner.owns());
  const long resident_before = testing::resident_kib();
  const auto start = std::chrono::steady_clock::now();
  auto saving = std::async(std::launch::async, [] { return devices::save_clipboard(); });
  const auto saved = pump_until(saving);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(saved) << saved.error();
  // The save's bound, well inside the insertion's own limit for the clipboard (2 s).
  EXPECT_LT(took, devices::kSaveBounds.wait + 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_GT(owner.endless_bytes_sent(), 0u);
  if (testing::kResidentMemoryTells) EXPECT_LT(testing::resident_kib() - resident_before, 2 * 32 * 1024) << "KiB more";

  auto done = std::async(std::launch::async, [&] { return insert_text(*app, "the dictated text", false); });
  const auto inserted = pump_until(done);
  ASSERT_TRUE(inserted.ok()) << inserted.error();
  run_posted_jobs();
  EXPECT_EQ(clipboard_types(), (std::map<std::string, std::string>(users.begin(), users.end())));
}

// A clipboard of one type no toolkit reads as text or an image comes back as it was.
TEST_F(MainThread, AClipboardOfOnlyHtmlComesBack) {
  RichClipboardOwner owner({{"text/html", "<i>x</i>"}}, false);
  ASSERT_TRUE(owner.owns());
  auto done = std::async(std::launch::async, [&] { return insert_text(*app, "the dictated text", false); });
  const auto inserted = pump_until(done);
  ASSERT_TRUE(inserted.ok()) << inserted.error();
  run_posted_jobs();
  EXPECT_EQ(clipboard_types(), (std::map<std::string, std::string>{{"text/html", "<i>x</i>"}}));
}

// When the clipboard cannot be read at all, nothing is known of what the user had: the restore
// must leave the clipboard alone instead of clearing it.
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
    // A program holds the clipboard and hangs: the save gives up on it, and the insertion puts
    // its text on the clipboard.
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
    return insert_text(*app, "the dictated text", false, PasteKeys::ctrl_v, [&](std::chrono::nanoseconds) { typed = true; });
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
