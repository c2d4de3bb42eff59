#include "shell/linux/portal_hotkeys.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "shell/linux/backend.hpp"
#include "shell/log.hpp"

namespace velmora::shell {
namespace {

constexpr std::string_view kLog = "mirel_lib";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// A bind may wait for the user in the desktop's dialog.
constexpr auto kRequestLimit = std::chrono::seconds(60);

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// The portal's Request objects live at .../request/SENDER/TOKEN, SENDER being our unique
// name without its ":" and with "_" for ".".
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace

std::string portal_trigger(const KeyTrigger& trigger) {
  std::string text;
  if (trigger.ctrl) text += "CTRL+";
  if (trigger.alt) text += "ALT+";
  if (trigger.shift) text += "SHIFT+";
  if (trigger.super) text += "LOGO+";
  return text + trigger.keysym;
}

PortalHotkeys::PortalHotkeys(Backend& backend, std::string product_name)
    : backend_(backend), product_(std::move(product_name)) {
  bus_ = glib::GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus_) return;
  // On the main context: the events reach the handler on the main thread.
  signals_ = glib::BusSubscription(
      bus_.get(), kPortal, kShortcuts, nullptr, kPortalPath,
      +[](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters,
          gpointer self) { static_cast<PortalHotkeys*>(self)->on_signal(signal, parameters); },
      this);
}

PortalHotkeys::~PortalHotkeys() = default;

Result<GVariant*> PortalHotkeys::request(const char* method, GVariant* parameters, const std::string& token,
                                         const char* refused) {
  // The answer is waited for on a context of our own, so nothing else of the main loop runs meanwhile.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct Wait {
    bool done = false;
    guint code = 2;
    VariantPtr results;
  } wait;
  const std::string path = request_path(bus_.get(), token);
  glib::BusSubscription subscription(
      bus_.get(), kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(),
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &w->code, &results);
        w->results.reset(results);
        w->done = true;
      },
      &wait);
  GErrorPtr error;
  VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), kPortal, kPortalPath, kShortcuts, method, parameters,
                                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  bool timed_out = false;
  if (reply) {
    GSource* timer = g_timeout_source_new_seconds(static_cast<guint>(kRequestLimit.count()));
    g_source_set_callback(timer, +[](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
                          &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!wait.done && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  subscription = {};  // before its context goes
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!reply) return fail(error.message());
  if (!wait.done) return fail("the desktop did not answer");
  if (wait.code == 1) return fail("the request was cancelled");
  if (wait.code != 0) return fail(std::string("the desktop refused the ") + refused);
  return wait.results.release();
}

Status PortalHotkeys::ensure_session() {
  if (!session_.empty()) return {};
  if (!bus_) return fail("no session bus for the portal");
  const std::string token = fmt::format("mirel{}", ++tokens_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("mirel"));
  auto answer = request("CreateSession", g_variant_new("(a{sv})", &options), token, "session");
  if (!answer) return std::move(answer).take_error();
  VariantPtr results(answer.value());
  const char* handle = nullptr;
  if (!g_variant_lookup(results.get(), "session_handle", "&s", &handle) &&
      !g_variant_lookup(results.get(), "session_handle", "&o", &handle))
    return fail("the portal gave no session");
  session_ = handle;
  return {};
}

Result<std::vector<std::string>> PortalHotkeys::bind(const std::vector<ParsedHotkey>& hotkeys) {
  if (auto made = ensure_session(); !made) return std::move(made).take_error();
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& hotkey : hotkeys) {
    auto trigger = key_trigger(hotkey);
    if (!trigger) return std::move(trigger).take_error();
    const std::string text = hotkey_text(hotkey);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string((product_ + " " + text).c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(trigger.value()).c_str()));
    g_variant_builder_add(&shortcuts, "(s@a{sv})", text.c_str(), g_variant_builder_end(&properties));
  }
  const std::string token = fmt::format("mirel{}", ++tokens_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  auto answer = request("BindShortcuts",
                        g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options), token,
                        "shortcuts");
  if (!answer) return std::move(answer).take_error();
  VariantPtr results(answer.value());
  // What the desktop made of them: the user may have chosen other keys. A desktop may also
  // answer without some or all (Plasma 5.27 behind portal 1.16 binds nothing and shows its settings).
  std::vector<std::string> listed;
  if (GVariant* bound = g_variant_lookup_value(results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, bound);
    const char* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) listed.emplace_back(id);
    log_triggers(bound, {});
    g_variant_unref(bound);
  }
  return listed;
}

