// Color ZELK on Windows: builds the shell with the core's event handler, claims the app's
// identity (a later start hands over to the running copy and ends here), creates the main
// window with the page, runs the start-up step and then the message loop until "Quit".

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app_identity.h"
#include "desktop_events.h"
#include "platform/single_instance.h"
#include "platform/win32/fatal.h"
#include "platform/win32/win32_desktop.h"
#include "startup.h"

int main() {
    // Libraries loaded later (by the shell, COM, the web view) come from the system's folders
    // and the program's own, never from the current folder or PATH.
    static_cast<void>(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    // Set once start-up has made it; until then the core refuses commands.
    std::optional<zelk::App> app;
    const std::string name = zelk::APP_NAME;

    auto desktop = zelk::win32::Win32Desktop::build(
        [&app](const zelk::DesktopEvent& event) { return zelk::handle_desktop_event(app, event); });
    if (!desktop) {
        zelk::win32::stop_program("error while building " + name + ": " + desktop.error());
    }
    // One copy per user: a later start shows the running copy's window and ends with 0, before
    // it has a window, a tray icon or the shortcut and before it reads the state file.
    auto claim = zelk::claim_app_identity(
        [&app] { static_cast<void>(zelk::handle_desktop_event(app, zelk::StartedAgain{})); });
    if (!claim) {
        zelk::win32::stop_program(name + " is already running, but " + claim.error());
    }
    if (claim->copy == zelk::Copy::later) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (!claim->note.empty()) {
        // Runs all the same: one copy without the guard is better than none.
        std::fprintf(stderr, "%s cannot make sure that it runs only once: %s\n", name.c_str(),
                     claim->note.c_str());
    }
    if (auto window = (*desktop)->create_main_window(); !window) {
        zelk::win32::stop_program("error while creating the main window of " + name + ": " +
                                  window.error());
    }
    auto started = zelk::run_startup(**desktop);
    if (!started) {
        zelk::win32::stop_program("error while starting " + name + ": " + started.error());
    }
    app = std::move(*started);

    const int code = (*desktop)->run();
    // Workers are detached and nobody waits for them: end here, before static objects are
    // destroyed under a worker that may still use them.
    std::fflush(nullptr);
    std::_Exit(code);
}
