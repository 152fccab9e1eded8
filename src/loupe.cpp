/*
 * Turns the loupe's geometry and input into plain values so that every desktop only supplies
 * pointer positions, monitor rectangles and pixels. Sizes come from loupe_cell, then loupe_layout,
 * which loupe_position and loupe_drawing both reuse. Input runs through one LoupeInput that the
 * caller keeps for the loupe's lifetime: loupe_event and loupe_key both update picked_colour,
 * pending_release, keys_taken and closing, and once closing is set both pass every later event on.
 * A pick is always a press followed by its matching release, and the colour is the one captured at
 * the press.
 */
#include "loupe.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "colour.h"

namespace zelk {

namespace {

constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb WHITE{255, 255, 255};

// Squared distance from a point to the nearest pixel of a rectangle; zero inside.
std::int64_t distance_squared(Point p, const Rect& r) {
    // Distance along one axis to the nearest covered pixel, whose last index is high_exclusive −
    // 1: with v = 10, low = 0 and high_exclusive = 5 it gives 10 − 4 = 6. Widening to int64 first
    // keeps the subtraction from overflowing int.
    auto axis = [](int v, int low, int high_exclusive) -> std::int64_t {
        if (v < low)
            return std::int64_t{low} - v;
        if (v >= high_exclusive)
            return std::int64_t{v} - (std::int64_t{high_exclusive} - 1);
        return 0;
    };
    const std::int64_t dx = axis(p.x, r.left, r.right);
    const std::int64_t dy = axis(p.y, r.top, r.bottom);
    return dx * dx + dy * dy;
}

}  // namespace

Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // A disjoint pair gives the all-zero Rect rather than an inverted one.
    if (r.empty())
        return Rect{};
    return r;
}

int loupe_cell(int dpi) {
    // Clamped at 96 DPI, then rounded to the nearest whole step: 96 gives 1008 / 96 = 10, 120
    // gives 1248 / 96 = 13, 144 gives 1488 / 96 = 15, and anything below 96 gives 10.
    return (std::max(dpi, LOUPE_BASE_DPI) * 10 + LOUPE_BASE_DPI / 2) / LOUPE_BASE_DPI;
}

LoupeLayout loupe_layout(int cell) {
    const int c = cell;
    LoupeLayout layout;
    layout.cell = c;
    layout.width = 15 * c;
    layout.height = 18 * c;
    layout.magnifier = {0, 0, 15 * c, 15 * c};
    // The block at column and row LOUPE_CENTRE; the outer frame is the same block grown by one
    // pixel on each side.
    layout.inner_frame = {7 * c, 7 * c, 8 * c, 8 * c};
    layout.outer_frame = {7 * c - 1, 7 * c - 1, 8 * c + 1, 8 * c + 1};
    layout.label_band = {0, 15 * c, 15 * c, 18 * c};
    layout.border = {0, 0, 15 * c, 18 * c};
    return layout;
}

Rect loupe_monitor(Point pointer, std::span<const Rect> monitors, const Rect& screen) {
    const Rect* nearest = nullptr;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    // A monitor holding the pointer wins at once; otherwise the strict < keeps the first of
    // equally near monitors. Empty rectangles never count, so a list holding only those falls back
    // to `screen`.
    for (const Rect& monitor : monitors) {
        if (monitor.empty())
            continue;
        if (monitor.contains(pointer))
            return monitor;
        const std::int64_t d = distance_squared(pointer, monitor);
        if (d < best) {
            best = d;
            nearest = &monitor;
        }
    }
    return nearest != nullptr ? *nearest : screen;
}

Point loupe_position(Point pointer, int cell, const Rect& monitor) {
    // With cell 10: the gap is 27 and the window is 150 × 180, so it flips left when pointer.x +
    // 177 passes monitor.right.
    const int gap = 2 * cell + 7;
    const LoupeLayout layout = loupe_layout(cell);
    Point corner{pointer.x + gap, pointer.y + gap};
    if (corner.x + layout.width > monitor.right)
        corner.x = pointer.x - gap - layout.width;
    if (corner.y + layout.height > monitor.bottom)
        corner.y = pointer.y - gap - layout.height;
    return corner;
}

