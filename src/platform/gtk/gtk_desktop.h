#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop_events.h"
#include "page_host.h"
#include "platform/desktop.h"
#include "platform/wayland/global_shortcuts.h"
#include "tray_host.h"
#include "tray_icon.h"

namespace zelk::gtk {

// Where the shell sends what the user does (a command from the page, a tray item, the
// shortcut); on the UI thread.
using EventHandler =
    std::function<std::expected<std::string, std::string>(const DesktopEvent& event)>;

// The Linux desktop: GTK 3, WebKitGTK and an Ayatana tray icon. On X11, keybinder's shortcut and
// the X11 loupe; on a Wayland session, GDK's Wayland backend with the desktop portals for the
// shortcut and the screen (platform/wayland). Which one is decided once, when the display opens.
class GtkDesktop final : public Desktop {
  public:
    // Builds the shell: the display, the page's resources, the global-shortcut facility.
    static std::expected<std::unique_ptr<GtkDesktop>, std::string> build(int& argc, char**& argv,
                                                                         EventHandler on_event);
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    // Creates the main window, shown and focused, which starts loading the page.
    std::expected<void, std::string> create_main_window();
    // Runs the event loop until quit(); returns the exit code.
    int run();
    // In the first running copy: actions on the app's bus name. "pick" starts a pick like the
    // shortcut does, for desktops without a shortcut facility of their own (`gapplication
    // action app.zelk.colorzelk pick`, the menu entry's "Pick a colour"); "quit" ends the app as
    // the tray's "Quit Color ZELK" does, for desktops without a tray (the menu entry's "Quit",
    // the desktop's own "Quit" for the app).
    void offer_actions();

    std::expected<std::filesystem::path, std::string> data_folder() override;
    ShortcutRegistration register_shortcut(std::string_view shortcut) override;
    std::expected<void, std::string> create_tray() override;
    void emit(std::string_view event, std::string payload) override;
    std::expected<void, std::string> write_clipboard(const std::string& text) override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    void show_main_window() override;
    void quit(int exit_code) override;
    std::shared_ptr<EntryStore> password_store() override;
    LoupeOutcome run_loupe() override;
    void notify(const std::string& summary, const std::string& body) override;

  private:
    GtkDesktop(EventHandler on_event, bool wayland);
    static void on_shortcut(const char* keystring, void* self);
    static void on_hidden(GtkWidget* window, gpointer self);
    static void name_window_application(GtkWidget* window, gpointer);
    // While the window is hidden: WebKit's network process ends, then the page and the app let
    // go of what they need only shown. Once per hide; nothing when shown again meanwhile.
    void begin_rest();
    void finish_rest();
    bool hidden() const;

    EventHandler on_event_;
    // A Wayland session: the portals instead of keybinder and the X11 loupe.
    bool wayland_ = false;
    std::unique_ptr<wayland::PortalShortcut> portal_shortcut_;
    std::unique_ptr<TrayHostWatch> tray_host_watch_;
    std::unique_ptr<PageHost> page_;
    GtkWidget* window_ = nullptr;
    int exit_code_ = 0;
    bool quit_requested_ = false;
};

// "Alt+Shift+C" in keybinder's notation, "<Alt><Shift>c"; nothing when it is not a shortcut.
std::optional<std::string> keybinder_accelerator(std::string_view shortcut);

}  // namespace zelk::gtk
