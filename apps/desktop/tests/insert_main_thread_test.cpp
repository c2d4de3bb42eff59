// The insertion's waits on the main thread, with this test's thread as the main thread: it
// runs the posted jobs only when the test lets it.
#include <gtest/gtest.h>
#include <glib.h>

#include <future>
#include <thread>

#include "apps/desktop/insert/insert.hpp"
#include "shell/app.hpp"
#include "shell/devices/clipboard.hpp"

namespace velmora::insert {
namespace {

using namespace std::chrono_literals;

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
  void pump_for(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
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
  struct Case {
    const char* name;
    std::chrono::milliseconds stall;
    std::string after;
  };
  const Case cases[] = {
      {"main thread answers", 0ms, "what the user had"},
      {"main thread busy during the save", kAnswerWait + 500ms, "the dictated text"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(devices::set_clipboard_text("what the user had"));
    auto done = std::async(std::launch::async, [&] { return insert_text(*app, "the dictated text", false); });
    (void)pump_until(done, c.stall);
    pump_for(kRestoreDelay + 300ms);
    auto text = devices::clipboard_text();
    ASSERT_TRUE(text.ok()) << c.name << ": " << text.error();
    EXPECT_EQ(text.value(), c.after) << c.name;
  }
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