Rect loupe_source(Point pointer) {
    // Pointer (100, 100) gives (93, 93, 108, 108): 15 pixels each way, with the pointer pixel at
    // offset 7.
    return {pointer.x - LOUPE_CENTRE, pointer.y - LOUPE_CENTRE,
            pointer.x - LOUPE_CENTRE + LOUPE_SPAN, pointer.y - LOUPE_CENTRE + LOUPE_SPAN};
}

LoupePhase loupe_phase(const LoupeInput& input) {
    if (input.closing)
        return LoupePhase::closing;
    switch (input.pending_release) {
        case PendingRelease::left:
            return LoupePhase::holding_left;
        case PendingRelease::right:
            return LoupePhase::holding_right;
        case PendingRelease::key:
            return LoupePhase::holding_key;
        case PendingRelease::none:
            break;
    }
    return LoupePhase::open;
}

LoupeDecision loupe_event(LoupeInput& input, LoupeEvent event, std::optional<Rgb> colour_at_event) {
    constexpr LoupeDecision pass_on{};
    // Once closing, the loupe takes nothing more: a release that comes after Escape reaches the
    // application under the pointer.
    if (input.closing)
        return pass_on;

    // Escape cancels at any time, also while a button is held.
    if (event == LoupeEvent::escape_down) {
        input.picked_colour.reset();
        input.closing = true;
        return {.swallow = true, .close = true, .colour = std::nullopt, .nudge = {}};
    }

    // With nothing held, only presses are taken. A release arriving here, such as one whose press
    // came before the loupe opened, goes to the application.
    if (input.pending_release == PendingRelease::none) {
        switch (event) {
            case LoupeEvent::left_press:
                // The colour is the one under the pointer at the press, wherever the release is.
                input.picked_colour = colour_at_event;
                input.pending_release = PendingRelease::left;
                return {.swallow = true, .close = false, .colour = std::nullopt, .nudge = {}};
            case LoupeEvent::right_press:
                input.picked_colour.reset();
                input.pending_release = PendingRelease::right;
                return {.swallow = true, .close = false, .colour = std::nullopt, .nudge = {}};
            default:
                return pass_on;
        }
    }

    // A picking key is held: the pick waits for its release, and the mouse is left alone.
    if (input.pending_release == PendingRelease::key)
        return pass_on;

    // A button was taken: its release closes the loupe and is swallowed too, so the application
    // under the pointer sees neither half of the click.
    const LoupeEvent awaited = input.pending_release == PendingRelease::left
                                   ? LoupeEvent::left_release
                                   : LoupeEvent::right_release;
    // A release other than the awaited one, such as a right release while left is held, passes on
    // and leaves the state as it is.
    if (event != awaited)
        return pass_on;
    input.closing = true;
    return {.swallow = true, .close = true, .colour = input.picked_colour, .nudge = {}};
}

