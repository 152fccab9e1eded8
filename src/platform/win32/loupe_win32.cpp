#include "platform/win32/loupe_win32.h"

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "loupe.h"
#include "platform/win32/loupe_watchdog.h"

namespace zelk::win32 {

namespace {

constexpr wchar_t LOUPE_CLASS[] = L"ColorZelkLoupe";
constexpr wchar_t LOUPE_TITLE[] = L"Color ZELK";
constexpr UINT_PTR TICK_TIMER = 1;
constexpr UINT TICK_MILLISECONDS = 16;
// Posted by the hooks after a left press (or Enter or Space): the pixel under the press is read
// then, once the hook has returned (a hook that takes too long is removed by Windows).
constexpr UINT WM_READ_PRESS = WM_APP + 1;
// Posted by the keyboard hook after an arrow: the pointer moves and the loupe is drawn again at
// once, on the loupe's thread, rather than on the next tick.
constexpr UINT WM_NUDGE = WM_APP + 2;

// The open loupe: its cell, its window and the input state its hooks drive.
struct Session {
    int cell = 0;
    HWND window = nullptr;
    LoupeInput input;
    // Where the left press that picks was, until its pixel has been read.
    std::optional<POINT> unread_press;
    // How far the arrows pressed since the last move want the point to go.
    Point unapplied_nudge;
    LoupeWatchdog watchdog{LoupeWatchdog::Clock::now()};
};

// The hook procedures and the window procedure get no context of their own: they find the open
// loupe here. All of them run on the loupe's thread; the slot also keeps a second loupe from
// starting while one is open.
std::atomic<Session*> open_session{nullptr};

COLORREF colorref(Rgb rgb) {
    return static_cast<COLORREF>(rgb.r) | (static_cast<COLORREF>(rgb.g) << 8) |
           (static_cast<COLORREF>(rgb.b) << 16);
}

std::uint8_t byte_of(COLORREF value, int shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFF);
}

RECT win32_rect(const Rect& r) {
    return RECT{r.left, r.top, r.right, r.bottom};
}

// Pointer positions, monitor rectangles, window positions and pixel reads in physical pixels.
// Best effort: Wine rejects per-monitor version 2, and its processes start per-monitor aware.
DPI_AWARENESS_CONTEXT use_physical_pixels() {
    for (const DPI_AWARENESS_CONTEXT context :
         {DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE,
          DPI_AWARENESS_CONTEXT_SYSTEM_AWARE}) {
        if (const DPI_AWARENESS_CONTEXT previous = SetThreadDpiAwarenessContext(context))
            return previous;
    }
    return nullptr;
}

// One screen pixel, through a screen device context released at once; nothing when it cannot
// be read.
std::optional<Rgb> screen_pixel(POINT at) {
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return std::nullopt;
    const COLORREF value = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    if (value == CLR_INVALID)
        return std::nullopt;
    return Rgb{byte_of(value, 0), byte_of(value, 8), byte_of(value, 16)};
}

// --- Input --------------------------------------------------------------------------------------

LoupeEvent mouse_event(WPARAM message) {
    switch (message) {
        case WM_LBUTTONDOWN:
            return LoupeEvent::left_press;
        case WM_LBUTTONUP:
            return LoupeEvent::left_release;
        case WM_RBUTTONDOWN:
            return LoupeEvent::right_press;
        case WM_RBUTTONUP:
            return LoupeEvent::right_release;
        default:
            return LoupeEvent::other;
    }
}

// Swallowing returns non-zero without calling the next hook, so no application sees the event.
LRESULT decide(Session& session, LoupeEvent event, std::optional<Rgb> colour, int code,
               WPARAM message, LPARAM data) {
    const LoupeDecision decision = loupe_event(session.input, event, colour);
    if (decision.close)
        PostQuitMessage(0);
    if (decision.swallow)
        return 1;
    return CallNextHookEx(nullptr, code, message, data);
}

// The colour of the press that picks, at the press's own position (the pointer may already be
// elsewhere): read on the loupe's thread after the hook returned, before the loop ends.
void read_press(Session& session) {
    if (!session.unread_press)
        return;
    const POINT at = *session.unread_press;
    session.unread_press.reset();
    // A cancel since the press (Escape, the watchdog) has dropped the colour: it stays dropped.
    if (session.input.picked_colour)
        session.input.picked_colour = screen_pixel(at);
}

// Hook callbacks only decide: no screen reads, nothing that could take long.
LRESULT CALLBACK mouse_hook(int code, WPARAM message, LPARAM data) {
    Session* session = open_session.load();
    if (code < 0 || session == nullptr)
        return CallNextHookEx(nullptr, code, message, data);
    const LoupeEvent event = mouse_event(message);
    const auto now = LoupeWatchdog::Clock::now();
    if (event == LoupeEvent::left_press || event == LoupeEvent::right_press)
        session->watchdog.hook_press(LoupeWatchdog::Key::button, now);
    else
        session->watchdog.hook_input(now);
    std::optional<Rgb> colour;
    if (event == LoupeEvent::left_press && loupe_phase(session->input) == LoupePhase::open) {
        // A stand-in colour that marks the pick; the pixel replaces it once read.
        colour = Rgb{};
        session->unread_press = reinterpret_cast<const MSLLHOOKSTRUCT*>(data)->pt;
        PostMessageW(session->window, WM_READ_PRESS, 0, 0);
    }
    return decide(*session, event, colour, code, message, data);
}

std::optional<LoupeKey> loupe_key_of(const KBDLLHOOKSTRUCT& key) {
    switch (key.vkCode) {
        case VK_LEFT:
            return LoupeKey::left;
        case VK_RIGHT:
            return LoupeKey::right;
        case VK_UP:
            return LoupeKey::up;
        case VK_DOWN:
            return LoupeKey::down;
        case VK_RETURN:
            // The keypad's Enter is the extended one.
            return (key.flags & LLKHF_EXTENDED) != 0 ? LoupeKey::keypad_enter : LoupeKey::enter;
        case VK_SPACE:
            return LoupeKey::space;
        default:
            return std::nullopt;
    }
}

BOOL CALLBACK add_monitor(HMONITOR, HDC, LPRECT rect, LPARAM data) {
    reinterpret_cast<std::vector<Rect>*>(data)->push_back(
        {rect->left, rect->top, rect->right, rect->bottom});
    return TRUE;
}

// The rectangle around every monitor.
Rect virtual_screen() {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    return {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
            top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// Enter and Space take the pixel under the pointer as a left press takes the one under the
// click; an arrow moves the pointer itself, so a later mouse move goes on from there. Both are
// done on the loupe's thread once the hook has returned.
LRESULT loupe_key_event(Session& session, LoupeKey key, int code, WPARAM message, LPARAM data) {
    const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    std::optional<Rgb> colour;
    POINT cursor{};
    if (press && loupe_phase(session.input) == LoupePhase::open &&
        (key == LoupeKey::enter || key == LoupeKey::keypad_enter || key == LoupeKey::space) &&
        GetCursorPos(&cursor)) {
        // A stand-in colour that marks the pick; the pixel replaces it once read.
        colour = Rgb{};
        session.unread_press = cursor;
        PostMessageW(session.window, WM_READ_PRESS, 0, 0);
    }
    const bool shift = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
    const LoupeDecision decision = loupe_key(session.input, key, press, shift, colour);
    if (decision.close)
        PostQuitMessage(0);
    if (decision.nudge != Point{}) {
        session.unapplied_nudge.x += decision.nudge.x;
        session.unapplied_nudge.y += decision.nudge.y;
        PostMessageW(session.window, WM_NUDGE, 0, 0);
    }
    if (decision.swallow)
        return 1;
    return CallNextHookEx(nullptr, code, message, data);
}

// Moves the pointer by the arrows pressed since the last move, within the monitors.
bool apply_nudge(Session& session) {
    const Point step = session.unapplied_nudge;
    session.unapplied_nudge = Point{};
    POINT cursor{};
    if (step == Point{} || !GetCursorPos(&cursor))
        return false;
    std::vector<Rect> monitors;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors));
    const Point from{cursor.x, cursor.y};
    const Point to = loupe_nudge(from, step, monitors, virtual_screen());
    return to != from && SetCursorPos(to.x, to.y) != FALSE;
}

LRESULT CALLBACK keyboard_hook(int code, WPARAM message, LPARAM data) {
    Session* session = open_session.load();
    if (code < 0 || session == nullptr)
        return CallNextHookEx(nullptr, code, message, data);
    const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    // Escape's key-down only, with or without Alt; its key-up reaches the application.
    const bool escape =
        (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && key.vkCode == VK_ESCAPE;
    const auto now = LoupeWatchdog::Clock::now();
    if (escape)
        session->watchdog.hook_press(LoupeWatchdog::Key::escape, now);
    else
        session->watchdog.hook_input(now);
    if (const std::optional<LoupeKey> taken = loupe_key_of(key))
        return loupe_key_event(*session, *taken, code, message, data);
    return decide(*session, escape ? LoupeEvent::escape_down : LoupeEvent::other, std::nullopt,
                  code, message, data);
}

// --- Drawing ------------------------------------------------------------------------------------

// The 15 × 15 screen pixels around the pointer, in one copy; what lies outside the screen is
// black. Nothing when the screen cannot be read.
std::optional<LoupePixels> read_square(Point pointer) {
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return std::nullopt;
    std::optional<LoupePixels> pixels;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = LOUPE_SPAN;
    info.bmiHeader.biHeight = -LOUPE_SPAN;  // top-down: row 0 first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP square = memory != nullptr
                         ? CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0)
                         : nullptr;
    if (square != nullptr && bits != nullptr) {
        constexpr std::size_t BYTES = std::size_t{LOUPE_SPAN} * LOUPE_SPAN * 4;
        std::memset(bits, 0, BYTES);
        const HGDIOBJ previous = SelectObject(memory, square);
        const Rect source = loupe_source(pointer);
        const Rect visible = intersect(source, virtual_screen());
        const bool copied =
            visible.empty() ||
            BitBlt(memory, visible.left - source.left, visible.top - source.top, visible.width(),
                   visible.height(), screen, visible.left, visible.top, SRCCOPY) != FALSE;
        GdiFlush();
        if (copied) {
            const auto* bgrx = static_cast<const std::uint8_t*>(bits);
            pixels.emplace();
            for (std::size_t i = 0; i < pixels->size(); ++i)
                (*pixels)[i] = Rgb{bgrx[i * 4 + 2], bgrx[i * 4 + 1], bgrx[i * 4]};
        }
        SelectObject(memory, previous);
    }
    if (square != nullptr)
        DeleteObject(square);
    if (memory != nullptr)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Draws the list into a bitmap of the window's size, then puts it on the window in one copy,
// so the window never shows a half-drawn tick. Fills and frames use the device context's own
// brush: no brush is made per tick.
void draw(const Session& session, const std::vector<DrawOp>& ops) {
    const LoupeLayout layout = loupe_layout(session.cell);
    HDC window = GetDC(session.window);
    if (window == nullptr)
        return;
    HDC canvas = CreateCompatibleDC(window);
    HBITMAP bitmap =
        canvas != nullptr ? CreateCompatibleBitmap(window, layout.width, layout.height) : nullptr;
    if (bitmap != nullptr) {
        const HGDIOBJ previous = SelectObject(canvas, bitmap);
        const auto brush = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
        SetBkMode(canvas, TRANSPARENT);
        for (const DrawOp& op : ops) {
            RECT rect = win32_rect(op.rect);
            switch (op.kind) {
                case DrawKind::fill:
                    SetDCBrushColor(canvas, colorref(op.colour));
                    FillRect(canvas, &rect, brush);
                    break;
                case DrawKind::frame:
                    SetDCBrushColor(canvas, colorref(op.colour));
                    FrameRect(canvas, &rect, brush);
                    break;
                case DrawKind::text: {
                    const std::wstring text(op.text.begin(), op.text.end());  // ASCII
                    SetTextColor(canvas, colorref(op.colour));
                    DrawTextW(canvas, text.c_str(), static_cast<int>(text.size()), &rect,
                              DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
                    break;
                }
            }
        }
        BitBlt(window, 0, 0, layout.width, layout.height, canvas, 0, 0, SRCCOPY);
        SelectObject(canvas, previous);
        DeleteObject(bitmap);
    }
    if (canvas != nullptr)
        DeleteDC(canvas);
    ReleaseDC(session.window, window);
}

// Follows the pointer: the window moves next to it, flipped at the right and bottom edges of
// the nearest monitor, and shows the pixels around it.
void tick(const Session& session) {
    POINT cursor{};
    if (!GetCursorPos(&cursor))
        return;
    const Point pointer{cursor.x, cursor.y};
    // When the monitor is unknown the loupe stays right of and below the pointer.
    Rect monitor{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
    if (HMONITOR nearest = MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST)) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoW(nearest, &info))
            monitor = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                       info.rcMonitor.bottom};
    }
    const Point corner = loupe_position(pointer, session.cell, monitor);
    SetWindowPos(session.window, HWND_TOPMOST, corner.x, corner.y, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE);
    if (const std::optional<LoupePixels> pixels = read_square(pointer))
        draw(session, loupe_drawing(session.cell, *pixels));
}

