/*
 * Assembles the application context from compiled-in constants: window, policies, updater
 * settings, package version, icon and access lists. build_context_on_config_thread starts a thread
 * with a large stack, which runs run_context_builder and through it generate_context, while the
 * caller waits for the result. A constant that does not parse travels back as an error and ends
 * the process. A bad icon does not: its error is kept in the context until warn_if_no_window_icon
 * logs it.
 */
#include "apps/desktop/config/app_config.hpp"

#include <pthread.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "shell/fatal.hpp"
#include "shell/log.hpp"

namespace velmora::embedded {
// The extern matters: a const at namespace scope would otherwise be local to this source and need
// an initializer here.
extern const std::span<const unsigned char> icon_16, icon_24, icon_32, icon_48, icon_64, icon_128, icon_256;
}

namespace velmora::config {

namespace {

// Accepts plain decimal digits that fit 64 bits. "0" passes, while "08", "+1", "12a" and an empty
// text fail. After a failure out may already hold the leading digits, so callers must not use it.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Fields not set here keep WindowConfig's defaults. visible is turned off, so the configuration
// describes a window that starts hidden.
WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 800;
  w.height = 600;
  w.min_width = 720;
  w.min_height = 540;
  w.center = true;
  w.visible = false;
  return w;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("not an address: " + std::string(text));
  Url url;
  url.scheme = text.substr(0, sep);
  for (char c : url.scheme) {
    // The cast keeps isalnum defined for bytes above 127, which may be negative as char.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
      return fail("bad scheme in " + std::string(text));
    }
  }
  std::string_view rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::uint64_t port = 0;
    // The range test must come before the narrowing below, where 65536 would turn into 0. A colon
    // with no digits after it also ends here.
    if (!parse_number(authority.substr(colon + 1), port) || port > 65535) {
      return fail("bad port in " + std::string(text));
    }
    url.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return fail("no host in " + std::string(text));
  url.host = authority;
  return url;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata is cut and dropped first because it may contain a "-": in "1.0.0+a-b" the dash
  // starts no pre-release. The pre-release goes next, since its dots, as in "1.2.3-rc.1", would
  // upset the split into three numbers.
  if (auto plus = core.find('+'); plus != std::string_view::npos) core = core.substr(0, plus);
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = core.substr(dash + 1);
    if (v.pre.empty()) return fail("bad version " + std::string(text));
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("bad version " + std::string(text));
    if (!parse_number(core.substr(0, dot), *parts[i])) return fail("bad version " + std::string(text));
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return v;
}

Result<WindowIcon> load_default_window_icon(int large_icon_size) {
  const int size = large_icon_size <= 0 ? 32 : large_icon_size;
  // Must stay in ascending order, because the loop takes the first size that is large enough: 20
  // picks 24, and 300 finds none and keeps the preset last entry, 256.
  const WindowIcon icons[] = {{16, embedded::icon_16},   {24, embedded::icon_24},   {32, embedded::icon_32},
                              {48, embedded::icon_48},   {64, embedded::icon_64},   {128, embedded::icon_128},
                              {256, embedded::icon_256}};
  const WindowIcon* pick = &icons[std::size(icons) - 1];
  for (const WindowIcon& icon : icons) {
    if (icon.size >= size) {
      pick = &icon;
      break;
    }
  }
  static constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length test comes first so that memcmp never reads past a short or empty image.
  if (pick->png.size() < sizeof kPngSignature || std::memcmp(pick->png.data(), kPngSignature, 8) != 0) {
    return fail("the embedded icon is not a PNG image");
  }
  return *pick;
}

void warn_if_no_window_icon(const AppContext& context) {
  if (!context.default_window_icon) log::warn("mirel_lib", kIconWarning, context.default_window_icon.error());
}

Result<AppContext> generate_context(AssetProvider assets, int large_icon_size) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows = {main_window()};
  config.security = {std::string(kContentSecurityPolicy), std::string(kDevelopmentPolicy)};
  auto dev_url = parse_url(kDevUrl);
  if (!dev_url) return std::move(dev_url).take_error();
  config.build = {std::move(*dev_url), std::string(kFrontendDist)};
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  nlohmann::ordered_json updater;
  // The braces make this a JSON array with one string; the nested braces for "windows" make an
  // object with one key.
  updater["endpoints"] = {std::string(kUpdateEndpoint)};
  updater["pubkey"] = std::string(kUpdatePublicKey);
  updater["windows"] = {{"installMode", "passive"}};
  config.plugins["updater"] = std::move(updater);

  // Not checked here on purpose of the context's contract: the Result is stored as it is, so a
  // missing icon does not stop the build.
  Result<WindowIcon> icon = load_default_window_icon(large_icon_size);

  auto version = parse_semver(kVersion);
  if (!version) return std::move(version).take_error();
  PackageInfo package{std::string(kProductName), *version, "", "mirel - dictation app", "mirel"};

  auto permissions = parse_permission_data(builtin_permission_json());
  if (!permissions) return std::move(permissions).take_error();
  auto authority = build_access_authority(std::move(*permissions));
  if (!authority) return std::move(authority).take_error();

  return AppContext{std::move(config), assets, std::move(icon), std::move(package), std::move(*authority)};
}

Result<AppContext> run_context_builder(AssetProvider assets) { return generate_context(assets); }

namespace {

// arg is the caller's own function object, not a copy; it stays valid because
// run_on_thread_with_stack joins before it returns. The body must catch its exceptions, since one
// that leaves a thread's start function terminates the process.
void* thread_main(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_size, const char* name, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  // Skipped when the stack size was refused, so rc keeps the first error and the attributes are
  // still destroyed below.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  // Linux allows 15 characters in a thread name; "velmora-config" has 14. The result is ignored,
  // so a name that is too long leaves the thread unnamed but running.
  pthread_setname_np(thread, name);
  pthread_join(thread, nullptr);
  return {};
}

AppContext build_context_on_config_thread(AssetProvider assets) {
  // Stays empty when the builder throws, which separates an exception, described in panic, from an
  // error the builder returned. The thread writes both without a lock; the join makes them visible
  // here.
  std::optional<Result<AppContext>> result;
  std::string panic;
  Status started = run_on_thread_with_stack(kConfigThreadStack, "velmora-config", [&] {
    try {
      result.emplace(run_context_builder(assets));
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
      panic = "unknown failure";
    }
  });
  if (!started) {
    shell::fatal("unable to create thread with 8MiB stack: " + started.error(), shell::FatalExit::abort);
  }
  // Neither fatal call may return, because the last line dereferences result without a further
  // test.
  if (!result || !result->ok()) {
    shell::fatal("building the generated application context panicked: " + (result ? result->error() : panic),
                 shell::FatalExit::panic);
  }
  return std::move(*result).value();
}

}  // namespace velmora::config
