/*
 * Builds the bare top-level window that the picker's other windows start from; callers add
 * visuals, signals and painting.
 */
#include "plain_window.h"

#include "app_identity.h"

namespace zelk::wayland {

GtkWidget* new_plain_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, APP_NAME);
    gtk_window_set_decorated(gtk_window, FALSE);
    gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
    gtk_window_set_skip_pager_hint(gtk_window, TRUE);
    // App-paintable, so GTK leaves the window's background to the owner's draw handler.
    gtk_widget_set_app_paintable(window, TRUE);
    return window;
}

}  // namespace zelk::wayland
