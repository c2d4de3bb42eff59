#pragma once
// One GTK window holding one web view with its own user-content manager, so a command
// message always names the window it came from.
#include <functional>

#include "shell/linux/backend.hpp"

namespace velmora::shell {

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  static Result<std::shared_ptr<WebWindow>> create(Backend& backend, const WindowOptions& options);
  ~WebWindow() override;

  const std::string& label() const override { return options_.label; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status close() override;
  Status move_to(PhysicalPosition position) override;
  Status start_dragging() override;
  Result<bool> is_visible() override;
  Result<PhysicalPosition> outer_position() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  std::string url() override;

  void evaluate(const std::string& script);  // main thread
  WebKitWebView* view() const { return view_; }

 private:
  WebWindow(Backend& backend, WindowOptions options) : backend_(backend), options_(std::move(options)) {}
  Status on_main(std::function<void()> action);
  template <class T>
  Result<T> query_main(std::function<Result<T>()> query);
  int scale() const;

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_first_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_unseen_draw(GtkWidget*, cairo_t*, gpointer self);

  void paint_unseen();
  void end_unseen(bool keep_shown);

  Backend& backend_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;
  std::optional<PhysicalPosition> last_position_;
  std::optional<GdkRectangle> work_area_;  // where a resizable window opened, logical pixels
  bool destroyed_ = false;
  bool painting_unseen_ = false;  // mapped with a one-pixel shape for its first frame
};

}  // namespace velmora::shell
