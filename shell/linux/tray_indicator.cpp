// Tray icon and menu over libayatana-appindicator (StatusNotifierItem, XEmbed fallback).
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "shell/kv_store.hpp"
#include "shell/linux/backend.hpp"

namespace velmora::shell {
namespace {

class GtkMenuItemHandle;

// Owns the GTK menu and the handles of its items. It is shared so that a change posted by a handle
// can keep the menu alive until it has run.
class GtkTrayMenu final : public TrayMenu, public std::enable_shared_from_this<GtkTrayMenu> {
 public:
  // A new GTK widget has a floating reference; sinking it makes it a real one that menu_ can
  // release.
  explicit GtkTrayMenu(Backend& backend) : backend_(backend), menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {}

  std::vector<std::shared_ptr<MenuItem>> items() const override {
    return {items_.begin(), items_.end()};
  }
  std::shared_ptr<MenuItem> item(const std::string& id) const override;
  void activate(const std::string& id) override;

  GtkWidget* widget() const { return menu_.get(); }
  Backend& backend() { return backend_; }
  // Empty until create_tray_icon sets it; a choice made before then is dropped.
  std::function<void(const std::string&)> on_choice;

  // In menu order and without the separators, so items() and item() never return one.
  std::vector<std::shared_ptr<GtkMenuItemHandle>> items_;

 private:
  Backend& backend_;
  GObjectPtr<GtkWidget> menu_;  // sunk, so the menu lives as long as this
};

// One entry of the menu. The menu owns its handles, so the way back is a plain reference: a shared
// pointer there would be a cycle that never frees either.
class GtkMenuItemHandle final : public MenuItem {
 public:
  GtkMenuItemHandle(GtkTrayMenu& menu, const MenuEntry& entry) : menu_(menu), entry_(entry) {
    widget_ = entry.kind == MenuEntry::Kind::check ? gtk_check_menu_item_new_with_label(entry.label.c_str())
                                                    : gtk_menu_item_new_with_label(entry.label.c_str());
    // Set before "activate" is connected below, so the initial mark does not count as a choice.
    if (entry.kind == MenuEntry::Kind::check)
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), entry.checked);
    gtk_widget_set_sensitive(widget_, entry.enabled);
    g_signal_connect(widget_, "activate", G_CALLBACK(&GtkMenuItemHandle::on_activate), this);
    gtk_widget_show(widget_);
  }

  const std::string& id() const override { return entry_.id; }
  Status set_label(std::string label) override {
    // The label is captured by value, as the change may run after this call has returned.
    return later([this, label = std::move(label)] {
      entry_.label = label;
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), label.c_str());
    });
  }
  Status set_enabled(bool enabled) override {
    return later([this, enabled] {
      entry_.enabled = enabled;
      gtk_widget_set_sensitive(widget_, enabled);
    });
  }
  Status set_checked(bool checked) override {
    // The kind never changes after construction, so it can be tested here on the calling thread,
    // before anything is queued.
    if (entry_.kind != MenuEntry::Kind::check) return fail("not a check item");
    return later([this, checked] {
      entry_.checked = checked;
      // Setting the mark fires "activate"; that is no choice of the user's.
      quiet_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
      // GTK emits the signal inside the call above, so the flag is needed only around it and later
      // clicks are reported again.
      quiet_ = false;
    });
  }
  std::string label() const override {
    const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(widget_));
    return l ? l : "";
  }
  bool enabled() const override { return gtk_widget_get_sensitive(widget_); }
  bool checked() const override {
    // The kind is tested first because the cast is valid only for a check item.
    return entry_.kind == MenuEntry::Kind::check && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_));
  }

  GtkWidget* widget() const { return widget_; }
  // Takes the same path as a user's click: "activate" fires, a check item flips its mark, and
  // on_choice gets the id.
  void click() { gtk_menu_item_activate(GTK_MENU_ITEM(widget_)); }

 private:
  // Changes run on the main thread in the order they were asked for.
  Status later(std::function<void()> change) {
    auto& backend = menu_.backend();
    if (backend.on_main_thread()) {
      change();
      // On the main thread the change is already done here; from another thread the success below
      // means only that it was queued.
      return {};
    }
    // `change` holds a bare pointer to this handle. Keeping the menu keeps the handle too, since
    // items_ owns it.
    backend.post([keep = menu_.shared_from_this(), change = std::move(change)] { change(); });
    return {};
  }
  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* self = static_cast<GtkMenuItemHandle*>(data);
    if (self->quiet_) return;
    if (self->menu_.on_choice) self->menu_.on_choice(self->entry_.id);
  }

  GtkTrayMenu& menu_;
  MenuEntry entry_;
  GtkWidget* widget_ = nullptr;
  bool quiet_ = false;
};

