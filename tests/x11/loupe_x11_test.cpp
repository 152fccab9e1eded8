// The X11 loupe on a private Xvfb, driven with xdotool over two test windows painted with
// known colours that log every button and key event they receive.

#include "platform/x11/loupe_x11.h"

// GoogleTest first: Xlib defines macros such as None and Bool.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "colour.h"
#include "loupe.h"
#include "target_colours.h"
#include "x11_harness.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using namespace x11_target;
using testing::wait_until;

struct Box {
    Window window = None;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One X server and the test windows for the whole test program.
struct Desk {
    testing::Xvfb xvfb;
    testing::TempDir temp;
    testing::Child target;
    std::filesystem::path log;
    Display* display = nullptr;  // the test's own connection
    Window target_window = None;
    Atom mark_atom = None;
    long marks = 0;
    std::size_t consumed = 0;  // log lines already returned by target_events

    bool start() {
        if (xvfb.name().empty() || temp.path().empty())
            return false;
        setenv("DISPLAY", xvfb.name().c_str(), 1);
        log = temp.path() / "target.log";
        target = testing::spawn({ZELK_X11_TARGET}, log);
        std::string ready;
        if (!wait_until([&] { return !(ready = find_line("ready ")).empty(); }, 20s)) {
            return false;
        }
        target_window = std::stoul(ready.substr(6));
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return false;
        mark_atom = XInternAtom(display, "ZELK_TEST_MARK", False);
        return true;
    }

    ~Desk() {
        if (display != nullptr)
            XCloseDisplay(display);
        target.stop();
        xvfb.stop();
    }

    std::vector<std::string> lines() const {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    std::string find_line(const std::string& prefix) const {
        for (const std::string& line : lines()) {
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        return {};
    }

    // Sends a numbered client message to the main window and waits until it is logged: the
    // server delivers it after everything done before it, so by then the windows have received
    // all earlier input and have repainted what was exposed. The log's line of the mark.
    std::size_t sync() {
        const long mark = ++marks;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target_window;
        event.xclient.message_type = mark_atom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = mark;
        XSendEvent(display, target_window, False, NoEventMask, &event);
        XSync(display, False);
        const std::string line = "mark " + std::to_string(mark);
        std::size_t index = 0;
        wait_until([&] {
            const std::vector<std::string> all = lines();
            const auto found = std::find(all.begin(), all.end(), line);
            index = static_cast<std::size_t>(found - all.begin());
            return found != all.end();
        });
        return index;
    }

    // The button and key events the test windows received since the last call.
    std::vector<std::string> target_events() {
        const std::size_t end = sync();
        const std::vector<std::string> all = lines();
        std::vector<std::string> events;
        for (std::size_t i = consumed; i < end && i < all.size(); ++i) {
            if (all[i].rfind("mark ", 0) != 0 && all[i].rfind("ready ", 0) != 0) {
                events.push_back(all[i]);
            }
        }
        consumed = end + 1;
        return events;
    }

    // The loupe's window while it is on screen.
    std::optional<Box> loupe_window() const {
        Window root_return = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        std::optional<Box> found;
        if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children,
                        &count)) {
            return found;
        }
        for (unsigned i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (!XGetClassHint(display, children[i], &hint))
                continue;
            const bool loupe =
                hint.res_class != nullptr && std::string(hint.res_class) == "ColorZelkLoupe";
            if (hint.res_name != nullptr)
                XFree(hint.res_name);
            if (hint.res_class != nullptr)
                XFree(hint.res_class);
            XWindowAttributes a{};
            if (loupe && XGetWindowAttributes(display, children[i], &a) &&
                a.map_state == IsViewable) {
                found = Box{children[i], a.x, a.y, a.width, a.height};
            }
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }
};

Desk* desk = nullptr;

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(testing::run(args), 0);
}

// Moves the pointer as a user does before clicking: the loupe has followed it by the time the
// click comes. (A click within the same tick as a long jump can land on the loupe's own window;
// the loupe takes no colour from such a click.)
void xdotool_at(int x, int y, std::vector<std::string> then) {
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    if (const auto box = desk->loupe_window()) {
        const int cell = box->width / LOUPE_SPAN;
        const Rect screen{0, 0, 1920, 1080};
        const Point corner = loupe_position({x, y}, cell, loupe_monitor({x, y}, {}, screen));
        EXPECT_TRUE(wait_until([&] {
            const auto now = desk->loupe_window();
            return !now || (now->x == corner.x && now->y == corner.y);
        })) << "the loupe did not follow the pointer to "
            << x << "," << y;
        desk->sync();  // what the loupe uncovered is painted again
    }
    if (!then.empty())
        xdotool(then);
}

// A loupe running on a thread of its own, as on the picker thread.
class OpenLoupe {
  public:
    OpenLoupe() : result_(std::async(std::launch::async, [] { return run_loupe_x11(); })) {}
    ~OpenLoupe() {
        // A failing test must not leave the loupe holding the mouse for the next one.
        if (result_.valid() && result_.wait_for(0s) != std::future_status::ready) {
            testing::run({"xdotool", "key", "Escape"});
        }
        if (result_.valid())
            result_.wait();
    }

