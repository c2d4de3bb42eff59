// The update flows and their commands on the real shell, against a local update feed with
// minisign-signed packages; the program file they replace is a scratch copy.
#include "apps/desktop/updater/update_flow.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/lib/commands.hpp"
#include "apps/desktop/updater/tests/signing.hpp"
#include "apps/desktop/updater/update_state.hpp"
#include "core/http/tests/test_server.hpp"
#include "shell/app.hpp"
#include "shell/updater.hpp"

namespace velmora::updater {
namespace {

using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::TestServer;
using testing::read_text;
using testing::write_text;

// The answer a command gives, as the page would see it.
class Answer final : public shell::Reply {
 public:
  void resolve_json(std::string json_text) override { set("json", std::move(json_text)); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override { set("bytes", std::string(bytes.begin(), bytes.end())); }
  void reject(std::string text) override { set("reject", std::move(text)); }
  // Gives the kind and text of the answer, or nullopt when the limit passes first. The get() uses
  // up the future, so a wait that returned an answer cannot be repeated on the same object.
  std::optional<std::pair<std::string, std::string>> wait(std::chrono::milliseconds limit) {
    if (future_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }

 private:
  void set(std::string kind, std::string text) {
    // Only the first answer counts. A second set_value on the promise would throw, so later calls
    // are dropped here.
    std::call_once(once_, [&] { promise_.set_value({std::move(kind), std::move(text)}); });
  }
  std::once_flag once_;
  std::promise<std::pair<std::string, std::string>> promise_;
  // Must stay below promise_: members are initialised in the order they are declared, and this one
  // is taken from the promise.
  std::future<std::pair<std::string, std::string>> future_ = promise_.get_future();
};

// Each test gets its own key, feed server, scratch program and built app. The app runs as version
// 0.1.2, so a feed offering 0.1.3 has an update and one offering 0.1.2 has none.
class Flows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a working minisign there is no key to configure, so the setup stops here instead of
    // failing later in less obvious ways.
    ASSERT_TRUE(key.ok());
    std::filesystem::create_directories(program.parent_path());
    write_text(program, old_program);

    shell::Context context;
    context.identifier = "dev.brannock.mirel.updatetest";
    context.product_name = "Velmora";
    context.version = "0.1.2";
    context.updater.endpoints = {feed.base() + "/latest-{{target}}.json"};
    context.updater.public_key = key.public_key();
    shell::AppBuilder builder;
    // The updater() step is needed: without that service the flows fail with "the self-update
    // service is not registered" before they reach the feed.
    builder.logging(log::Options{log::Level::info, log_file}).updater().process().manage(std::make_shared<Updates>());
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(built.value());
    // Points installs at the scratch program, whose text the tests compare with old_program and
    // new_program.
    app->updater().install_to(program);
  }

  std::string manifest(const std::string& version, const std::string& signature) const {
    nlohmann::json m{{"version", version}, {"notes", "Fixes"}};
    m["platforms"]["linux-x86_64"] = {{"url", feed.base() + "/package"}, {"signature", signature}};
    return m.dump();
  }
  // The feed offers `version`; the package server answers with `package`.
  void serve(const std::string& version, const std::string& package, const std::string& signature) {
    // Copies the arguments into the script, because it answers requests that arrive after serve()
    // has returned. Every target other than /package gets the manifest.
    feed.script([=, this](const http::testing::RecordedRequest& request, int) {
      if (request.target == "/package") return Reply{.body = package};
      return Reply::json(manifest(version, signature));
    });
  }
  UpdateState state() const { return current_update_state(*app); }
  std::string log() const {
    // Lines still held by the logger must reach the file before it is read.
    log::flush();
    return read_text(log_file);
  }
  // Sends a command through the same handler the app uses and waits up to 20 seconds. With no
  // answer it marks the test as failed and returns an empty pair, so the caller's comparisons
  // still run.
  std::pair<std::string, std::string> command(const std::string& name) {
    auto answer = std::make_shared<Answer>();
    lib::invoke_handler(*app, shell::Invocation{"main", name, nlohmann::json::object(), answer});
    auto got = answer->wait(20s);
    EXPECT_TRUE(got.has_value()) << name << " was not answered";
    return got.value_or(std::pair<std::string, std::string>{});
  }

