#pragma once

// Why a pick on Wayland could not open, told to the user in one sentence that also says what
// would help. Plain logic: the loupe gathers the facts, this turns them into words.

#include <string>

namespace zelk::wayland {

// How far the app got towards the desktop's screenshot.
enum class PortalReach {
    no_bus,         // no session bus: the portal cannot even be asked
    no_portal,      // nobody answers for the portal on the bus
    no_screenshot,  // the portal runs but offers no screenshot (and so no picker either)
    backend_failed  // the portal offered both, and its backend failed them
};

struct PickFailureFacts {
    PortalReach reach = PortalReach::backend_failed;
    // A wlroots desktop (Sway, Hyprland, river, ...), whose portal backend takes screenshots by
    // running grim, and whether grim is on PATH.
    bool wlroots_desktop = false;
    bool grim_installed = true;
};

std::string pick_failure_sentence(const PickFailureFacts& facts);

// Whether XDG_CURRENT_DESKTOP (a colon-separated list) names a wlroots desktop.
bool is_wlroots_desktop(const std::string& current_desktop);

}  // namespace zelk::wayland
