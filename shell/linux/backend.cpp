#include "shell/linux/backend.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <libsoup/soup.h>

#include "shell/devices/clipboard.hpp"
#include "shell/devices/linux/portal_keyboard.hpp"
#include "shell/fatal.hpp"
#include "shell/linux/bound_hotkeys.hpp"
#include "shell/linux/desktop_entry.hpp"
#include "shell/linux/gnome_shortcuts.hpp"
#include "shell/linux/hotkey_actions.hpp"
#include "shell/linux/kde_shortcuts.hpp"
#include "shell/linux/portal_first_hotkeys.hpp"
#include "shell/linux/portal_hotkeys.hpp"
#include "shell/linux/signals.hpp"
#include "shell/linux/typing_permission.hpp"
#include "shell/linux/web_window.hpp"
#include "shell/linux/x11_hotkeys.hpp"
#include "shell/opener.hpp"
#include "shell/private_files.hpp"

namespace velmora::shell {
namespace {

constexpr std::string_view kLog = "mirel_lib";

// The origin (scheme://host[:port]) of a page address.
std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri.substr(0, uri.find(':')));
  const auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, host_end));
}

// WebKit's reply handle; created, used and released on the main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

// Carries one answer back to WebKit; the bridge calls it at most once, from any thread.
class ScriptReply final : public Reply {
 public:
  ScriptReply(Backend& backend, WebKitScriptMessageReply* reply, JSCContext* context)
      : backend_(backend),
        pending_(new PendingReply{webkit_script_message_reply_ref(reply), GObjectPtr<JSCContext>::ref(context)}) {}
  ~ScriptReply() override {
    backend_.post([pending = std::move(pending_)] {});  // released on the main thread
  }

  void resolve_json(std::string json_text) override {
    answer([text = std::move(json_text)](PendingReply& r) {
      GObjectPtr<JSCValue> value(jsc_value_new_string(r.context.get(), text.c_str()));
      webkit_script_message_reply_return_value(r.reply, value.get());
    });
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    answer([bytes = std::move(bytes)](PendingReply& r) {
      // Replies cross to the page as serialised values: array buffers and typed arrays made
      // on this side arrive empty, and a screenshot as an array of numbers takes seconds.
      // A text crosses fast, so the bytes travel as {base64: "..."}; JSON answers are always
      // plain texts, so an object means bytes.
      GFree<gchar> encoded(g_base64_encode(bytes.data(), bytes.size()));
      GObjectPtr<JSCValue> text(jsc_value_new_string(r.context.get(), encoded ? encoded.get() : ""));
      GObjectPtr<JSCValue> value(jsc_value_new_object(r.context.get(), nullptr, nullptr));
      jsc_value_object_set_property(value.get(), "base64", text.get());
      webkit_script_message_reply_return_value(r.reply, value.get());
    });
  }
  void reject(std::string text) override {
    answer([text = std::move(text)](PendingReply& r) {
      webkit_script_message_reply_return_error_message(r.reply, text.c_str());
    });
  }

 private:
  void answer(std::function<void(PendingReply&)> action) {
    backend_.post([pending = pending_, action = std::move(action)] { action(*pending); });
  }

  Backend& backend_;
  std::shared_ptr<PendingReply> pending_;
};

class GioOpener final : public Opener {
 public:
  Status open_uri(const std::string& uri) override {
    GErrorPtr error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return fail(error.message());
    return {};
  }
};

