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
//
// Exit status 0, or 2 when there is no main window.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HWND main_window() {
    return FindWindowW(L"ColorZelkMain", nullptr);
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
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    }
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
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                            SMTO_ABORTIFHUNG, 5000, &answer);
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
    std::fprintf(stderr, "usage: window_probe info|close|minimise|hold-shortcut\n");
    return 64;
}
