#pragma once
// The main and overlay windows: bringing main forward, hiding it on close, the overlay's
// options and place, and the remembered overlay position ("overlayPos" in settings.json).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/window.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::lib {

inline constexpr int kOverlayWidth = 248;
inline constexpr int kOverlayHeight = 48;
inline constexpr int kOverlayBottomGap = 120;  // logical pixels above the monitor's bottom edge
inline constexpr int kOverlayTestDx = 60;      // the test point of a stored position
inline constexpr int kOverlayTestDy = 20;

shell::WindowOptions overlay_window_options();

// Pure rules, testable without windows.
std::optional<shell::PhysicalPosition> default_overlay_position_on(const std::optional<shell::Monitor>& monitor);
std::optional<shell::PhysicalPosition> read_overlay_pos(const std::optional<nlohmann::json>& stored);
bool monitor_holds(const shell::Monitor& monitor, std::int64_t x, std::int64_t y);
// Where place_overlay puts the window, or nothing when it stays where it is.
std::optional<shell::PhysicalPosition> overlay_target(const std::optional<shell::PhysicalPosition>& stored,
                                                      const std::vector<shell::Monitor>& monitors,
                                                      const std::optional<shell::PhysicalPosition>& default_place);

void show_main_window(shell::App& app);
// The main window brought forward at one section of the settings (a section id of the page).
void show_main_window_at(shell::App& app, const std::string& section);
void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);
void place_overlay(shell::App& app, shell::Window& overlay);
std::optional<shell::PhysicalPosition> default_overlay_position(shell::Window& overlay);
std::optional<shell::PhysicalPosition> load_overlay_pos(shell::App& app);
void store_overlay_pos(shell::App& app, const std::optional<shell::PhysicalPosition>& position);
void overlay_reset(shell::App& app);

}  // namespace velmora::lib
