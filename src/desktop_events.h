#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_state.h"

namespace zelk {

// What the user did on the desktop, as each desktop reports it to the core.
struct PageCommand {
    std::string_view name;       // "get_view", "set_format", ...
    std::string_view args_json;  // the command's argument object as JSON text
};
struct TrayItemChosen {
    std::string_view id;  // "pick", "open", "quit"
};
struct ShortcutPressed {};
struct ShortcutReleased {};
// The app was started again while this copy runs: the later start asks for the main window, as
// "Show history" does, and ends.
struct StartedAgain {};
// A tray to show the icon in came or went (a panel or shell extension started or ended).
struct TrayHostChanged {
    bool present = true;
};

using DesktopEvent = std::variant<PageCommand, TrayItemChosen, ShortcutPressed, ShortcutReleased,
                                  StartedAgain, TrayHostChanged>;

// The one door from the desktop into the core, on the UI thread. A page command is answered
// with its result's JSON text or its error text; every other event answers "null". Until
// start-up has made the application (`app` empty) commands are refused and the rest dropped.
std::expected<std::string, std::string> handle_desktop_event(const std::optional<App>& app,
                                                             const DesktopEvent& event);

}  // namespace zelk
