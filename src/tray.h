#pragma once

#include <string_view>

#include "app_identity.h"
#include "app_state.h"

namespace zelk {

enum class ShortcutState { pressed, released };

// A chosen tray menu item, by id: "pick", "open", "quit"; anything else does nothing.
void run_tray_menu_event(const App& app, std::string_view id);

void handle_shortcut(const App& app, ShortcutState state);

void show_main_window(const App& app);

}  // namespace zelk