bool key_down(int key) {
    return (static_cast<unsigned short>(GetAsyncKeyState(key)) & 0x8000U) != 0;
}

// The hooks may be gone (removed by Windows after a slow callback): then no click and no Escape
// would ever end the loupe. A press they never reported, or their long silence, cancels it.
void watch_hooks(Session& session) {
    if (session.input.closing)
        return;
    const bool button = key_down(VK_LBUTTON) || key_down(VK_RBUTTON);
    if (session.watchdog.tick(LoupeWatchdog::Clock::now(), button, key_down(VK_ESCAPE))) {
        session.input.picked_colour.reset();
        session.input.closing = true;
        PostQuitMessage(0);
    }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Session* session = open_session.load();
    if (session == nullptr || session->window != window)
        return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_TIMER) {
        tick(*session);
        watch_hooks(*session);
        return 0;
    }
    if (message == WM_READ_PRESS) {
        read_press(*session);
        return 0;
    }
    if (message == WM_NUDGE) {
        if (apply_nudge(*session))
            tick(*session);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Everything between setting up and closing; the session is already in the slot.
void run(Session& session) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    if (module == nullptr)
        return;

    // From the second loupe on the class already exists and is used as it is.
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = module;
    window_class.hCursor = LoadCursorW(nullptr, IDC_CROSS);
    window_class.lpszClassName = LOUPE_CLASS;
    RegisterClassW(&window_class);

    const LoupeLayout layout = loupe_layout(session.cell);
    session.window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
                                     LOUPE_CLASS, LOUPE_TITLE, WS_POPUP, 0, 0, layout.width,
                                     layout.height, nullptr, nullptr, module, nullptr);
    if (session.window == nullptr)
        return;

    HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, module, 0);
    HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, module, 0);
    // Without the mouse hook the loupe could neither pick nor cancel: it is never shown.
    // Without the keyboard hook it works, and only a right click cancels.
    if (mouse != nullptr) {
        tick(session);  // placed at the pointer before it appears
        ShowWindow(session.window, SW_SHOWNOACTIVATE);
        SetTimer(session.window, TICK_TIMER, TICK_MILLISECONDS, nullptr);
        MSG message{};
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        KillTimer(session.window, TICK_TIMER);
        UnhookWindowsHookEx(mouse);
        // A release that came right behind its press ended the loop first.
        read_press(session);
    }
    if (keyboard != nullptr)
        UnhookWindowsHookEx(keyboard);
    DestroyWindow(session.window);
    session.window = nullptr;
}

}  // namespace

std::optional<Rgb> run_loupe() {
    Session session;
    Session* none = nullptr;
    if (!open_session.compare_exchange_strong(none, &session))
        return std::nullopt;  // another loupe is open

    const DPI_AWARENESS_CONTEXT previous_awareness = use_physical_pixels();
    session.cell = loupe_cell(static_cast<int>(GetDpiForSystem()));
    session.watchdog = LoupeWatchdog(LoupeWatchdog::Clock::now());
    run(session);
    if (previous_awareness != nullptr)
        SetThreadDpiAwarenessContext(previous_awareness);

    open_session.store(nullptr);
    return session.input.picked_colour;
}

}  // namespace zelk::win32
