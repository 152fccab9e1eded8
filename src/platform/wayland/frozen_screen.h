#pragma once

// The desktop frozen in one image, as the screenshot portal hands it over: which part of the
// image each monitor shows, which image pixel lies under a pointer position, and the loupe's
// cell. Monitors are in the unit GDK reports them in on Wayland: logical pixels on KDE and
// weston, physical ones on GNOME at a whole scale above 1. Pointer positions are logical; the
// image is in physical pixels, so under a scale of 2 or 1.5 one logical pixel spans 2 or 1.5
// image pixels and a pointer at 228.5 picks image column 457. A full-screen window's own size
// against its part of the image gives that scale whatever the unit (surface_scale).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "loupe.h"

namespace zelk::wayland {

// Image pixels, row by row, three or four bytes each (red, green, blue, [alpha]).
struct FrozenImage {
    int width = 0;
    int height = 0;
    int rowstride = 0;
    int channels = 3;
    std::vector<std::uint8_t> bytes;

    // The colour of one pixel; nothing outside the image.
    std::optional<Rgb> at(Point pixel) const;
};

// How the image covers the desktop: the box around every monitor, stretched over the image.
struct FrozenScreen {
    Rect desktop;          // logical
    double scale_x = 1.0;  // image pixels per logical pixel
    double scale_y = 1.0;
};

// Nothing without monitors or without image pixels.
std::optional<FrozenScreen> frozen_screen(std::span<const Rect> monitors, int image_width,
                                          int image_height);

// The image pixel under a logical desktop position.
Point frozen_pixel(const FrozenScreen& screen, double x, double y);

// The part of the image that a monitor shows.
Rect frozen_monitor(const FrozenScreen& screen, const Rect& monitor);

// The loupe's cell for the screen's scale: ten image pixels per logical pixel, the way the X11
// loupe takes ten per 96 DPI (scale 1.5 gives 15, scale 2 gives 20).
int frozen_cell(const FrozenScreen& screen);

// Image pixels per pixel of a full-screen window that shows `part` of the image. The window's
// own size tells, whatever unit the desktop reports its monitors in: GNOME reports a monitor at
// scale 2 in physical pixels (2560 × 1600, scale factor 2) while its full-screen window is
// logical (1280 × 800). A window without a size yet takes the screen's scale.
struct SurfaceScale {
    double x = 1.0;
    double y = 1.0;
};
SurfaceScale surface_scale(const FrozenScreen& screen, const Rect& part, int window_width,
                           int window_height);

// The image pixel under a position in such a window.
Point surface_pixel(const Rect& part, SurfaceScale scale, double x, double y);

// The loupe's cell over such a window: ten image pixels per window pixel.
int surface_cell(SurfaceScale scale);

// The 15 × 15 image pixels around a pixel; black outside the image.
LoupePixels frozen_square(const FrozenImage& image, Point centre);

}  // namespace zelk::wayland