  // The order of these members matters. The key and the paths are built from scratch.path, so
  // scratch comes first; destruction runs backwards, so the app goes before the feed it talks to
  // and the folder is removed last.
  testing::Scratch scratch;
  testing::TestKey key{scratch.path / "key"};
  TestServer feed;
  const std::filesystem::path program = scratch.path / "bin" / "velmora";
  const std::filesystem::path log_file = scratch.path / "Velmora.log";
  const std::string old_program = "#!/bin/sh\necho old\n";
  const std::string new_program = "#!/bin/sh\necho new\n";
  std::unique_ptr<shell::App> app;
};

TEST_F(Flows, CheckRecordsWhatTheFeedSays) {
  // The fields are the available version, the notes, the phase and the error. The phase is empty
  // until a first check has run.
  EXPECT_EQ(state(), (UpdateState{std::nullopt, std::nullopt, "", std::nullopt}));

  feed.always(Reply{.status = 204});
  check_for_update(*app);
  EXPECT_EQ(state(), (UpdateState{std::nullopt, std::nullopt, "idle", std::nullopt}));

  serve("0.1.3", new_program, key.sign_base64(new_program, "0.1.3"));
  check_for_update(*app);
  EXPECT_EQ(state(), (UpdateState{"0.1.3", "Fixes", "idle", std::nullopt}));

  // A failed check keeps the update it found before.
  feed.always(Reply::json("not json at all"));
  check_for_update(*app);
  EXPECT_EQ(state(), (UpdateState{"0.1.3", "Fixes", "idle", std::string(shell::kNoValidRelease)}));
  // A failed check is logged at INFO, while a failed install is logged at WARN.
  EXPECT_NE(log().find("[mirel_lib::updater][INFO] update check: Could not fetch a valid release JSON from the remote"),
            std::string::npos)
      << log();

  // The command answers the state after its own check.
  feed.always(Reply{.status = 204});
  const auto answer = command("check_update");
  EXPECT_EQ(answer.first, "json");
  // Finding no update clears the version and the earlier error but leaves the notes of the last
  // release in place.
  EXPECT_EQ(answer.second, R"({"available":null,"notes":"Fixes","phase":"idle","error":null})");
}

TEST_F(Flows, InstallWithoutAnUpdateFails) {
  serve("0.1.3", new_program, key.sign_base64(new_program, "0.1.3"));
  check_for_update(*app);
  // The feed now offers 0.1.2, the running version, so the second check inside update_and_restart
  // finds nothing and the empty signature is never looked at.
  feed.always(Reply::json(manifest("0.1.2", "")));  // withdrawn since

  const auto answer = command("install_update");
  EXPECT_EQ(answer, (std::pair<std::string, std::string>{"reject", "no update"}));
  // The version found earlier stays, so the tray and the page offer it again.
  EXPECT_EQ(state(), (UpdateState{"0.1.3", "Fixes", "failed", "no update"}));
  EXPECT_NE(log().find("[mirel_lib::updater][WARN] update install: no update"), std::string::npos) << log();
  EXPECT_EQ(read_text(program), old_program);
}

TEST_F(Flows, TamperedPackageIsRefused) {
  // The signature covers new_program alone, while the server sends it with one more line.
  serve("0.1.3", new_program + "# injected\n", key.sign_base64(new_program, "0.1.3"));
  // Passing true goes straight to the install without an earlier check, which works because
  // update_and_restart reads the feed itself.
  run_tray_update(*app, true);
  const auto s = state();
  EXPECT_EQ(s.phase, "failed");
  EXPECT_EQ(s.error, "the signature does not match the update");
  EXPECT_EQ(read_text(program), old_program);
  EXPECT_NE(log().find("[mirel_lib::updater][WARN] update install: the signature does not match the update"),
            std::string::npos);
}

TEST_F(Flows, FailuresOfTheFeedAndDownloadReachTheState) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"package missing",
       [&] {
         // The manifest and signature are valid here, so the 404 for the package is the only thing
         // that can fail.
         feed.script([&](const http::testing::RecordedRequest& request, int) {
           if (request.target == "/package") return Reply{.status = 404};
           return Reply::json(manifest("0.1.3", key.sign_base64(new_program, "0.1.3")));
         });
       },
       "Download request failed with status: 404 Not Found"},
      {"feed gone wrong", [&] { feed.always(Reply::json("{}", 500)); },
       std::string(shell::kNoValidRelease)},
  };
  for (const auto& c : cases) {
    c.arrange();
    // The same text must come back to the caller and be stored in the state, since
    // update_and_restart reports a failure both ways.
    EXPECT_EQ(update_and_restart(*app).error(), c.error) << c.name;
    EXPECT_EQ(state().phase, "failed") << c.name;
    EXPECT_EQ(state().error, c.error) << c.name;
    EXPECT_EQ(read_text(program), old_program) << c.name;
  }
}

TEST_F(Flows, VerifiedUpdateReplacesTheProgram) {
  serve("0.1.3", new_program, key.sign_base64(new_program, "0.1.3"));
  run_tray_update(*app, false);  // nothing known yet: a check
  EXPECT_EQ(state().available, "0.1.3");
  EXPECT_EQ(read_text(program), old_program);

  // The restart itself is the event loop's, which does not run here.
  auto installed = update_and_restart(*app);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_text(program), new_program);
  // A successful install sets no further phase: the flow goes from "downloading" directly to the
  // restart request.
  EXPECT_EQ(state().phase, "downloading");
}

// The loop books its next check whatever the current one does: one that throws is logged and
// the checks go on at the same period.
TEST_F(Flows, TheLoopOutlivesACheckThatThrows) {
  struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  // Shared with the check because the loop has no end: a booked check may still run after this
  // test's local variables are gone.
  auto calls = std::make_shared<Calls>();
  update_loop(*app, 10ms, 30ms, [calls](shell::App&) {
    int n = 0;
    {
      std::lock_guard lock(calls->mutex);
      n = ++calls->count;
    }
    calls->changed.notify_all();
    // Calls 1 and 3 throw, 2 and 4 return. Reaching a count of 4 therefore shows that the loop
    // goes on after either outcome.
    if (n % 2 == 1) throw std::runtime_error("the feed reader broke");
  });
  std::unique_lock lock(calls->mutex);
  // The log line is certain to be written by now, because the loop logs a throw before it books
  // the next check, so call 2 cannot start until call 1 has been logged.
  EXPECT_TRUE(calls->changed.wait_for(lock, 10s, [&] { return calls->count >= 4; })) << calls->count;
  // Released before the log is read, so that further checks are not held up on the mutex.
  lock.unlock();
  EXPECT_NE(log().find("[mirel_lib::updater][WARN] update check: the feed reader broke"), std::string::npos) << log();
}

}  // namespace
}  // namespace velmora::updater
