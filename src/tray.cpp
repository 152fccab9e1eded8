#include "tray.h"

#include "pick.h"
#include "platform/desktop.h"

namespace zelk {

void run_tray_menu_event(const App& app, std::string_view id) {
    if (id == TRAY_PICK) {
        start_pick(app);  // the main window stays as it is
    } else if (id == TRAY_OPEN) {
        show_main_window(app);
    } else if (id == TRAY_QUIT) {
        app.desktop->quit(0);
    }
}

void handle_shortcut(const App& app, ShortcutState state) {
    // Only one shortcut is registered, so it needs no look; holding the keys starts one pick.
    if (state == ShortcutState::pressed) {
        start_pick(app);
    }
}

void show_main_window(const App& app) {
    app.desktop->show_main_window();
}

}  // namespace zelk
