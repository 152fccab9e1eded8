#pragma once

#include <array>

namespace zelk {

// Who the application is, the same on every desktop. Plain character arrays, so that they
// serve both as text and as the NUL-terminated strings of the system's calls.
inline constexpr char APP_NAME[] = "Color ZELK";
inline constexpr char APP_VERSION[] = "0.1.0";
// Names the data folder, the password-store entries and the icon.
inline constexpr char APP_ID[] = "app.zelk.colorzelk";
// The binary, and the window class the window manager sees.
inline constexpr char PROGRAM_NAME[] = "color-zelk";
inline constexpr char APP_DESCRIPTION[] =
    "Color ZELK \u2013 pick the colour code of anything on screen";

// The main window's label: its role for the window manager.
inline constexpr char MAIN_WINDOW[] = "main";

// The system-wide shortcut that starts a pick.
inline constexpr char SHORTCUT[] = "Alt+Shift+C";

// The tray icon's id and its menu, top to bottom; a separator stands before "quit".
inline constexpr char TRAY_ID[] = "main";

struct TrayItem {
    const char* id;           // what the menu reports when the item is chosen
    const char* label;        // what the user reads
    const char* accelerator;  // shown at the right of the item; empty for none
    bool separator_before = false;
};

inline constexpr char TRAY_PICK[] = "pick";
inline constexpr char TRAY_OPEN[] = "open";
inline constexpr char TRAY_QUIT[] = "quit";

inline constexpr std::array<TrayItem, 3> TRAY_ITEMS{{
    {TRAY_PICK, "Pick a colour", SHORTCUT, false},
    {TRAY_OPEN, "Show history", "", false},
    {TRAY_QUIT, "Quit Color ZELK", "", true},
}};

}  // namespace zelk
