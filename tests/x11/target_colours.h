#pragma once

// The colours the test windows show, shared by the windows and the tests that read them.

#include <array>
#include <optional>

#include "store.h"

namespace zelk::x11_target {

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int sx, int sy) const {
        return sx >= x && sx < x + width && sy >= y && sy < y + height;
    }
};

// The main window: eight stripes in its upper half, a gradient in its lower half.
inline constexpr Area MAIN{100, 100, 800, 600};
// A small window in the bottom-right corner of a 1920 × 1080 screen, in one colour.
inline constexpr Area CORNER{1820, 980, 100, 100};
inline constexpr Rgb CORNER_COLOUR{0x3c, 0x8d, 0x2f};

inline constexpr std::array<Rgb, 8> STRIPES{{{0xff, 0x00, 0x00},
                                             {0x00, 0xff, 0x00},
                                             {0x00, 0x00, 0xff},
                                             {0xff, 0xff, 0x00},
                                             {0xff, 0x00, 0xff},
                                             {0x00, 0xff, 0xff},
                                             {0x12, 0x34, 0x56},
                                             {0xfe, 0xdc, 0xba}}};

// The colour of the main window at its own coordinates.
inline Rgb main_colour(int x, int y) {
    const int half = MAIN.height / 2;
    if (y < half)
        return STRIPES[static_cast<std::size_t>(x / (MAIN.width / 8))];
    return {static_cast<std::uint8_t>(x * 255 / (MAIN.width - 1)),
            static_cast<std::uint8_t>((y - half) * 255 / (half - 1)), 0x80};
}

// What the screen shows at a point: the windows, else the black root.
inline Rgb screen_colour(int sx, int sy) {
    if (MAIN.contains(sx, sy))
        return main_colour(sx - MAIN.x, sy - MAIN.y);
    if (CORNER.contains(sx, sy))
        return CORNER_COLOUR;
    return {0, 0, 0};
}

}  // namespace zelk::x11_target
