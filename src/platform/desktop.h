#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "colour.h"
#include "loupe_outcome.h"
#include "zelk_cloud/entry_store.h"

namespace zelk {

// How registering the system-wide shortcut ended.
enum class ShortcutRegistration {
    registered,
    // Refused, as when another program holds the key (or the text is no shortcut).
    taken,
    // The desktop gives apps no system-wide shortcut, or declined to bind ours (a Wayland
    // desktop without the GlobalShortcuts portal, or one that did not bind it).
    not_offered,
};

// Everything the core asks of the desktop. The Linux desktop (platform/gtk), the Windows one
// (later) and the recording fake of the tests implement it. Unless said otherwise a call may
// come from any thread. What the user does on the desktop comes the other way, through
// handle_desktop_event (desktop_events.h).
class Desktop {
  public:
    virtual ~Desktop() = default;

    // The application's data folder ($XDG_DATA_HOME/app.zelk.colorzelk on Linux); UI thread.
    virtual std::expected<std::filesystem::path, std::string> data_folder() = 0;
    // Registers the system-wide shortcut ("Alt+Shift+C"); UI thread.
    virtual ShortcutRegistration register_shortcut(std::string_view shortcut) = 0;
    // Creates the tray icon and its menu; UI thread.
    virtual std::expected<void, std::string> create_tray() = 0;
    // The password store that keeps the session: the Secret Service on Linux, the Credential
    // Manager on Windows. Asked once, at start-up.
    virtual std::shared_ptr<EntryStore> password_store() = 0;

    // Delivers an event with a JSON payload to the page, also while the window is hidden.
    // Failures are dropped.
    virtual void emit(std::string_view event, std::string payload) = 0;
    // Replaces the clipboard with plain text; waits for the result.
    virtual std::expected<void, std::string> write_clipboard(const std::string& text) = 0;
    // Opens a URL in the default browser without waiting for it.
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

    // Shows, un-minimises and focuses the main window; failures are ignored.
    virtual void show_main_window() = 0;
    // Ends the event loop with an exit code, without waiting for workers.
    virtual void quit(int exit_code) = 0;

    // Runs the loupe on the calling (picker) thread until the user picks or cancels, or until
    // it is plain that no picture of the screen can be had here (then it failed, with why).
    virtual LoupeOutcome run_loupe() = 0;
    // Shows a desktop notification with a summary line and a body, also while the window is
    // hidden; failures are dropped.
    virtual void notify(const std::string& summary, const std::string& body) = 0;
};

}  // namespace zelk
