#include "shell/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/common/testing/files.hpp"

namespace velmora::shell {
namespace {

TEST(Autostart, ExecLineQuotesEveryArgument) {
  EXPECT_EQ(desktop_exec_line("/opt/Velmora/velmora", {}), R"("/opt/Velmora/velmora")");
  EXPECT_EQ(desktop_exec_line("/home/a b/velmora", {}), R"("/home/a b/velmora")");
  EXPECT_EQ(desktop_exec_line(R"(/x/"q"$`\)", {}), R"("/x/\"q\"\$\`\\")");
  EXPECT_EQ(desktop_exec_line("/x/100%", {"--a", "%f"}), R"("/x/100%%" "--a" "%%f")");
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
  EXPECT_NE(content.str().find("\nExec=\"/opt/velmora/velmora\"\n"), std::string::npos) << content.str();
  EXPECT_NE(content.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  ASSERT_TRUE(service.enable().ok());  // again: still one entry, rewritten
  ASSERT_TRUE(service.disable().ok());
  EXPECT_FALSE(service.is_enabled().value());
  EXPECT_TRUE(service.disable().ok());  // nothing to remove is fine
}

}  // namespace
}  // namespace velmora::shell
