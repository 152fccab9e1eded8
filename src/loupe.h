#pragma once

// The loupe's plain logic, shared by every desktop: its size from the DPI, where it sits next
// to the pointer, what a mouse button or Escape does while it is open, and what one tick draws.
// The desktops only read the pointer and the pixels, take the input and draw the list.

#include <array>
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

// The inputs the loupe takes over. Everything else (moves, wheel, middle and extra buttons,
// other keys, Escape's key-up) is `other` and reaches the application under the pointer.
enum class LoupeEvent { left_press, left_release, right_press, right_release, escape_down, other };

enum class PendingRelease { none, left, right };

enum class LoupePhase { open, holding_left, holding_right, closing };

// The input state of one open loupe, owned by it.
struct LoupeInput {
    // The colour read at the left press; nothing after a right press, an Escape or a pixel that
    // could not be read.
    std::optional<Rgb> picked_colour;
    // The release the loupe waits for once it has taken a press.
    PendingRelease pending_release = PendingRelease::none;
    bool closing = false;
};

LoupePhase loupe_phase(const LoupeInput& input);

struct LoupeDecision {
    bool swallow = false;  // false: the event is passed on to the application under the pointer
    bool close = false;    // true: the loupe closes now, with `colour`
    std::optional<Rgb> colour;
    friend bool operator==(const LoupeDecision&, const LoupeDecision&) = default;
};

// Feeds one event to the loupe. For a left press, `colour_at_event` is the screen pixel at the
// event's own position (nothing when it could not be read); other events ignore it.
LoupeDecision loupe_event(LoupeInput& input, LoupeEvent event,
                          std::optional<Rgb> colour_at_event = std::nullopt);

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