    // Waits for the window, and so for the grabs, which are taken before it is shown.
    std::optional<Box> shown() {
        std::optional<Box> box;
        wait_until([&] { return (box = desk->loupe_window()).has_value() || ended(); });
        return box;
    }
    bool ended() { return result_.wait_for(0s) == std::future_status::ready; }
    // The result, once the loupe has closed by itself.
    std::optional<std::optional<Rgb>> result() {
        if (result_.wait_for(10s) != std::future_status::ready)
            return std::nullopt;
        return result_.get();
    }

  private:
    std::future<std::optional<Rgb>> result_;
};

// Where the open loupe's top-left corner must be for a pointer position.
struct Placement {
    const char* what;
    int x;
    int y;
    int left;
    int top;
};

// Moves the pointer to each row in turn and waits for the open loupe, 150 x 180 at 96 DPI, to
// sit at the row's corner.
void expect_placements(std::span<const Placement> table) {
    for (const Placement& row : table) {
        SCOPED_TRACE(row.what);
        xdotool({"mousemove", std::to_string(row.x), std::to_string(row.y)});
        std::optional<Box> box;
        EXPECT_TRUE(wait_until([&] {
            box = desk->loupe_window();
            return box && box->x == row.left && box->y == row.top;
        })) << "at "
            << (box ? box->x : -1) << "," << (box ? box->y : -1);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->width, 150);
        EXPECT_EQ(box->height, 180);
    }
}

class LoupeX11 : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        XInitThreads();
        desk = new Desk;
        if (!desk->start()) {
            delete desk;
            desk = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete desk;
        desk = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(desk, nullptr) << "Xvfb or the test windows did not start";
        desk->target_events();  // start from a clean log
        ASSERT_FALSE(desk->loupe_window()) << "a loupe is still on screen";
    }
    void TearDown() override {
        if (desk != nullptr) {
            EXPECT_FALSE(desk->loupe_window()) << "the loupe stayed on screen";
        }
    }

    // After the loupe is gone, a left click reaches the window under the pointer again.
    static void expect_clicks_reach_the_window(int x, int y) {
        xdotool_at(x, y, {"click", "1"});
        EXPECT_EQ(desk->target_events(),
                  (std::vector<std::string>{"main ButtonPress 1", "main ButtonRelease 1"}));
    }
};

const std::vector<std::string> NOTHING;

TEST_F(LoupeX11, LeftClickPicksExactlyThePixelUnderThePointer) {
    const struct {
        const char* what;
        int x;
        int y;
    } table[] = {
        {"red stripe", 150, 200},
        {"green stripe", 250, 120},
        {"blue stripe", 399, 399},
        {"yellow stripe", 400, 100},
        {"#123456 stripe", 760, 200},
        {"#FEDCBA stripe", 899, 399},
        {"gradient", 500, 600},
        {"gradient corner", 899, 699},
        {"gradient start", 100, 400},
        {"corner window at the screen corner", 1919, 1079},
        {"bare root at the origin", 0, 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        const Rgb expected = screen_colour(row.x, row.y);
        OpenLoupe loupe;
        ASSERT_TRUE(loupe.shown());
        xdotool_at(row.x, row.y, {"click", "1"});
        const auto result = loupe.result();
        ASSERT_TRUE(result.has_value()) << "the loupe did not close";
        ASSERT_TRUE(result->has_value()) << "no colour";
        EXPECT_EQ(hex_code(**result), hex_code(expected));
        // Neither the press nor the release reached the window under the pointer.
        EXPECT_EQ(desk->target_events(), NOTHING);
    }
    expect_clicks_reach_the_window(150, 200);
}

TEST_F(LoupeX11, ColourIsTheOneAtThePressWhereverTheReleaseIs) {
    OpenLoupe loupe;
    ASSERT_TRUE(loupe.shown());
    xdotool_at(150, 200, {"mousedown", "1"});
    xdotool_at(450, 200, {"mouseup", "1"});
    const auto result = loupe.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, STRIPES[0]);
    EXPECT_EQ(desk->target_events(), NOTHING);
}

