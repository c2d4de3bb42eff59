#pragma once
// A tray icon with a menu of items, check items and separators.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/result.hpp"

namespace velmora::shell {

struct MenuEntry {
  enum class Kind { item, check, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
};

// One item of a built menu. Thread-safe: changes are carried out on the main thread, in order.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_label(std::string label) = 0;
  virtual Status set_enabled(bool enabled) = 0;
  // Sets the check mark without reporting a menu choice.
  virtual Status set_checked(bool checked) = 0;
  // What the user sees now (read on the main thread; for tests and the menu's own use).
  virtual std::string label() const = 0;
  virtual bool enabled() const = 0;
  virtual bool checked() const = 0;
};

class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  // Items in menu order; separators have no handle.
  virtual std::vector<std::shared_ptr<MenuItem>> items() const = 0;
  virtual std::shared_ptr<MenuItem> item(const std::string& id) const = 0;
  // Carries out a menu choice as if the user had clicked the item (main thread).
  virtual void activate(const std::string& id) = 0;
};

struct TrayIconOptions {
  std::string id;
  std::string icon_png;  // image bytes
  std::string tooltip;
  std::shared_ptr<TrayMenu> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
};

}  // namespace velmora::shell
