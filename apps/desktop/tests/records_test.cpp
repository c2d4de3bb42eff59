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
#include "shell/testing/waited_reply.hpp"
#include "shell/feedback_shot.hpp"

namespace velmora::lib {
namespace {

using namespace std::chrono_literals;

// Runs commands through invoke_handler on an app that manages no records, then registers three of
// them and runs some commands again. Each command fails for the record it lacks at that moment:
// save_settings first reports Dictation, and once that is present it reports Hotkeys.
TEST(SharedRecords, ACommandWithoutItsRecordFailsWithTheShellsMessage) {
  shell::Context context;
  context.identifier = "dev.brannock.mirel.recordstest";
  context.product_name = "Velmora";
  context.version = "0.1.2";
  auto built = shell::AppBuilder().build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();
  shell::App& app = *built.value();
  // Each call gets its own reply object and waits up to ten seconds for it, which turns the answer
  // into a string that can be compared. The string starts with the kind of answer: "json", "bytes"
  // or "reject".
  const auto call = [&](const std::string& command) {
    auto answer = std::make_shared<shell::testing::WaitedReply>();
    invoke_handler(app, shell::Invocation{"main", command, nlohmann::json::object(), answer});
    return answer->wait(10s);
  };
  // type_info::name() differs between compilers, so the expected text is built from the same
  // typeid instead of being written out.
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
  // Has to run before the manage calls below, since a registered record stays with the app for the
  // rest of the test.
  for (const auto& c : before) EXPECT_EQ(call(c.command), c.answer) << c.command;

  // Freshly made records give predictable answers: no last dictation reads as null, the update
  // state has an empty phase, and the shot holds zero bytes.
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