TEST_F(LoupeX11, RightClickAndEscapeCancel) {
    const struct {
        const char* what;
        std::vector<std::string> input;
    } table[] = {
        {"right click", {"click", "3"}},
        {"slow right click", {"mousedown", "3", "sleep", "0.1", "mouseup", "3"}},
        {"Escape", {"key", "Escape"}},
        {"Escape held a while", {"keydown", "Escape", "sleep", "0.1", "keyup", "Escape"}},
        {"Ctrl+Shift+Escape", {"key", "ctrl+shift+Escape"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        OpenLoupe loupe;
        ASSERT_TRUE(loupe.shown());
        xdotool_at(300, 200, row.input);
        const auto result = loupe.result();
        ASSERT_TRUE(result.has_value()) << "the loupe did not close";
        EXPECT_EQ(*result, std::nullopt);
        for (const std::string& event : desk->target_events()) {
            // Escape's release may follow the loupe's close and then goes where keys go.
            EXPECT_TRUE(event.find("Button") == std::string::npos &&
                        event.find("KeyPress Escape") == std::string::npos)
                << event;
        }
    }
    expect_clicks_reach_the_window(300, 200);
}

TEST_F(LoupeX11, EscapeWhileTheLeftButtonIsHeldCancelsAndTheReleaseGoesThrough) {
    OpenLoupe loupe;
    ASSERT_TRUE(loupe.shown());
    xdotool_at(150, 200, {"mousedown", "1"});
    xdotool({"key", "Escape"});
    const auto result = loupe.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    xdotool({"mouseup", "1"});
    // Escape's release goes wherever keys go once the loupe has closed, as any later key does.
    std::vector<std::string> buttons;
    for (const std::string& event : desk->target_events()) {
        if (event.find("Button") != std::string::npos)
            buttons.push_back(event);
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"main ButtonRelease 1"}));
}

TEST_F(LoupeX11, OtherButtonWhileHoldingDoesNotChangeThePick) {
    OpenLoupe loupe;
    ASSERT_TRUE(loupe.shown());
    xdotool_at(760, 200, {"mousedown", "1", "mousedown", "3", "mouseup", "3"});
    EXPECT_FALSE(loupe.ended());
    xdotool({"mouseup", "1"});
    const auto result = loupe.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, STRIPES[6]);
    EXPECT_EQ(desk->target_events(), NOTHING);
}

TEST_F(LoupeX11, MiddleButtonAndWheelReachTheWindowWhileTheLoupeIsOpen) {
    OpenLoupe loupe;
    ASSERT_TRUE(loupe.shown());
    xdotool_at(300, 200, {"click", "2", "click", "4", "click", "5", "key", "a"});
    EXPECT_EQ(desk->target_events(),
              (std::vector<std::string>{"main ButtonPress 2", "main ButtonRelease 2",
                                        "main ButtonPress 4", "main ButtonRelease 4",
                                        "main ButtonPress 5", "main ButtonRelease 5",
                                        "main KeyPress a", "main KeyRelease a"}));
    EXPECT_FALSE(loupe.ended());
    EXPECT_TRUE(desk->loupe_window());
    xdotool({"key", "Escape"});
    ASSERT_TRUE(loupe.result().has_value());
}

TEST_F(LoupeX11, FollowsThePointerAndFlipsAtTheRightAndBottomEdges) {
    const Placement table[] = {
        {"middle", 500, 500, 527, 527},
        {"right edge", 1900, 100, 1723, 127},
        {"bottom edge", 500, 1000, 527, 793},
        {"bottom-right corner", 1910, 1070, 1733, 863},
        {"exactly 177 px from the right edge", 1743, 500, 1770, 527},
        {"origin", 0, 0, 27, 27},
    };
    OpenLoupe loupe;
    ASSERT_TRUE(loupe.shown());
    expect_placements(table);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(loupe.result().has_value());
}

// Sets the RESOURCE_MANAGER text of the root window for as long as it lives.
class Resources {
  public:
    explicit Resources(const std::string& text) {
        Display* d = desk->display;
        XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        XSync(d, False);
    }
    ~Resources() {
        XDeleteProperty(desk->display, DefaultRootWindow(desk->display), XA_RESOURCE_MANAGER);
        XSync(desk->display, False);
    }
};

TEST_F(LoupeX11, SizeAndDistanceFollowXftDpi) {
    const struct {
        const char* resources;
        int width;
        int height;
        int distance;
    } table[] = {
        {"Xft.dpi:\t144\n", 225, 270, 37},
        {"Xft.antialias:\t1\nXft.dpi:\t192\n", 300, 360, 47},
        {"Xft.dpi:\t72\n", 150, 180, 27},
        {"Xft.hinting:\t1\n", 150, 180, 27},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.resources);
        Resources resources(row.resources);
        xdotool_at(400, 300, {});
        OpenLoupe loupe;
        const auto box = loupe.shown();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->width, row.width);
        EXPECT_EQ(box->height, row.height);
        EXPECT_EQ(box->x, 400 + row.distance);
        EXPECT_EQ(box->y, 300 + row.distance);
        xdotool({"key", "Escape"});
        ASSERT_TRUE(loupe.result().has_value());
    }
}