// Gives the first item with the id, or null if there is none.
std::shared_ptr<MenuItem> GtkTrayMenu::item(const std::string& id) const {
  for (const auto& i : items_)
    if (i->id() == id) return i;
  return nullptr;
}

// Clicks every item with the id, where item() stops at the first; an unknown id does nothing.
void GtkTrayMenu::activate(const std::string& id) {
  for (const auto& i : items_)
    if (i->id() == id) i->click();
}

// Keeps the indicator and its menu alive for as long as someone holds the icon.
class IndicatorTrayIcon final : public TrayIcon {
 public:
  IndicatorTrayIcon(std::string id, GObjectPtr<AppIndicator> indicator, std::shared_ptr<GtkTrayMenu> menu)
      : id_(std::move(id)), menu_(std::move(menu)), indicator_(std::move(indicator)) {}
  const std::string& id() const override { return id_; }

 private:
  std::string id_;
  std::shared_ptr<GtkTrayMenu> menu_;
  GObjectPtr<AppIndicator> indicator_;  // released before the menu it shows
};

}  // namespace

// Builds the GTK menu in the order of the entries. A separator gets a widget but no handle, as it
// has no state to change and no choice to report.
Result<std::shared_ptr<TrayMenu>> Backend::create_tray_menu(const std::vector<MenuEntry>& entries) {
  auto menu = std::make_shared<GtkTrayMenu>(*this);
  for (const auto& entry : entries) {
    if (entry.kind == MenuEntry::Kind::separator) {
      auto* separator = gtk_separator_menu_item_new();
      gtk_widget_show(separator);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu->widget()), separator);
      continue;
    }
    auto item = std::make_shared<GtkMenuItemHandle>(*menu, entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu->widget()), item->widget());
    menu->items_.push_back(std::move(item));
  }
  return std::shared_ptr<TrayMenu>(menu);
}

Result<std::shared_ptr<TrayIcon>> Backend::create_tray_icon(TrayIconOptions options) {
  // The cast also gives null when no menu was passed, so one test covers both cases.
  auto menu = std::dynamic_pointer_cast<GtkTrayMenu>(options.menu);
  if (!menu) return fail("the tray needs a menu made by this shell");
  if (options.icon_png.empty()) return fail("the tray needs an icon");
  // The indicator takes icons by file. The runtime folder is the user's own, in memory, and
  // writable even when the data folder is not (a full disk, a read-only home).
  const auto icon_dir = std::filesystem::path(g_get_user_runtime_dir()) / app_.context().identifier / "icons";
  // The indicator looks the icon up by name in icon_dir, so the name goes without its ending: the
  // id "main" gives "main-icon" here and the file "main-icon.png".
  const auto icon_name = options.id + "-icon";
  std::error_code ec;
  // The error code keeps this from throwing; it is not read, and the result of the write below
  // decides.
  std::filesystem::create_directories(icon_dir, ec);
  auto written = write_file_atomically(icon_dir / (icon_name + ".png"), options.icon_png);
  if (!written) return fail("tray icon: " + written.error());
  GObjectPtr<AppIndicator> indicator(app_indicator_new_with_path(
      options.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str()));
  if (!indicator) return fail("the tray icon could not be made");
  app_indicator_set_title(indicator.get(), options.tooltip.c_str());
  app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator.get(), GTK_MENU(menu->widget()));
  // The handler sits on the menu, not on the icon: a second icon made with the same menu takes
  // over its choices.
  menu->on_choice = std::move(options.on_menu);
  auto icon = std::make_shared<IndicatorTrayIcon>(options.id, std::move(indicator), menu);
  // An icon already kept under this id is replaced, and goes once nobody else holds it.
  trays_[options.id] = icon;
  return std::shared_ptr<TrayIcon>(icon);
}

std::shared_ptr<TrayIcon> Backend::tray_icon(const std::string& id) const {
  // find, not [], so that asking for an unknown id adds no empty entry.
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

}  // namespace velmora::shell
