#pragma once
// The GTK/WebKitGTK/X11 half of the shell. Internal to shell/.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/devices/linux/gobject_ptr.hpp"
#include "shell/linux/session.hpp"

namespace velmora::shell {

using glib::GErrorPtr;
using glib::GFree;
using glib::GObjectPtr;

class HotkeyActions;
class SessionHotkeys;
class WebWindow;

class Backend {
 public:
  explicit Backend(App& app);
  ~Backend();

  // Registers the single instance; false when this process handed over to a running one.
  Result<bool> start();
  [[noreturn]] void run(RunEventHandler on_run_event);

  void post(std::function<void()> job);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options);
  std::shared_ptr<Window> window(const std::string& label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  void forget_window(const std::string& label);
  void evaluate_in(const std::string& label, std::string script);
  void evaluate_in_all(std::string script);

  Result<std::shared_ptr<TrayMenu>> create_tray_menu(const std::vector<MenuEntry>& entries);
  Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconOptions options);
  std::shared_ptr<TrayIcon> tray_icon(const std::string& id) const;

  GlobalHotkeys& hotkeys();
  Opener& opener();

  void request_exit(int code, bool restart);

  // One command message of a window's page, handed to the bridge.
  void on_command(WebWindow& window, WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply);
  WebKitWebContext* web_context();
  // The view of a window that is still open, which new views join in its web process; none
  // before the first window. Main thread.
  WebKitWebView* first_view() const;

  App& app() { return app_; }
  const Session& session() const { return session_; }

 private:
  void on_activate();
  void serve(WebKitURISchemeRequest* request);
  void start_hotkeys();
  void export_hotkey_methods();
  void keep_typing_permission();

  App& app_;
  std::thread::id main_thread_;
  GObjectPtr<GtkApplication> gtk_app_;
  GObjectPtr<WebKitWebContext> web_context_;
  Bridge bridge_;
  bool ready_ = false;
  bool exiting_ = false;  // main thread only; from then on posted jobs are dropped
  int exit_code_ = 0;
  bool restart_ = false;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WebWindow>> windows_;
  std::map<std::string, std::shared_ptr<TrayIcon>> trays_;
  Session session_;
  std::unique_ptr<SessionHotkeys> hotkeys_;
  std::unique_ptr<HotkeyActions> hotkey_actions_;
  std::unique_ptr<Opener> opener_;
};

}  // namespace velmora::shell