// A tall monitor on the left and a short one on the right; below the short one there is no
// monitor at all. Taken away again when the test ends.
struct SideBySideMonitors {
    SideBySideMonitors() {
        added =
            testing::run({"xrandr", "--setmonitor", "VL", "960/254x1080/286+0+0", "screen"}) == 0 &&
            testing::run({"xrandr", "--setmonitor", "VR", "960/254x700/185+960+0", "none"}) == 0;
    }
    ~SideBySideMonitors() {
        testing::run({"xrandr", "--delmonitor", "VL"});
        testing::run({"xrandr", "--delmonitor", "VR"});
    }
    SideBySideMonitors(const SideBySideMonitors&) = delete;
    SideBySideMonitors& operator=(const SideBySideMonitors&) = delete;
    bool added = false;
};

TEST_F(LoupeX11, FlipsAgainstThePointersMonitor) {
    const SideBySideMonitors monitors;
    ASSERT_TRUE(monitors.added);
    const Placement table[] = {
        {"left monitor", 500, 500, 527, 527},
        {"right edge of the left monitor", 900, 500, 723, 527},
        {"bottom of the left monitor", 500, 1000, 527, 793},
        {"corner of the left monitor", 950, 1070, 773, 863},
        {"bottom of the short monitor", 1000, 600, 1027, 393},
        {"right edge of the screen", 1900, 100, 1723, 127},
        {"below the short monitor", 1500, 900, 1527, 693},
    };
    OpenLoupe loupe;
    ASSERT_TRUE(loupe.shown());
    expect_placements(table);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(loupe.result().has_value());
}

// The loupe's own pixels, read back from the screen.
struct Shot {
    XImage* image = nullptr;
    ~Shot() {
        if (image != nullptr)
            XDestroyImage(image);
    }
    Rgb at(int x, int y) const {
        const unsigned long p = XGetPixel(image, x, y);
        return {static_cast<std::uint8_t>((p >> 16) & 0xff),
                static_cast<std::uint8_t>((p >> 8) & 0xff), static_cast<std::uint8_t>(p & 0xff)};
    }
};

Point pointer_now() {
    Window root = None;
    Window child = None;
    int x = -1;
    int y = -1;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    XQueryPointer(desk->display, DefaultRootWindow(desk->display), &root, &child, &x, &y, &wx, &wy,
                  &mask);
    return {x, y};
}

// The key events of the loupe's keys among what the windows received.
std::vector<std::string> loupe_keys_seen(const std::vector<std::string>& events) {
    std::vector<std::string> seen;
    for (const std::string& event : events) {
        for (const char* key :
             {" Left", " Right", " Up", " Down", " Return", " KP_Enter", " space", " Escape"}) {
            if (event.ends_with(key))
                seen.push_back(event);
        }
    }
    return seen;
}

