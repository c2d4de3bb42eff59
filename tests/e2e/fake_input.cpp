// A user's keyboard and mouse on KWin: input through KWin's fake-input protocol, which KWin
// feeds into its input the way a real device's goes, so its global shortcuts and the windows
// see it. Lines on standard input: "down CODE..." presses the keys (Linux input key codes) in
// that order, "up CODE..." releases them in that order, "move X Y" puts the pointer at (X, Y) of
// the outputs' layout; each answers "DONE" once KWin has handled it. Prints "READY" once it has
// the protocol, or "NO FAKE INPUT" and ends.
#include <wayland-client.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "fake-input-client.h"

namespace {

struct Globals {
  org_kde_kwin_fake_input* fake_input = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* globals = static_cast<Globals*>(data);
  if (std::string(interface) == org_kde_kwin_fake_input_interface.name && version >= 4)
    globals->fake_input =
        static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::cout << "NO FAKE INPUT" << std::endl;
    return 1;
  }
  Globals globals;
  static const wl_registry_listener listener = {&on_global, &on_global_remove};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &globals);
  wl_display_roundtrip(display);
  if (!globals.fake_input) {
    std::cout << "NO FAKE INPUT" << std::endl;
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(globals.fake_input, "Velmora tests", "types as the user");
  wl_display_roundtrip(display);
  std::cout << "READY" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "move") {
      int x = 0, y = 0;
      if (!(words >> x >> y)) continue;
      org_kde_kwin_fake_input_pointer_motion_absolute(globals.fake_input, wl_fixed_from_int(x), wl_fixed_from_int(y));
    } else if (verb == "down" || verb == "up") {
      const uint32_t state = verb == "down" ? 1 : 0;
      for (uint32_t code; words >> code;) org_kde_kwin_fake_input_keyboard_key(globals.fake_input, code, state);
    } else {
      continue;
    }
    if (wl_display_roundtrip(display) < 0) return 1;
    std::cout << "DONE" << std::endl;
  }
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
