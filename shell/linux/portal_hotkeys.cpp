/*
 * Turns hotkeys into shortcuts of one portal session and the portal's signals back into hotkey
 * events. A registration run filters its list, opens the session if there is none, binds the old
 * and new hotkeys together, and sorts the reply into one answer per hotkey. The hotkey's text is
 * the shortcut id on the way out and is parsed again when a signal arrives, so both directions
 * must agree on it. Replies come asynchronously, and registered_ decides which signals reach the
 * handler.
 */
#include "shell/linux/portal_hotkeys.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "shell/devices/linux/portal_request.hpp"
#include "shell/linux/backend.hpp"
#include "shell/log.hpp"

namespace velmora::shell {
namespace {

constexpr std::string_view kLog = "mirel_lib";
constexpr const char* kPortal = portal::kPortal;
constexpr const char* kPortalPath = portal::kPortalPath;
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// A bind may wait for the user in the desktop's dialog.
constexpr auto kRequestLimit = std::chrono::seconds(60);

// A request's answer as a registration's: `refused` names what a refusal refused ("session",
// "shortcuts").
Status answered_status(const portal::Answer& answer, const char* refused) {
  switch (answer.outcome) {
    case portal::Outcome::granted: return {};
    case portal::Outcome::cancelled: return fail("the request was cancelled");
    case portal::Outcome::ended: return fail(std::string("the desktop refused the ") + refused);
    // The outcome failed leaves the switch, because its text comes from the request itself and not
    // from here.
    case portal::Outcome::failed: break;
  }
  return fail(answer.failure);
}

}  // namespace

// The modifiers come in a fixed order whatever order the user wrote: ctrl and shift with the
// keysym F8 give "CTRL+SHIFT+F8".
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
  // Without a bus the object still exists: no signal reaches it, and open answers each attempt
  // with a failure.
  if (!bus_) return;
  // On the main context: the events reach the handler on the main thread.
  signals_ = glib::BusSubscription(
      bus_.get(), kPortal, kShortcuts, nullptr, kPortalPath,
      +[](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters,
          gpointer self) { static_cast<PortalHotkeys*>(self)->on_signal(signal, parameters); },
      this);
}

PortalHotkeys::~PortalHotkeys() = default;

void PortalHotkeys::open(std::function<void(Status)> opened) {
  // With a session in place the callback runs inside this call, so a caller must be ready for it
  // before open returns.
  if (!session_.empty()) return opened({});
  if (!bus_) return opened(fail("no session bus for the portal"));
  portal::ask(bus_.get(),
              {kShortcuts, "CreateSession",
               [](GVariantBuilder& options) {
                 g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("mirel"));
                 return g_variant_new("(a{sv})", &options);
               },
               kRequestLimit},
              [this, alive = std::weak_ptr<int>(alive_), opened = std::move(opened)](portal::Answer answer) {
                // Tested before any member is touched: alive_ goes with the object, so an expired
                // pointer means `this` is gone. The callback is then dropped without an answer.
                if (alive.expired()) return;
                if (auto status = answered_status(answer, "session"); !status) return opened(status);
                // g_variant_lookup fails on a type mismatch, so the handle is tried as a string
                // and then as an object path. The & form borrows from the reply, which is why
                // session_ takes a copy.
                const char* handle = nullptr;
                if (!g_variant_lookup(answer.results.get(), "session_handle", "&s", &handle) &&
                    !g_variant_lookup(answer.results.get(), "session_handle", "&o", &handle))
                  return opened(fail("the portal gave no session"));
                session_ = handle;
                opened({});
              });
}