TEST_F(LoupeX11, ArrowKeysMoveThePointerAndEnterOrSpacePicks) {
    // The red stripe ends at x = 199 and the green one starts at 200; the stripes end at y
    // = 399 and the gradient starts at 400.
    const struct {
        const char* what;
        Point from;
        std::vector<std::string> keys;
        Point to;
    } table[] = {
        {"Right onto the next stripe, Enter", {199, 200}, {"Right", "Return"}, {200, 200}},
        {"Left onto the stripe before, Space", {200, 200}, {"Left", "space"}, {199, 200}},
        {"Down into the gradient, keypad Enter", {150, 399}, {"Down", "KP_Enter"}, {150, 400}},
        {"Up out of it", {150, 400}, {"Up", "Return"}, {150, 399}},
        {"Shift+Right moves ten", {190, 250}, {"shift+Right", "Return"}, {200, 250}},
        {"Shift+Left moves ten", {209, 250}, {"shift+Left", "space"}, {199, 250}},
        {"steps add up",
         {197, 300},
         {"Right", "Right", "Right", "Left", "Right", "Return"},
         {200, 300}},
        {"the screen's right and bottom edges stop it",
         {1919, 1079},
         {"Right", "Down", "shift+Right", "shift+Down", "Return"},
         {1919, 1079}},
        {"the left and top edges",
         {0, 0},
         {"Left", "Up", "shift+Left", "shift+Up", "Return"},
         {0, 0}},
        {"ten towards an edge stop at it",
         {4, 1075},
         {"shift+Left", "shift+Down", "Return"},
         {0, 1079}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        OpenLoupe loupe;
        ASSERT_TRUE(loupe.shown());
        xdotool_at(row.from.x, row.from.y, {});
        for (const std::string& key : row.keys)
            xdotool({"key", key});
        const auto result = loupe.result();
        ASSERT_TRUE(result.has_value()) << "the loupe did not close";
        ASSERT_TRUE(result->has_value()) << "no colour";
        EXPECT_EQ(hex_code(**result), hex_code(screen_colour(row.to.x, row.to.y)));
        // The pointer itself moved, so the mouse goes on from there.
        EXPECT_EQ(pointer_now(), row.to);
        // None of the loupe's keys reached the window; Shift did.
        EXPECT_EQ(loupe_keys_seen(desk->target_events()), NOTHING);
    }
}

TEST_F(LoupeX11, ArrowsRedrawTheLoupeAndOtherKeysAndTheMouseStillWork) {
    OpenLoupe loupe;
    ASSERT_TRUE(loupe.shown());
    xdotool_at(199, 200, {"key", "Right", "key", "a"});
    // The loupe follows the pointer it moved: placed beside it and showing its pixel.
    const auto box = desk->loupe_window();
    ASSERT_TRUE(box);
    const bool drawn = wait_until([&] {
        const auto now = desk->loupe_window();
        if (!now || now->x != 200 + 27 || now->y != 200 + 27)
            return false;
        Shot shot;
        shot.image = XGetImage(desk->display, now->window, 75, 75, 1, 1, AllPlanes, ZPixmap);
        return shot.image != nullptr && shot.at(0, 0) == STRIPES[1];
    });
    EXPECT_TRUE(drawn) << "the loupe did not show the new pixel";
    EXPECT_EQ(desk->target_events(),
              (std::vector<std::string>{"main KeyPress a", "main KeyRelease a"}));
    // A mouse move goes on as before, and a click picks where it lands.
    xdotool_at(760, 200, {"click", "1"});
    const auto result = loupe.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, STRIPES[6]);
    EXPECT_EQ(desk->target_events(), NOTHING);

    // With no loupe open the keys are the window's again and move nothing.
    xdotool_at(300, 200, {"key", "Right", "key", "Return", "key", "space"});
    EXPECT_EQ(pointer_now(), (Point{300, 200}));
    EXPECT_EQ(desk->target_events(),
              (std::vector<std::string>{"main KeyPress Right", "main KeyRelease Right",
                                        "main KeyPress Return", "main KeyRelease Return",
                                        "main KeyPress space", "main KeyRelease space"}));
}

TEST_F(LoupeX11, AHeldArrowRepeatsAtTheKeyboardsRate) {
    OpenLoupe loupe;
    ASSERT_TRUE(loupe.shown());
    xdotool_at(300, 250, {"keydown", "Right", "sleep", "1.5", "keyup", "Right"});
    // The server's auto-repeat: a first press, then after its delay a press every few tens of
    // milliseconds.
    const Point moved = pointer_now();
    EXPECT_EQ(moved.y, 250);
    EXPECT_GE(moved.x, 300 + 5) << "the held key did not repeat";
    xdotool({"key", "Return"});
    const auto result = loupe.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, screen_colour(moved.x, moved.y));
    EXPECT_EQ(loupe_keys_seen(desk->target_events()), NOTHING);
}

