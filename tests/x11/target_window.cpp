// Two windows painted with known colours that log every button and key event they receive,
// one line each, on standard output: "main ButtonPress 1", "corner KeyPress Escape". A client
// message carrying a number N logs "mark N", so a test knows when earlier input has arrived.
// "ready <window id>" is logged once both windows are on screen.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "target_colours.h"

namespace {

using zelk::Rgb;
using namespace zelk::x11_target;

// One entry per window. The image holds the window's pixels, computed once at start-up and reused
// for every repaint; exposed is set after the last Expose of a series and stays set.
struct Target {
    const char* name;
    Area area;
    Window window = None;
    XImage* image = nullptr;
    bool exposed = false;
};

// Scales an 8-bit channel to the width of the visual's mask and rounds to the nearest step. For
// example, a mask of 0x1f with v = 128 gives (128*31 + 127) / 255 = 16, and a mask of 0xff0000
// shifts the value left by 16.
unsigned long pixel_of(const XVisualInfo& visual, Rgb rgb) {
    auto channel = [](unsigned long mask, std::uint8_t v) {
        int shift = 0;
        // Counts the mask's trailing zero bits to find the shift. A zero mask contributes nothing.
        while (mask != 0 && (mask & 1UL) == 0) {
            mask >>= 1;
            ++shift;
        }
        return ((v * mask + 127) / 255) << shift;
    };
    return channel(visual.red_mask, rgb.r) | channel(visual.green_mask, rgb.g) |
           channel(visual.blue_mask, rgb.b);
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "target: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(DefaultVisual(display, screen));
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    // Only TrueColor visuals describe pixels through the red, green and blue masks that pixel_of
    // relies on.
    if (info == nullptr || info->c_class != TrueColor) {
        std::fprintf(stderr, "target: needs a true-colour screen\n");
        return 1;
    }
    // Copied before XFree, because info is released immediately afterwards.
    const XVisualInfo visual = *info;
    XFree(info);

    // The order matters. Index 0 must be the main window, since the focus and ready checks below
    // look it up by position.
    std::vector<Target> targets{{"main", MAIN}, {"corner", CORNER}};
    for (Target& t : targets) {
        XSetWindowAttributes attributes{};
        // Override-redirect: a window manager started by a test must not move it.
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display, screen);
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                                KeyReleaseMask | StructureNotifyMask;
        t.window = XCreateWindow(
            display, root, t.area.x, t.area.y, static_cast<unsigned>(t.area.width),
            static_cast<unsigned>(t.area.height), 0, visual.depth, InputOutput, visual.visual,
            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        XStoreName(display, t.window, t.name);
        // Each pixel takes 4 bytes, matching the 32-bit pad. Passing 0 for bytes_per_line lets
        // Xlib compute the row length itself.
        const std::size_t bytes =
            static_cast<std::size_t>(t.area.width) * static_cast<std::size_t>(t.area.height) * 4;
        char* data = static_cast<char*>(std::malloc(bytes));
        t.image = XCreateImage(display, visual.visual, static_cast<unsigned>(visual.depth), ZPixmap,
                               0, data, static_cast<unsigned>(t.area.width),
                               static_cast<unsigned>(t.area.height), 32, 0);
        for (int y = 0; y < t.area.height; ++y) {
            for (int x = 0; x < t.area.width; ++x) {
                // Colours are taken at screen coordinates through screen_colour, so every pixel
                // equals what a test expects to read at that screen point.
                const Rgb rgb = screen_colour(t.area.x + x, t.area.y + y);
                XPutPixel(t.image, x, y, pixel_of(visual, rgb));
            }
        }
        XMapRaised(display, t.window);
    }
    // A single GC serves both windows. It is created on the root, which has the same depth as the
    // default visual the windows use.
    GC gc = XCreateGC(display, root, 0, nullptr);

    bool ready = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // Stays null for events on any other window, and those events are not logged.
        // ClientMessage is the exception: it logs regardless of the window.
        Target* target = nullptr;
        for (Target& t : targets) {
            if (t.window == event.xany.window)
                target = &t;
        }
        switch (event.type) {
            case MapNotify:
                if (target == &targets[0]) {
                    // There is no window manager to assign focus to these override-redirect
                    // windows, so the main window takes it as soon as it is mapped and receives
                    // the keys.
                    XSetInputFocus(display, target->window, RevertToPointerRoot, CurrentTime);
                }
                break;
            case Expose:
                if (target != nullptr) {
                    const XExposeEvent& e = event.xexpose;
                    // Repaints only the exposed rectangle, copying it from the stored image at the
                    // same offsets.
                    XPutImage(display, target->window, gc, target->image, e.x, e.y, e.x, e.y,
                              static_cast<unsigned>(e.width), static_cast<unsigned>(e.height));
                    // A count of 0 marks the last Expose in a series, so the window is now fully
                    // painted.
                    if (e.count == 0) {
                        XSync(display, False);  // painted before any later event is logged
                        target->exposed = true;
                    }
                }
                break;
            case ButtonPress:
            case ButtonRelease:
                if (target != nullptr) {
                    std::printf("%s %s %u\n", target->name,
                                event.type == ButtonPress ? "ButtonPress" : "ButtonRelease",
                                event.xbutton.button);
                }
                break;
            case KeyPress:
            case KeyRelease:
                if (target != nullptr) {
                    // Index 0 returns the unshifted keysym, so Shift+a is logged as "a".
                    const KeySym keysym = XLookupKeysym(&event.xkey, 0);
                    const char* name = XKeysymToString(keysym);
                    std::printf("%s %s %s\n", target->name,
                                event.type == KeyPress ? "KeyPress" : "KeyRelease",
                                name != nullptr ? name : "?");
                }
                break;
            case ClientMessage:
                std::printf("mark %ld\n", event.xclient.data.l[0]);
                break;
            default:
                break;
        }
        // Checked after every event. Since ready becomes true here, the line is printed only once,
        // after both windows have been painted.
        if (!ready && targets[0].exposed && targets[1].exposed) {
            XSync(display, False);
            ready = true;
            std::printf("ready %lu\n", targets[0].window);
        }
        // Flushed after every event because a pipe makes stdout fully buffered, and a test reading
        // the pipe needs each line immediately.
        std::fflush(stdout);
    }
}
