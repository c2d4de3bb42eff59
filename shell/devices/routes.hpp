#pragma once
// Which of the desktop's ways each device takes. The shell picks them once at start from the
// session it finds; until then (and in an X11 session) every device goes through X11.
namespace velmora::devices {

// toolkit: GTK's clipboard (X11 CLIPBOARD; in GNOME's Wayland session mutter bridges it).
// data_control: wlr-data-control, as native Wayland applications see it (KWin, wlroots).
enum class ClipboardRoute { toolkit, data_control };
// xtest: X11 windows only. virtual_keyboard: wlroots' own keyboard protocol. remote_desktop:
// the RemoteDesktop portal (GNOME, KDE), which asks the user first.
enum class KeyboardRoute { xtest, virtual_keyboard, remote_desktop };
// x11: the active X11 window (in a Wayland session, Xwayland windows only). sway: sway's IPC
// first. kwin: KWin's scripting first.
enum class ForegroundRoute { x11, sway, kwin };
// When the desktop asks the user whether the program may type, where it asks (remote_desktop).
// dictation_start: while the user speaks, so that the answer is there by the paste (mutter
// takes a new session's keys only a while after it starts). first_paste: at the first paste
// that needs it, once the dictation's keys are up: Plasma's dialog takes the keyboard focus, and
// with it the held hotkey.
enum class TypingConsent { dictation_start, first_paste };
// x11: reading the root window. portal: the Screenshot portal.
enum class ScreenRoute { x11, portal };

struct DeviceRoutes {
  ClipboardRoute clipboard = ClipboardRoute::toolkit;
  KeyboardRoute keyboard = KeyboardRoute::xtest;
  ForegroundRoute foreground = ForegroundRoute::x11;
  ScreenRoute screen = ScreenRoute::x11;
  // The compositor hands the toolkit's X11 clipboard on to native Wayland windows, once it has
  // read what a new content offers (GNOME).
  bool bridged_clipboard = false;
  TypingConsent typing_consent = TypingConsent::dictation_start;
  // The compositor reads each new clipboard content once itself, to keep it when its owner
  // goes (mutter): that read is not a window pasting it.
  bool compositor_copies_clipboard = false;
  bool operator==(const DeviceRoutes&) const = default;
};

// Once at start, on the main thread, before any device is used.
void use_routes(const DeviceRoutes& routes);
const DeviceRoutes& device_routes();

}  // namespace velmora::devices
