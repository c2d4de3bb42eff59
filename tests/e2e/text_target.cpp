// A plain GTK window with one text field that takes the keyboard focus: the application
// Velmora types into. Prints "TEXT <content>" on every change and "ENTER" on Return.
// Lines on standard input work the clipboard: "set <text>", "image" (a 3×2 picture),
// "get" (prints "CLIP <text>" or "CLIP-NONE"), "getimage" (prints "IMAGE <w>x<h>" or "IMAGE-NONE").
// "maximize" asks for the whole screen (prints "MAXIMIZED" once it has it); "watch-focus" (prints
// "WATCHING") has it print "FOCUS-IN" and "FOCUS-OUT" from then on as it gains and loses the keyboard.
// "pointer" prints "POINTER IN" while the pointer is over the window and nothing above it, else
// "POINTER OUT".
// "slow-paste <ms>" has a paste ask for the clipboard only that long after Ctrl+V, as a busy
// application does (prints "SLOW").
// "select <text>" puts the text in the field and selects it, which makes it the PRIMARY
// selection (prints "SELECTED"); "getprimary" prints "PRIMARY <text>" or "PRIMARY-NONE".
// "term-on-text <pid>" sends SIGTERM to that process the moment the field next changes (before
// printing "TEXT"): a quit that follows a paste at once.
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "stdin_line.hpp"

namespace {

pid_t term_on_text = 0;
guint slow_paste_ms = 0;
GtkWidget* window = nullptr;
GtkWidget* entry = nullptr;
bool maximized = false;

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
  auto read = velmora::e2e::read_stdin_line(channel);
  if (!read) return FALSE;
  const std::string& line = *read;
  if (line.rfind("set ", 0) == 0) {
    gtk_clipboard_set_text(clipboard(), line.c_str() + 4, -1);
    say("SET");
  } else if (line.rfind("term-on-text ", 0) == 0) {
    term_on_text = static_cast<pid_t>(std::stol(line.substr(13)));
    say("ARMED");
  } else if (line.rfind("slow-paste ", 0) == 0) {
    slow_paste_ms = static_cast<guint>(std::stoul(line.substr(11)));
    say("SLOW");
  } else if (line == "maximize") {
    gtk_window_maximize(GTK_WINDOW(window));
  } else if (line == "watch-focus") {
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       say("FOCUS-IN");
                       return FALSE;
                     }), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       say("FOCUS-OUT");
                       return FALSE;
                     }), nullptr);
    say("WATCHING");
  } else if (line == "pointer") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    say(pointer && gdk_device_get_window_at_position(pointer, nullptr, nullptr) ? "POINTER IN" : "POINTER OUT");
  } else if (line == "image") {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
    gdk_pixbuf_fill(picture, 0x336699ff);
    gtk_clipboard_set_image(clipboard(), picture);
    g_object_unref(picture);
    say("SET");
  } else if (line.rfind("select ", 0) == 0) {
    gtk_entry_set_text(GTK_ENTRY(entry), line.c_str() + 7);
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    say("SELECTED");
  } else if (line == "getprimary") {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
    say(text ? std::string("PRIMARY ") + text : "PRIMARY-NONE");
    g_free(text);
  } else if (line == "get") {
    gchar* text = gtk_clipboard_wait_for_text(clipboard());
    say(text ? std::string("CLIP ") + text : "CLIP-NONE");
    g_free(text);
  } else if (line == "getimage") {
    GdkPixbuf* picture = gtk_clipboard_wait_for_image(clipboard());
    if (picture) {
      say("IMAGE " + std::to_string(gdk_pixbuf_get_width(picture)) + "x" + std::to_string(gdk_pixbuf_get_height(picture)));
      g_object_unref(picture);
    } else {
      say("IMAGE-NONE");
    }
  }
  return TRUE;
}

// The paste, late: the entry's own one would read the clipboard at once.
void on_paste(GtkEntry* e, gpointer) {
  if (slow_paste_ms == 0) return;
  g_signal_stop_emission_by_name(e, "paste-clipboard");
  g_timeout_add(slow_paste_ms, +[](gpointer) -> gboolean {
    gtk_clipboard_request_text(clipboard(), +[](GtkClipboard*, const gchar* text, gpointer) {
      if (!text) return;
      gint at = gtk_editable_get_position(GTK_EDITABLE(entry));
      gtk_editable_insert_text(GTK_EDITABLE(entry), text, -1, &at);
      gtk_editable_set_position(GTK_EDITABLE(entry), at);
    }, nullptr);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "text target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                     if (term_on_text > 0) ::kill(std::exchange(term_on_text, 0), SIGTERM);
                     say(std::string("TEXT ") + gtk_entry_get_text(GTK_ENTRY(e)));
                   }), nullptr);
  g_signal_connect(entry, "paste-clipboard", G_CALLBACK(&on_paste), nullptr);
  g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry*, gpointer) { say("ENTER"); }), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer) -> gboolean {
                     const bool now = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                     if (now && !maximized) say("MAXIMIZED");
                     maximized = now;
                     return FALSE;
                   }), nullptr);
  // Without a window manager nobody hands out the focus: take it once mapped.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gdk_window_focus(gtk_widget_get_window(w), GDK_CURRENT_TIME);
                     say("READY");
                     return FALSE;
                   }), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN, &on_command, nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