TEST_F(LoupeX11, ArrowsCrossWhereMonitorsTouchAndStopWhereNoneIs) {
    const SideBySideMonitors monitors;
    ASSERT_TRUE(monitors.added);
    const struct {
        const char* what;
        Point from;
        std::vector<std::string> keys;
        Point to;
    } table[] = {
        {"across the touching edge", {955, 300}, {"shift+Right"}, {965, 300}},
        {"beside the short monitor nothing touches", {955, 900}, {"shift+Right"}, {959, 900}},
        {"below the short monitor there is none", {1000, 695}, {"shift+Down"}, {1000, 699}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        OpenLoupe loupe;
        ASSERT_TRUE(loupe.shown());
        xdotool({"mousemove", std::to_string(row.from.x), std::to_string(row.from.y)});
        for (const std::string& key : row.keys)
            xdotool({"key", key});
        EXPECT_TRUE(wait_until([&] { return pointer_now() == row.to; }))
            << pointer_now().x << "," << pointer_now().y;
        xdotool({"key", "Escape"});
        ASSERT_TRUE(loupe.result().has_value());
    }
}

TEST_F(LoupeX11, DrawsTheMagnifiedSquareFramesAndLabel) {
    const std::filesystem::path artifacts = ZELK_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    const Rgb white{255, 255, 255};
    const Rgb black{0, 0, 0};
    const struct {
        const char* what;
        int x;
        int y;
        const char* screenshot;
    } table[] = {
        {"where stripes and gradient meet", 400, 400, "loupe_stripes.png"},
        {"at the screen corner, outside shown black", 1919, 1079, "loupe_corner.png"},
    };
    OpenLoupe loupe;
    ASSERT_TRUE(loupe.shown());
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        xdotool({"mousemove", std::to_string(row.x), std::to_string(row.y)});
        const int c = 10;
        std::optional<Box> box;
        // Wait for a tick that has drawn this pointer position.
        Shot shot;
        const bool drawn = wait_until([&] {
            box = desk->loupe_window();
            if (!box)
                return false;
            if (shot.image != nullptr)
                XDestroyImage(shot.image);
            shot.image = XGetImage(desk->display, box->window, 0, 0, 150, 180, AllPlanes, ZPixmap);
            return shot.image != nullptr &&
                   shot.at(7 * c + c / 2, 7 * c + c / 2) == screen_colour(row.x, row.y) &&
                   shot.at(c / 2, c / 2) == screen_colour(row.x - 7, row.y - 7);
        });
        ASSERT_TRUE(drawn);
        for (int r = 0; r < 15; ++r) {
            for (int col = 0; col < 15; ++col) {
                const int sx = row.x - 7 + col;
                const int sy = row.y - 7 + r;
                const bool on_screen = sx >= 0 && sx < 1920 && sy >= 0 && sy < 1080;
                const Rgb expected = on_screen ? screen_colour(sx, sy) : black;
                // Inside each block, clear of the centre frames and the border.
                EXPECT_EQ(shot.at(col * c + 3, r * c + 3), expected) << col << "," << r;
                EXPECT_EQ(shot.at(col * c + c - 3, r * c + c - 3), expected) << col << "," << r;
            }
        }
        EXPECT_EQ(shot.at(70, 70), white);  // inner centre frame
        EXPECT_EQ(shot.at(79, 75), white);
        EXPECT_EQ(shot.at(69, 69), black);  // outer centre frame
        EXPECT_EQ(shot.at(80, 75), black);
        EXPECT_EQ(shot.at(0, 90), black);  // border
        EXPECT_EQ(shot.at(149, 90), black);
        int label_pixels = 0;
        int label_left = 150;
        int label_right = 0;
        for (int y = 150; y < 180; ++y) {
            for (int x = 0; x < 150; ++x) {
                const Rgb p = shot.at(x, y);
                if (p == white) {
                    ++label_pixels;
                    label_left = std::min(label_left, x);
                    label_right = std::max(label_right, x);
                } else {
                    EXPECT_EQ(p, black) << x << "," << y;
                }
            }
        }
        EXPECT_GT(label_pixels, 40) << "the HEX label is missing";
        // Centred: about as much band on each side of the text.
        EXPECT_LE(std::abs(label_left - (149 - label_right)), 6);

        const std::string path = (artifacts / row.screenshot).string();
        EXPECT_EQ(testing::run({"import", "-window", "root", path}), 0);
    }
    xdotool({"key", "Escape"});
    ASSERT_TRUE(loupe.result().has_value());
}

TEST_F(LoupeX11, GrabHeldByAnotherClientEndsTheLoupeWithNothing) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window root = DefaultRootWindow(other);
    const KeyCode escape = XKeysymToKeycode(other, XK_Escape);
    const struct {
        const char* what;
        void (*take)(Display*, Window, KeyCode);
        void (*give_back)(Display*, Window, KeyCode);
    } table[] = {
        {"an active pointer grab (an open menu, a drag)",
         [](Display* d, Window w, KeyCode) {
             ASSERT_EQ(XGrabPointer(d, w, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                    None, None, CurrentTime),
                       GrabSuccess);
         },
         [](Display* d, Window, KeyCode) { XUngrabPointer(d, CurrentTime); }},
        {"the left button with every modifier",
         [](Display* d, Window w, KeyCode) {
             XGrabButton(d, Button1, AnyModifier, w, False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None);
         },
         [](Display* d, Window w, KeyCode) { XUngrabButton(d, Button1, AnyModifier, w); }},
        {"the right button without modifiers",
         [](Display* d, Window w, KeyCode) {
             XGrabButton(d, Button3, 0, w, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                         None, None);
         },
         [](Display* d, Window w, KeyCode) { XUngrabButton(d, Button3, AnyModifier, w); }},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        row.take(other, root, escape);
        XSync(other, False);
        {
            OpenLoupe loupe;
            const auto result = loupe.result();
            ASSERT_TRUE(result.has_value()) << "the loupe did not end by itself";
            EXPECT_EQ(*result, std::nullopt);
        }
        EXPECT_FALSE(desk->loupe_window());
        row.give_back(other, root, escape);
        XSync(other, False);
        // Nothing of the loupe is left behind: a click goes to the window again.
        expect_clicks_reach_the_window(300, 200);
    }
    XCloseDisplay(other);
}

