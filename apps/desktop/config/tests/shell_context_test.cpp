/*
 * Checks that the context handed to the shell carries the configured identity, window and updater
 * values, and that its two callbacks work: serve_asset answers with the embedded page, and
 * check_access applies the access rules.
 */
#include <gtest/gtest.h>

#include <memory>

#include "apps/desktop/config/shell_context.hpp"

namespace velmora::config {
namespace {

// Built once, on first use. EXPECT is used because ASSERT returns without a value, which doesn't
// compile in a lambda that returns one.
const AppContext& context() {
  static const AppContext c = [] {
    auto built = generate_context(make_asset_provider());
    EXPECT_TRUE(built.ok()) << built.error();
    return std::move(built).value();
  }();
  return c;
}

TEST(ShellContext, CarriesTheConfigurationAndItsChecks) {
  auto shared = std::make_shared<const AppContext>(context());
  shell::Context s = to_shell_context(shared);
  EXPECT_EQ(s.identifier, "dev.brannock.mirel");
  EXPECT_EQ(s.product_name, "Velmora");
  EXPECT_EQ(s.version, "0.1.2");
  ASSERT_EQ(s.windows.size(), 1u);
  EXPECT_EQ(s.windows[0].label, "main");
  EXPECT_EQ(s.windows[0].title, "Velmora");
  EXPECT_EQ(s.windows[0].min_size, (std::pair{720, 540}));
  EXPECT_TRUE(s.windows[0].center);
  EXPECT_FALSE(s.windows[0].visible);
  EXPECT_FALSE(s.windows[0].skip_taskbar);
  // These four bytes open the PNG signature.
  EXPECT_TRUE(s.default_icon_png.starts_with("\x89PNG"));
  EXPECT_EQ(s.updater.endpoints.size(), 1u);
  EXPECT_EQ(s.updater.public_key, std::string(kUpdatePublicKey));

  auto page = s.serve_asset("velmora://localhost/", "velmora://localhost");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->content_type, "text/html");
  bool policy = false;
  // The header alone isn't enough; a hash in it shows that the asset hashes were merged into the
  // policy.
  for (const auto& [k, v] : page->headers) policy |= k == "Content-Security-Policy" && v.find("'sha256-") != v.npos;
  EXPECT_TRUE(policy);

  struct Call {
    std::string command, window, page;
    std::optional<std::string> refusal;
  };
  // Permission depends on the page as well as the command: get_settings passes from the program's
  // own page but is refused from a foreign one, even in the main window.
  const std::vector<Call> calls = {
      {"get_settings", "overlay", "velmora://localhost/index.html", std::nullopt},
      {"plugin:event|listen", "feedback", "velmora://localhost/index.html", std::nullopt},
      {"plugin:window|set_size", "main", "velmora://localhost/index.html",
       "Command plugin:window|set_size not allowed by ACL"},
      {"get_settings", "main", "https://example.com/", "Command get_settings not allowed by ACL"},
  };
  for (const Call& c : calls) {
    const Status allowed = s.check_access(c.command, c.window, c.page);
    // Turns an allowed call into an empty optional, so both outcomes compare against `refusal`.
    EXPECT_EQ(allowed ? std::nullopt : std::optional<std::string>(allowed.error()), c.refusal) << c.command;
  }
}

}  // namespace
}  // namespace velmora::config
