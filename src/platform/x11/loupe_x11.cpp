#include "platform/x11/loupe_x11.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_identity.h"
#include "loupe.h"

namespace zelk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto TICK = std::chrono::milliseconds(16);
// How long the loupe waits for another client's active pointer grab to end before it gives up:
// a menu that started a pick may still be letting go of the pointer.
constexpr auto BUSY_POINTER_WAIT = std::chrono::milliseconds(500);
constexpr auto BUSY_POINTER_RETRY = std::chrono::milliseconds(20);
constexpr unsigned EVERY_MODIFIER =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
// What a loupe key may be pressed with: Shift (ten pixels at a time) and the locks (Caps Lock,
// Num Lock and whatever the layout puts on Mod3 and Mod5). With Ctrl, Alt or Super a key is
// someone else's when that someone holds it.
constexpr unsigned KEY_MODIFIERS = ShiftMask | LockMask | Mod2Mask | Mod3Mask | Mod5Mask;
constexpr char LOUPE_CLASS[] = "ColorZelkLoupe";

// --- X errors ---------------------------------------------------------------------------------
//
// Xlib's error handlers belong to the process, not to a display, and by default an X error or
// a lost connection ends the process. The loupe installs its handlers once, in front of those
// the process already had (GDK's or Xlib's own): errors of the loupe's connection are counted
// for the loupe and never end anything, those of every other connection go on as before.

struct ErrorTrap {
    std::atomic<Display*> display{nullptr};
    std::atomic<int> errors{0};
    std::atomic<bool> connection_lost{false};
    // The serial numbers of the loupe's requests that failed, so that many requests can be
    // checked with one round trip.
    std::mutex failed_mutex;
    std::vector<unsigned long> failed;

    bool request_failed(unsigned long serial) {
        const std::lock_guard lock(failed_mutex);
        return std::find(failed.begin(), failed.end(), serial) != failed.end();
    }
};

ErrorTrap trap;
std::atomic<XErrorHandler> previous_error_handler{nullptr};
std::atomic<XIOErrorHandler> previous_io_error_handler{nullptr};
std::once_flag handlers_installed;
// One loupe at a time per process: the trap has a single slot.
std::atomic<bool> loupe_running{false};

int on_x_error(Display* display, XErrorEvent* error) {
    if (display != nullptr && display == trap.display.load()) {
        {
            const std::lock_guard lock(trap.failed_mutex);
            trap.failed.push_back(error->serial);
        }
        trap.errors.fetch_add(1);
        return 0;
    }
    const XErrorHandler previous = previous_error_handler.load();
    return previous != nullptr ? previous(display, error) : 0;
}

int on_x_io_error(Display* display) {
    if (display != nullptr && display == trap.display.load()) {
        trap.connection_lost = true;
        return 0;  // then on_connection_lost, which returns instead of exiting
    }
    const XIOErrorHandler previous = previous_io_error_handler.load();
    return previous != nullptr ? previous(display) : 0;
}

void on_connection_lost(Display*, void*) {
    trap.connection_lost = true;
}

void install_error_handlers() {
    std::call_once(handlers_installed, [] {
        previous_error_handler = XSetErrorHandler(on_x_error);
        previous_io_error_handler = XSetIOErrorHandler(on_x_io_error);
    });
}

// --- Pixels -------------------------------------------------------------------------------------

struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    unsigned long max = 0;

    static Channel of(unsigned long mask) {
        Channel c;
        c.mask = mask;
        c.shift = mask != 0 ? std::countr_zero(mask) : 0;
        c.max = mask >> c.shift;
        return c;
    }
    std::uint8_t read(unsigned long pixel) const {
        if (max == 0)
            return 0;
        const unsigned long v = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
    unsigned long write(std::uint8_t v) const { return ((v * max + 127) / 255) << shift; }
};

struct PixelFormat {
    Channel red, green, blue;
    Rgb rgb(unsigned long pixel) const {
        return {red.read(pixel), green.read(pixel), blue.read(pixel)};
    }
    unsigned long pixel(Rgb rgb) const {
        return red.write(rgb.r) | green.write(rgb.g) | blue.write(rgb.b);
    }
};

std::chrono::nanoseconds thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// --- The loupe ----------------------------------------------------------------------------------

class Loupe {
  public:
    Loupe() = default;
    Loupe(const Loupe&) = delete;
    Loupe& operator=(const Loupe&) = delete;
    ~Loupe() { close(); }

