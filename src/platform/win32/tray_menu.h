#pragma once

#include <string>

#include "app_identity.h"

namespace zelk::win32 {

// The menu text of a tray item: its label, and its accelerator after a tab, which the menu
// shows right-aligned in a column of its own.
std::wstring tray_menu_text(const TrayItem& item);

// The command id of the tray menu's item at `index` of TRAY_ITEMS (never 0: TrackPopupMenu
// answers 0 when the menu is closed without a choice), and back; nothing for another id.
unsigned tray_command_id(std::size_t index);
const TrayItem* tray_item_for_command(unsigned command_id);

}  // namespace zelk::win32
