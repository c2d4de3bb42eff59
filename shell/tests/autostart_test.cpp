/*
 * Checks desktop entries by having GLib parse and launch them, not just by reading their text. For
 * each awkward folder name a small script stands in for the program and writes the path it was
 * started by into a report, which launch_entry reads back. Both the launch-at-login entry and the
 * application entry go through this. A second test covers enabling and disabling, including doing
 * either twice.
 */
#include "shell/autostart.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "core/common/testing/files.hpp"
#include "shell/linux/desktop_entry.hpp"

namespace velmora::shell {
namespace {

// What GLib makes of an entry: its Exec value as the key file reader gives it (with the reader's
// complaint, if any), and the path the launched program was started by ("" when GLib refuses
// the entry or it did not start).
struct Launched {
  std::string exec;
  std::string error;
  std::string program;
};

// Loads the entry, launches it and waits for the child to end. Each failure lands in `error` and
// leaves `program` empty.
Launched launch_entry(const std::filesystem::path& entry, const std::filesystem::path& report) {
  Launched result;
  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    result.error = error->message;
    g_error_free(error);
    g_key_file_free(keys);
    return result;
  }
  if (gchar* exec = g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, &error)) {
    result.exec = exec;
    g_free(exec);
  }
  if (error) {
    result.error = error->message;
    // Also resets the pointer to null, which GLib requires before the launch below may report into
    // it.
    g_clear_error(&error);
  }
  GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(keys);
  g_key_file_free(keys);
  if (!info) return result;
  GPid pid = 0;
  const auto started = +[](GDesktopAppInfo*, GPid child, gpointer out) { *static_cast<GPid*>(out) = child; };
  // Without the do-not-reap flag GLib would collect the child itself and waitpid could not wait
  // for it. The wait is needed so that the report is complete when it is read.
  if (g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                                started, &pid, &error)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(report, std::ios::binary);
    result.program.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    result.error = error->message;
    g_error_free(error);
  }
  g_object_unref(info);
  return result;
}

// Programs kept where the user unpacked them: the launch-at-login entry and the application
// entry both start them by their path, exactly.
TEST(Autostart, EntriesStartProgramsWhereverTheyLie) {
  // The names hold characters that mean something to a shell, to Exec quoting or to key file
  // escapes. "100%" and "%f and %u" would be taken for field codes if the percent sign were left
  // bare.
  const std::vector<std::string> folders = {
      "with space", "dollar$HOME", "quote\"d", "back\\slash", "it's", "back`tick`", "100%", "%f and %u",
      "\u00dcn\u00efc\u00f8d\u00e9 \u540d\u524d", "new\nline\tand tab", "all \"$`\\'%x"};
  for (const auto& folder : folders) {
    test_support::TempFolder temp("velmora-autostart");
    const auto report = temp.path() / "started-as";
    const auto program = temp.path() / folder / "velmora";
    std::filesystem::create_directories(program.parent_path());
    // printf adds no newline, so the report equals the path byte for byte. The report lies outside
    // the odd folder, so a name such as "it's" cannot break the script's own quotes.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << report.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    Autostart autostart("Velmora", program, {}, temp.path() / "autostart");
    ASSERT_TRUE(autostart.enable().ok());
    DesktopEntryPlaces places{temp.path() / "data", {}};
    auto application = write_desktop_entry(places, "Velmora", "dev.brannock.mirel", program, "");
    ASSERT_TRUE(application) << application.error();
    for (const auto& entry : {autostart.entry_path(), application.value()}) {
      // Otherwise the second entry could pass on the report left by the first.
      std::filesystem::remove(report);
      const auto launched = launch_entry(entry, report);
      EXPECT_EQ(launched.error, "") << folder << ": " << entry << " " << launched.exec;
      EXPECT_EQ(launched.program, program.string()) << folder << ": " << entry << " " << launched.exec;
    }
  }
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  test_support::TempFolder temp("velmora-autostart");
  const auto& dir = temp.path();
  Autostart service("Velmora", "/opt/velmora/velmora", {}, dir / "autostart");
  EXPECT_FALSE(service.is_enabled().value());
  ASSERT_TRUE(service.enable().ok());
  EXPECT_TRUE(service.is_enabled().value());
  EXPECT_EQ(service.entry_path(), dir / "autostart" / "Velmora.desktop");
  std::ifstream in(service.entry_path());
  std::stringstream content;
  content << in.rdbuf();
  // The line breaks on both sides pin the whole line: the path is quoted even when it has no
  // special characters, and nothing follows it.
  EXPECT_NE(content.str().find("\nExec=\"/opt/velmora/velmora\"\n"), std::string::npos) << content.str();
  EXPECT_NE(content.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  ASSERT_TRUE(service.enable().ok());  // again: still one entry, rewritten
  ASSERT_TRUE(service.disable().ok());
  EXPECT_FALSE(service.is_enabled().value());
  EXPECT_TRUE(service.disable().ok());  // nothing to remove is fine
}

}  // namespace
}  // namespace velmora::shell
