// Color ZELK on the Linux desktop: configures the shell with the app's handlers, builds it,
// creates the main window, runs the start-up step and then the event loop until "Quit".

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "commands.h"
#include "platform/gtk/gtk_desktop.h"
#include "startup.h"
#include "tray.h"

namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // The loupe opens its own display connection on the picker thread.
    XInitThreads();

    // Set once start-up has made it; the shell delivers nothing before that.
    std::optional<zelk::App> app;

    zelk::gtk::ShellHandlers handlers;
    handlers.command = [&app](std::string_view name,
                              std::string_view args) -> std::expected<std::string, std::string> {
        if (!app) {
            return std::unexpected("Color ZELK is still starting");
        }
        return zelk::handle_command(*app, name, args);
    };
    handlers.tray_item = [&app](std::string_view id) {
        if (app) {
            zelk::run_tray_menu_event(*app, id);
        }
    };
    handlers.shortcut = [&app](bool pressed) {
        if (app) {
            zelk::handle_shortcut(
                *app, pressed ? zelk::ShortcutState::pressed : zelk::ShortcutState::released);
        }
    };

    auto desktop = zelk::gtk::GtkDesktop::build(argc, argv, std::move(handlers));
    if (!desktop) {
        stop("error while building Color ZELK: " + desktop.error());
    }
    if (auto window = (*desktop)->create_main_window(); !window) {
        stop("error while creating the main window of Color ZELK: " + window.error());
    }
    auto started = zelk::run_startup(**desktop);
    if (!started) {
        stop("error while starting Color ZELK: " + started.error());
    }
    app = std::move(*started);

    const int code = (*desktop)->run();
    // Workers are detached and nobody waits for them: end here, before static objects are
    // destroyed under a worker that may still use them.
    std::fflush(nullptr);
    std::_Exit(code);
}
