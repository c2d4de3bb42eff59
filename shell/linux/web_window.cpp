#include "shell/linux/web_window.hpp"

#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Bool
#undef True
#undef False

#include <algorithm>
#include <cmath>
#include <future>


namespace velmora::shell {
namespace {

constexpr auto kQueryTimeout = std::chrono::seconds(2);

std::string label_script(const std::string& label) {
  return "Object.defineProperty(window,'__velmora__',{value:Object.freeze({label:" +
         to_json_text(nlohmann::json(label)) + "}),writable:false,configurable:false});";
}

Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                 static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)};
}

// The work area (what panels and docks leave) of the monitor under the mouse pointer.
std::optional<GdkRectangle> pointer_work_area(GtkWidget* window) {
  auto* display = gtk_widget_get_display(window);
  auto* seat = gdk_display_get_default_seat(display);
  auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  auto* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

// The X server's time now, made the window's user time: a window manager refuses the focus
// to a window or a request older than the user's last input, or one that carries no time.
guint32 user_request_time(GtkWidget* window) {
  auto* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return GDK_CURRENT_TIME;
  const guint32 now = gdk_x11_get_server_time(gdk_window);
  // The user time is what the window manager weighs when the window is mapped.
  gdk_x11_window_set_user_time(gdk_window, now);
  return now;
}

}  // namespace

Result<std::shared_ptr<WebWindow>> WebWindow::create(Backend& backend, const WindowOptions& options) {
  std::shared_ptr<WebWindow> self(new WebWindow(backend, options));
  auto& o = self->options_;

  self->content_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  auto* content = self->content_.get();
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(label_script(o.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora", nullptr))
    return fail("the page bridge could not be registered");
  g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(&WebWindow::on_message),
                   self.get());

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  // Pages are painted on the processor, not composited through GL (llvmpipe where there is no
  // GPU): the GL compositor of a page that was shown once keeps some 60 MB in the web process
  // for good, its window hidden and its page unloaded or not, and through it the recording
  // bar's spinner, which turns during every final pass, costs the desktop about twice the
  // processor time.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (g_getenv("VELMORA_WEBVIEW_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
  // Every page runs in one web process, each new view joining that of an open window: a
  // process of its own per window would hold the web engine's own memory once more for each.
  // The settings go in with the view, as a view that joins a running process has its page made
  // there at once: changed afterwards, the page would stay composited, and the process would
  // end once the window is realized.
  if (auto* first = backend.first_view())
    self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "settings", settings.get(),
                                               "user-content-manager", content, nullptr));
  else
    self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context(), "settings",
                                               settings.get(), "user-content-manager", content, nullptr));

  // Under Xwayland a window manager may manage and focus any window whatever its hints (sway
  // centres and focuses each one), so a bar that must never take the keyboard is unmanaged
  // there, typed as a notification: the compositors then neither focus nor move it, and keep it
  // above the others. X11 window managers honour the hints; there it stays a managed window.
  const bool unmanaged =
      backend.session().wayland() && backend.session().xwayland && o.always_on_top && !o.focusable;
  auto* window = gtk_window_new(unmanaged ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  if (unmanaged) gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  self->window_ = window;
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  // A resizable window opens on the monitor under the pointer, centred in its work area and
  // no larger than it; its frame is fitted in once the window manager has drawn it.
  int width = o.width, height = o.height;
  const auto area = o.resizable ? pointer_work_area(window) : std::nullopt;
  if (area) {
    width = std::min(width, area->width);
    height = std::min(height, area->height);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (o.min_size) {
    GdkGeometry hints{};
    hints.min_width = std::min(o.min_size->first, width);
    hints.min_height = std::min(o.min_size->second, height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!o.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(self->view_), o.width, o.height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  }
  if (area) {
    self->work_area_ = *area;
    gtk_window_move(GTK_WINDOW(window), area->x + (area->width - width) / 2, area->y + (area->height - height) / 2);
    g_signal_connect(window, "map-event", G_CALLBACK(&WebWindow::on_first_map), self.get());
  } else if (o.center) {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(GTK_WINDOW(window), o.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), o.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(window), o.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), o.focused && o.focusable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), o.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), o.skip_taskbar);
  if (o.all_workspaces) gtk_window_stick(GTK_WINDOW(window));
  if (o.transparent) {
    gtk_widget_set_app_paintable(window, TRUE);
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, visual);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(self->view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));
  gtk_widget_show(GTK_WIDGET(self->view_));

  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), nullptr);
  if (o.paint_before_first_show && !o.visible)
    g_signal_connect(self->view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), self.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(&WebWindow::on_configure), self.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(&WebWindow::on_delete), self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&WebWindow::on_destroy), self.get());

  // Realised even while hidden, so monitor queries and moves work before the first show.
  gtk_widget_realize(window);
  if (o.visible) {
    // Mapped with the time of now, so the window manager gives a window the user asked for
    // the focus, as when the request comes from the tray or a hotkey and not from input of ours.
    if (o.focused && o.focusable) user_request_time(window);
    gtk_widget_show(window);
  }

  const std::string address = std::string(kLocalOrigin) + "/" + o.url;
  webkit_web_view_load_uri(self->view_, address.c_str());
  return self;
}

