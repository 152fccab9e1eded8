// Color ZELK on the Linux desktop: builds the shell with the core's event handler, claims the
// app's identity (a later start hands over to the running copy and ends here), creates the main
// window, runs the start-up step and then the event loop until "Quit".

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app_identity.h"
#include "desktop_events.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/single_instance.h"
#include "startup.h"

namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // The loupe opens its own display connection on the picker thread.
    XInitThreads();

    // Set once start-up has made it; until then the core refuses commands.
    std::optional<zelk::App> app;

    auto desktop = zelk::gtk::GtkDesktop::build(
        argc, argv,
        [&app](const zelk::DesktopEvent& event) { return zelk::handle_desktop_event(app, event); });
    const std::string name = zelk::APP_NAME;
    if (!desktop) {
        stop("error while building " + name + ": " + desktop.error());
    }
    // One copy per user: a later start shows the running copy's window and ends with 0, before
    // it has a window, a tray icon or the shortcut and before it reads the state file.
    auto claim = zelk::claim_app_identity(
        [&app] { static_cast<void>(zelk::handle_desktop_event(app, zelk::StartedAgain{})); });
    if (!claim) {
        stop(name + " is already running, but " + claim.error());
    }
    if (claim->copy == zelk::Copy::later) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    (*desktop)->offer_actions();
    if (!claim->note.empty()) {
        // Runs all the same: one copy without the guard is better than none.
        std::fprintf(stderr, "%s cannot make sure that it runs only once: %s\n", name.c_str(),
                     claim->note.c_str());
    }
    if (auto window = (*desktop)->create_main_window(); !window) {
        stop("error while creating the main window of " + name + ": " + window.error());
    }
    auto started = zelk::run_startup(**desktop);
    if (!started) {
        stop("error while starting " + name + ": " + started.error());
    }
    app = std::move(*started);

    const int code = (*desktop)->run();
    // Workers are detached and nobody waits for them: end here, before static objects are
    // destroyed under a worker that may still use them.
    std::fflush(nullptr);
    std::_Exit(code);
}
