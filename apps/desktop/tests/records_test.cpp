// A page command whose shared record was never registered fails the call with the shell's
// message; the program goes on.
#include <gtest/gtest.h>

#include <future>
#include <typeinfo>

#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/lib/commands.hpp"
#include "apps/desktop/lib/hotkeys.hpp"
#include "apps/desktop/updater/update_state.hpp"
#include "shell/app.hpp"
#include "shell/feedback_shot.hpp"

namespace velmora::lib {
namespace {

using namespace std::chrono_literals;

class Answer final : public shell::Reply {
 public:
  void resolve_json(std::string json_text) override { set("json " + json_text); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override { set("bytes " + std::to_string(bytes.size())); }
  void reject(std::string text) override { set("reject " + text); }
  std::string wait() {
    if (future_.wait_for(10s) != std::future_status::ready) return "no answer";
    return future_.get();
  }

 private:
  void set(std::string text) {
    std::call_once(once_, [&] { promise_.set_value(std::move(text)); });
  }
  std::once_flag once_;
  std::promise<std::string> promise_;
  std::future<std::string> future_ = promise_.get_future();
};

TEST(SharedRecords, ACommandWithoutItsRecordFailsWithTheShellsMessage) {
  shell::Context context;
  context.identifier = "dev.brannock.mirel.recordstest";
  context.product_name = "Velmora";
  context.version = "0.1.2";
  auto built = shell::AppBuilder().build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();
  shell::App& app = *built.value();
  const auto call = [&](const std::string& command) {
    auto answer = std::make_shared<Answer>();
    invoke_handler(app, shell::Invocation{"main", command, nlohmann::json::object(), answer});
    return answer->wait();
  };
  const auto missing = [](const std::type_info& type) {
    return "reject state not managed for the type " + std::string(type.name());
  };

  struct Case {
    const char* command;
    std::string answer;
  };
  const Case before[] = {
      {"last_dictation", missing(typeid(dictation::Dictation))},
      {"get_settings", missing(typeid(dictation::Dictation))},
      {"microphones", missing(typeid(dictation::Dictation))},
      {"update_state", missing(typeid(updater::Updates))},
      {"check_update", missing(typeid(updater::Updates))},
      {"feedback_screenshot", missing(typeid(shell::Shot))},
      {"save_settings", missing(typeid(dictation::Dictation))},
      {"fn_key_taken", "json false"},  // needs no record
  };
  for (const auto& c : before) EXPECT_EQ(call(c.command), c.answer) << c.command;

  app.manage(std::make_shared<dictation::Dictation>(settings::Settings{}));
  app.manage(std::make_shared<updater::Updates>());
  app.manage(std::make_shared<shell::Shot>());
  const Case after[] = {
      {"last_dictation", "json null"},
      {"update_state", R"(json {"available":null,"notes":null,"phase":"","error":null})"},
      {"feedback_screenshot", "bytes 0"},
      {"save_settings", missing(typeid(Hotkeys))},  // the one record still missing
  };
  for (const auto& c : after) EXPECT_EQ(call(c.command), c.answer) << c.command;
}

}  // namespace
}  // namespace velmora::lib
