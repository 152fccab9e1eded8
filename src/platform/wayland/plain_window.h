#pragma once

#include <gtk/gtk.h>

namespace zelk::wayland {

// A bare top-level window of the picker's own (the frozen screen, the focus holder, the veil):
// no decorations, no taskbar or pager entry, painted only by its owner.
GtkWidget* new_plain_window();

}  // namespace zelk::wayland
