#include "apps/desktop/insert/insert.hpp"

#include "shell/app.hpp"
#include "shell/devices/clipboard.hpp"

namespace velmora::insert {

Status copy_text(shell::App& app, const std::string& text) {
  Status status = fail("the main thread did not answer");
  if (app.on_main_thread()) {
    status = devices::set_clipboard_text(text);
  }
  if (!status) return fail("clipboard: " + status.error());
  return {};
}

void paste_text_later(shell::App&, std::string) {}

}  // namespace velmora::insert
