#pragma once

#include <optional>
#include <string_view>

namespace zelk::win32 {

// A system-wide shortcut as RegisterHotKey takes it: MOD_* flags and a virtual-key code.
struct HotKey {
    unsigned modifiers = 0;
    unsigned key = 0;
    friend bool operator==(const HotKey&, const HotKey&) = default;
};

// "Alt+Shift+C" and the like: modifiers (Alt, Ctrl or Control, Shift, Win) and one key (a
// letter, a digit or F1 to F24), joined by "+", case-insensitive. Nothing for anything else,
// a shortcut without modifiers or with a modifier twice included.
std::optional<HotKey> parse_shortcut(std::string_view text);

}  // namespace zelk::win32
