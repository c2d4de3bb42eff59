// A plain GTK window with one text field that takes the keyboard focus: the application
// Velmora types into. Prints "TEXT <content>" on every change and "ENTER" on Return.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "text target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                     std::printf("TEXT %s\n", gtk_entry_get_text(GTK_ENTRY(e)));
                     std::fflush(stdout);
                   }), nullptr);
  g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry*, gpointer) {
                     std::printf("ENTER\n");
                     std::fflush(stdout);
                   }), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  // Without a window manager nobody hands out the focus: take it once mapped.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gdk_window_focus(gtk_widget_get_window(w), GDK_CURRENT_TIME);
                     std::printf("READY\n");
                     std::fflush(stdout);
                     return FALSE;
                   }), nullptr);
  gtk_main();
  return 0;
}
