#pragma once
// For a paste that takes the PRIMARY selection (Shift+Insert in xterm): the text is there for
// the paste, and the user's selection is put back afterwards.
#include <string>

#include "core/common/result.hpp"
#include "shell/devices/primary_selection.hpp"

namespace velmora::shell {
class App;
}

namespace velmora::insert {

class PrimaryLoan {
 public:
  // On a worker: saves the user's selection, and puts the text there through the main thread.
  static Result<PrimaryLoan> lend(shell::App& app, const std::string& text);
  // The first read of the text by a window.
  const devices::ClipboardRead& read() const { return read_; }
  // Puts the user's selection back, from the main thread; returns at once.
  void give_back(shell::App& app) const;

 private:
  devices::SavedPrimary saved_;
  devices::ClipboardRead read_;
};

}  // namespace velmora::insert
