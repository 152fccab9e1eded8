// Watches a program's first window come up and counts what the user sees on the way.
// Reads "<pid> <t0>" from standard input (t0: CLOCK_MONOTONIC milliseconds when the program was
// started), finds the first mapped top-level window of that process, then grabs its contents
// every few milliseconds and hashes them. Prints one line:
//   mapped <ms> painted <ms> frames <n>
// mapped: start to the window being viewable; painted: start to the first appearance of the
// frame that is on screen at the end; frames: distinct frames shown before that one.
// Usage: frame_watch [watch-seconds]   (DISPLAY from the environment)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void nap(long us) {
    timespec ts{0, us * 1000};
    nanosleep(&ts, nullptr);
}

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

long window_pid(Display* display, Window window, Atom pid_atom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (count == 1 && format == 32) {
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return pid;
}

// A viewable window of the process at least 200 px wide and high (not a tray icon), looked for
// among the root's children and theirs (a window manager's frame holds the client).
Window find_window(Display* display, Window parent, long pid, Atom pid_atom, int depth) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
        return None;
    }
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes{};
        if (window_pid(display, children[i], pid_atom) == pid &&
            XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && attributes.width >= 200 &&
            attributes.height >= 200) {
            found = children[i];
        } else if (depth > 0) {
            found = find_window(display, children[i], pid, pid_atom, depth - 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::uint64_t image_hash(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return 0;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    // What the eye sees: the colour of each pixel, not the unused byte beside it. Read straight
    // from the image where it holds 32-bit pixels: a grab every few milliseconds must not take
    // the CPU that the program being watched needs to start.
    std::uint64_t hash = 1469598103934665603ULL ^ static_cast<std::uint64_t>(attributes.width);
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < image->height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(image->data) +
                          static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
        for (int x = 0; x < image->width; ++x) {
            const std::uint64_t pixel = direct ? (static_cast<std::uint64_t>(row[4 * x]) |
                                                  static_cast<std::uint64_t>(row[4 * x + 1]) << 8 |
                                                  static_cast<std::uint64_t>(row[4 * x + 2]) << 16)
                                               : (XGetPixel(image, x, y) & 0xFFFFFFUL);
            hash = (hash ^ pixel) * 1099511628211ULL;
        }
    }
    // FRAME_DUMP=<folder>: every grab also saved as <folder>/<hash>.ppm, to look at.
    if (const char* folder = std::getenv("FRAME_DUMP");
        folder != nullptr && image->bits_per_pixel == 32) {
        char path[512];
        std::snprintf(path, sizeof path, "%s/%016llx.ppm", folder,
                      static_cast<unsigned long long>(hash));
        if (std::FILE* file = std::fopen(path, "wb")) {
            std::fprintf(file, "P6 %d %d 255\n", image->width, image->height);
            for (int y = 0; y < image->height; ++y) {
                for (int x = 0; x < image->width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                                  static_cast<unsigned char>(pixel >> 8),
                                                  static_cast<unsigned char>(pixel)};
                    std::fwrite(rgb, 1, 3, file);
                }
            }
            std::fclose(file);
        }
    }
    XDestroyImage(image);
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    const double watch_ms = (argc > 1 ? std::atof(argv[1]) : 4.0) * 1000.0;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "frame_watch: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    std::printf("ready\n");
    std::fflush(stdout);
    long pid = 0;
    double t0 = 0;
    if (std::scanf("%ld %lf", &pid, &t0) != 2) {
        return 1;
    }
    Window window = None;
    double mapped = 0;
    while (window == None) {
        window = find_window(display, DefaultRootWindow(display), pid, pid_atom, 2);
        if (window == None) {
            if (now_ms() - t0 > 30000) {
                std::fprintf(stderr, "frame_watch: no window of %ld\n", pid);
                return 1;
            }
            nap(1000);
        }
    }
    mapped = now_ms() - t0;

    struct Seen {
        double at;
        std::uint64_t hash;
    };
    std::vector<Seen> frames;
    const double until = now_ms() + watch_ms;
    while (now_ms() < until) {
        const std::uint64_t hash = image_hash(display, window);
        if (hash != 0 && (frames.empty() || frames.back().hash != hash)) {
            frames.push_back({now_ms() - t0, hash});
            if (std::getenv("FRAME_DUMP") != nullptr) {
                std::fprintf(stderr, "frame %016llx at %.1f\n",
                             static_cast<unsigned long long>(hash), frames.back().at);
            }
        }
        nap(2000);
    }
    if (frames.empty()) {
        std::fprintf(stderr, "frame_watch: nothing could be read from the window\n");
        return 1;
    }
    // The final frame's first appearance; a blinking caret only alternates known frames.
    const std::uint64_t last = frames.back().hash;
    std::size_t first = 0;
    while (frames[first].hash != last) {
        ++first;
    }
    std::vector<std::uint64_t> before;
    for (std::size_t i = 0; i < first; ++i) {
        bool known = false;
        for (const std::uint64_t h : before) {
            known = known || h == frames[i].hash;
        }
        if (!known) {
            before.push_back(frames[i].hash);
        }
    }
    std::printf("mapped %.1f painted %.1f frames %zu window %lu\n", mapped, frames[first].at,
                before.size(), static_cast<unsigned long>(window));
    XCloseDisplay(display);
    return 0;
}
