#include "shell/devices/keyboard.hpp"

#include "shell/devices/linux/virtual_keyboard.hpp"
#include "shell/devices/linux/xtest_keyboard.hpp"
#include "shell/devices/routes.hpp"

namespace velmora::devices {

Result<std::unique_ptr<Keyboard>> make_keyboard() {
  switch (device_routes().keyboard) {
    case KeyboardRoute::virtual_keyboard: return make_virtual_keyboard();
    case KeyboardRoute::xtest:
    case KeyboardRoute::remote_desktop: break;
  }
  return make_xtest_keyboard();
}

}  // namespace velmora::devices
