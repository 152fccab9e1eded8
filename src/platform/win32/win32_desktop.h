#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop_events.h"
#include "platform/desktop.h"
#include "platform/win32/page_host.h"
#include "platform/win32/ui_queue.h"

namespace zelk::win32 {

// Where the desktop sends what the user does (a command from the page, a tray item, the
// shortcut); on the UI thread.
using EventHandler =
    std::function<std::expected<std::string, std::string>(const DesktopEvent& event)>;

// The Windows desktop: a hidden window that owns the tray icon, the shortcut and the work
// handed to the UI thread; the main window with the page in it; the Win32 clipboard and shell.
// Built and run on the UI thread, which is a single-threaded COM apartment.
class Win32Desktop final : public Desktop {
  public:
    // Builds the shell: COM on this thread, the window classes, the hidden window.
    static std::expected<std::unique_ptr<Win32Desktop>, std::string> build(EventHandler on_event);
    ~Win32Desktop() override;
    Win32Desktop(const Win32Desktop&) = delete;
    Win32Desktop& operator=(const Win32Desktop&) = delete;

    // Creates the main window, shown and focused, and starts the page in it.
    std::expected<void, std::string> create_main_window();
    // Runs the message loop until quit(); returns the exit code.
    int run();

    std::expected<std::filesystem::path, std::string> data_folder() override;
    ShortcutRegistration register_shortcut(std::string_view shortcut) override;
    std::expected<void, std::string> create_tray() override;
    std::shared_ptr<EntryStore> password_store() override;
    void emit(std::string_view event, std::string payload) override;
    std::expected<void, std::string> write_clipboard(const std::string& text) override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    void show_main_window() override;
    void quit(int exit_code) override;
    LoupeOutcome run_loupe() override;
    void notify(const std::string& summary, const std::string& body) override;

  private:
    explicit Win32Desktop(EventHandler on_event);
    static LRESULT CALLBACK host_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK main_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_host_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_main_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    // Runs `task` on the UI thread, from the message loop; false when it cannot be handed on.
    bool post_to_ui(std::function<void()> task);
    void run_ui_tasks();
    // A request from outside to end the program (the host window closed, the session ending,
    // the Restart Manager): it ends as Quit ends it. `at_once` when Windows may end the process
    // as soon as the message returns.
    void end_on_request(bool at_once);
    bool add_tray_icon();
    void remove_tray_icon();
    void open_tray_menu(POINT anchor);
    void on_tray_notification(WPARAM wparam, LPARAM lparam);
    // The tray's and the window's icons at the current DPI (tray: the system's; window: its own).
    void load_tray_icon();
    void load_window_icons(UINT dpi);
    // The window's title bar and background follow the system's light or dark app theme.
    void apply_theme();
    std::expected<void, std::string> shell_open(const std::wstring& address);

    EventHandler on_event_;
    HWND host_ = nullptr;
    HWND main_ = nullptr;
    HMENU tray_menu_ = nullptr;
    HICON icon_ = nullptr;        // the window class's, at the system's DPI
    HICON small_icon_ = nullptr;  // the window class's, at the system's DPI
    HICON tray_icon_ = nullptr;
    HICON window_icon_ = nullptr;
    HICON window_small_icon_ = nullptr;
    HBRUSH background_ = nullptr;
    UINT taskbar_created_ = 0;
    DWORD ui_thread_ = 0;
    bool tray_shown_ = false;
    // Notifications in version 4's form (NIM_SETVERSION accepted), else in the old one.
    bool tray_version_4_ = false;
    // When the last keyboard-opened tray menu closed: Enter reports NIN_KEYSELECT twice.
    DWORD tray_menu_closed_at_ = 0;
    bool dark_ = false;
    bool com_ready_ = false;
    bool destroying_ = false;
    UiQueue ui_queue_;
    std::unique_ptr<PageHost> page_;
};

}  // namespace zelk::win32