// As the app's own shortcut holds the keyboard from its press until its keys are released.
TEST_F(LoupeX11, KeyboardHeldByAnotherClientStillOpensTheLoupe) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window root = DefaultRootWindow(other);
    const KeyCode escape = XKeysymToKeycode(other, XK_Escape);
    // Let go before the loupe is waited for: a failing test must not leave its Escape stuck.
    struct KeyboardGrab {
        Display* display;
        bool held = false;
        void release() {
            if (held)
                XUngrabKeyboard(display, CurrentTime);
            XSync(display, False);
            held = false;
        }
        ~KeyboardGrab() { release(); }
    };
    auto escape_reached_other = [&] {
        return wait_until([&] {
            bool seen = false;
            while (XPending(other) > 0) {
                XEvent event;
                XNextEvent(other, &event);
                seen = seen || (event.type == KeyPress && event.xkey.keycode == escape);
            }
            return seen;
        });
    };
    const struct {
        const char* what;
        std::vector<std::string> input;
        std::optional<Rgb> expected;
    } table[] = {
        {"left click picks", {"click", "1"}, STRIPES[1]},
        {"right click cancels", {"click", "3"}, std::nullopt},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        std::optional<OpenLoupe> loupe;
        KeyboardGrab grab{other};
        ASSERT_EQ(XGrabKeyboard(other, root, False, GrabModeAsync, GrabModeAsync, CurrentTime),
                  GrabSuccess);
        grab.held = true;
        XSync(other, False);
        loupe.emplace();
        ASSERT_TRUE(loupe->shown()) << "the loupe waited for the keyboard";
        // Escape goes to the client holding the keyboard, not to the loupe.
        xdotool({"key", "Escape"});
        ASSERT_TRUE(escape_reached_other());
        EXPECT_FALSE(loupe->ended());
        xdotool_at(250, 200, row.input);
        const auto result = loupe->result();
        ASSERT_TRUE(result.has_value()) << "the loupe did not close";
        EXPECT_EQ(*result, row.expected);
        EXPECT_EQ(desk->target_events(), NOTHING);
    }
    {
        // Once the other grab ends, Escape reaches the loupe again.
        std::optional<OpenLoupe> loupe;
        KeyboardGrab grab{other};
        ASSERT_EQ(XGrabKeyboard(other, root, False, GrabModeAsync, GrabModeAsync, CurrentTime),
                  GrabSuccess);
        grab.held = true;
        XSync(other, False);
        loupe.emplace();
        ASSERT_TRUE(loupe->shown());
        grab.release();
        xdotool({"key", "Escape"});
        const auto result = loupe->result();
        ASSERT_TRUE(result.has_value()) << "Escape did not close the loupe";
        EXPECT_EQ(*result, std::nullopt);
    }
    XCloseDisplay(other);
    desk->target_events();
    expect_clicks_reach_the_window(300, 200);
}

TEST_F(LoupeX11, ModifiedCombinationsHeldByAWindowManagerAreLeftToIt) {
    // As a window manager holds Alt+Escape, Ctrl+Alt+Left or Ctrl+click on the root:
    // AnyModifier fails for the loupe, which then takes the other combinations it needs.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window root = DefaultRootWindow(other);
    const KeyCode escape = XKeysymToKeycode(other, XK_Escape);
    XGrabKey(other, escape, Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    const KeyCode left = XKeysymToKeycode(other, XK_Left);
    XGrabKey(other, left, ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XGrabButton(other, Button1, ControlMask, root, False, ButtonPressMask | ButtonReleaseMask,
                GrabModeAsync, GrabModeAsync, None, None);
    XSync(other, False);
    {
        OpenLoupe loupe;
        ASSERT_TRUE(loupe.shown());
        // Ctrl+click belongs to the other client: the loupe stays open.
        xdotool_at(150, 200, {"keydown", "ctrl", "click", "1", "keyup", "ctrl"});
        EXPECT_FALSE(loupe.ended());
        xdotool_at(250, 200, {"click", "1"});
        const auto result = loupe.result();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, STRIPES[1]);
    }
    for (const char* keys : {"Escape", "ctrl+shift+Escape"}) {
        SCOPED_TRACE(keys);
        OpenLoupe loupe;
        ASSERT_TRUE(loupe.shown());
        xdotool({"key", keys});
        const auto result = loupe.result();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, std::nullopt);
    }
    {
        // Left and Shift+Left are the loupe's; Ctrl+Alt+Left stays the other client's and
        // moves nothing.
        OpenLoupe loupe;
        ASSERT_TRUE(loupe.shown());
        desk->target_events();  // Escape's release from before may have reached the window
        xdotool_at(211, 250, {"key", "Left", "key", "ctrl+alt+Left", "key", "shift+Left"});
        xdotool({"key", "Return"});
        const auto result = loupe.result();
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(hex_code(**result), hex_code(screen_colour(200, 250)));
        EXPECT_EQ(pointer_now(), (Point{200, 250}));
        EXPECT_EQ(loupe_keys_seen(desk->target_events()), NOTHING);
    }
    XCloseDisplay(other);
    desk->target_events();
    expect_clicks_reach_the_window(300, 200);
}