void PortalHotkeys::bind(const std::vector<ParsedHotkey>& hotkeys, Bound bound) {
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& hotkey : hotkeys) {
    auto trigger = key_trigger(hotkey);
    if (!trigger) {
      // One hotkey without a trigger fails the whole bind. The unfinished builder owns the entries
      // added so far, and clearing it frees them.
      g_variant_builder_clear(&shortcuts);
      return bound(trigger.take_error());
    }
    const std::string text = hotkey_text(hotkey);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string((product_ + " " + text).c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(trigger.value()).c_str()));
    g_variant_builder_add(&shortcuts, "(s@a{sv})", text.c_str(), g_variant_builder_end(&properties));
  }
  // The builder returns a floating reference; sinking it gives the shared_ptr a real one, so the
  // request's callback can be copied and run later while the set stays alive.
  auto set = std::shared_ptr<GVariant>(g_variant_ref_sink(g_variant_builder_end(&shortcuts)), &g_variant_unref);
  portal::ask(bus_.get(),
              {kShortcuts, "BindShortcuts",
               [session = session_, set](GVariantBuilder& options) {
                 return g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(), set.get(), "", &options);
               },
               kRequestLimit},
              [this, alive = std::weak_ptr<int>(alive_), bound = std::move(bound)](portal::Answer answer) {
                if (alive.expired()) return;
                if (auto status = answered_status(answer, "shortcuts"); !status) return bound(status.take_error());
                // What the desktop made of them: the user may have chosen other keys. A desktop
                // may also answer without some or all (Plasma 5.27 behind portal 1.16 binds
                // nothing and shows its settings).
                std::vector<std::string> listed;
                // If the reply has no list, or one of another type, `listed` stays empty and each
                // hotkey asked for is answered with kNotBound.
                if (glib::VariantPtr given{g_variant_lookup_value(answer.results.get(), "shortcuts",
                                                                  G_VARIANT_TYPE("a(sa{sv})"))}) {
                  GVariantIter iter;
                  g_variant_iter_init(&iter, given.get());
                  const char* id = nullptr;
                  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) listed.emplace_back(id);
                  log_triggers(given.get(), {});
                }
                bound(std::move(listed));
              });
}

void PortalHotkeys::register_hotkeys(const std::vector<ParsedHotkey>& hotkeys, RegistrationAnswers answered) {
  auto answers = std::make_shared<std::vector<Status>>(hotkeys.size());
  // Starts from the hotkeys already held, since a bind sends the whole set, and grows as new ones
  // are accepted, which also catches repeats within one call. With F8 held, a call for F8, F9, F9
  // puts only index 1 into `asked`; the other two fail as already registered.
  std::vector<ParsedHotkey> all = registered_;
  std::vector<std::size_t> asked;  // which of `hotkeys` go into the bind
  for (std::size_t i = 0; i < hotkeys.size(); ++i) {
    if (std::find(all.begin(), all.end(), hotkeys[i]) != all.end()) {
      (*answers)[i] = fail("the hotkey is already registered");
    } else if (auto trigger = key_trigger(hotkeys[i]); !trigger) {
      (*answers)[i] = trigger.take_error();
    } else {
      all.push_back(hotkeys[i]);
      asked.push_back(i);
    }
  }
  // With nothing new to bind, the portal is not asked, so no session is created and no dialog can
  // appear.
  if (asked.empty()) return answered(std::move(*answers));
  // Serves both a failed open and the bind's reply. Answers are written by index, so they keep the
  // order of `hotkeys` next to the failures noted above. Only a bound hotkey enters registered_,
  // so one left out can be tried again in a later run.
  const auto give = [this, hotkeys, asked, answers, answered](const Result<std::vector<std::string>>& bound) {
    for (const std::size_t i : asked) {
      if (!bound) {
        (*answers)[i] = fail(bound.error());
      } else if (std::find(bound.value().begin(), bound.value().end(), hotkey_text(hotkeys[i])) == bound.value().end()) {
        (*answers)[i] = fail(kNotBound);
      } else {
        registered_.push_back(hotkeys[i]);
      }
    }
    answered(std::move(*answers));
  };
  open([this, all, give](Status opened) {
    if (!opened) return give(opened.take_error());
    bind(all, give);
  });
}

void PortalHotkeys::log_triggers(GVariant* shortcuts, const std::string& only) {
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  // The id is borrowed from the list, but @a{sv} hands over a new reference on each turn, released
  // at the end of the loop body.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const char* described = nullptr;
    if ((only.empty() || only == id) && g_variant_lookup(properties, "trigger_description", "&s", &described) &&
        *described)
      log::info(kLog, "hotkey {}: the desktop binds it to {}", id, described);
    g_variant_unref(properties);
  }
}

Status PortalHotkeys::unregister_all() {
  // The portal keeps the last bound set; a hotkey that is not registered here does nothing.
  return on_main_thread(backend_, [this]() -> Status {
    // The session is kept, so the next run binds in it without creating another.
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
    // g_variant_get needs a value that matches its format string, so the type is checked before
    // unpacking.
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
  // Signals of other sessions are ignored. An object path is never empty, so nothing matches
  // before a session exists.
  if (session_ != session) return;
  auto parsed = parse_hotkey_text(id);
  // The portal may still report a shortcut that was unregistered here; holds stops it before the
  // handler.
  if (!parsed || !holds(parsed.value())) return;
  auto& handler = backend_.app().services().on_hotkey;
  if (handler) handler(backend_.app(), parsed.value(), name == "Activated" ? HotkeyState::pressed : HotkeyState::released);
}

}  // namespace velmora::shell
