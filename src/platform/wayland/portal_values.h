#pragma once

// The plain values the desktop portals speak: colours as three doubles, shortcut triggers as
// text, and the object paths where a call's Request and a session live.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "colour.h"

namespace zelk::wayland {

// One channel of the colour PickColor answers, a double from 0 to 1, as min(255, floor(d × 256)).
// Exact for a level c whichever way the desktop wrote it: c / 255 or c / 256 or (c + 0.5) / 256,
// as a double or as a float. Below 0 and NaN give 0.
std::uint8_t portal_channel(double value);
Rgb portal_colour(double red, double green, double blue);

// A shortcut in our notation ("Alt+Shift+C") in the one the portals take: upper-case modifier
// names (CTRL, ALT, SHIFT, LOGO) and the key's keysym name, joined by "+" ("ALT+SHIFT+c").
// Nothing when it is not a shortcut of modifiers and one letter or digit.
std::optional<std::string> portal_trigger(std::string_view shortcut);

// The portal names a caller's objects after its unique bus name without the colon, dots made
// underscores: ":1.42" gives "1_42".
std::string portal_sender_element(std::string_view unique_name);
// Where the portal puts the Request object of a call made with `handle_token`.
std::string portal_request_path(std::string_view unique_name, std::string_view handle_token);
// Where the portal puts a session made with `session_handle_token`.
std::string portal_session_path(std::string_view unique_name,
                                std::string_view session_handle_token);
// A token for one call: a valid object path element, new for every serial.
std::string portal_token(std::string_view kind, std::uint64_t serial);

// Whether the desktop named by XDG_CURRENT_DESKTOP (a colon-separated list, "KDE" on Plasma)
// draws the mouse pointer into its screenshots: KDE Plasma does; GNOME leaves it out.
bool screenshots_show_pointer(std::string_view current_desktop);

}  // namespace zelk::wayland
