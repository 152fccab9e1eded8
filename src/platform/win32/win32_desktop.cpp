#include "platform/win32/win32_desktop.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <windowsx.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app_identity.h"
#include "data_folder.h"
#include "page_messages.h"
#include "platform/win32/browser_url.h"
#include "platform/win32/fatal.h"
#include "platform/win32/loupe_win32.h"
#include "platform/win32/resource_ids.h"
#include "platform/win32/shortcut_keys.h"
#include "platform/win32/tray_menu.h"
#include "platform/win32/window_metrics.h"
#include "platform/win32/window_owner.h"
#include "system_error.h"
#include "text.h"
#include "zelk_cloud/credential_entry_store.h"

namespace zelk::win32 {

namespace {

constexpr wchar_t HOST_CLASS[] = L"ColorZelkHost";
constexpr wchar_t MAIN_CLASS[] = L"ColorZelkMain";

// Wakes the UI thread for the work in its queue. The message carries nothing: any program on the
// desktop can post it, and then it finds our own work or none.
constexpr UINT WM_ZELK_WAKE = WM_APP + 1;
// The tray icon's notifications (version 4: the event in LOWORD(lParam), the anchor in wParam).
constexpr UINT WM_ZELK_TRAY = WM_APP + 2;

constexpr UINT TRAY_ICON_ID = 1;  // the icon "main", the only one
constexpr int HOTKEY_ID = 1;

// Another program may hold the clipboard for a moment (a clipboard manager reading our text,
// say): try again for about a quarter of a second before giving up.
constexpr int CLIPBOARD_ATTEMPTS = 10;
constexpr auto CLIPBOARD_RETRY = std::chrono::milliseconds(25);

// Windows 10 20H1 and later: the window's title bar in the dark theme (not in every SDK header).
constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20;

std::wstring wide(std::string_view text) {
    return widen(text).value_or(std::wstring());
}

std::string last_error_text() {
    return system_error_text(GetLastError());
}

// The page's own background, light or dark as the page will choose it (it follows the
// system's app theme): what the window shows until the page has painted.
bool apps_use_dark_theme() {
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0;
}

COLORREF page_background(bool dark) {
    return dark ? RGB(0x18, 0x18, 0x1b) : RGB(0xf6, 0xf6, 0xf7);
}

// Asks for per-monitor DPI awareness, the newest kind the system grants (the manifest asks the
// same; this covers a program started without it).
void ask_for_dpi_awareness() {
    if (SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE ||
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) != FALSE) {
        return;
    }
    // Refused also when the process is aware already, which is fine.
    static_cast<void>(SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_SYSTEM_AWARE));
}

HICON load_app_icon(int size) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ZELK_IDI_APP),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

void destroy_icon(HICON& icon) {
    if (icon != nullptr) {
        DestroyIcon(icon);
        icon = nullptr;
    }
}

// What a thread waiting for the UI thread gets back, also when the task never runs (the program
// is ending): the task's last copy going away without an answer answers for it.
struct UiAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::expected<void, std::string>> result;

    void give(std::expected<void, std::string> value) {
        {
            const std::lock_guard lock(mutex);
            if (result) {
                return;
            }
            result = std::move(value);
        }
        changed.notify_all();
    }
    std::expected<void, std::string> wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return result.has_value(); });
        return *result;
    }
};

struct UiAnswerGuard {
    std::shared_ptr<UiAnswer> answer;
    explicit UiAnswerGuard(std::shared_ptr<UiAnswer> given) : answer(std::move(given)) {}
    UiAnswerGuard(const UiAnswerGuard&) = delete;
    UiAnswerGuard& operator=(const UiAnswerGuard&) = delete;
    ~UiAnswerGuard() { answer->give(std::unexpected(std::string("the program is ending"))); }
};

}  // namespace

Win32Desktop::Win32Desktop(EventHandler on_event) : on_event_(std::move(on_event)) {}

Win32Desktop::~Win32Desktop() {
    destroying_ = true;
    remove_tray_icon();
    ui_queue_.close();
    page_.reset();
    if (main_ != nullptr) {
        DestroyWindow(main_);
    }
    if (host_ != nullptr) {
        DestroyWindow(host_);
    }
    if (tray_menu_ != nullptr) {
        DestroyMenu(tray_menu_);
    }
    if (background_ != nullptr) {
        DeleteObject(background_);
    }
    destroy_icon(tray_icon_);
    destroy_icon(window_icon_);
    destroy_icon(window_small_icon_);
    if (com_ready_) {
        CoUninitialize();
    }
}

