/*
 * Puts a text into the primary selection through GTK, signals when it is first asked for, and
 * saves and puts back what the selection held before. From set_primary_text on, GTK holds the
 * Offer as callback data until drop_offer deletes it. current_offer tells restore_primary whether
 * our text still owns the selection; it has no lock, so these calls belong on GTK's thread.
 */
#include "shell/devices/primary_selection.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/devices/linux/toolkit_selection.hpp"
#include "shell/devices/linux/x11_selection_reader.hpp"

namespace velmora::devices {
namespace {

// The text we offer there, alive while we own the selection with it.
struct Offer {
  std::string text;
  // Deleting an unread offer breaks the promise, which wakes those waiting on its future.
  std::promise<void> read;
  bool told = false;
};
Offer* current_offer = nullptr;

Result<GtkClipboard*> the_primary() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  GtkClipboard* primary = gtk_clipboard_get_for_display(display, GDK_SELECTION_PRIMARY);
  if (!primary) return fail("no primary selection");
  return primary;
}

void give_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
  auto* offer = static_cast<Offer*>(owner);
  gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
  if (offer->told) return;
  // Each later request still gets the text, but a second set_value would throw.
  offer->told = true;
  offer->read.set_value();
}

// Another owner took the selection over, or we set it again: the sign ends unread.
void drop_offer(GtkClipboard*, gpointer owner) {
  auto* offer = static_cast<Offer*>(owner);
  if (current_offer == offer) current_offer = nullptr;
  delete offer;
}

}  // namespace

SavedPrimary save_primary() {
  auto read = read_x11_selection("PRIMARY");
  // A failed read and an empty selection both give an empty SavedPrimary, which restore_primary
  // answers by clearing our offer.
  if (!read || read->empty()) return {};
  return {std::make_shared<const ClipboardContent>(std::move(read.value()))};
}

Result<ClipboardRead> set_primary_text(std::string_view text) {
  auto primary = the_primary();
  if (!primary) return fail(primary.error());
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  int count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto offer = std::make_unique<Offer>();
  offer->text = std::string(text);
  ClipboardRead read(offer->read.get_future().share());
  const bool owned = gtk_clipboard_set_with_data(*primary, targets, static_cast<guint>(count), &give_text, &drop_offer,
                                                 offer.get());
  gtk_target_table_free(targets, count);
  // When GTK refuses, it ignores the callbacks, so `offer` still owns the Offer and frees it here.
  if (!owned) return fail("the primary selection could not be taken");
  // Setting again drops the old offer inside the GTK call above, so this assignment comes after
  // drop_offer has cleared the pointer.
  current_offer = offer.release();
  return read;
}

Status restore_primary(const SavedPrimary& saved) {
  auto primary = the_primary();
  if (!primary) return fail(primary.error());
  if (saved.content) return offer_through_toolkit(*primary, saved.content);
  // Without an offer of ours there is nothing to clear, and another program's selection is left
  // alone.
  if (current_offer) {
    gtk_clipboard_clear(*primary);
  }
  return {};
}

}  // namespace velmora::devices
