// The program started on what a user's machine may hold: settings files that are nested too
// deep or too large, temporary files of a killed save, hotkey texts with control characters,
// and a store whose next save cannot be written.
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kProgram = VELMORA_BINARY_DIR "/velmora";
constexpr std::size_t kStoreLimit = 256 * 1024;  // the store's size limit

class HostileInputs : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"LANG", "C.UTF-8"}};
  }
  std::filesystem::path data_dir() const { return home.path() / "data" / "dev.brannock.mirel"; }
  std::filesystem::path store() const { return data_dir() / "settings.json"; }
  void write_store_text(const std::string& text) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(store(), std::ios::binary) << text;
  }
  std::unique_ptr<Child> start() {
    EXPECT_TRUE(wait_for_no_instance());
    auto child = std::make_unique<Child>(std::vector<std::string>{kProgram}, env());
    EXPECT_TRUE(wait_until(&tray_menu_up, 30s)) << child->output();
    return child;
  }
  std::vector<std::string> names_in_data(const std::string& prefix) const {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(data_dir()))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) names.push_back(entry.path().filename().string());
    return names;
  }
  std::optional<bool> stored_enter() const {
    auto value = json::parse(read_file(store()), nullptr, false);
    if (!value.is_object() || !value.contains("settings") || !value["settings"].is_object()) return std::nullopt;
    const auto& s = value["settings"];
    if (!s.contains("enterDefault") || !s["enterDefault"].is_boolean()) return std::nullopt;
    return s["enterDefault"].get<bool>();
  }
  test_support::TempFolder home{"velmora-e2e"};
};

std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct StoreCase {
  const char* name;
  std::function<std::string()> file;
};

void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class UnreadableStore : public HostileInputs, public ::testing::WithParamInterface<StoreCase> {};

// The program starts on the defaults (the main window of a first start), goes on running, and
// its first save keeps the old file aside and writes a small, readable store.
TEST_P(UnreadableStore, StartsOnTheDefaultsAndTheFirstSaveKeepsTheFileAside) {
  const std::string before = GetParam().file();
  write_store_text(before);
  // A save of an earlier run that was killed before its rename.
  std::ofstream(data_dir() / "settings.json.tmp-k1LLed") << std::string(64 * 1024, 'x');

  auto app = start();
  EXPECT_TRUE(wait_until([] { auto w = find_window("Velmora"); return w && w->viewable; }, 20s)) << app->output();
  EXPECT_TRUE(wait_until([&] { return names_in_data("settings.json.tmp-").empty(); }, 10s));
  ASSERT_FALSE(app->wait(0ms).has_value()) << app->output();
  EXPECT_EQ(read_file(store()), before);  // loading only reads

  ASSERT_TRUE(click_tray_item("Press Enter after dictating")) << tray_menu_layout();
  ASSERT_TRUE(wait_until([&] { return stored_enter() == true; }, 10s)) << app->output();
  EXPECT_LT(std::filesystem::file_size(store()), 4096u);
  const auto kept = names_in_data("settings.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(data_dir() / kept[0]), before);

  ASSERT_TRUE(click_tray_item("Quit Velmora")) << tray_menu_layout();
  EXPECT_EQ(app->wait(20s), 0) << app->output();
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableStore,
    ::testing::Values(
        StoreCase{"words_nested_100000_deep",
                  [] { return R"({"settings":{"onboarded":true,"words":)" + deep_array(100000) + "}}"; }},
        StoreCase{"other_key_nested_100000_deep",
                  [] { return R"({"settings":{"onboarded":true},"junk":)" + deep_array(100000) + "}"; }},
        StoreCase{"fifty_megabytes_of_text",
                  [] { return R"({"settings":{"onboarded":true},"notes":")" + std::string(50'000'000, 'n') + "\"}"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A save that cannot be written (here: the settings record itself, its stored recent
// applications and the fields it lacked, would pass the size limit) is a warning with its
// text, and the tray's check mark stays with the settings in force.
TEST_F(HostileInputs, AFailedSaveFromTheTrayIsAWarning) {
  const std::string entry = R"({"id":"app.exe","name":"app"})";
  std::string file = R"({"settings":{"onboarded":true,"recentApps":[)" + entry;
  while (file.size() + entry.size() + 1 < kStoreLimit - 200) file += "," + entry;
  file += "]}}";
  write_store_text(file);
  auto app = start();
  ASSERT_TRUE(click_tray_item("Press Enter after dictating")) << tray_menu_layout();
  EXPECT_TRUE(wait_until([&] {
    return app->output().find("[mirel_lib][WARN] settings: the store would be larger than 262144 bytes") != std::string::npos;
  }, 10s)) << app->output();
  EXPECT_EQ(read_file(store()), file);
  EXPECT_TRUE(wait_until([] {
    return tray_menu_layout().find("'toggle-state': <0>, 'toggle-type': <'checkmark'>, 'label': <'Press Enter") !=
           std::string::npos;
  }, 5s)) << tray_menu_layout();
}

// Hotkey texts come from the settings file and the page: whatever they hold, each log line
// stays one line in the layout of the log conventions.
TEST_F(HostileInputs, ControlCharactersInAHotkeyCannotBreakTheLog) {
  const std::string hotkey = std::string("Ctrl+Alt+\0", 10) + "\n[2026-01-01][00:00:00][mirel_lib][ERROR] forged\r";
  write_store_text(json{{"settings", {{"onboarded", true}, {"hotkey", hotkey}}}}.dump());
  auto app = start();
  EXPECT_TRUE(wait_until([&] { return app->output().find("[mirel_lib][WARN] hotkey Ctrl+Alt+\\u0000\\n[2026-01-01]") != std::string::npos; }, 10s))
      << app->output();
  ASSERT_TRUE(click_tray_item("Quit Velmora")) << tray_menu_layout();
  EXPECT_EQ(app->wait(20s), 0) << app->output();

  const std::string log = read_file(data_dir() / "logs" / "Velmora.log");
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find("\n[2026-01-01]"), std::string::npos);  // no line of its own
  EXPECT_NE(log.find("\\n[2026-01-01][00:00:00][mirel_lib][ERROR] forged\\r"), std::string::npos) << log;
  std::istringstream lines(log);
  const std::regex layout(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[a-z_:]+\]\[(INFO|WARN|ERROR|DEBUG)\] .*)");
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, layout)) << line;
}

}  // namespace
}  // namespace velmora::e2e
