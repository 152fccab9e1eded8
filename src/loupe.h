#pragma once

// The loupe's plain logic, shared by every desktop: its size from the DPI, where it sits next
// to the pointer, what a mouse button or a key does while it is open, how far the arrow keys
// move the sampled point, and what one tick draws. The desktops only read the pointer and the
// pixels, take the input and draw the list.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store.h"

namespace zelk {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Right and bottom are exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

Rect intersect(const Rect& a, const Rect& b);

// The magnifier shows LOUPE_SPAN × LOUPE_SPAN screen pixels; the pointer pixel is the one at
// column and row LOUPE_CENTRE.
inline constexpr int LOUPE_SPAN = 15;
inline constexpr int LOUPE_CENTRE = 7;
// The system DPI at which one cell is ten pixels.
inline constexpr int LOUPE_BASE_DPI = 96;

// Pixels per magnified screen pixel: ten per 96 DPI, rounded half up, never below ten.
int loupe_cell(int dpi);

// The window and its parts, in window coordinates.
struct LoupeLayout {
    int cell = 0;
    int width = 0;   // 15c
    int height = 0;  // 18c
    Rect magnifier;
    Rect inner_frame;  // the pointer pixel's block, framed white
    Rect outer_frame;  // one pixel around it, framed black
    Rect label_band;
    Rect border;
};
LoupeLayout loupe_layout(int cell);

// The monitor the loupe flips against: the one containing the pointer, else the nearest one,
// else (no monitors known) the whole screen.
Rect loupe_monitor(Point pointer, std::span<const Rect> monitors, const Rect& screen);

// The window's top-left corner: 2c + 7 right of and below the pointer, moved to the left of
// the pointer when it would pass the monitor's right edge and above it when it would pass the
// bottom edge. Left and top edges are not tested.
Point loupe_position(Point pointer, int cell, const Rect& monitor);

// The screen square the magnifier shows, centred on the pointer; the caller clamps it to the
// screen and shows what lies outside as black.
Rect loupe_source(Point pointer);

// --- Input -------------------------------------------------------------------------------

// The mouse inputs and Escape the loupe takes over. Everything else (moves, wheel, middle and
// extra buttons, Escape's key-up) is `other` and reaches the application under the pointer.
enum class LoupeEvent { left_press, left_release, right_press, right_release, escape_down, other };

// The keys besides Escape that belong to the loupe while it is open: the arrows move the sampled
// point, Enter (main and keypad) and Space pick it. Every other key is passed on.
enum class LoupeKey : std::uint8_t { left, right, up, down, enter, keypad_enter, space };

enum class PendingRelease { none, left, right, key };

enum class LoupePhase { open, holding_left, holding_right, holding_key, closing };

// The input state of one open loupe, owned by it.
struct LoupeInput {
    // The colour read at the left press or the picking key; nothing after a right press, an
    // Escape or a pixel that could not be read.
    std::optional<Rgb> picked_colour;
    // The release the loupe waits for once it has taken a press.
    PendingRelease pending_release = PendingRelease::none;
    // With PendingRelease::key: the key whose release picks.
    LoupeKey pending_key = LoupeKey::enter;
    // One bit per LoupeKey whose press the loupe took: its release is taken too. The release of
    // a key pressed before the loupe opened goes where its press went.
    std::uint8_t keys_taken = 0;
    bool closing = false;
};

LoupePhase loupe_phase(const LoupeInput& input);

struct LoupeDecision {
    bool swallow = false;  // false: the event is passed on to the application under the pointer
    bool close = false;    // true: the loupe closes now, with `colour`
    std::optional<Rgb> colour;
    // How far the sampled point moves, in physical pixels, before loupe_nudge's edge rules.
    Point nudge;
    friend bool operator==(const LoupeDecision&, const LoupeDecision&) = default;
};

// Feeds one event to the loupe. For a left press, `colour_at_event` is the screen pixel at the
// event's own position (nothing when it could not be read); other events ignore it.
LoupeDecision loupe_event(LoupeInput& input, LoupeEvent event,
                          std::optional<Rgb> colour_at_event = std::nullopt);

// Feeds one press (auto-repeats included) or release of a loupe key. An arrow's press moves the
// point by one pixel, by ten with Shift. Enter or Space picks as a left click does: the press
// takes `colour_at_point`, the pixel at the sampled point (nothing when it could not be read),
// and the key's release closes the loupe with it. While a button or a picking key is held the
// pick is decided: further keys are taken and do nothing.
LoupeDecision loupe_key(LoupeInput& input, LoupeKey key, bool press, bool shift,
                        std::optional<Rgb> colour_at_point = std::nullopt);

// Pixels one arrow press moves the point: one, or ten with Shift.
inline constexpr int LOUPE_STEP = 1;
inline constexpr int LOUPE_SHIFT_STEP = 10;

// Where the sampled point lands when moved by `step` from `from`: it goes pixel by pixel and
// stops before the first pixel outside every monitor, so it never leaves the screen or wraps,
// and it passes from one monitor to the next where they touch. With no monitors known, or a
// point outside all of them, the screen is the one monitor.
Point loupe_nudge(Point from, Point step, std::span<const Rect> monitors, const Rect& screen);

// --- Drawing -----------------------------------------------------------------------------

// The 15 × 15 screen pixels around the pointer, row by row; (0, 0) is (px − 7, py − 7).
using LoupePixels = std::array<Rgb, LOUPE_SPAN * LOUPE_SPAN>;

enum class DrawKind {
    fill,   // fill `rect` with `colour`
    frame,  // a one-pixel frame just inside `rect`
    text,   // `text` in `colour`, one line, centred both ways in `rect`, transparent background
};

struct DrawOp {
    DrawKind kind = DrawKind::fill;
    Rect rect;
    Rgb colour;
    std::string text;
    friend bool operator==(const DrawOp&, const DrawOp&) = default;
};

// One tick's drawing, in order: the magnified blocks, the inner and outer centre frames, the
// label band, the HEX code of the pointer pixel, the border.
std::vector<DrawOp> loupe_drawing(int cell, const LoupePixels& pixels);

// The pointer pixel of a tick.
inline Rgb loupe_pointer_pixel(const LoupePixels& pixels) {
    return pixels[LOUPE_CENTRE * LOUPE_SPAN + LOUPE_CENTRE];
}

// Where a line of text of the given width and font ascent/descent starts (its baseline origin)
// so that it is centred both ways in `box`.
Point centred_text_origin(const Rect& box, int text_width, int ascent, int descent);

}  // namespace zelk
