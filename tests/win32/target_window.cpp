// A Wine window for the desktop tests: it stands where it is told, shows known colours and logs
// the input that reaches it.
//
//   zelk_win32_target.exe X Y WIDTH HEIGHT
//
// The window is a borderless popup at screen position (X, Y), WIDTH × HEIGHT pixels, titled
// "zelk target". It is painted in eight vertical stripes: window column x shows
// STRIPES[x * 8 / WIDTH] of tests/x11/target_colours.h (red, green, blue, yellow, magenta, cyan,
// #123456, #FEDCBA), so with WIDTH a multiple of eight stripe i starts at column i * WIDTH / 8 and
// its first column is a sharp boundary with stripe i − 1.
//
// Standard output, one line per event, flushed at once:
//   READY <hwnd in hex>                 once the window is shown, always the first line
//   WM_LBUTTONDOWN <x> <y>              and WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP,
//                                       WM_MBUTTONDOWN, WM_MBUTTONUP, WM_XBUTTONDOWN,
//                                       WM_XBUTTONUP, WM_LBUTTONDBLCLK ...: window coordinates
//   WM_MOUSEWHEEL <delta> <x> <y>       and WM_MOUSEHWHEEL: screen coordinates
//   WM_KEYDOWN <vk>                     and WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP: decimal key code
//   WM_CHAR <code>                      and WM_SYSCHAR: decimal UTF-16 unit
// The program ends when its window is closed (WM_CLOSE) or the process is ended.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "target_colours.h"

namespace {

using zelk::x11_target::STRIPES;

int window_width = 0;

void log_line(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int low_word(LPARAM value) {
    return static_cast<short>(static_cast<unsigned long long>(value) & 0xFFFF);
}
int high_word(LPARAM value) {
    return static_cast<short>((static_cast<unsigned long long>(value) >> 16) & 0xFFFF);
}

void log_button(const char* name, LPARAM position) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %d %d", name, low_word(position), high_word(position));
    log_line(line);
}

void log_number(const char* name, unsigned long long value) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %llu", name, value);
    log_line(line);
}

void paint(HWND window) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    const auto count = static_cast<int>(STRIPES.size());
    for (int i = 0; i < count; ++i) {
        const zelk::Rgb c = STRIPES[static_cast<std::size_t>(i)];
        // Columns x with x * 8 / width == i.
        RECT stripe{(i * window_width + count - 1) / count, client.top,
                    ((i + 1) * window_width + count - 1) / count, client.bottom};
        HBRUSH brush =
            CreateSolidBrush(static_cast<COLORREF>(c.r) | (static_cast<COLORREF>(c.g) << 8) |
                             (static_cast<COLORREF>(c.b) << 16));
        FillRect(dc, &stripe, brush);
        DeleteObject(brush);
    }
    EndPaint(window, &paint);
}

const char* button_name(UINT message) {
    switch (message) {
        case WM_LBUTTONDOWN:
            return "WM_LBUTTONDOWN";
        case WM_LBUTTONUP:
            return "WM_LBUTTONUP";
        case WM_LBUTTONDBLCLK:
            return "WM_LBUTTONDBLCLK";
        case WM_RBUTTONDOWN:
            return "WM_RBUTTONDOWN";
        case WM_RBUTTONUP:
            return "WM_RBUTTONUP";
        case WM_RBUTTONDBLCLK:
            return "WM_RBUTTONDBLCLK";
        case WM_MBUTTONDOWN:
            return "WM_MBUTTONDOWN";
        case WM_MBUTTONUP:
            return "WM_MBUTTONUP";
        case WM_MBUTTONDBLCLK:
            return "WM_MBUTTONDBLCLK";
        case WM_XBUTTONDOWN:
            return "WM_XBUTTONDOWN";
        case WM_XBUTTONUP:
            return "WM_XBUTTONUP";
        default:
            return nullptr;
    }
}

const char* key_name(UINT message) {
    switch (message) {
        case WM_KEYDOWN:
            return "WM_KEYDOWN";
        case WM_KEYUP:
            return "WM_KEYUP";
        case WM_SYSKEYDOWN:
            return "WM_SYSKEYDOWN";
        case WM_SYSKEYUP:
            return "WM_SYSKEYUP";
        case WM_CHAR:
            return "WM_CHAR";
        case WM_SYSCHAR:
            return "WM_SYSCHAR";
        default:
            return nullptr;
    }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (const char* name = button_name(message)) {
        log_button(name, lparam);
        return message == WM_XBUTTONDOWN || message == WM_XBUTTONUP ? TRUE : 0;
    }
    if (const char* name = key_name(message)) {
        log_number(name, wparam);
        // System keys still go to the default procedure, so Alt+F4 and friends behave.
        return message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == WM_SYSCHAR
                   ? DefWindowProcW(window, message, wparam, lparam)
                   : 0;
    }
    switch (message) {
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL: {
            char line[96];
            std::snprintf(line, sizeof line, "%s %d %d %d",
                          message == WM_MOUSEWHEEL ? "WM_MOUSEWHEEL" : "WM_MOUSEHWHEEL",
                          static_cast<short>((wparam >> 16) & 0xFFFF), low_word(lparam),
                          high_word(lparam));
            log_line(line);
            return 0;
        }
        case WM_PAINT:
            paint(window);
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the stripes cover everything
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: zelk_win32_target X Y WIDTH HEIGHT\n");
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    window_width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    if (window_width <= 0 || height <= 0) {
        std::fprintf(stderr, "zelk_win32_target: WIDTH and HEIGHT must be positive\n");
        return 2;
    }
    // Screen coordinates in physical pixels, as the loupe reads them.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);

    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = module;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = L"ZelkTestTarget";
    if (RegisterClassW(&window_class) == 0) {
        std::fprintf(stderr, "zelk_win32_target: RegisterClassW failed (%lu)\n", GetLastError());
        return 1;
    }
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"zelk target", WS_POPUP, x, y,
                                  window_width, height, nullptr, nullptr, module, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "zelk_win32_target: CreateWindowExW failed (%lu)\n", GetLastError());
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    UpdateWindow(window);

    char line[64];
    std::snprintf(line, sizeof line, "READY %llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
    log_line(line);

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