WebWindow::~WebWindow() {
  if (!destroyed_ && window_) gtk_widget_destroy(window_);
}

int WebWindow::scale() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(window_)) : 1; }

Status WebWindow::on_main(std::function<void()> action) {
  if (backend_.on_main_thread()) {
    if (destroyed_) return fail("window destroyed");
    action();
    return {};
  }
  backend_.post([weak = weak_from_this(), action = std::move(action)] {
    if (auto self = weak.lock(); self && !self->destroyed_) action();
  });
  return {};
}

template <class T>
Result<T> WebWindow::query_main(std::function<Result<T>()> query) {
  auto answer = backend_.app().call_on_main_thread<Result<T>>(
      [weak = weak_from_this(), query = std::move(query)]() -> Result<T> {
        auto self = weak.lock();
        return self && !self->destroyed_ ? query() : Result<T>(fail("window destroyed"));
      },
      kQueryTimeout);
  if (!answer) return fail("the main thread did not answer");
  return std::move(*answer);
}

Status WebWindow::show() {
  return on_main([this] {
    if (options_.focused && options_.focusable) user_request_time(window_);
    if (painting_unseen_)
      end_unseen(true);
    else
      gtk_widget_show(window_);
  });
}
Status WebWindow::hide() {
  return on_main([this] {
    if (painting_unseen_)
      end_unseen(false);
    else
      gtk_widget_hide(window_);
  });
}
Status WebWindow::unminimize() {
  return on_main([this] { gtk_window_deiconify(GTK_WINDOW(window_)); });
}
Status WebWindow::set_focus() {
  return on_main([this] {
    gtk_window_present_with_time(GTK_WINDOW(window_), user_request_time(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  });
}
Status WebWindow::close() {
  return on_main([this] {
    // Goes through the close request like the window's close button.
    glib::GdkEventPtr event(gdk_event_new(GDK_DELETE));
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));  // the event's own
    event->any.send_event = TRUE;
    gtk_main_do_event(event.get());
  });
}
Status WebWindow::move_to(PhysicalPosition p) {
  return on_main([this, p] {
    const int s = scale();
    gtk_window_move(GTK_WINDOW(window_), p.x / s, p.y / s);
  });
}
Status WebWindow::start_dragging() {
  return on_main([this] {
    auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  });
}

Result<bool> WebWindow::is_visible() {
  return query_main<bool>(
      [this]() -> Result<bool> { return gtk_widget_get_visible(window_) && !painting_unseen_; });
}

Result<PhysicalPosition> WebWindow::outer_position() {
  return query_main<PhysicalPosition>([this]() -> Result<PhysicalPosition> {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    const int s = scale();
    return PhysicalPosition{x * s, y * s};
  });
}

Result<std::optional<Monitor>> WebWindow::current_monitor() {
  return query_main<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
    auto* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window) return std::optional<Monitor>{};
    auto* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk_window);
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>(monitor_of(monitor));
  });
}

Result<std::vector<Monitor>> WebWindow::available_monitors() {
  return query_main<std::vector<Monitor>>([this]() -> Result<std::vector<Monitor>> {
    auto* display = gtk_widget_get_display(window_);
    std::vector<Monitor> monitors;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      if (auto* m = gdk_display_get_monitor(display, i)) monitors.push_back(monitor_of(m));
    return monitors;
  });
}

std::string WebWindow::url() {
  auto answer = query_main<std::string>([this]() -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
  });
  return answer.ok() ? answer.value() : std::string{};
}