TEST_F(LoupeX11, UnderAWindowManager) {
    // Openbox holds Alt+Escape among its own key bindings.
    testing::TempDir home;
    ASSERT_FALSE(home.path().empty());
    testing::Child openbox;
    {
        const testing::ScopedEnv env({{"HOME", home.path()},
                                      {"XDG_CONFIG_HOME", home.path() / "config"},
                                      {"XDG_CACHE_HOME", home.path() / "cache"},
                                      {"XDG_DATA_HOME", home.path() / "data"},
                                      {"XDG_RUNTIME_DIR", home.path()}});
        openbox = testing::spawn({"openbox", "--sm-disable"});
    }
    const Atom check = XInternAtom(desk->display, "_NET_SUPPORTING_WM_CHECK", False);
    ASSERT_TRUE(wait_until(
        [&] {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(desk->display, DefaultRootWindow(desk->display), check, 0, 1, False,
                               XA_WINDOW, &type, &format, &items, &after, &data);
            if (data != nullptr)
                XFree(data);
            return items == 1;
        },
        10s));
    {
        OpenLoupe loupe;
        ASSERT_TRUE(loupe.shown());
        xdotool_at(760, 200, {"click", "1"});
        const auto result = loupe.result();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, STRIPES[6]);
    }
    {
        OpenLoupe loupe;
        ASSERT_TRUE(loupe.shown());
        xdotool({"key", "Escape"});
        const auto result = loupe.result();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, std::nullopt);
    }
    openbox.stop();
}

TEST_F(LoupeX11, SecondLoupeInTheSameProcessGetsNothing) {
    OpenLoupe first;
    ASSERT_TRUE(first.shown());
    EXPECT_EQ(run_loupe_x11(), std::nullopt);
    EXPECT_FALSE(first.ended());
    xdotool_at(150, 200, {"click", "1"});
    const auto result = first.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, STRIPES[0]);
}

TEST_F(LoupeX11, LostConnectionEndsTheLoupeNotTheProcess) {
    testing::Xvfb doomed;
    ASSERT_FALSE(doomed.name().empty());
    Display* watcher = XOpenDisplay(doomed.name().c_str());
    ASSERT_NE(watcher, nullptr);
    std::optional<testing::ScopedEnv> on_doomed{
        std::in_place, testing::ScopedEnv::Vars{{"DISPLAY", doomed.name()}}};
    std::future<std::optional<Rgb>> loupe =
        std::async(std::launch::async, [] { return run_loupe_x11(); });
    const bool shown = wait_until([&] {
        Window root_return = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        XQueryTree(watcher, DefaultRootWindow(watcher), &root_return, &parent, &children, &count);
        if (children != nullptr)
            XFree(children);
        return count > 0;
    });
    XCloseDisplay(watcher);  // only the loupe is connected when the server dies
    on_doomed.reset();       // the loupe has read it by now
    ASSERT_TRUE(shown);
    doomed.kill();
    ASSERT_EQ(loupe.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(loupe.get(), std::nullopt);
    // And the next loupe, on the good server, works.
    OpenLoupe next;
    ASSERT_TRUE(next.shown());
    xdotool_at(250, 200, {"click", "1"});
    const auto result = next.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, STRIPES[1]);
}

TEST(LoupeDpiFromXft, PositiveNumbersRoundedElse96) {
    const struct {
        const char* text;
        int dpi;
    } table[] = {
        {"96", 96},     {"144", 144}, {"96.0", 96},  {"144.6", 145},  {" 120", 120},
        {"192\n", 192}, {"", 96},     {"abc", 96},   {"-5", 96},      {"0", 96},
        {"nan", 96},    {"inf", 96},  {"1e400", 96}, {"100000", 960},
    };
    for (const auto& row : table) {
        EXPECT_EQ(loupe_dpi_from_xft(row.text), row.dpi) << '"' << row.text << '"';
    }
}

}  // namespace
}  // namespace zelk
