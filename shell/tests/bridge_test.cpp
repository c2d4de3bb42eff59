// The bridge protocol without a web view: message parsing, the allow-list, the shell's own
// commands, and that a command is answered exactly once.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace velmora::shell {
namespace {

// What reached the page, in order.
struct Sent {
  std::mutex mutex;
  // Added to under the mutex, as answers may come from several threads. The tests read it without
  // the lock, so they must join those threads first.
  std::vector<std::string> answers;

  void add(std::string answer) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(answer));
  }
};

class RecordingTransport final : public Reply {
 public:
  explicit RecordingTransport(std::shared_ptr<Sent> sent) : sent_(std::move(sent)) {}
  void resolve_json(std::string json_text) override { sent_->add("ok " + json_text); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override { sent_->add("bytes " + std::to_string(bytes.size())); }
  void reject(std::string text) override { sent_->add("err " + text); }

 private:
  // Shared with the fixture, so that an answer sent when a late reply is dropped still has a place
  // to go.
  std::shared_ptr<Sent> sent_;
};

// The calling window; the bridge only needs its label and the operations of its own commands.
class TestWindow final : public Window {
 public:
  // The operations in call order, failed ones included, so a test can tell "refused before the
  // window" from "tried and failed".
  std::vector<std::string> calls;
  // What hide() returns; success unless a test sets a failure.
  Status hide_status;

  const std::string& label() const override { return label_; }
  Status show() override { return record("show"); }
  Status hide() override {
    calls.push_back("hide");
    return hide_status;
  }
  Status unminimize() override { return record("unminimize"); }
  Status set_focus() override { return record("set_focus"); }
  Status close() override { return record("close"); }
  Status move_to(PhysicalPosition) override { return record("move_to"); }
  // Fails on purpose, to show that a window's error text reaches the page as a rejection.
  Status start_dragging() override {
    calls.push_back("start_dragging");
    return fail("no pointer grab");
  }
  Result<bool> is_visible() override { return true; }
  Result<PhysicalPosition> outer_position() override { return PhysicalPosition{}; }
  Result<std::optional<Monitor>> current_monitor() override { return std::optional<Monitor>(); }
  Result<std::vector<Monitor>> available_monitors() override { return std::vector<Monitor>(); }
  std::string url() override { return "velmora://localhost/index.html"; }

 private:
  Status record(std::string call) {
    calls.push_back(std::move(call));
    return {};
  }
  std::string label_ = "main";
};

// Must be declared before the bridge in a test: the handler from keep() points into it, and the
// bridge must be gone first.
struct Fixture {
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();
  TestWindow window;
  // Holding a call matters, because a reply dropped without an answer sends a rejection of its own
  // and would spoil checks that nothing was sent.
  std::vector<Invocation> handled;  // kept unanswered until the test drops them

  // The page address is passed separately from the window, so a test can name a foreign page while
  // the window's own url() stays the same.
  void send(Bridge& bridge, std::string_view message, std::string_view page = "velmora://localhost/index.html") {
    bridge.on_message(window, page, message, std::make_unique<RecordingTransport>(sent));
  }
  CommandHandler keep() {
    return [this](Invocation call) { handled.push_back(std::move(call)); };
  }
};

TEST(BridgeProtocol, MalformedMessagesAreRefusedBeforeAnyCheckOrHandler) {
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"not JSON", "{cmd:"},
      {"empty text", ""},
      {"an array", R"(["get_settings"])"},
      {"a bare string", R"("get_settings")"},
      {"no cmd", R"({"args":{}})"},
      {"cmd not a string", R"({"cmd":7})"},
      {"cmd null", R"({"cmd":null})"},
      {"args an array", R"({"cmd":"get_settings","args":[1]})"},
      {"args a string", R"({"cmd":"get_settings","args":"x"})"},
      {"args a number", R"({"cmd":"get_settings","args":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Counts runs of the permission check. Zero at the end shows that a malformed message was
    // refused on its shape alone, before its command name was looked at.
    int checked = 0;
    Bridge bridge([&](std::string_view, std::string_view, std::string_view) -> Status {
      ++checked;
      return {};
    }, f.keep());
    f.send(bridge, c.message);
    // Comparing the whole list also proves there was a single answer, with the same text for each
    // kind of malformed message.
    EXPECT_EQ(f.sent->answers, std::vector<std::string>{"err invalid command message"});
    EXPECT_EQ(checked, 0);
    EXPECT_TRUE(f.handled.empty());
  }
}

