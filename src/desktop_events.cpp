/*
 * Sends each desktop event into the core. std::visit picks a lambda by the event's variant
 * alternative: page commands go to handle_command, and tray, shortcut, restart and tray-host
 * events go to their handlers. Before the application exists, page commands get an error text and
 * every other event is dropped with "null".
 */
#include "desktop_events.h"

#include "app_identity.h"
#include "commands.h"
#include "tray.h"
#include "view.h"

namespace zelk {

namespace {

// Merges several lambdas into one callable with all of their call operators, so std::visit can
// choose one by type.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

}  // namespace

std::expected<std::string, std::string> handle_desktop_event(const std::optional<App>& app,
                                                             const DesktopEvent& event) {
    if (!app) {
        if (std::holds_alternative<PageCommand>(event)) {
            return std::unexpected(std::string(APP_NAME) + " is still starting");
        }
        return "null";
    }
    return std::visit(
        Overloaded{
            [&](const PageCommand& command) {
                return handle_command(*app, command.name, command.args_json);
            },
            [&](const TrayItemChosen& item) -> std::expected<std::string, std::string> {
                run_tray_menu_event(*app, item.id);
                return "null";
            },
            [&](ShortcutPressed) -> std::expected<std::string, std::string> {
                handle_shortcut(*app, ShortcutState::pressed);
                return "null";
            },
            [&](ShortcutReleased) -> std::expected<std::string, std::string> {
                handle_shortcut(*app, ShortcutState::released);
                return "null";
            },
            [&](StartedAgain) -> std::expected<std::string, std::string> {
                show_main_window(*app);
                return "null";
            },
            [&](TrayHostChanged tray) -> std::expected<std::string, std::string> {
                // exchange stores the new presence and returns the old one. The View is sent only
                // on a real change, so repeated reports of the same presence send nothing.
                if (app->state->tray_shown.exchange(tray.present) != tray.present) {
                    send_view(*app);
                }
                return "null";
            },
        },
        event);
}

}  // namespace zelk
