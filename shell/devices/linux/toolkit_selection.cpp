/*
 * Puts a set of clipboard formats on a GTK selection, which fetches the bytes of one only when
 * they are asked for; empty content clears the selection instead.
 */
#include "shell/devices/linux/toolkit_selection.hpp"

#include <string>
#include <vector>

namespace velmora::devices {

Status offer_through_toolkit(GtkClipboard* selection, std::shared_ptr<const ClipboardContent> content) {
  if (content->empty()) {
    gtk_clipboard_clear(selection);
    return {};
  }
  std::vector<GtkTargetEntry> targets;
  for (std::size_t i = 0; i < content->size(); ++i)
    targets.push_back({const_cast<gchar*>((*content)[i].mime_type.c_str()), 0, static_cast<guint>(i)});
  using Held = std::shared_ptr<const ClipboardContent>;
  const auto answer = +[](GtkClipboard*, GtkSelectionData* data, guint index, gpointer held) {
    // index is the number given to the target above, which is the format's place in the content.
    const ClipboardFormat& format = (**static_cast<Held*>(held))[index];
    const std::string& type = format.x11_type.empty() ? format.mime_type : format.x11_type;
    gtk_selection_data_set(data, gdk_atom_intern(type.c_str(), FALSE), 8, format.bytes.data(),
                           static_cast<gint>(format.bytes.size()));
  };
  const auto release = +[](GtkClipboard*, gpointer held) { delete static_cast<Held*>(held); };
  // This heap copy of the shared pointer keeps the content alive until GTK calls release. When the
  // set fails GTK does not call it, so the branch below deletes the copy itself.
  auto* held = new Held(std::move(content));
  if (!gtk_clipboard_set_with_data(selection, targets.data(), static_cast<guint>(targets.size()), answer, release, held)) {
    delete held;
    return fail("the selection did not take the content");
  }
  // Every type may go to a clipboard manager when the program ends, as a text set does.
  gtk_clipboard_set_can_store(selection, nullptr, 0);
  return {};
}

}  // namespace velmora::devices
