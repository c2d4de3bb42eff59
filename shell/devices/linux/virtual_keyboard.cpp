#include "shell/devices/linux/virtual_keyboard.hpp"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "shell/devices/linux/wayland_ptr.hpp"
#include "virtual-keyboard-unstable-v1-client.h"

namespace velmora::devices {
namespace {

using ManagerPtr = wayland::ProxyPtr<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy>;
using KeyboardPtr = wayland::ProxyPtr<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy>;

// Linux input event codes of the keys; XKB key codes are these plus 8.
constexpr std::uint32_t kEnterCode = 28;
constexpr std::uint32_t kControlCode = 29;
constexpr std::uint32_t kShiftCode = 42;
constexpr std::uint32_t kVCode = 47;
constexpr std::uint32_t kInsertCode = 110;

// XKB's fixed real modifiers begin Shift, Lock, Control.
constexpr std::uint32_t kShiftMask = 1u << 0;
constexpr std::uint32_t kControlMask = 1u << 2;

// wl_keyboard's keymap format "xkb_v1" and its key states.
constexpr std::uint32_t kXkbV1 = 1;
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;

// The keys we type and nothing else; Control_L and Shift_L are their modifiers' keys, so a
// compositor that works the modifiers out from the keys gets the same state we send. The last
// key code holds no key: GTK 3 leaves a keymap's highest code out when it matches shortcuts,
// and with v there Ctrl+V would paste nothing.
constexpr std::string_view kKeymap =
    "xkb_keymap {\n"
    "  xkb_keycodes \"velmora\" {\n"
    "    minimum = 8;\n"
    "    maximum = 255;\n"
    "    <RTRN> = 36;\n"
    "    <LCTL> = 37;\n"
    "    <LFSH> = 50;\n"
    "    <AB04> = 55;\n"
    "    <INS> = 118;\n"
    "    <I255> = 255;\n"
    "  };\n"
    "  xkb_types \"velmora\" { include \"complete\" };\n"
    "  xkb_compatibility \"velmora\" { include \"complete\" };\n"
    "  xkb_symbols \"velmora\" {\n"
    "    key <RTRN> { [ Return ] };\n"
    "    key <LCTL> { [ Control_L ] };\n"
    "    key <LFSH> { [ Shift_L ] };\n"
    "    key <AB04> { [ v, V ] };\n"
    "    key <INS> { [ Insert ] };\n"
    "    modifier_map Control { <LCTL> };\n"
    "    modifier_map Shift { <LFSH> };\n"
    "  };\n"
    "};\n";

std::uint32_t code_of(Key key) {
  switch (key) {
    case Key::control: return kControlCode;
    case Key::shift: return kShiftCode;
    case Key::enter: return kEnterCode;
    case Key::insert: return kInsertCode;
    case Key::v: return kVCode;
  }
  return 0;
}

// The modifier a key is, or 0.
std::uint32_t mask_of(Key key) {
  switch (key) {
    case Key::control: return kControlMask;
    case Key::shift: return kShiftMask;
    default: return 0;
  }
}

// Milliseconds on one clock for every request of the keyboard, as the protocol asks.
std::uint32_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000);
}

struct Globals {
  wayland::SeatPtr seat;
  ManagerPtr manager;
};

class VirtualKeyboard final : public Keyboard {
 public:
  VirtualKeyboard(wayland::DisplayPtr display, wayland::RegistryPtr registry, Globals globals, KeyboardPtr keyboard)
      : display_(std::move(display)), registry_(std::move(registry)), globals_(std::move(globals)), keyboard_(std::move(keyboard)) {}
  ~VirtualKeyboard() override {
    keyboard_.reset();
    globals_.manager.reset();
    globals_.seat.reset();
    registry_.reset();
    wl_display_flush(display_.get());
  }
  Status press(Key key) override { return send(key, true); }
  Status release(Key key) override { return send(key, false); }

 private:
  Status send(Key key, bool down) {
    zwp_virtual_keyboard_v1_key(keyboard_.get(), now_ms(), code_of(key), down ? kPressed : kReleased);
    // The modifier state goes along with its key: sway takes a virtual keyboard's modifiers
    // only from what it is told, not from the keys.
    if (const std::uint32_t mask = mask_of(key)) {
      held_ = down ? held_ | mask : held_ & ~mask;
      zwp_virtual_keyboard_v1_modifiers(keyboard_.get(), held_, 0, 0, 0);
    }
    if (wl_display_roundtrip(display_.get()) < 0)
      return fail(wl_display_get_error(display_.get()) == EPROTO ? "the compositor refused the key event"
                                                                 : "the connection to the compositor broke");
    return {};
  }

  wayland::DisplayPtr display_;
  wayland::RegistryPtr registry_;
  Globals globals_;
  KeyboardPtr keyboard_;
  std::uint32_t held_ = 0;  // the modifiers down
};

}  // namespace

Result<std::unique_ptr<Keyboard>> make_virtual_keyboard() { return make_virtual_keyboard_with_keymap(kKeymap); }

Result<std::unique_ptr<Keyboard>> make_virtual_keyboard_with_keymap(std::string_view keymap_text) {
  wayland::DisplayPtr display(wl_display_connect(nullptr));
  if (!display) return fail("no Wayland compositor answers");
  wayland::RegistryPtr registry(wl_display_get_registry(display.get()));
  Globals globals;
  static const wl_registry_listener listener = {
      +[](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* g = static_cast<Globals*>(data);
        if (!g->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
          g->seat.reset(static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
        else if (!g->manager && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
          g->manager.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(
              wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1)));
      },
      +[](void*, wl_registry*, uint32_t) {},
  };
  wl_registry_add_listener(registry.get(), &listener, &globals);
  if (wl_display_roundtrip(display.get()) < 0) return fail("the compositor did not answer");
  if (!globals.manager) return fail("the compositor offers no virtual keyboard");
  if (!globals.seat) return fail("the compositor has no seat");

  KeyboardPtr keyboard(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager.get(), globals.seat.get()));
  const wayland::UniqueFd keymap(memfd_create("velmora-keymap", MFD_CLOEXEC));
  if (!keymap) return fail(std::string("no memory file for the keymap: ") + std::strerror(errno));
  // The size counts the closing NUL, as keymaps on Wayland do.
  const std::size_t size = keymap_text.size() + 1;
  if (write(keymap.get(), keymap_text.data(), keymap_text.size()) != static_cast<ssize_t>(keymap_text.size()) ||
      write(keymap.get(), "", 1) != 1)
    return fail(std::string("the keymap could not be written: ") + std::strerror(errno));
  zwp_virtual_keyboard_v1_keymap(keyboard.get(), kXkbV1, keymap.get(), static_cast<std::uint32_t>(size));
  if (wl_display_roundtrip(display.get()) < 0) return fail("the compositor refused the virtual keyboard");
  return std::unique_ptr<Keyboard>(
      std::make_unique<VirtualKeyboard>(std::move(display), std::move(registry), std::move(globals), std::move(keyboard)));
}

}  // namespace velmora::devices