gboolean run_posted(gpointer data) {
  auto* job = static_cast<std::function<void()>*>(data);
  try {
    (*job)();
  } catch (...) {
    log::error(kLog, "main thread job: {}", describe_current_exception());
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Every window made from now on carries the icon (_NET_WM_ICON), so task bars and the window
// switcher show the program's own.
void set_default_window_icon(const std::string& png) {
  if (png.empty()) return;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  const auto* bytes = reinterpret_cast<const guchar*>(png.data());
  const bool read = gdk_pixbuf_loader_write(loader.get(), bytes, png.size(), nullptr);
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !read) return;
  if (auto* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(icon);
}

// The program's command handler bound to the application; empty when it registered none.
CommandHandler program_commands(App& app) {
  if (!app.services().invoke_handler) return {};
  return [&app](Invocation call) { app.services().invoke_handler(app, std::move(call)); };
}

}  // namespace

Backend::Backend(App& app)
    : app_(app),
      main_thread_(std::this_thread::get_id()),
      bridge_(app.context().check_access, program_commands(app)) {}

Backend::~Backend() {
  hotkey_actions_.reset();
  hotkeys_.reset();
}

void Backend::post(std::function<void()> job) {
  // From the exit request on, jobs still queued are dropped unrun: the toolkit's own clipboard
  // hand-over at the end runs the main loop once more, and a paste's keys sent then would land
  // after the quit.
  auto unless_exiting = [this, job = std::move(job)] {
    if (!exiting_) job();
  };
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(unless_exiting)), &free_posted);
}

Result<bool> Backend::start() {
  const auto& context = app_.context();
  session_ = classify_session(find_session_offers());
  devices::use_routes(device_routes_for(session_));
  devices::connect_clipboard_early();
  if (devices::device_routes().keyboard == devices::KeyboardRoute::remote_desktop) keep_typing_permission();
  // The windows and the X11 services behave alike on every compositor as Xwayland clients.
  if (session_.wayland() && session_.xwayland) gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // Every window in one class, the one the application entry names, so that task bars group
  // them under the program's entry.
  gdk_set_program_class(context.product_name.c_str());
  const auto& services = app_.services();
  const GApplicationFlags flags = services.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  gtk_app_ = GObjectPtr<GtkApplication>(gtk_application_new(context.identifier.c_str(), flags));
  GErrorPtr error;
  if (!g_application_register(G_APPLICATION(gtk_app_.get()), nullptr, error.out()))
    return fail("single instance: " + error.message());
  if (services.single_instance) {
    if (g_application_get_is_remote(G_APPLICATION(gtk_app_.get()))) {
      // The running instance brings its main window forward; this process is done once the
      // request has left (the process ends without a main loop that would send it later).
      g_application_activate(G_APPLICATION(gtk_app_.get()));
      if (auto* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app_.get())))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      return false;
    }
    if (!g_application_get_dbus_object_path(G_APPLICATION(gtk_app_.get())))
      log::warn(kLog, "single instance: no session bus, so every launch runs on its own");
  }
  g_signal_connect_swapped(gtk_app_.get(), "activate", G_CALLBACK(+[](Backend* self) { self->on_activate(); }), this);
  quit_on_end_signals(app_);
  if (session_.wayland()) session_.portal_shortcuts = portal_has_shortcuts();
  auto entry = write_desktop_entry(default_desktop_entry_places(), context.product_name, context.identifier,
                                   std::filesystem::read_symlink("/proc/self/exe"), context.default_icon_png);
  if (!entry) log::warn(kLog, "desktop entry: {}", entry.error());
  if (services.global_hotkeys) start_hotkeys();
  opener_ = std::make_unique<GioOpener>();
  return true;
}

void Backend::keep_typing_permission() {
  devices::keep_portal_permission(typing_permission_in(app_.data_dir() / "remote-desktop-token"));
}

// Only where the desktop's bindings run commands: any program on the bus can call the methods
// and start the microphone.
void Backend::export_hotkey_methods() {
  hotkey_actions_ = std::make_unique<HotkeyActions>(*this, G_APPLICATION(gtk_app_.get()), *hotkeys_);
}

