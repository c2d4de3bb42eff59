/*
 * Places the overlay window, remembers where the user dragged it, and brings the main window
 * forward or hides it. A stored position goes from the settings store through read_overlay_pos to
 * overlay_target, which accepts it only if a monitor still shows that spot; otherwise the overlay
 * goes to the default place on its current monitor. Move events run the other way: on_window_event
 * saves a new position, or clears the stored one when the overlay sits exactly at the default.
 */
#include "apps/desktop/lib/windows.hpp"

#include <cmath>
#include <limits>

#include "shell/app.hpp"

namespace velmora::lib {
namespace {
constexpr const char* kStoreFile = "settings.json";
constexpr const char* kOverlayPosKey = "overlayPos";

// NaN and negative values become 0 and large ones the int32 maximum, because casting a double
// outside the target's range is undefined behaviour. The fraction is cut, so 836.9 gives 836.
std::int32_t to_coordinate(double value) {
  if (std::isnan(value) || value < 0) return 0;
  if (value > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(value));
}

std::optional<std::int32_t> read_i32(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // Unsigned values are compared as unsigned: read as int64, 18446744073709551615 would turn
    // into -1 and pass the range check below.
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
      return static_cast<std::int32_t>(u);
    }
    const auto i = value.get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(i);
  }
  return std::nullopt;
}
}  // namespace

// Created hidden and unable to take focus, so the application in front keeps the keyboard when the
// overlay appears.
shell::WindowOptions overlay_window_options() {
  shell::WindowOptions o;
  o.label = "overlay";
  o.url = "index.html";
  o.title = "Velmora overlay";
  o.width = kOverlayWidth;
  o.height = kOverlayHeight;
  o.resizable = false;
  o.visible = false;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.focused = false;
  o.focusable = false;
  o.all_workspaces = true;
  o.skip_taskbar = true;
  o.shadow = false;
  o.paint_before_first_show = true;
  return o;
}

std::optional<shell::PhysicalPosition> default_overlay_position_on(const std::optional<shell::Monitor>& monitor) {
  if (!monitor) return std::nullopt;
  const double x = monitor->x, y = monitor->y, w = monitor->width, h = monitor->height, s = monitor->scale;
  // The overlay's size and gap are logical and the monitor's are physical, hence the scale factor.
  // A 3840x2160 monitor at 0,0 with scale 2 gives x = (3840 - 496) / 2 = 1672 and y = 2160 - 240 =
  // 1920. The gap runs from the overlay's top edge, not its bottom.
  const double px = (w - kOverlayWidth * s) * 0.5 + x;
  const double py = (h + y) - kOverlayBottomGap * s;
  return shell::PhysicalPosition{to_coordinate(px), to_coordinate(py)};
}

// Accepts just the form store_overlay_pos writes, an array of two integers. [10.0, 20] is refused,
// since a float is not an integer here.
std::optional<shell::PhysicalPosition> read_overlay_pos(const std::optional<nlohmann::json>& stored) {
  if (!stored || !stored->is_array() || stored->size() != 2) return std::nullopt;
  const auto x = read_i32((*stored)[0]);
  const auto y = read_i32((*stored)[1]);
  if (!x || !y) return std::nullopt;
  return shell::PhysicalPosition{*x, *y};
}

// Right and bottom edges are exclusive, so a point on the border of two adjoining monitors belongs
// to one of them. The sums are 64-bit so that they cannot overflow int32.
bool monitor_holds(const shell::Monitor& m, std::int64_t x, std::int64_t y) {
  return m.x <= x && x < static_cast<std::int64_t>(m.x) + m.width && m.y <= y &&
         y < static_cast<std::int64_t>(m.y) + m.height;
}

std::optional<shell::PhysicalPosition> overlay_target(const std::optional<shell::PhysicalPosition>& stored,
                                                      const std::vector<shell::Monitor>& monitors,
                                                      const std::optional<shell::PhysicalPosition>& default_place) {
  if (stored) {
    // One point inside the overlay stands for all of it. With a single 1920x1080 monitor at 0,0, a
    // stored 1900,500 tests 1960,520, which lies outside, so the default is used.
    const std::int64_t tx = static_cast<std::int64_t>(stored->x) + kOverlayTestDx;
    const std::int64_t ty = static_cast<std::int64_t>(stored->y) + kOverlayTestDy;
    for (const auto& m : monitors)
      if (monitor_holds(m, tx, ty)) return stored;
  }
  return default_place;
}

// Also brings back a window that on_window_event hid on close. Each step runs even if the one
// before it failed.
void show_main_window(shell::App& app) {
  auto main = app.window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void show_main_window_at(shell::App& app, const std::string& section) {
  // The page turns to the section before the window shows it.
  app.emit_to_window("main", "open-section", section);
  show_main_window(app);
}

std::optional<shell::PhysicalPosition> default_overlay_position(shell::Window& overlay) {
  auto monitor = overlay.current_monitor();
  if (!monitor) return std::nullopt;
  return default_overlay_position_on(monitor.value());
}

std::optional<shell::PhysicalPosition> load_overlay_pos(shell::App& app) {
  auto store = app.store(kStoreFile);
  if (!store) return std::nullopt;
  return read_overlay_pos(store->get(kOverlayPosKey));
}

void store_overlay_pos(shell::App& app, const std::optional<shell::PhysicalPosition>& position) {
  auto store = app.store(kStoreFile);
  if (!store) return;
  if (position)
    store->set(kOverlayPosKey, nlohmann::json::array({position->x, position->y}));
  else
    store->remove(kOverlayPosKey);
  (void)store->save();
}

void place_overlay(shell::App& app, shell::Window& overlay) {
  const auto stored = load_overlay_pos(app);
  std::vector<shell::Monitor> monitors;
  // Monitors matter only for checking a stored position. If the query fails the list stays empty
  // and the stored position is passed over.
  if (stored) {
    auto all = overlay.available_monitors();
    if (all) monitors = std::move(all.value());
  }
  // No default is passed in, so the current monitor is queried only when the stored position
  // cannot be used.
  std::optional<shell::PhysicalPosition> target = overlay_target(stored, monitors, std::nullopt);
  if (!target) target = default_overlay_position(overlay);
  if (!target) return;
  (void)overlay.move_to(*target);
}

void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  if (event.kind == Kind::moved && window.label() == "overlay") {
    auto overlay = app.window("overlay");
    if (!overlay) return;
    const auto default_place = default_overlay_position(*overlay);
    const auto stored = load_overlay_pos(app);
    // Placing the overlay at its default also counts as a move; saving that would pin it there and
    // undo overlay_reset.
    if (default_place && *default_place == event.position) {
      if (stored) store_overlay_pos(app, std::nullopt);
    } else if (!stored || *stored != event.position) {
      store_overlay_pos(app, event.position);
    }
  } else if (event.kind == Kind::close_requested && window.label() == "main") {
    // Closing main only hides it, so the window remains for show_main_window.
    event.prevent_close();
    (void)window.hide();
  }
}

void overlay_reset(shell::App& app) {
  // Must come first, because place_overlay reads the store and would otherwise return to the old
  // position.
  store_overlay_pos(app, std::nullopt);
  if (auto overlay = app.window("overlay")) place_overlay(app, *overlay);
}

}  // namespace velmora::lib