TEST(BridgeProtocol, CommandsReachTheHandlerWithWindowAndArguments) {
  struct Case {
    const char* name;
    std::string message;
    // What the handler should receive. Missing and null arguments both arrive as an empty object,
    // so a handler need not tell them apart, while a null inside the arguments is kept.
    nlohmann::json args;
  } cases[] = {
      {"named arguments", R"({"cmd":"check_hotkey","args":{"hotkey":"Ctrl+KeyA","other":null}})",
       {{"hotkey", "Ctrl+KeyA"}, {"other", nullptr}}},
      {"no args key", R"({"cmd":"check_hotkey"})", nlohmann::json::object()},
      {"args null", R"({"cmd":"check_hotkey","args":null})", nlohmann::json::object()},
      {"extra keys ignored", R"({"cmd":"check_hotkey","args":{},"id":3})", nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // With no check given the bridge lets commands through, so these cases are about parsing and
    // hand-over alone.
    Bridge bridge(nullptr, f.keep());
    f.send(bridge, c.message);
    // Fatal on failure, since the lines below index the first element.
    ASSERT_EQ(f.handled.size(), 1u);
    EXPECT_EQ(f.handled[0].window, "main");
    EXPECT_EQ(f.handled[0].command, "check_hotkey");
    EXPECT_EQ(f.handled[0].args, c.args);
    EXPECT_TRUE(f.sent->answers.empty()) << "the handler answers, not the bridge";
  }
}

TEST(BridgeProtocol, RefusedCallsNeverRun) {
  Fixture f;
  std::vector<std::string> seen;
  Bridge bridge(
      [&](std::string_view command, std::string_view window, std::string_view page) -> Status {
        // Recorded before the decision, so refused calls show up too, with the window and page the
        // check was given.
        seen.push_back(std::string(command) + " " + std::string(window) + " " + std::string(page));
        if (command == "get_settings") return {};
        return fail("Command " + std::string(command) + " not allowed by ACL");
      },
      f.keep());
  // Sent from a foreign page: the check must be told that address and not the window's own.
  f.send(bridge, R"({"cmd":"plugin:window|close","args":{}})", "https://elsewhere.example/");
  f.send(bridge, R"({"cmd":"save_settings","args":{"settings":{}}})");
  f.send(bridge, R"({"cmd":"get_settings"})");

  // One check for each message, in the order sent, for shell commands and program commands alike.
  EXPECT_EQ(seen, (std::vector<std::string>{"plugin:window|close main https://elsewhere.example/",
                                            "save_settings main velmora://localhost/index.html",
                                            "get_settings main velmora://localhost/index.html"}));
  // The check's own text is passed on as the rejection. get_settings is missing here because its
  // call is still held unanswered.
  EXPECT_EQ(f.sent->answers, (std::vector<std::string>{"err Command plugin:window|close not allowed by ACL",
                                                       "err Command save_settings not allowed by ACL"}));
  EXPECT_TRUE(f.window.calls.empty()) << "a refused shell command must not touch the window";
  ASSERT_EQ(f.handled.size(), 1u);
  EXPECT_EQ(f.handled[0].command, "get_settings");
}

TEST(BridgeProtocol, ShellCommandsAreAnsweredByTheBridge) {
  Fixture f;
  // Set so that hide reaches the window and fails there, while close succeeds.
  f.window.hide_status = fail("window destroyed");
  Bridge bridge(nullptr, f.keep());
  for (const char* message : {
           R"({"cmd":"plugin:event|listen","args":{"event":"settings-changed"}})",
           R"({"cmd":"plugin:event|listen","args":{"event":"overlay"}})",
           R"({"cmd":"plugin:event|unlisten","args":{"event":"overlay"}})",
           R"({"cmd":"plugin:window|start_dragging"})",
           R"({"cmd":"plugin:window|hide"})",
           R"({"cmd":"plugin:window|close"})",
           R"({"cmd":"plugin:window|set_size"})",
       })
    f.send(bridge, message);

  // Listener numbers run on across event names: "settings-changed" gets 1 and "overlay" gets 2.
  // Operations without a value answer null, and an unknown name under the window prefix is
  // answered as not found instead of being passed on.
  EXPECT_EQ(f.sent->answers, (std::vector<std::string>{"ok 1", "ok 2", "ok null", "err no pointer grab",
                                                       "err window destroyed", "ok null",
                                                       "err Command plugin:window|set_size not found"}));
  // hide is listed although it failed, and set_size is absent because it never got as far as the
  // window.
  EXPECT_EQ(f.window.calls, (std::vector<std::string>{"start_dragging", "hide", "close"}));
  EXPECT_TRUE(f.handled.empty()) << "shell commands never reach the program's handler";
}

TEST(BridgeProtocol, WithoutAHandlerEveryOtherCommandIsUnknown) {
  Fixture f;
  Bridge bridge(nullptr, nullptr);
  f.send(bridge, R"({"cmd":"get_settings"})");
  f.send(bridge, R"({"cmd":""})");
  // The two spaces in the second text are right: the empty command name stands between them.
  EXPECT_EQ(f.sent->answers, (std::vector<std::string>{"err Command get_settings not found", "err Command  not found"}));
}

TEST(BridgeProtocol, OnlyTheFirstAnswerReachesThePage) {
  struct Case {
    const char* name;
    // Answers the call in its own way, twice in the first three cases, so `sent` names the answer
    // that must win.
    std::function<void(const Invocation&)> answer;
    std::string sent;
  } cases[] = {
      {"resolved, then rejected",
       [](const Invocation& call) {
         call.resolve(nlohmann::json{{"a", 1}});
         call.reject("too late");
       },
       R"(ok {"a":1})"},
      {"rejected, then resolved",
       [](const Invocation& call) {
         call.reject("it failed");
         call.resolve(nlohmann::json(nullptr));
       },
       "err it failed"},
      {"bytes twice",
       [](const Invocation& call) {
         call.reply->resolve_bytes({1, 2, 3});
         call.reply->resolve_bytes({});
       },
       "bytes 3"},
      {"never answered", [](const Invocation&) {}, "err command was not answered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    {
      // The call is taken by value and dropped when the handler returns. In the last case that
      // drop is what produces "command was not answered".
      Bridge bridge(nullptr, [&](Invocation call) { c.answer(call); });
      f.send(bridge, R"({"cmd":"get_settings"})");
    }
    // Checked after the bridge is gone, so an extra answer sent while it was being destroyed would
    // be seen as well.
    EXPECT_EQ(f.sent->answers, std::vector<std::string>{c.sent});
  }
}

TEST(BridgeProtocol, AnswersRacingFromThreadsReachThePageOnce) {
  // A lost race shows only by chance, so the whole set-up is repeated with a fresh fixture.
  for (int round = 0; round < 50; ++round) {
    Fixture f;
    Bridge bridge(nullptr, f.keep());
    f.send(bridge, R"({"cmd":"download_model","args":{"id":"base"}})");
    ASSERT_EQ(f.handled.size(), 1u);
    {
      // Each thread holds its own copy of the call, and the copies share one reply. The closing
      // brace joins the threads, so the answers can be read below without the lock.
      std::vector<std::jthread> workers;
      for (int i = 0; i < 4; ++i)
        workers.emplace_back([call = f.handled[0], i] { call.resolve(nlohmann::json(i)); });
    }
    EXPECT_EQ(f.sent->answers.size(), 1u);
    f.handled.clear();  // the last holder drops the reply: still one answer
    EXPECT_EQ(f.sent->answers.size(), 1u);
    // Which thread wins is open, so only the start is compared: "ok 0" to "ok 3" are all right.
    EXPECT_EQ(f.sent->answers[0].rfind("ok ", 0), 0u) << f.sent->answers[0];
  }
}

TEST(BridgeProtocol, ATaskAnswersAfterTheMessageHandlingReturned) {
  Fixture f;
  Bridge bridge(nullptr, f.keep());
  f.send(bridge, R"({"cmd":"check_update"})");
  EXPECT_TRUE(f.sent->answers.empty());
  // The call moves into the thread, as a background task would hold it after on_message has
  // returned. The join makes the answer visible here.
  std::thread([call = std::move(f.handled[0])] { call.resolve(nlohmann::ordered_json{{"z", 1}, {"a", 2}}); }).join();
  f.handled.clear();
  // An ordered_json keeps the order of insertion. A plain json object sorts its keys and would
  // give {"a":2,"z":1}.
  EXPECT_EQ(f.sent->answers, std::vector<std::string>{R"(ok {"z":1,"a":2})"}) << "field order is kept";
}

}  // namespace
}  // namespace velmora::shell
