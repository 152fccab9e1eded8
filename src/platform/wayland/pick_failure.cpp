/*
 * Turns the facts gathered about a pick that could not open into one sentence for the user, and
 * reads XDG_CURRENT_DESKTOP so the caller can fill in those facts. How far the app got towards the
 * portal decides first. Only when the portal backend itself failed do the desktop kind and grim's
 * presence choose between the two remaining sentences.
 */
#include "pick_failure.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace zelk::wayland {

std::string pick_failure_sentence(const PickFailureFacts& facts) {
    // Each reach short of backend_failed has its own fixed sentence, whatever the other facts say.
    switch (facts.reach) {
        case PortalReach::no_bus:
            return "Picking needs the desktop portal, but there is no session bus to reach it: "
                   "start Color ZELK from within your desktop session (on Sway, Hyprland or "
                   "river, start the compositor with dbus-run-session).";
        case PortalReach::no_portal:
            return "Picking needs the desktop portal, which is not running: install "
                   "xdg-desktop-portal and your desktop's backend (xdg-desktop-portal-gnome, "
                   "xdg-desktop-portal-kde, or xdg-desktop-portal-wlr with "
                   "xdg-desktop-portal-gtk on Sway, Hyprland and river).";
        case PortalReach::no_screenshot:
            return "This desktop's portal offers no screenshot, so nothing can be picked: on "
                   "Sway, Hyprland and river install xdg-desktop-portal-wlr together with "
                   "xdg-desktop-portal-gtk (the portal offers screenshots only with both); "
                   "elsewhere, your desktop's own portal backend.";
        // The portal offered a screenshot and its backend failed it, so the finer facts below
        // choose the advice.
        case PortalReach::backend_failed:
            break;
    }
    // grim_installed defaults to true, so facts left at their defaults fall through to the general
    // sentence rather than suggesting grim.
    if (facts.wlroots_desktop && !facts.grim_installed) {
        return "The desktop could not take a screenshot: its portal backend "
               "(xdg-desktop-portal-wlr on Sway, Hyprland and river) takes them with grim, which "
               "is not installed. Install grim and pick again.";
    }
    return "The desktop could not take a screenshot or open its own colour picker: its portal "
           "backend failed. Its log (journalctl --user) tells why; restarting the desktop "
           "session often helps.";
}

// Checks each colon-separated entry case-insensitively against the list; for example
// "ubuntu:GNOME" tests "ubuntu" and then "gnome", finds neither and returns false, while
// "Hyprland" matches as "hyprland". An empty string returns false.
bool is_wlroots_desktop(const std::string& current_desktop) {
    static constexpr std::array<std::string_view, 7> wlroots = {
        "sway", "hyprland", "river", "wlroots", "wayfire", "labwc", "dwl"};
    std::string_view rest = current_desktop;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view name = rest.substr(0, colon);
        std::string lower(name);
        // Each char is cast to unsigned char before tolower, because a negative char value would
        // be outside tolower's range.
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (std::ranges::find(wlroots, lower) != wlroots.end()) {
            return true;
        }
        // After the last entry (no colon left) rest becomes empty and the loop ends; an empty
        // entry, as in "a::b" or a trailing colon, matches nothing and is skipped.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

}  // namespace zelk::wayland