void Backend::start_hotkeys() {
  auto command = [this](std::string_view method, const ParsedHotkey& hotkey) {
    return hotkey_actions_ ? hotkey_actions_->command(method, hotkey) : std::string();
  };
  std::string route;
  bool runs_commands = false;  // the desktop's bindings run our commands
  if (!session_.wayland()) {
    hotkeys_ = std::make_unique<X11Hotkeys>(*this);
  } else {
    // The desktop's own way, where no portal serves it.
    std::unique_ptr<SessionHotkeys> own;
    const bool kde = session_.kind == SessionKind::kde && kde_shortcuts_present();
    if (kde) {
      own = std::make_unique<KdeShortcuts>(*this, app_.context().identifier, app_.context().product_name);
      route = "KDE's global shortcuts";
    } else if (session_.kind == SessionKind::gnome) {
      own = std::make_unique<GnomeShortcuts>(*this, app_.context().product_name, app_.context().identifier, command);
      route = "GNOME's custom keyboard shortcuts";
      runs_commands = true;
    } else {
      own = std::make_unique<BoundHotkeys>(*this, session_.kind, command);
      route = session_.kind == SessionKind::wlroots ? "the compositor's bindsym lines" : "key bindings of the desktop";
      runs_commands = true;
    }
    if (session_.portal_shortcuts) {
      // The methods come only once the desktop's own way takes over, before it binds them.
      auto taking_over = [this, runs_commands] {
        if (runs_commands) export_hotkey_methods();
      };
      hotkeys_ = std::make_unique<PortalFirstHotkeys>(std::make_unique<PortalHotkeys>(*this, app_.context().product_name),
                                                      std::move(own), route, kde, std::move(taking_over));
      route = "the GlobalShortcuts portal, or " + route + (kde ? " if the portal binds none" : " if it gives no session");
      runs_commands = false;
    } else {
      hotkeys_ = std::move(own);
    }
  }
  if (runs_commands) export_hotkey_methods();
  if (!session_.wayland()) return;
  if (session_.xwayland)
    log::info(kLog, "session: {}; windows through Xwayland; hotkeys through {}", session_name(session_), route);
  else
    log::warn(kLog,
              "session: {} without Xwayland: windows run as Wayland clients, and typing the text, the clipboard "
              "and the focused window need Xwayland; hotkeys through {}",
              session_name(session_), route);
}

WebKitWebContext* Backend::web_context() {
  if (web_context_) return web_context_.get();
  const auto data = app_.data_dir() / "webview";
  const auto cache = app_.data_dir() / "webview-cache";
  for (const auto& folder : {data, cache}) make_private_tree(folder);  // WebKit makes its own readable to all
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(
      web_context_.get(), scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Backend*>(self)->serve(request); }, this,
      nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web_context_.get();
}

WebKitWebView* Backend::first_view() const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, w] : windows_)
    if (auto* view = w->view()) return view;
  return nullptr;
}

void Backend::serve(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string origin(kLocalOrigin);
  if (auto* view = webkit_uri_scheme_request_get_web_view(request)) {
    if (const char* page = webkit_web_view_get_uri(view)) origin = origin_of(page);
  }
  auto& serve_asset = app_.context().serve_asset;
  auto answer = serve_asset ? serve_asset(uri, origin) : Result<AssetResponse>(fail("asset not found: " + uri));
  if (!answer) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.e);
    return;
  }
  auto* body = new std::string(std::move(answer->body));
  const auto size = static_cast<gint64>(body->size());
  glib::GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                                   +[](gpointer p) { delete static_cast<std::string*>(p); }, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer->content_type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void Backend::on_activate() {
  if (ready_) {
    if (auto& handler = app_.services().on_second_instance) {
      GFree<char> cwd(g_get_current_dir());
      handler(app_, {}, cwd ? cwd.get() : "");
    }
    return;
  }
  ready_ = true;
  g_application_hold(G_APPLICATION(gtk_app_.get()));
  set_default_window_icon(app_.context().default_icon_png);
  for (const auto& options : app_.context().windows) {
    auto made = create_window(options);
    if (!made) {
      fatal("error while building the window " + options.label + ": " + made.error(), FatalExit::panic);
    }
  }
  if (auto& setup = app_.services().setup) {
    auto status = setup(app_);
    if (!status) {
      log::error(kLog, "set-up failed: {}", status.error());
      fatal("set-up failed: " + status.error(), FatalExit::panic);
    }
  }
}