std::vector<Status> PortalHotkeys::add(const std::vector<ParsedHotkey>& hotkeys) {
  std::vector<Status> answers(hotkeys.size());
  std::vector<ParsedHotkey> all = registered_;
  std::vector<std::size_t> asked;  // which of `hotkeys` go into the bind
  for (std::size_t i = 0; i < hotkeys.size(); ++i) {
    if (std::find(all.begin(), all.end(), hotkeys[i]) != all.end()) {
      answers[i] = fail("the hotkey is already registered");
    } else if (auto trigger = key_trigger(hotkeys[i]); !trigger) {
      answers[i] = std::move(trigger).take_error();
    } else {
      all.push_back(hotkeys[i]);
      asked.push_back(i);
    }
  }
  if (asked.empty()) return answers;
  auto bound = bind(all);
  for (const std::size_t i : asked) {
    if (!bound) {
      answers[i] = fail(bound.error());
    } else if (std::find(bound.value().begin(), bound.value().end(), hotkey_text(hotkeys[i])) == bound.value().end()) {
      answers[i] = fail(kNotBound);
    } else {
      registered_.push_back(hotkeys[i]);
    }
  }
  return answers;
}

void PortalHotkeys::log_triggers(GVariant* shortcuts, const std::string& only) {
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const char* described = nullptr;
    if ((only.empty() || only == id) && g_variant_lookup(properties, "trigger_description", "&s", &described) &&
        *described)
      log::info(kLog, "hotkey {}: the desktop binds it to {}", id, described);
    g_variant_unref(properties);
  }
}

Status PortalHotkeys::register_hotkey(const ParsedHotkey& hotkey) {
  return register_hotkeys({hotkey}).front();
}

std::vector<Status> PortalHotkeys::register_hotkeys(const std::vector<ParsedHotkey>& hotkeys) {
  // Shared: a main thread that answers too late still writes into live answers.
  auto answers = std::make_shared<std::vector<Status>>();
  auto done = on_main_thread(backend_, [this, hotkeys, answers]() -> Status {
    *answers = add(hotkeys);
    return {};
  });
  if (!done) return std::vector<Status>(hotkeys.size(), done);
  return *answers;
}

Status PortalHotkeys::unregister_all() {
  // The portal keeps the last bound set; a hotkey that is not registered here does nothing.
  return on_main_thread(backend_, [this]() -> Status {
    registered_.clear();
    return {};
  });
}

bool PortalHotkeys::holds(const ParsedHotkey& hotkey) const {
  return std::find(registered_.begin(), registered_.end(), hotkey) != registered_.end();
}

void PortalHotkeys::on_signal(const char* signal, GVariant* parameters) {
  const std::string name = signal;
  if (name == "ShortcutsChanged") {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session = nullptr;
    GVariant* shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
    if (session_ == session) log_triggers(shortcuts, {});
    g_variant_unref(shortcuts);
    return;
  }
  if (name != "Activated" && name != "Deactivated") return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  if (session_ != session) return;
  auto parsed = parse_hotkey_text(id);
  if (!parsed || !holds(parsed.value())) return;
  auto& handler = backend_.app().services().on_hotkey;
  if (handler) handler(backend_.app(), parsed.value(), name == "Activated" ? HotkeyState::pressed : HotkeyState::released);
}

}  // namespace velmora::shell