    // Connection, grabs and window; false when the loupe cannot run.
    bool set_up();
    // Places, shows and runs the loupe until it closes; the picked colour or nothing.
    std::optional<Rgb> run(LoupeX11Stats* stats, Clock::time_point started);

  private:
    bool wait_for_free_pointer();
    bool grab_input();
    struct Grab {
        std::function<void(unsigned modifiers)> take;
        unsigned modifiers;  // which ones to take one by one when AnyModifier fails
    };
    std::vector<bool> grab_every_modifier(const std::vector<Grab>& grabs);
    bool create_window();
    void read_monitors();
    bool had_error(int errors_before) { return trap.errors.load() != errors_before; }
    bool covered_by_loupe(Point p) const {
        return placed_ &&
               Rect{placed_->x, placed_->y, placed_->x + layout_.width, placed_->y + layout_.height}
                   .contains(p);
    }

    void handle(XEvent& event);
    void handle_key(const XKeyEvent& event);
    void tick(bool draw);
    std::optional<Point> query_pointer();
    std::optional<Rgb> read_pixel(int x, int y);
    LoupePixels read_square(Point pointer);
    void render(const std::vector<DrawOp>& ops);
    void close();

    Display* display_ = nullptr;
    int screen_ = 0;
    Window root_ = None;
    Rect screen_rect_;
    std::vector<Rect> monitors_;
    int randr_event_base_ = -1;
    bool randr_monitors_ = false;
    PixelFormat format_;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    KeyCode escape_ = 0;
    // The arrows, Enter, keypad Enter and Space, grabbed for as long as the loupe is open.
    struct GrabbedKey {
        KeyCode code;
        LoupeKey key;
    };
    std::vector<GrabbedKey> keys_;

    LoupeLayout layout_;
    Window window_ = None;
    Cursor cursor_ = None;
    GC gc_ = nullptr;
    XFontStruct* font_ = nullptr;
    std::optional<Point> placed_;
    bool buttons_grabbed_ = false;
    bool key_grabbed_ = false;

    LoupeInput input_;
    bool done_ = false;
    std::optional<Rgb> result_;
};

bool Loupe::set_up() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr)
        return false;
    trap.errors = 0;
    trap.connection_lost = false;
    {
        const std::lock_guard lock(trap.failed_mutex);
        trap.failed.clear();
    }
    trap.display = display_;
    XSetIOErrorExitHandler(display_, on_connection_lost, nullptr);

    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    screen_rect_ = {0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};

    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(DefaultVisual(display_, screen_));
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(display_, VisualIDMask, &wanted, &count);
    if (info == nullptr)
        return false;
    const bool true_colour = count > 0 && info->c_class == TrueColor;
    if (true_colour) {
        format_ = {Channel::of(info->red_mask), Channel::of(info->green_mask),
                   Channel::of(info->blue_mask)};
        visual_ = info->visual;
        depth_ = info->depth;
    }
    XFree(info);
    // Colour-mapped screens cannot be read as colours without a palette: not supported.
    if (!true_colour)
        return false;

    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (XRRQueryExtension(display_, &randr_event_base_, &error_base) &&
        XRRQueryVersion(display_, &major, &minor)) {
        randr_monitors_ = major > 1 || (major == 1 && minor >= 5);
        XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
    } else {
        randr_event_base_ = -1;
    }
    read_monitors();

    char* resources = XResourceManagerString(display_);
    int dpi = LOUPE_BASE_DPI;
    if (resources != nullptr) {
        XrmInitialize();
        XrmDatabase database = XrmGetStringDatabase(resources);
        char* type = nullptr;
        XrmValue value{};
        if (database != nullptr && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) &&
            value.addr != nullptr) {
            dpi = loupe_dpi_from_xft(value.addr);
        }
        if (database != nullptr)
            XrmDestroyDatabase(database);
    }
    layout_ = loupe_layout(loupe_cell(dpi));

    if (!wait_for_free_pointer())
        return false;
    if (!grab_input())
        return false;
    return create_window();
}

void Loupe::read_monitors() {
    monitors_.clear();
    if (!randr_monitors_)
        return;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
    if (monitors == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        monitors_.push_back({m.x, m.y, m.x + m.width, m.y + m.height});
    }
    XRRFreeMonitors(monitors);
}

