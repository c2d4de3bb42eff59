#pragma once
// A keyboard simulator: presses and releases of the few keys the program types.
#include <memory>
#include <optional>

#include "core/common/result.hpp"

namespace velmora::devices {

enum class Key { control, shift, enter, insert, v };

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual Status press(Key key) = 0;
  virtual Status release(Key key) = 0;
  Status click(Key key) {
    if (auto pressed = press(key); !pressed) return pressed;
    return release(key);
  }
};

// A simulator on a connection of its own, by the session's keyboard route.
Result<std::unique_ptr<Keyboard>> make_keyboard();
// Before a paste, on a worker thread: where the desktop must first let the program type, asks
// it at the first need and waits for its answer, so that the main thread never has to.
void prepare_keyboard();
// When a dictation starts: where the desktop must first let the program type and asks it then
// (the session's routes say so), asks it now, so that the user answers while speaking. Returns
// at once.
void ask_to_type();

// Whether Ctrl, Alt, Shift or Super is held now (checked in that order); nothing when the
// keyboard state cannot be read.
std::optional<bool> modifier_held();

}  // namespace velmora::devices