void WebWindow::evaluate(const std::string& script) {
  if (destroyed_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean WebWindow::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (self->painting_unseen_) return FALSE;  // mapped for a frame, where it already was
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const int s = self->scale();
  const PhysicalPosition now{x * s, y * s};
  if (self->last_position_ && *self->last_position_ == now) return FALSE;
  const bool first = !self->last_position_;
  self->last_position_ = now;
  if (first && !gtk_widget_get_mapped(widget)) return FALSE;  // the initial placement is no move
  auto keep = self->shared_from_this();
  WindowEvent event{WindowEvent::Kind::moved, now};
  if (auto& handler = self->backend_.app().services().on_window_event) handler(self->backend_.app(), *self, event);
  return FALSE;
}

gboolean WebWindow::on_first_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&WebWindow::on_first_map), data);
  auto* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window || !self->work_area_) return FALSE;
  const GdkRectangle area = *self->work_area_;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
      frame.y + frame.height <= area.y + area.height)
    return FALSE;
  // The frame's own share (title bar, borders) comes off the window's size.
  const int frame_w = std::max(0, frame.width - width), frame_h = std::max(0, frame.height - height);
  width = std::max(1, std::min(width, area.width - frame_w));
  height = std::max(1, std::min(height, area.height - frame_h));
  if (const auto& least = self->options_.min_size) {
    GdkGeometry hints{};
    hints.min_width = std::min(least->first, width);
    hints.min_height = std::min(least->second, height);
    gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_resize(GTK_WINDOW(widget), width, height);
  gtk_window_move(GTK_WINDOW(widget), area.x + (area.width - width - frame_w) / 2,
                  area.y + (area.height - height - frame_h) / 2);
  return FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
  // The windows show the embedded page only; a page never navigates a window elsewhere.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  const std::string local = std::string(kLocalOrigin) + "/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.rfind(local, 0) == 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  auto keep = self->shared_from_this();
  WindowEvent event{WindowEvent::Kind::close_requested};
  if (auto& handler = self->backend_.app().services().on_window_event) handler(self->backend_.app(), *self, event);
  return event.close_prevented ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->destroyed_ = true;
  self->window_ = nullptr;
  self->view_ = nullptr;  // destroyed with its window
  WindowEvent event{WindowEvent::Kind::destroyed};
  if (auto& handler = self->backend_.app().services().on_window_event) handler(self->backend_.app(), *self, event);
  // Dropped after this callback has returned.
  self->backend_.post([&backend = self->backend_, label = self->label()] { backend.forget_window(label); });
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->backend_.on_command(*self, self->view_, message, reply);
  return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&WebWindow::on_load_changed), data);
  static_cast<WebWindow*>(data)->paint_unseen();
}

void WebWindow::paint_unseen() {
  if (destroyed_ || gtk_widget_get_visible(window_)) return;  // shown already: nothing to hide
  // One pixel, not an empty shape: with nothing to draw GTK would not draw the view at all.
  const cairo_rectangle_int_t dot{0, 0, 1, 1};
  glib::CairoRegionPtr visible(cairo_region_create_rectangle(&dot));
  glib::CairoRegionPtr none(cairo_region_create());
  gtk_widget_shape_combine_region(window_, visible.get());
  gtk_widget_input_shape_combine_region(window_, none.get());
  painting_unseen_ = true;
  g_signal_connect_after(view_, "draw", G_CALLBACK(&WebWindow::on_unseen_draw), this);
  gtk_widget_show(window_);
  // A view that never draws (no display to draw on) is not kept mapped.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 2,
      [](gpointer weak) -> gboolean {
        auto self = static_cast<std::weak_ptr<WebWindow>*>(weak)->lock();
        if (self && !self->destroyed_ && self->painting_unseen_) self->end_unseen(false);
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<WebWindow>(weak_from_this()),
      [](gpointer weak) { delete static_cast<std::weak_ptr<WebWindow>*>(weak); });
}

gboolean WebWindow::on_unseen_draw(GtkWidget* view, cairo_t*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&WebWindow::on_unseen_draw), data);
  // Hidden once this frame is done.
  self->backend_.post([weak = self->weak_from_this()] {
    if (auto window = weak.lock(); window && !window->destroyed_ && window->painting_unseen_) window->end_unseen(false);
  });
  return FALSE;
}

void WebWindow::end_unseen(bool keep_shown) {
  painting_unseen_ = false;
  g_signal_handlers_disconnect_by_func(view_, reinterpret_cast<gpointer>(&WebWindow::on_unseen_draw), this);
  if (!keep_shown) gtk_widget_hide(window_);
  gtk_widget_shape_combine_region(window_, nullptr);
  gtk_widget_input_shape_combine_region(window_, nullptr);
}

}  // namespace velmora::shell