// Passive button grabs do nothing while another client holds an active pointer grab (an open
// menu, a drag, a screen locker): every click would go there. A short probe grab tells; ours is
// let go at once. The keyboard is not waited for: the shortcut that starts a pick holds it until
// its keys are released, and the loupe opens on the press. Escape then reaches the loupe once
// that grab has ended; until then a right click cancels.
bool Loupe::wait_for_free_pointer() {
    const auto deadline = Clock::now() + BUSY_POINTER_WAIT;
    for (;;) {
        const int pointer = XGrabPointer(display_, root_, False, 0, GrabModeAsync, GrabModeAsync,
                                         None, None, CurrentTime);
        if (pointer == GrabSuccess)
            XUngrabPointer(display_, CurrentTime);
        XSync(display_, False);
        if (trap.connection_lost)
            return false;
        if (pointer == GrabSuccess)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(BUSY_POINTER_RETRY);
    }
}

// Takes a passive grab for every modifier combination, for each button or key in `grabs`.
// AnyModifier is all or nothing: when another client holds the same button or key with any one
// combination (a window manager's Alt+Escape, Ctrl+Alt+Left), the whole request fails with
// BadAccess. The combinations of the grab's `modifiers` are then taken one by one and the other
// client keeps its own. Every request is sent at once and its failure told by its serial
// number: two round trips at most, however many buttons and keys. The server checks each new
// grab against every one the root window has, so the combinations are kept few (all 256 for
// each of the eight keys made the loupe open five times slower). For each, true when the
// unmodified combination is ours.
std::vector<bool> Loupe::grab_every_modifier(const std::vector<Grab>& grabs) {
    std::vector<unsigned long> any(grabs.size());
    for (std::size_t i = 0; i < grabs.size(); ++i) {
        any[i] = NextRequest(display_);
        grabs[i].take(AnyModifier);
    }
    XSync(display_, False);

    std::vector<std::optional<unsigned long>> unmodified(grabs.size());
    for (std::size_t i = 0; i < grabs.size(); ++i) {
        if (!trap.request_failed(any[i]))
            continue;
        unmodified[i] = NextRequest(display_);
        grabs[i].take(0);
        // Every other subset of the mask.
        const unsigned mask = grabs[i].modifiers;
        for (unsigned modifiers = mask; modifiers != 0; modifiers = (modifiers - 1) & mask)
            grabs[i].take(modifiers);
    }
    if (std::ranges::any_of(unmodified, [](const auto& serial) { return serial.has_value(); }))
        XSync(display_, False);

    std::vector<bool> ours(grabs.size());
    for (std::size_t i = 0; i < grabs.size(); ++i)
        ours[i] = !unmodified[i] || !trap.request_failed(*unmodified[i]);
    return ours;
}

bool Loupe::grab_input() {
    // The left and right buttons only: the middle button, the wheel and the extra buttons still
    // reach the application under the pointer. Both must be ours.
    std::vector<Grab> grabs;
    for (const unsigned button : {unsigned{Button1}, unsigned{Button3}}) {
        grabs.push_back({[this, button](unsigned modifiers) {
                             XGrabButton(display_, button, modifiers, root_, False,
                                         ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                                         GrabModeAsync, None, None);
                         },
                         EVERY_MODIFIER});
    }
    const std::size_t buttons = grabs.size();
    buttons_grabbed_ = true;
    // Escape, the arrows, Enter and Space; every other key goes where it always goes. Without
    // them the loupe still works with the mouse and a right click cancels. A passive grab is
    // taken even while another client holds the keyboard (the shortcut's own grab): the keys go
    // there until that grab ends.
    const auto grab_key = [this](KeyCode code, unsigned modifiers) {
        return Grab{[this, code](unsigned combination) {
                        XGrabKey(display_, code, combination, root_, False, GrabModeAsync,
                                 GrabModeAsync);
                    },
                    modifiers};
    };
    // Escape cancels with whatever is held.
    escape_ = XKeysymToKeycode(display_, XK_Escape);
    if (escape_ != 0) {
        key_grabbed_ = true;
        grabs.push_back(grab_key(escape_, EVERY_MODIFIER));
    }
    const struct {
        KeySym keysym;
        LoupeKey key;
    } loupe_keys[] = {{XK_Left, LoupeKey::left},    {XK_Right, LoupeKey::right},
                      {XK_Up, LoupeKey::up},        {XK_Down, LoupeKey::down},
                      {XK_Return, LoupeKey::enter}, {XK_KP_Enter, LoupeKey::keypad_enter},
                      {XK_space, LoupeKey::space}};
    for (const auto& [keysym, key] : loupe_keys) {
        const KeyCode code = XKeysymToKeycode(display_, keysym);
        if (code == 0 || code == escape_)
            continue;
        keys_.push_back({code, key});
        grabs.push_back(grab_key(code, KEY_MODIFIERS));
    }
    const std::vector<bool> ours = grab_every_modifier(grabs);
    if (trap.connection_lost)
        return false;
    return std::all_of(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(buttons),
                       [](bool b) { return b; });
}