std::expected<std::unique_ptr<Win32Desktop>, std::string> Win32Desktop::build(
    EventHandler on_event) {
    ask_for_dpi_awareness();
    std::unique_ptr<Win32Desktop> desktop(new Win32Desktop(std::move(on_event)));

    // The page host's objects live in a single-threaded apartment on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) {
        return std::unexpected("COM cannot start on the UI thread: " +
                               system_error_text(static_cast<unsigned long>(com)));
    }
    desktop->com_ready_ = true;

    const HINSTANCE module = GetModuleHandleW(nullptr);
    desktop->icon_ = load_app_icon(GetSystemMetrics(SM_CXICON));
    desktop->small_icon_ = load_app_icon(GetSystemMetrics(SM_CXSMICON));
    desktop->dark_ = apps_use_dark_theme();
    desktop->background_ = CreateSolidBrush(page_background(desktop->dark_));
    desktop->ui_thread_ = GetCurrentThreadId();

    WNDCLASSEXW host_class{};
    host_class.cbSize = sizeof host_class;
    host_class.lpfnWndProc = host_procedure;
    host_class.hInstance = module;
    host_class.lpszClassName = HOST_CLASS;
    WNDCLASSEXW main_class{};
    main_class.cbSize = sizeof main_class;
    main_class.style = CS_HREDRAW | CS_VREDRAW;
    main_class.lpfnWndProc = main_procedure;
    main_class.hInstance = module;
    main_class.hIcon = desktop->icon_;
    main_class.hIconSm = desktop->small_icon_;
    main_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    main_class.hbrBackground = desktop->background_;
    main_class.lpszClassName = MAIN_CLASS;
    if (RegisterClassExW(&host_class) == 0 || RegisterClassExW(&main_class) == 0) {
        return std::unexpected("the window classes cannot be registered: " + last_error_text());
    }

    // A hidden top-level window, not a message-only one: only top-level windows hear that
    // Explorer has restarted (TaskbarCreated) and must get the tray icon back.
    desktop->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    desktop->host_ = CreateWindowExW(WS_EX_TOOLWINDOW, HOST_CLASS, L"Color ZELK", WS_POPUP, 0, 0, 0,
                                     0, nullptr, nullptr, module, desktop.get());
    if (desktop->host_ == nullptr) {
        return std::unexpected("the shell's window cannot be created: " + last_error_text());
    }
    desktop->load_tray_icon();
    return desktop;
}

