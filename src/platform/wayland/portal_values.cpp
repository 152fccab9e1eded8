/*
 * Converts between the application's own values and the numbers and text the desktop portals use.
 * PickColor's doubles become byte channels, shortcuts become portal trigger strings, and a
 * caller's unique bus name plus a token becomes the object path of its Request or session. The
 * functions keep no state. The two path builders share portal_sender_element, so both name the
 * caller the same way.
 */
#include "portal_values.h"

#include <cctype>
#include <cmath>

namespace zelk::wayland {

std::uint8_t portal_channel(double value) {
    // NaN fails every comparison and lands here too.
    if (!(value > 0)) {
        return 0;
    }
    // For c / 255 with c = 200 (about 0.7843), × 256 gives about 200.78, floored to 200. Exactly
    // 1.0 gives 256, which the next line clamps to 255.
    const double level = std::floor(value * 256);
    return level >= 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(level);
}

Rgb portal_colour(double red, double green, double blue) {
    return {portal_channel(red), portal_channel(green), portal_channel(blue)};
}

std::optional<std::string> portal_trigger(std::string_view shortcut) {
    struct Modifier {
        std::string_view ours;
        std::string_view portal;
    };
    static constexpr Modifier modifiers[] = {
        {"Ctrl", "CTRL"}, {"Alt", "ALT"}, {"Shift", "SHIFT"}, {"Super", "LOGO"}};
    std::string result;
    std::string_view rest = shortcut;
    // Each part before a '+' must be a modifier, and the text after the last '+' is the key:
    // "Alt+Shift+C" adds "ALT+" then "SHIFT+" and leaves "C".
    for (std::size_t plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
        const std::string_view part = rest.substr(0, plus);
        const Modifier* found = nullptr;
        for (const Modifier& m : modifiers) {
            if (m.ours == part) {
                found = &m;
            }
        }
        if (found == nullptr) {
            return std::nullopt;
        }
        const std::string name = std::string(found->portal) + "+";
        // A modifier named twice, as in "Ctrl+Ctrl+A", is refused because its portal name with the
        // "+" is already in the result.
        if (result.find(name) != std::string::npos) {
            return std::nullopt;
        }
        result += name;
        rest.remove_prefix(plus + 1);
    }
    // The key's keysym is named in lower case, as the unshifted key is.
    if (result.empty() || rest.size() != 1 ||
        std::isalnum(static_cast<unsigned char>(rest[0])) == 0) {
        // No modifier at all, an empty key ("Ctrl+"), a key of several characters ("Ctrl+F1") or a
        // symbol key ("Ctrl+-") gives nothing.
        return std::nullopt;
    }
    // "Ctrl+A" and "Ctrl+a" both give "CTRL+a".
    result += static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
    return result;
}

std::string portal_sender_element(std::string_view unique_name) {
    // Only one leading colon is dropped; a name without one is kept whole.
    std::string element(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
    for (char& c : element) {
        if (c == '.') {
            c = '_';
        }
    }
    return element;
}

std::string portal_request_path(std::string_view unique_name, std::string_view handle_token) {
    return "/org/freedesktop/portal/desktop/request/" + portal_sender_element(unique_name) + "/" +
           std::string(handle_token);
}

std::string portal_session_path(std::string_view unique_name,
                                std::string_view session_handle_token) {
    return "/org/freedesktop/portal/desktop/session/" + portal_sender_element(unique_name) + "/" +
           std::string(session_handle_token);
}

std::string portal_token(std::string_view kind, std::uint64_t serial) {
    return "zelk_" + std::string(kind) + "_" + std::to_string(serial);
}

bool screenshots_show_pointer(std::string_view current_desktop) {
    // Each colon-separated name is compared with "KDE" regardless of case, so "GNOME:kde" matches
    // on its second name. An empty value or a trailing colon matches nothing more.
    while (!current_desktop.empty()) {
        const std::size_t colon = current_desktop.find(':');
        const std::string_view name = current_desktop.substr(0, colon);
        if (name.size() == 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'K' &&
            std::toupper(static_cast<unsigned char>(name[1])) == 'D' &&
            std::toupper(static_cast<unsigned char>(name[2])) == 'E') {
            return true;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        current_desktop.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace zelk::wayland