bool Loupe::create_window() {
    // The cross cursor, shown over the loupe itself; without it the window has none.
    int errors = trap.errors.load();
    cursor_ = XCreateFontCursor(display_, XC_crosshair);
    XSync(display_, False);
    if (had_error(errors))
        cursor_ = None;

    errors = trap.errors.load();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager: no frame, no focus, no taskbar
    attributes.save_under = True;
    attributes.background_pixel = BlackPixel(display_, screen_);
    attributes.cursor = cursor_;
    window_ = XCreateWindow(display_, root_, 0, 0, static_cast<unsigned>(layout_.width),
                            static_cast<unsigned>(layout_.height), 0, depth_, InputOutput, visual_,
                            CWOverrideRedirect | CWSaveUnder | CWBackPixel | CWCursor, &attributes);
    XStoreName(display_, window_, APP_NAME);
    std::string name = LOUPE_CLASS;
    std::string class_name = LOUPE_CLASS;
    XClassHint class_hint{name.data(), class_name.data()};
    XSetClassHint(display_, window_, &class_hint);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(display_, window_, &hints);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
    if (had_error(errors) || trap.connection_lost)
        return false;

    // The label's font; without it the loupe shows no label but works.
    font_ = XLoadQueryFont(display_, "fixed");
    if (font_ != nullptr)
        XSetFont(display_, gc_, font_->fid);
    return !trap.connection_lost;
}