std::expected<void, std::string> Win32Desktop::create_main_window() {
    const std::wstring title = wide(APP_NAME);
    const SIZE frame =
        frame_size_for_client(MAIN_CLIENT_SIZE, GetDpiForSystem(), MAIN_STYLE, MAIN_EX_STYLE);
    main_ = CreateWindowExW(MAIN_EX_STYLE, MAIN_CLASS, title.c_str(), MAIN_STYLE, CW_USEDEFAULT,
                            CW_USEDEFAULT, frame.cx, frame.cy, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (main_ == nullptr) {
        return std::unexpected("the window cannot be created: " + last_error_text());
    }
    // The window's own icons for whoever asks the window (WM_GETICON), at its DPI.
    const UINT dpi = GetDpiForWindow(main_);
    load_window_icons(dpi);
    apply_theme();
    // The window's own monitor may have another DPI than the system's.
    if (dpi != 0 && dpi != GetDpiForSystem()) {
        const SIZE scaled = frame_size_for_client(MAIN_CLIENT_SIZE, dpi, MAIN_STYLE, MAIN_EX_STYLE);
        SetWindowPos(main_, nullptr, 0, 0, scaled.cx, scaled.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    page_ = make_page_host(PageHostConfig{
        .on_command =
            [this](std::string_view name, std::string_view args_json) {
                return on_event_(PageCommand{name, args_json});
            },
        // Reported from inside the web view's callbacks, where no modal message box may run:
        // the program stops from its own message loop instead.
        .on_fatal =
            [this](const std::string& reason) {
                std::string message = "error while creating the main window of " +
                                      std::string(APP_NAME) + ": " + reason;
                if (!post_to_ui([message] { stop_program(message); })) {
                    stop_program(message);
                }
            },
        .run_later = [this](std::function<void()> task) { return post_to_ui(std::move(task)); },
    });
    if (auto started = page_->start(main_); !started) {
        return std::unexpected(started.error());
    }
    RECT client{};
    GetClientRect(main_, &client);
    page_->resize(client);

    ShowWindow(main_, SW_SHOWNORMAL);
    UpdateWindow(main_);
    SetForegroundWindow(main_);
    return {};
}

int Win32Desktop::run() {
    MSG message{};
    BOOL got = 0;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    remove_tray_icon();
    ui_queue_.close();
    return got == 0 ? static_cast<int>(message.wParam) : 1;
}

std::expected<std::filesystem::path, std::string> Win32Desktop::data_folder() {
    return app_data_folder();
}

ShortcutRegistration Win32Desktop::register_shortcut(std::string_view shortcut) {
    const auto hot_key = parse_shortcut(shortcut);
    if (!hot_key) {
        return ShortcutRegistration::taken;
    }
    // No repeats: holding the keys down starts one pick.
    return RegisterHotKey(host_, HOTKEY_ID, hot_key->modifiers | MOD_NOREPEAT, hot_key->key) !=
                   FALSE
               ? ShortcutRegistration::registered
               : ShortcutRegistration::taken;
}

std::expected<void, std::string> Win32Desktop::create_tray() {
    tray_menu_ = CreatePopupMenu();
    if (tray_menu_ == nullptr) {
        return std::unexpected("the tray menu cannot be created: " + last_error_text());
    }
    for (std::size_t index = 0; index < TRAY_ITEMS.size(); ++index) {
        const TrayItem& item = TRAY_ITEMS[index];
        if (item.separator_before && AppendMenuW(tray_menu_, MF_SEPARATOR, 0, nullptr) == FALSE) {
            return std::unexpected("the tray menu cannot be created: " + last_error_text());
        }
        const std::wstring text = tray_menu_text(item);
        if (AppendMenuW(tray_menu_, MF_STRING, tray_command_id(index), text.c_str()) == FALSE) {
            return std::unexpected("the tray menu cannot be created: " + last_error_text());
        }
    }
    if (!add_tray_icon()) {
        // At logon the program may start before the taskbar is ready: it runs on, and the icon
        // comes when the taskbar announces itself (TaskbarCreated).
        std::fprintf(stderr, "%s: the tray icon waits for the taskbar: %s\n", APP_NAME,
                     last_error_text().c_str());
        std::fflush(stderr);
    }
    return {};
}

void Win32Desktop::load_tray_icon() {
    // The size the taskbar shows at the system's DPI, drawn from the icon's nearest size.
    HICON icon = nullptr;
    if (FAILED(LoadIconMetric(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ZELK_IDI_APP), LIM_SMALL,
                              &icon))) {
        icon = nullptr;
    }
    destroy_icon(tray_icon_);
    tray_icon_ = icon;
}

void Win32Desktop::load_window_icons(UINT dpi) {
    if (main_ == nullptr) {
        return;
    }
    HICON big = load_app_icon(GetSystemMetricsForDpi(SM_CXICON, dpi));
    HICON small = load_app_icon(GetSystemMetricsForDpi(SM_CXSMICON, dpi));
    SendMessageW(main_, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(big != nullptr ? big : icon_));
    SendMessageW(main_, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(small != nullptr ? small : small_icon_));
    destroy_icon(window_icon_);
    destroy_icon(window_small_icon_);
    window_icon_ = big;
    window_small_icon_ = small;
}

void Win32Desktop::apply_theme() {
    dark_ = apps_use_dark_theme();
    if (main_ == nullptr) {
        return;
    }
    const BOOL dark = dark_ ? TRUE : FALSE;
    // Older systems and Wine refuse it: the title bar then stays as the system draws it.
    static_cast<void>(DwmSetWindowAttribute(main_, USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark));
    HBRUSH brush = CreateSolidBrush(page_background(dark_));
    if (brush != nullptr) {
        SetClassLongPtrW(main_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
        if (background_ != nullptr) {
            DeleteObject(background_);
        }
        background_ = brush;
    }
    InvalidateRect(main_, nullptr, TRUE);
}

bool Win32Desktop::add_tray_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = host_;
    data.uID = TRAY_ICON_ID;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = WM_ZELK_TRAY;
    data.hIcon = tray_icon_ != nullptr    ? tray_icon_
                 : small_icon_ != nullptr ? small_icon_
                                          : LoadIconW(nullptr, IDI_APPLICATION);
    const std::wstring tip = wide(APP_NAME);
    wcsncpy_s(data.szTip, tip.c_str(), _TRUNCATE);
    // TaskbarCreated also comes when only the taskbar's DPI changed and the icon is still
    // there: then adding fails and updating it is what keeps it ours.
    if (Shell_NotifyIconW(NIM_ADD, &data) == FALSE &&
        Shell_NotifyIconW(NIM_MODIFY, &data) == FALSE) {
        return false;
    }
    tray_shown_ = true;
    data.uVersion = NOTIFYICON_VERSION_4;
    // Refused, the icon reports in the old form, which on_tray_notification reads too.
    tray_version_4_ = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
    return true;
}

void Win32Desktop::remove_tray_icon() {
    if (!tray_shown_) {
        return;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = host_;
    data.uID = TRAY_ICON_ID;
    Shell_NotifyIconW(NIM_DELETE, &data);
    tray_shown_ = false;
}

void Win32Desktop::open_tray_menu(POINT anchor) {
    if (tray_menu_ == nullptr) {
        return;
    }
    // The menu closes when the user clicks elsewhere only if our window is in the foreground.
    SetForegroundWindow(host_);
    const UINT flags =
        TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY |
        (GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
    const BOOL chosen = TrackPopupMenuEx(tray_menu_, flags, anchor.x, anchor.y, host_, nullptr);
    PostMessageW(host_, WM_NULL, 0, 0);
    tray_menu_closed_at_ = GetTickCount();
    if (const TrayItem* item = tray_item_for_command(static_cast<unsigned>(chosen))) {
        static_cast<void>(on_event_(TrayItemChosen{item->id}));
    }
}

void Win32Desktop::on_tray_notification(WPARAM wparam, LPARAM lparam) {
    const UINT event = LOWORD(lparam);
    POINT anchor{};
    if (tray_version_4_) {
        // Version 4: the event in LOWORD(lParam), the anchor in wParam.
        anchor = POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
    } else if (GetCursorPos(&anchor) == FALSE) {
        anchor = POINT{};
    }
    switch (event) {
        case WM_LBUTTONUP:
        // The right release that version 4 reports as a context menu request (the keyboard's
        // menu key too); the right release itself in the old form.
        case WM_CONTEXTMENU:
            open_tray_menu(anchor);
            break;
        case WM_RBUTTONUP:
            if (!tray_version_4_) {
                open_tray_menu(anchor);
            }
            break;
        case NIN_KEYSELECT:
            // Enter or Space on the focused icon (Win+B, then the arrows). Enter reports it
            // twice: the second, right after the menu closed, is the same key.
            if (GetTickCount() - tray_menu_closed_at_ > GetDoubleClickTime() ||
                tray_menu_closed_at_ == 0) {
                open_tray_menu(anchor);
            }
            break;
        default:
            break;
    }
}

std::shared_ptr<EntryStore> Win32Desktop::password_store() {
    return std::make_shared<CredentialEntryStore>();
}

void Win32Desktop::emit(std::string_view event, std::string payload) {
    std::string message = page_event(event, payload);
    post_to_ui([this, message = std::move(message)] {
        if (page_) {
            page_->post(message);
        }
    });
}

std::expected<void, std::string> Win32Desktop::write_clipboard(const std::string& text) {
    const auto utf16 = widen(text);
    if (!utf16) {
        return std::unexpected(std::string("the text is not UTF-8"));
    }
    const std::size_t bytes = (utf16->size() + 1) * sizeof(wchar_t);
    bool opened = false;
    for (int attempt = 0; attempt < CLIPBOARD_ATTEMPTS && !opened; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(CLIPBOARD_RETRY);
        }
        // Owned by our hidden window: with no owner, SetClipboardData would fail.
        opened = OpenClipboard(host_) != FALSE;
    }
    if (!opened) {
        return std::unexpected("the clipboard is held by another program: " + last_error_text());
    }
    std::expected<void, std::string> result;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) {
        result = std::unexpected("no memory for the clipboard: " + last_error_text());
    } else {
        void* target = GlobalLock(memory);
        if (target == nullptr) {
            result = std::unexpected("no memory for the clipboard: " + last_error_text());
            GlobalFree(memory);
        } else {
            std::memcpy(target, utf16->c_str(), bytes);
            GlobalUnlock(memory);
        }
        if (!result) {
            // Reported below.
        } else if (EmptyClipboard() == FALSE) {
            result = std::unexpected("the clipboard cannot be emptied: " + last_error_text());
            GlobalFree(memory);
        } else if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
            result = std::unexpected("the clipboard does not take the text: " + last_error_text());
            GlobalFree(memory);
        }
        // Otherwise the clipboard owns the memory now.
    }
    CloseClipboard();
    return result;
}

std::expected<void, std::string> Win32Desktop::open_url(const std::string& url) {
    if (!is_browser_url(url)) {
        return std::unexpected("the address is not one for the browser: " + url);
    }
    const std::wstring address = wide(url);
    // Never inside the page's message handler, where the shell could run a modal loop: the UI
    // thread opens it from its queue once the handler has returned.
    if (GetCurrentThreadId() == ui_thread_) {
        if (!post_to_ui([this, address] {
                if (auto opened = shell_open(address); !opened) {
                    std::fprintf(stderr, "%s: %s\n", APP_NAME, opened.error().c_str());
                    std::fflush(stderr);
                }
            })) {
            return std::unexpected(
                std::string("the browser cannot be opened: the program is ending"));
        }
        return {};
    }
    // From a worker (the sign-in): it waits for the UI thread's answer.
    auto answer = std::make_shared<UiAnswer>();
    auto guard = std::make_shared<UiAnswerGuard>(answer);
    // Refused, the task is dropped with its guard, which answers that the program is ending.
    static_cast<void>(
        post_to_ui([this, address, guard] { guard->answer->give(shell_open(address)); }));
    guard.reset();
    return answer->wait();
}

std::expected<void, std::string> Win32Desktop::shell_open(const std::wstring& address) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error box of the shell's own: the failure is reported with the system's text.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.hwnd = main_;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info) == FALSE) {
        return std::unexpected("the browser cannot be opened: " + last_error_text());
    }
    return {};
}

