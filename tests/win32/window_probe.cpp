// Looks at the Windows program's main window from outside, as the desktop tests need it where
// X11 cannot tell (Wine draws without a window manager here):
//
//   window_probe.exe info         one line of JSON about the main window: visible, minimised,
//                                 foreground, the client size, the least outer size the frame
//                                 allows (WM_GETMINMAXINFO), its title and DPI
//   window_probe.exe close        asks the main window to close, as its close button does
//   window_probe.exe minimise     minimises it
//   window_probe.exe taskbar-created  tells every window that the taskbar was made again, as
//                                 Explorer does when it restarts or the taskbar's DPI changes
//   window_probe.exe hold-shortcut registers Alt+Shift+C as another program would, prints HELD
//                                 (or REFUSED <error>) and keeps it until its input ends
//   window_probe.exe close-host   asks the program's hidden window to close, as taskkill does
//   window_probe.exe end-session  the session-end messages the Restart Manager sends to close a
//                                 program (WM_QUERYENDSESSION, then WM_ENDSESSION, both with
//                                 ENDSESSION_CLOSEAPP) to the hidden window; prints the answer
//   window_probe.exe wake-garbage posts the program's wake message (WM_APP+1) with parameters
//                                 that were a code pointer once, as any program could
//   window_probe.exe squat        takes what a first copy used to own before it can: the mutex
//                                 Local\app.zelk.colorzelk and a window of the instance class;
//                                 prints SQUATTED, then each message that window gets, until its
//                                 input ends
//   window_probe.exe no-taskbar   stands in for a taskbar that is not ready: a window of the
//                                 taskbar's class, first in line, that refuses every icon;
//                                 prints READY; when its input ends it goes and tells every
//                                 window that the taskbar was made (TaskbarCreated)
//
// Exit status 0, or 2 when there is no main window.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

HWND main_window() {
    return FindWindowW(L"ColorZelkMain", nullptr);
}

HWND host_window() {
    return FindWindowW(L"ColorZelkHost", nullptr);
}

void broadcast_taskbar_created() {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                        SMTO_ABORTIFHUNG, 5000, &answer);
}

void wait_for_input_end() {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    }
}

// Pumps messages until standard input ends (read on another thread).
void pump_until_input_ends() {
    const DWORD thread = GetCurrentThreadId();
    HANDLE reader = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            wait_for_input_end();
            PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter)),
                               WM_QUIT, 0, 0);
            return 0;
        },
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(thread)), 0, nullptr);
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    if (reader != nullptr) {
        CloseHandle(reader);
    }
}

LRESULT CALLBACK squatter_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message >= 0xC000) {  // registered messages: what a later start would send
        std::printf("MESSAGE %u\n", message);
        std::fflush(stdout);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int squat() {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\app.zelk.colorzelk");
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = squatter_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ColorZelkInstance";
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(0, L"ColorZelkInstance", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (mutex == nullptr || window == nullptr) {
        std::printf("REFUSED %lu\n", GetLastError());
        std::fflush(stdout);
        return 1;
    }
    std::puts("SQUATTED");
    std::fflush(stdout);
    pump_until_input_ends();
    DestroyWindow(window);
    CloseHandle(mutex);
    return 0;
}

LRESULT CALLBACK no_taskbar_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        return FALSE;  // the icon is not taken
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int no_taskbar() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = no_taskbar_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Shell_TrayWnd";
    RegisterClassExW(&window_class);
    // Top-level and topmost, made last: the first of its class that a search finds.
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP,
                                  0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr || FindWindowW(L"Shell_TrayWnd", nullptr) != window) {
        std::printf("REFUSED %lu\n", GetLastError());
        std::fflush(stdout);
        return 1;
    }
    std::puts("READY");
    std::fflush(stdout);
    pump_until_input_ends();
    DestroyWindow(window);
    broadcast_taskbar_created();
    return 0;
}

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    }
    return result;
}

int info() {
    const HWND window = main_window();
    if (window == nullptr) {
        std::puts("{}");
        return 2;
    }
    RECT client{};
    GetClientRect(window, &client);
    MINMAXINFO limits{};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT outer{};
    GetWindowRect(window, &outer);
    wchar_t title[256] = L"";
    GetWindowTextW(window, title, 256);
    std::printf(
        "{\"visible\": %s, \"minimised\": %s, \"foreground\": %s, \"client\": [%ld, %ld], "
        "\"outer\": [%ld, %ld], \"min_track\": [%ld, %ld], \"title\": \"%s\", "
        "\"dpi\": %u}\n",
        IsWindowVisible(window) != FALSE ? "true" : "false",
        IsIconic(window) != FALSE ? "true" : "false",
        GetForegroundWindow() == window ? "true" : "false", client.right - client.left,
        client.bottom - client.top, outer.right - outer.left, outer.bottom - outer.top,
        limits.ptMinTrackSize.x, limits.ptMinTrackSize.y, utf8(title).c_str(),
        GetDpiForWindow(window));
    return 0;
}

int hold_shortcut() {
    if (RegisterHotKey(nullptr, 1, MOD_ALT | MOD_SHIFT | MOD_NOREPEAT, 'C') == FALSE) {
        std::printf("REFUSED %lu\n", GetLastError());
        std::fflush(stdout);
        return 1;
    }
    std::puts("HELD");
    std::fflush(stdout);
    wait_for_input_end();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* command = argc > 1 ? argv[1] : "";
    if (std::strcmp(command, "hold-shortcut") == 0) {
        return hold_shortcut();
    }
    if (std::strcmp(command, "info") == 0) {
        return info();
    }
    if (std::strcmp(command, "taskbar-created") == 0) {
        broadcast_taskbar_created();
        return 0;
    }
    if (std::strcmp(command, "squat") == 0) {
        return squat();
    }
    if (std::strcmp(command, "no-taskbar") == 0) {
        return no_taskbar();
    }
    if (std::strcmp(command, "close-host") == 0 || std::strcmp(command, "end-session") == 0 ||
        std::strcmp(command, "wake-garbage") == 0) {
        const HWND host = host_window();
        if (host == nullptr) {
            return 2;
        }
        if (std::strcmp(command, "close-host") == 0) {
            PostMessageW(host, WM_CLOSE, 0, 0);
        } else if (std::strcmp(command, "wake-garbage") == 0) {
            PostMessageW(host, WM_APP + 1, 0x41414141, 0x4141414141414141LL);
            PostMessageW(host, WM_APP + 1, 0, 0);
        } else {
            DWORD_PTR answer = 0;
            SendMessageTimeoutW(host, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG,
                                5000, &answer);
            std::printf("QUERYENDSESSION %llu\n", static_cast<unsigned long long>(answer));
            std::fflush(stdout);
            // The program may end while it handles this one: no answer is expected.
            SendMessageTimeoutW(host, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG,
                                5000, &answer);
        }
        return 0;
    }
    const HWND window = main_window();
    if (window == nullptr) {
        return 2;
    }
    if (std::strcmp(command, "close") == 0) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (std::strcmp(command, "minimise") == 0) {
        ShowWindow(window, SW_MINIMIZE);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: window_probe "
                 "info|close|minimise|taskbar-created|hold-shortcut|close-host|end-session|wake-"
                 "garbage|squat|no-taskbar\n");
    return 64;
}