std::optional<Rgb> Loupe::run(LoupeX11Stats* stats, Clock::time_point started) {
    // Placed at the pointer before it appears, then drawn.
    tick(false);
    XMapRaised(display_, window_);
    tick(true);
    XSync(display_, False);
    if (stats != nullptr) {
        stats->until_mapped =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
        stats->until_mapped_cpu = thread_cpu() - stats->until_mapped_cpu;
        stats->ticks = 1;
    }

    const int fd = ConnectionNumber(display_);
    auto next_tick = Clock::now() + TICK;
    while (!done_ && !trap.connection_lost) {
        while (!done_ && !trap.connection_lost && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
        if (done_ || trap.connection_lost)
            break;

        auto now = Clock::now();
        if (now >= next_tick) {
            const auto cpu_before = stats != nullptr ? thread_cpu() : std::chrono::nanoseconds{};
            tick(true);
            if (stats != nullptr) {
                ++stats->ticks;
                stats->tick_cpu += thread_cpu() - cpu_before;
            }
            next_tick += TICK;
            if (next_tick <= now)
                next_tick = now + TICK;
            continue;  // XPending flushes the tick's requests
        }
        // Rounded up: a timeout cut to whole milliseconds would wake early and spin.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_tick - now);
        pollfd watched{fd, POLLIN, 0};
        poll(&watched, 1, static_cast<int>(wait.count()));
    }
    return result_;
}

void Loupe::handle(XEvent& event) {
    LoupeEvent input = LoupeEvent::other;
    std::optional<Rgb> colour;
    switch (event.type) {
        case ButtonPress:
            if (event.xbutton.button == Button1) {
                const Point at{event.xbutton.x_root, event.xbutton.y_root};
                // A click that outran the loupe (a jump and a click within one tick) lands on
                // the loupe's own window, and what lies beneath cannot be read: it picks
                // nothing and the loupe stays open for the next click.
                if (covered_by_loupe(at))
                    break;
                input = LoupeEvent::left_press;
                // The pixel at the press itself, not where the pointer is by now.
                colour = read_pixel(at.x, at.y);
            } else if (event.xbutton.button == Button3) {
                input = LoupeEvent::right_press;
            }
            break;
        case ButtonRelease:
            if (event.xbutton.button == Button1)
                input = LoupeEvent::left_release;
            if (event.xbutton.button == Button3)
                input = LoupeEvent::right_release;
            break;
        case KeyPress:
            if (event.xkey.keycode != escape_) {
                handle_key(event.xkey);
                return;
            }
            input = LoupeEvent::escape_down;
            break;
        case KeyRelease:
            handle_key(event.xkey);
            return;
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            return;
        default:
            if (randr_event_base_ >= 0 && event.type == randr_event_base_ + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                screen_rect_ = {0, 0, DisplayWidth(display_, screen_),
                                DisplayHeight(display_, screen_)};
                read_monitors();
            }
            return;
    }
    // Only the grabbed buttons and Escape reach the loupe, and a grab delivers them to it alone:
    // what the input logic passes on (a second button while one is held) cannot be handed back
    // on X11 and is simply not acted on.
    const LoupeDecision decision = loupe_event(input_, input, colour);
    if (decision.close) {
        done_ = true;
        result_ = decision.colour;
    }
}

// An arrow moves the pointer itself, so a later mouse move goes on from there, and the loupe
// is drawn at once at the new pixel; Enter and Space pick the pixel under the pointer.
void Loupe::handle_key(const XKeyEvent& event) {
    const auto grabbed = std::find_if(keys_.begin(), keys_.end(),
                                      [&](const GrabbedKey& k) { return k.code == event.keycode; });
    if (grabbed == keys_.end())
        return;
    const bool press = event.type == KeyPress;
    // Where the pointer is now rather than in the event: presses that came in a burst each go
    // on from the warp of the one before.
    const Point at = query_pointer().value_or(Point{event.x_root, event.y_root});
    std::optional<Rgb> colour;
    if (press && loupe_phase(input_) == LoupePhase::open &&
        (grabbed->key == LoupeKey::enter || grabbed->key == LoupeKey::keypad_enter ||
         grabbed->key == LoupeKey::space)) {
        // As for a click that outran the loupe: what lies beneath it cannot be read.
        if (covered_by_loupe(at))
            return;
        colour = read_pixel(at.x, at.y);
    }
    const LoupeDecision decision =
        loupe_key(input_, grabbed->key, press, (event.state & ShiftMask) != 0, colour);
    if (decision.close) {
        done_ = true;
        result_ = decision.colour;
        return;
    }
    if (decision.nudge != Point{}) {
        const Point to = loupe_nudge(at, decision.nudge, monitors_, screen_rect_);
        if (to != at) {
            XWarpPointer(display_, None, root_, 0, 0, 0, 0, to.x, to.y);
            tick(true);
            XFlush(display_);
        }
    }
}

// The pointer now, after every warp asked for so far; nothing while it is on another screen
// of the display.
std::optional<Point> Loupe::query_pointer() {
    Window root = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, root_, &root, &child, &x, &y, &window_x, &window_y, &mask) ||
        trap.connection_lost) {
        return std::nullopt;
    }
    return Point{x, y};
}

void Loupe::tick(bool draw) {
    // The pointer on another screen of the display: nothing moves or is drawn.
    const std::optional<Point> queried = query_pointer();
    if (!queried)
        return;
    const Point pointer = *queried;
    const Rect monitor = loupe_monitor(pointer, monitors_, screen_rect_);
    const Point corner = loupe_position(pointer, layout_.cell, monitor);
    if (!placed_ || *placed_ != corner) {
        XMoveWindow(display_, window_, corner.x, corner.y);
        XRaiseWindow(display_, window_);
        placed_ = corner;
    }
    if (draw)
        render(loupe_drawing(layout_.cell, read_square(pointer)));
}

std::optional<Rgb> Loupe::read_pixel(int x, int y) {
    if (!screen_rect_.contains({x, y}))
        return std::nullopt;
    ImagePtr image(XGetImage(display_, root_, x, y, 1, 1, AllPlanes, ZPixmap));
    if (!image)
        return std::nullopt;
    return format_.rgb(XGetPixel(image.get(), 0, 0));
}

LoupePixels Loupe::read_square(Point pointer) {
    LoupePixels pixels{};  // black outside the screen
    const Rect source = loupe_source(pointer);
    // A GetImage reaching past the screen fails as a whole: read only the part on it.
    const Rect part = intersect(source, screen_rect_);
    if (part.empty())
        return pixels;
    ImagePtr image(XGetImage(display_, root_, part.left, part.top,
                             static_cast<unsigned>(part.width()),
                             static_cast<unsigned>(part.height()), AllPlanes, ZPixmap));
    if (!image)
        return pixels;
    for (int y = part.top; y < part.bottom; ++y) {
        for (int x = part.left; x < part.right; ++x) {
            const auto index =
                static_cast<std::size_t>((y - source.top) * LOUPE_SPAN + (x - source.left));
            pixels[index] = format_.rgb(XGetPixel(image.get(), x - part.left, y - part.top));
        }
    }
    return pixels;
}