void Win32Desktop::show_main_window() {
    post_to_ui([this] {
        if (main_ == nullptr) {
            return;
        }
        ShowWindow(main_, SW_SHOW);
        if (IsIconic(main_) != FALSE) {
            ShowWindow(main_, SW_RESTORE);
        }
        SetForegroundWindow(main_);
        SetFocus(main_);
    });
}

void Win32Desktop::quit(int exit_code) {
    if (!post_to_ui([exit_code] { PostQuitMessage(exit_code); })) {
        // The UI thread is gone already.
        remove_tray_icon();
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

LoupeOutcome Win32Desktop::run_loupe() {
    // The hook loupe reads the screen itself: it ends picked or cancelled.
    const std::optional<Rgb> picked = win32::run_loupe();
    return picked ? loupe_picked(*picked) : loupe_cancelled();
}

void Win32Desktop::notify(const std::string& summary, const std::string& body) {
    // The tray icon's balloon, which Windows 10 and 11 show as a toast.
    post_to_ui([this, title = wide(summary), text = wide(body)] {
        if (!tray_shown_) {
            return;
        }
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = host_;
        data.uID = TRAY_ICON_ID;
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_WARNING;
        wcsncpy_s(data.szInfoTitle, title.c_str(), _TRUNCATE);
        wcsncpy_s(data.szInfo, text.c_str(), _TRUNCATE);
        Shell_NotifyIconW(NIM_MODIFY, &data);
    });
}

bool Win32Desktop::post_to_ui(std::function<void()> task) {
    switch (ui_queue_.push(std::move(task))) {
        case UiQueue::Push::refused:
            return false;
        case UiQueue::Push::queued:
            return true;
        case UiQueue::Push::wake:
            break;
    }
    if (PostMessageW(host_, WM_ZELK_WAKE, 0, 0) == FALSE) {
        // The task waits for the next wake (the message queue is full); the caller hears that
        // it could not be handed on now.
        ui_queue_.wake_lost();
        return false;
    }
    return true;
}

void Win32Desktop::run_ui_tasks() {
    // Whatever the message's parameters: it only says that the queue may hold work.
    for (auto& task : ui_queue_.take_all()) {
        task();
    }
}

void Win32Desktop::end_on_request(bool at_once) {
    if (!at_once) {
        PostQuitMessage(0);
        return;
    }
    // The session ends or the Restart Manager closes us: Windows may end the process as soon as
    // this message returns, so the program ends here, as the message loop would end it. The
    // history is on disk already: every change was saved when it was made.
    remove_tray_icon();
    std::fflush(nullptr);
    std::_Exit(0);
}

LRESULT CALLBACK Win32Desktop::host_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    auto* self = window_owner<Win32Desktop>(window, message, lparam);
    if (self == nullptr) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return self->on_host_message(window, message, wparam, lparam);
}

LRESULT Win32Desktop::on_host_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_ZELK_WAKE:
            run_ui_tasks();
            return 0;
        case WM_ZELK_TRAY:
            on_tray_notification(wparam, lparam);
            return 0;
        case WM_CLOSE:
            // Someone asks the program to close (taskkill, the Restart Manager after the
            // session messages, a script): it ends as Quit ends it, instead of losing this
            // window and living on without its tray icon and shortcut.
            end_on_request(false);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wparam != FALSE) {
                end_on_request(true);
            }
            return 0;
        case WM_DESTROY:
            if (!destroying_) {
                // Destroyed from outside our own end: nothing could reach the UI thread any
                // more, so the program ends rather than linger without its window.
                remove_tray_icon();
                ui_queue_.close();
                PostQuitMessage(0);
            }
            return 0;
        case WM_HOTKEY:
            if (wparam == HOTKEY_ID) {
                static_cast<void>(on_event_(ShortcutPressed{}));
            }
            return 0;
        default:
            break;
    }
    if (message == taskbar_created_ && taskbar_created_ != 0 && tray_menu_ != nullptr) {
        // Explorer restarted and forgot every icon (or only the taskbar's DPI changed), or the
        // taskbar is ready at last after a start at logon.
        tray_shown_ = false;
        load_tray_icon();
        add_tray_icon();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK Win32Desktop::main_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    auto* self = window_owner<Win32Desktop>(window, message, lparam);
    if (self == nullptr) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return self->on_main_message(window, message, wparam, lparam);
}

