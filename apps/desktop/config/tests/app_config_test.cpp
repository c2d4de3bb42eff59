/*
 * Checks the generated application context against fixed expected values, along with the URL and
 * version parsers, icon choice and the configuration thread. Most tests read one shared context
 * built on first use; those that need a different state copy it or build their own. Some values
 * are also compared with files in the source tree, so the tests need that tree at run time.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sodium.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "apps/desktop/config/app_config.hpp"
#include "shell/log.hpp"

namespace velmora::config {
namespace {

// A file that cannot be opened gives empty text, which then fails the caller's search for a
// version.
std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/" + relative);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64_decode(std::string_view text) {
  // Decoded data is never longer than its base64 text, so the input size is a sufficient buffer;
  // resize later trims it to the decoded length.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    // The marker has no line breaks and is not 42 bytes long, so the checks on the decoded key
    // fail visibly.
    return "<bad base64>";
  }
  out.resize(len);
  return out;
}

const AppContext& context() {
  static const AppContext c = [] {
    auto built = generate_context(make_asset_provider());
    EXPECT_TRUE(built.ok()) << built.error();
    return std::move(built).value();
  }();
  return c;
}

TEST(AppConfig, IdentityAgreesWithTheBuildAndThePage) {
  const AppConfig& c = context().config;
  EXPECT_EQ(c.product_name, "Velmora");
  EXPECT_EQ(c.version, "0.1.2");
  EXPECT_EQ(c.identifier, "dev.brannock.mirel");
  std::smatch m;
  // The version is written in the configuration, the build file and the page's package file;
  // raising one without the others fails here.
  const std::string cmake = read_source("CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(velmora VERSION ([0-9.]+))")));
  EXPECT_EQ(m[1], c.version);
  const std::string package = read_source("apps/desktop/web/package.json");
  ASSERT_TRUE(std::regex_search(package, m, std::regex(R"re("version": "([^"]+)")re")));
  EXPECT_EQ(m[1], c.version);
}

TEST(AppConfig, MainWindowIsTheOnlyConfiguredWindow) {
  const auto& windows = context().config.windows;
  ASSERT_EQ(windows.size(), 1u);
  const WindowConfig& w = windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Velmora");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(800, 600));
  EXPECT_EQ(w.min_width, 720);
  EXPECT_EQ(w.min_height, 540);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.create && w.focus && w.focusable && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.shadow && w.drag_drop_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom ||
               w.visible_on_all_workspaces || w.skip_taskbar || w.content_protected || w.zoom_hotkeys_enabled ||
               w.incognito);
}

TEST(AppConfig, PoliciesDifferOnlyInScriptAndConnectSources) {
  const SecurityConfig& s = context().config.security;
  EXPECT_EQ(s.csp.size(), 181u);
  EXPECT_EQ(s.dev_csp.size(), 253u);
  // Maps each directive's name to its full text. A piece such as " script-src 'self'" loses its
  // leading space and is stored under "script-src".
  auto split = [](const std::string& policy) {
    std::map<std::string, std::string> out;
    std::stringstream pieces(policy);
    std::string piece;
    while (std::getline(pieces, piece, ';')) {
      piece.erase(0, piece.find_first_not_of(' '));
      out[piece.substr(0, piece.find(' '))] = piece;
    }
    return out;
  };
  auto main = split(s.csp), dev = split(s.dev_csp);
  ASSERT_EQ(main.size(), 7u);
  ASSERT_EQ(dev.size(), 7u);
  for (const auto& [name, text] : main) {
    if (name == "script-src" || name == "connect-src") {
      EXPECT_NE(dev[name], text);
      // The development policy may only append sources to these two directives, keeping the main
      // policy's text as its beginning.
      EXPECT_TRUE(dev[name].starts_with(text)) << name;
    } else {
      EXPECT_EQ(dev[name], text) << name;
    }
  }
}

TEST(AppConfig, UpdaterSettings) {
  const auto& updater = context().config.plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [k, v] : updater.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  auto endpoint = parse_url(updater["endpoints"][0].get<std::string>());
  ASSERT_TRUE(endpoint.ok());
  EXPECT_EQ(endpoint->scheme, "https");
  EXPECT_EQ(endpoint->path, "/latest-{{target}}.json");
  EXPECT_EQ(updater["windows"], nlohmann::ordered_json({{"installMode", "passive"}}));

  // sodium_init returns 1 when the library is already initialised, so both 0 and 1 are accepted.
  ASSERT_GE(sodium_init(), 0);
  const std::string pubkey = updater["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  // The setting is base64 around a two-line text, whose second line is base64 again and holds the
  // key bytes.
  const std::string file = base64_decode(pubkey);
  ASSERT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
  ASSERT_EQ(file.back(), '\n');
  EXPECT_TRUE(file.starts_with("untrusted comment: "));
  // Takes the second line without its line break. For "ab\ncd\n" the size is 6 and the first break
  // is at 2, so two characters from position 3 give "cd".
  const std::string key_line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
  const std::string key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppConfig, BuildAndPackageValues) {
  const AppContext& c = context();
  EXPECT_EQ(c.config.build.dev_url.scheme, "http");
  EXPECT_EQ(c.config.build.dev_url.host, "localhost");
  EXPECT_EQ(c.config.build.dev_url.port, 1420);
  EXPECT_EQ(c.config.build.frontend_dist, "../dist");
  EXPECT_EQ(c.config.bundle_icons.size(), 5u);
  EXPECT_EQ(c.package.name, "Velmora");
  EXPECT_EQ(c.package.version, (SemVer{0, 1, 2, ""}));
  EXPECT_EQ(c.package.authors, "");
  EXPECT_EQ(c.package.description, "mirel - dictation app");
  EXPECT_EQ(c.package.code_name, "mirel");
  EXPECT_EQ(c.authority.allowed.size(), 95u);
  EXPECT_EQ(c.authority.manifests.size(), 17u);
}

TEST(ParseUrl, Cases) {
  struct Case {
    std::string text;
    bool ok;
    std::string scheme, host;
    std::optional<std::uint16_t> port;
    std::string path;
  };
  // A missing path becomes "/", and a query stays part of the path. Text without a scheme, an
  // empty host, and a port that is not a number or does not fit 16 bits are refused.
  const std::vector<Case> cases = {
      {"http://localhost:1420/", true, "http", "localhost", 1420, "/"},
      {"https://example.com/a/b?c", true, "https", "example.com", std::nullopt, "/a/b?c"},
      {"https://example.com", true, "https", "example.com", std::nullopt, "/"},
      {"localhost:1420", false, "", "", std::nullopt, ""},
      {"http://:80/", false, "", "", std::nullopt, ""},
      {"http://host:99999/", false, "", "", std::nullopt, ""},
      {"http://host:x/", false, "", "", std::nullopt, ""},
      {"ht tp://host/", false, "", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_EQ(url.ok(), c.ok) << c.text;
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

TEST(ParseSemver, Cases) {
  // Build metadata after "+" is dropped, while the part after "-" is kept. Exactly three numbers
  // are needed, without leading zeros, and a "-" with nothing behind it is refused.
  const std::vector<std::pair<std::string, std::optional<SemVer>>> cases = {
      {"0.1.2", SemVer{0, 1, 2, ""}},
      {"10.20.30-beta.1+build", SemVer{10, 20, 30, "beta.1"}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse_semver(text);
    ASSERT_EQ(got.ok(), want.has_value()) << text;
    if (got) {
      EXPECT_EQ(*got, *want) << text;
    }
  }
}

// In a PNG the width follows the 8-byte signature and the 8-byte header of the first chunk, as
// four bytes with the highest first: 0, 0, 1, 0 gives 256. The data must hold at least 20 bytes.
int png_width(std::span<const unsigned char> png) {
  return (png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19];
}

TEST(DefaultWindowIcon, PicksTheImageForTheLargeIconSize) {
  // The choice is the smallest image not below the requested size, so 20 gives 24 and 100 gives
  // 128. Requests above 256 get the largest image, and zero or negative ones get 32.
  const std::vector<std::pair<int, int>> cases = {{0, 32}, {-4, 32}, {32, 32}, {16, 16}, {20, 24},
                                                  {48, 48}, {100, 128}, {256, 256}, {1024, 256}};
  for (const auto& [asked, size] : cases) {
    auto icon = load_default_window_icon(asked);
    ASSERT_TRUE(icon.ok()) << icon.error();
    EXPECT_EQ(icon->size, size) << asked;
    // Reads the width from the image itself, so a wrong size label on an image would be noticed.
    EXPECT_EQ(png_width(icon->png), size) << asked;
  }
  ASSERT_TRUE(context().default_window_icon.ok());
  EXPECT_EQ(context().default_window_icon->size, 32);
}

TEST(DefaultWindowIcon, AMissingIconIsAWarningWithTheReason) {
  log::Capture capture;
  warn_if_no_window_icon(context());
  EXPECT_EQ(capture.text(), "");

  // The icon is replaced in a copy, because other tests share the original context.
  AppContext without_icon = context();
  without_icon.default_window_icon = fail("the embedded icon is not a PNG image");
  warn_if_no_window_icon(without_icon);
  EXPECT_EQ(capture.text(),
            "[mirel_lib][WARN] failed to load the default window icon from the application icon resource: "
            "the embedded icon is not a PNG image\n");
}

TEST(ConfigThread, RunsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  Status s = run_on_thread_with_stack(kConfigThreadStack, "velmora-test", [&] {
    pthread_attr_t attr;
    // A failed assertion leaves only the lambda; the stack size then stays 0 and the lower bound
    // below fails.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(s.ok()) << s.error();
  // The size must be at least 8 * 1024 * 1024 bytes, with room for rounding but less than double.
  EXPECT_GE(stack, 8388608u);
  EXPECT_LT(stack, 2 * 8388608u);
}

TEST(ConfigThread, BuildsTheContext) {
  // Runs the whole build on the separate thread and uses the result after it is handed back,
  // including an asset lookup.
  AppContext c = build_context_on_config_thread(make_asset_provider());
  EXPECT_EQ(c.config.identifier, "dev.brannock.mirel");
  EXPECT_EQ(c.authority.allowed.size(), 95u);
  EXPECT_TRUE(c.assets.get("/index.html").has_value());
}

}  // namespace
}  // namespace velmora::config