LoupeDecision loupe_key(LoupeInput& input, LoupeKey key, bool press, bool shift,
                        std::optional<Rgb> colour_at_point) {
    constexpr LoupeDecision pass_on{};
    constexpr LoupeDecision take{
        .swallow = true, .close = false, .colour = std::nullopt, .nudge = {}};
    if (input.closing)
        return pass_on;
    // One bit per LoupeKey value; space (6) gives 64, so all seven keys fit in the byte.
    const auto bit = static_cast<std::uint8_t>(1U << static_cast<unsigned>(key));

    // A release is swallowed only when its press was taken. That clears the key's bit, and the
    // release of the pending picking key also closes with the colour captured at its press.
    if (!press) {
        if ((input.keys_taken & bit) == 0)
            return pass_on;
        input.keys_taken = static_cast<std::uint8_t>(input.keys_taken & ~bit);
        if (input.pending_release == PendingRelease::key && input.pending_key == key) {
            input.closing = true;
            return {.swallow = true, .close = true, .colour = input.picked_colour, .nudge = {}};
        }
        return take;
    }

    // The bit is set before the held-press test, so the release of a key ignored while held is
    // swallowed too.
    input.keys_taken = static_cast<std::uint8_t>(input.keys_taken | bit);
    if (input.pending_release != PendingRelease::none)
        return take;
    const int step = shift ? LOUPE_SHIFT_STEP : LOUPE_STEP;
    switch (key) {
        case LoupeKey::left:
            return {.swallow = true, .close = false, .colour = std::nullopt, .nudge = {-step, 0}};
        case LoupeKey::right:
            return {.swallow = true, .close = false, .colour = std::nullopt, .nudge = {step, 0}};
        case LoupeKey::up:
            return {.swallow = true, .close = false, .colour = std::nullopt, .nudge = {0, -step}};
        case LoupeKey::down:
            return {.swallow = true, .close = false, .colour = std::nullopt, .nudge = {0, step}};
        case LoupeKey::enter:
        case LoupeKey::keypad_enter:
        case LoupeKey::space:
            break;
    }
    // As a left press: the colour now, the pick on the release.
    input.picked_colour = colour_at_point;
    input.pending_release = PendingRelease::key;
    input.pending_key = key;
    return take;
}

Point loupe_nudge(Point from, Point step, std::span<const Rect> monitors, const Rect& screen) {
    const auto on_a_monitor = [&](Point p) {
        return std::any_of(monitors.begin(), monitors.end(),
                           [&](const Rect& m) { return m.contains(p); });
    };
    // Whether the start lies on some monitor decides the rule for the whole walk: monitors if so,
    // otherwise the screen rectangle.
    const bool by_monitors = on_a_monitor(from);
    const auto reachable = [&](Point p) {
        return by_monitors ? on_a_monitor(p) : screen.contains(p);
    };
    Point at = from;
    const auto walk = [&](int distance, int Point::*axis) {
        const int direction = distance < 0 ? -1 : 1;
        // `!=` combined with the signed direction ends negative walks too; a distance of 0 moves
        // nothing.
        for (int i = 0; i != distance; i += direction) {
            Point next = at;
            next.*axis += direction;
            if (!reachable(next))
                return;
            at = next;
        }
    };
    // x moves fully before y, so a diagonal step can slide along an edge that blocks only one
    // axis.
    walk(step.x, &Point::x);
    walk(step.y, &Point::y);
    return at;
}

std::vector<DrawOp> loupe_drawing(int cell, const LoupePixels& pixels) {
    const LoupeLayout layout = loupe_layout(cell);
    std::vector<DrawOp> ops;
    // 225 blocks plus the five ops that follow.
    ops.reserve(pixels.size() + 5);
    for (int row = 0; row < LOUPE_SPAN; ++row) {
        for (int col = 0; col < LOUPE_SPAN; ++col) {
            // Row-major, matching LoupePixels: pixel (col, row) is drawn as the cell-sized block
            // at (col · cell, row · cell).
            const auto index = static_cast<std::size_t>(row * LOUPE_SPAN + col);
            ops.push_back({DrawKind::fill,
                           {col * cell, row * cell, (col + 1) * cell, (row + 1) * cell},
                           pixels[index],
                           {}});
        }
    }
    ops.push_back({DrawKind::frame, layout.inner_frame, WHITE, {}});
    ops.push_back({DrawKind::frame, layout.outer_frame, BLACK, {}});
    ops.push_back({DrawKind::fill, layout.label_band, BLACK, {}});
    ops.push_back(
        {DrawKind::text, layout.label_band, WHITE, hex_code(loupe_pointer_pixel(pixels))});
    ops.push_back({DrawKind::frame, layout.border, BLACK, {}});
    return ops;
}

Point centred_text_origin(const Rect& box, int text_width, int ascent, int descent) {
    // Box 150 × 30, text 60 wide, ascent 12, descent 4: x = left + 45, baseline y = top + 7 + 12 =
    // top + 19.
    return {box.left + (box.width() - text_width) / 2,
            box.top + (box.height() - (ascent + descent)) / 2 + ascent};
}

}  // namespace zelk