LRESULT Win32Desktop::on_main_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            // Closing only hides the window: the page, the tray icon and the shortcut live on.
            ShowWindow(window, SW_HIDE);
            return 0;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const SIZE least = frame_size_for_client(MAIN_MIN_CLIENT_SIZE, GetDpiForWindow(window),
                                                     MAIN_STYLE, MAIN_EX_STYLE);
            limits->ptMinTrackSize = POINT{least.cx, least.cy};
            return 0;
        }
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wparam != FALSE) {
                end_on_request(true);
            }
            return 0;
        case WM_SETTINGCHANGE:
            // The user switched between the light and the dark app theme.
            if (lparam != 0 &&
                std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0) {
                apply_theme();
            }
            return DefWindowProcW(window, message, wparam, lparam);
        case WM_DPICHANGED: {
            load_window_icons(HIWORD(wparam));
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (page_) {
                if (wparam == SIZE_MINIMIZED) {
                    page_->set_visible(false);
                } else {
                    RECT client{};
                    GetClientRect(window, &client);
                    page_->resize(client);
                    page_->set_visible(true);
                }
            }
            return 0;
        case WM_MOVE:
            if (page_) {
                page_->parent_moved();
            }
            return 0;
        case WM_SHOWWINDOW:
            // Shown or hidden by ShowWindow (lParam 0), not for an owner's minimising.
            if (page_ && lparam == 0) {
                page_->set_resting(wparam == FALSE);
            }
            return DefWindowProcW(window, message, wparam, lparam);
        case WM_SETFOCUS:
            if (page_) {
                page_->focus();
            }
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace zelk::win32