// Every block, frame and fill is a small request on the window, a few KB a tick where one
// image of the whole window would be 108 KB at c = 10. Blocks of one colour side by side in a
// row go as one rectangle: flat screen areas cost a few requests.
void Loupe::render(const std::vector<DrawOp>& ops) {
    // Fills waiting to be sent as one rectangle.
    bool pending = false;
    Rect run;
    Rgb run_colour;
    auto send_run = [&] {
        if (!pending)
            return;
        XSetForeground(display_, gc_, format_.pixel(run_colour));
        XFillRectangle(display_, window_, gc_, run.left, run.top,
                       static_cast<unsigned>(run.width()), static_cast<unsigned>(run.height()));
        pending = false;
    };
    for (const DrawOp& op : ops) {
        const Rect& r = op.rect;
        if (op.kind == DrawKind::fill) {
            if (pending && run_colour == op.colour && run.right == r.left && run.top == r.top &&
                run.bottom == r.bottom) {
                run.right = r.right;
            } else {
                send_run();
                pending = true;
                run = r;
                run_colour = op.colour;
            }
            continue;
        }
        send_run();
        XSetForeground(display_, gc_, format_.pixel(op.colour));
        if (op.kind == DrawKind::frame) {
            XDrawRectangle(display_, window_, gc_, r.left, r.top,
                           static_cast<unsigned>(r.width() - 1),
                           static_cast<unsigned>(r.height() - 1));
        } else if (font_ != nullptr) {
            const int length = static_cast<int>(op.text.size());
            const Point origin = centred_text_origin(r, XTextWidth(font_, op.text.data(), length),
                                                     font_->ascent, font_->descent);
            XDrawString(display_, window_, gc_, origin.x, origin.y, op.text.data(), length);
        }
    }
    send_run();
}

void Loupe::close() {
    if (display_ == nullptr)
        return;
    // Client-side memory, freed even when the server is gone.
    if (font_ != nullptr)
        XFreeFont(display_, font_);
    if (gc_ != nullptr)
        XFreeGC(display_, gc_);
    if (!trap.connection_lost) {
        // A button or Escape still held when the loupe closed keeps the server's grab for us
        // until its release; let it go now, so that the release reaches the application under
        // the pointer. Both calls leave other clients' grabs alone.
        XUngrabPointer(display_, CurrentTime);
        XUngrabKeyboard(display_, CurrentTime);
        // Our passive grabs only, whichever combinations they were taken with.
        if (buttons_grabbed_) {
            XUngrabButton(display_, Button1, AnyModifier, root_);
            XUngrabButton(display_, Button3, AnyModifier, root_);
        }
        if (key_grabbed_)
            XUngrabKey(display_, escape_, AnyModifier, root_);
        for (const GrabbedKey& grabbed : keys_)
            XUngrabKey(display_, grabbed.code, AnyModifier, root_);
        if (window_ != None)
            XDestroyWindow(display_, window_);
        if (cursor_ != None)
            XFreeCursor(display_, cursor_);
        XSync(display_, False);
    }
    XCloseDisplay(display_);
    display_ = nullptr;
    trap.display = nullptr;
}

}  // namespace

std::optional<Rgb> run_loupe_x11(LoupeX11Stats* stats) {
    const auto started = Clock::now();
    if (stats != nullptr)
        stats->until_mapped_cpu = thread_cpu();
    if (loupe_running.exchange(true))
        return std::nullopt;
    install_error_handlers();
    std::optional<Rgb> result;
    try {
        Loupe loupe;
        if (loupe.set_up())
            result = loupe.run(stats, started);
    } catch (const std::exception&) {
        result.reset();
    }
    loupe_running = false;
    return result;
}

int loupe_dpi_from_xft(std::string_view value) {
    constexpr int MAX_DPI = 960;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    double dpi = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
    if (error != std::errc{} || !std::isfinite(dpi) || dpi < 1)
        return LOUPE_BASE_DPI;
    (void)end;
    if (dpi > MAX_DPI)
        return MAX_DPI;
    return static_cast<int>(std::lround(dpi));
}

}  // namespace zelk