void Backend::run(RunEventHandler on_run_event) {
  g_application_run(G_APPLICATION(gtk_app_.get()), 0, nullptr);
  if (on_run_event) on_run_event(app_, RunEvent::exit);
  if (hotkeys_) hotkeys_->release_at_quit();
  // Workers are not waited for: a dictation being finished ends with the process.
  log::flush();
  if (restart_) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = '\0';
      // An installed update has replaced our file; start the new one at the same path.
      constexpr std::string_view deleted = " (deleted)";
      if (std::string_view(self, static_cast<std::size_t>(n)).ends_with(deleted)) self[static_cast<std::size_t>(n) - deleted.size()] = '\0';
      char* argv[] = {self, nullptr};
      ::execv(self, argv);
    }
    log::error(kLog, "restart failed: {}", std::strerror(errno));
    log::flush();
  }
  std::fflush(nullptr);
  std::_Exit(exit_code_);
}

void Backend::request_exit(int code, bool restart) {
  post([this, code, restart] {
    // The first request counts (the tray's quit and a signal may both come): the application
    // is held once, so it is released once.
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    restart_ = restart;
    // Close every window first so WebKit's processes end with us.
    std::vector<std::shared_ptr<WebWindow>> all;
    {
      std::lock_guard lock(windows_mutex_);
      for (auto& [label, w] : windows_) all.push_back(w);
    }
    for (auto& w : all) {
      if (!w->view()) continue;  // destroyed already
      gtk_widget_hide(GTK_WIDGET(gtk_widget_get_toplevel(GTK_WIDGET(w->view()))));
      // At once: left to notice our end, a loaded machine keeps it running for seconds.
      webkit_web_view_terminate_web_process(w->view());
    }
    g_application_release(G_APPLICATION(gtk_app_.get()));
    g_application_quit(G_APPLICATION(gtk_app_.get()));
  });
}

Result<std::shared_ptr<Window>> Backend::create_window(const WindowOptions& options) {
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.count(options.label)) return fail("a window with the label \"" + options.label + "\" already exists");
  }
  auto made = WebWindow::create(*this, options);
  if (!made) return std::move(made).take_error();
  auto window = made.value();
  gtk_application_add_window(gtk_app_.get(), GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window->view()))));
  std::lock_guard lock(windows_mutex_);
  windows_[options.label] = window;
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> Backend::window(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> Backend::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& [label, w] : windows_) all.push_back(w);
  return all;
}

void Backend::forget_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  windows_.erase(label);
}

void Backend::evaluate_in(const std::string& label, std::string script) {
  post([this, label, script = std::move(script)] {
    std::shared_ptr<WebWindow> w;
    {
      std::lock_guard lock(windows_mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      w = it->second;
    }
    w->evaluate(script);
  });
}

void Backend::evaluate_in_all(std::string script) {
  post([this, script = std::move(script)] {
    std::vector<std::shared_ptr<WebWindow>> all;
    {
      std::lock_guard lock(windows_mutex_);
      for (auto& [label, w] : windows_) all.push_back(w);
    }
    for (auto& w : all) w->evaluate(script);
  });
}

GlobalHotkeys& Backend::hotkeys() {
  if (!hotkeys_) {
    fatal("the global-hotkey service was not registered", FatalExit::abort);
  }
  return *hotkeys_;
}

Opener& Backend::opener() { return *opener_; }

void Backend::on_command(WebWindow& window, WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto transport = std::make_unique<ScriptReply>(*this, reply, jsc_value_get_context(message));
  GFree<char> text(jsc_value_to_json(message, 0));
  const char* page = webkit_web_view_get_uri(view);
  bridge_.on_message(window, page ? page : "", text ? text.get() : "", std::move(transport));
}

}  // namespace velmora::shell
