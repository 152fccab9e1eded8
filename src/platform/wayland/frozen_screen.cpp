/*
 * Maps logical desktop coordinates onto a frozen screenshot and reads its pixels. frozen_screen
 * takes the bounding box of all non-empty monitors and scales it to the image size. The pixel,
 * monitor and cell helpers map through that box and scale. The surface_* helpers do the same for a
 * window that shows one part of the image. frozen_square copies the loupe's square out of the
 * image, using a default Rgb where a pixel is outside it.
 */
#include "frozen_screen.h"

#include <algorithm>
#include <cmath>

namespace zelk::wayland {

std::optional<Rgb> FrozenImage::at(Point pixel) const {
    // Pixels outside the image and images with fewer than three channels give no colour, so the
    // caller gets nullopt instead of reading past a row.
    if (pixel.x < 0 || pixel.y < 0 || pixel.x >= width || pixel.y >= height || channels < 3) {
        return std::nullopt;
    }
    const std::size_t offset =
        static_cast<std::size_t>(pixel.y) * static_cast<std::size_t>(rowstride) +
        static_cast<std::size_t>(pixel.x) * static_cast<std::size_t>(channels);
    // This guards against a byte buffer that is shorter than rowstride and height imply.
    if (offset + 3 > bytes.size()) {
        return std::nullopt;
    }
    return Rgb{bytes[offset], bytes[offset + 1], bytes[offset + 2]};
}

std::optional<FrozenScreen> frozen_screen(std::span<const Rect> monitors, int image_width,
                                          int image_height) {
    std::optional<Rect> box;
    for (const Rect& monitor : monitors) {
        if (monitor.empty()) {
            continue;
        }
        if (!box) {
            box = monitor;
            continue;
        }
        // For example, monitors {0,0,1920,1080} and {1920,0,3840,1080} give the box
        // {0,0,3840,1080}; with a 7680×2160 image both scales are 2.0.
        box = Rect{std::min(box->left, monitor.left), std::min(box->top, monitor.top),
                   std::max(box->right, monitor.right), std::max(box->bottom, monitor.bottom)};
    }
    if (!box || image_width <= 0 || image_height <= 0) {
        return std::nullopt;
    }
    return FrozenScreen{*box, static_cast<double>(image_width) / box->width(),
                        static_cast<double>(image_height) / box->height()};
}

Point frozen_pixel(const FrozenScreen& screen, double x, double y) {
    // With scale 2.0 and the desktop at 0,0, the point (100.5, 10) maps to pixel (201, 20); floor
    // keeps negative offsets from rounding toward zero.
    return {static_cast<int>(std::floor((x - screen.desktop.left) * screen.scale_x)),
            static_cast<int>(std::floor((y - screen.desktop.top) * screen.scale_y))};
}

Rect frozen_monitor(const FrozenScreen& screen, const Rect& monitor) {
    // Monitor edges fall on whole image pixels; rounding keeps 1919.9999 from becoming 1919.
    const auto edge = [](int logical, int origin, double scale) {
        // For example, with scale 1.5 and origin 0, a right edge of 1280 becomes 1920.
        return static_cast<int>(std::lround((logical - origin) * scale));
    };
    const Rect& d = screen.desktop;
    return {edge(monitor.left, d.left, screen.scale_x), edge(monitor.top, d.top, screen.scale_y),
            edge(monitor.right, d.left, screen.scale_x),
            edge(monitor.bottom, d.top, screen.scale_y)};
}

int frozen_cell(const FrozenScreen& screen) {
    return loupe_cell(static_cast<int>(std::lround(LOUPE_BASE_DPI * screen.scale_x)));
}

SurfaceScale surface_scale(const FrozenScreen& screen, const Rect& part, int window_width,
                           int window_height) {
    // A window of one pixel or less, or an empty part, falls back to the whole-screen scale
    // instead of dividing by it.
    if (window_width <= 1 || window_height <= 1 || part.empty()) {
        return {screen.scale_x, screen.scale_y};
    }
    // For example, a part 3840 pixels wide shown in a 1920-wide window gives x scale 2.0.
    return {static_cast<double>(part.width()) / window_width,
            static_cast<double>(part.height()) / window_height};
}

Point surface_pixel(const Rect& part, SurfaceScale scale, double x, double y) {
    return {part.left + static_cast<int>(std::floor(x * scale.x)),
            part.top + static_cast<int>(std::floor(y * scale.y))};
}

int surface_cell(SurfaceScale scale) {
    return loupe_cell(static_cast<int>(std::lround(LOUPE_BASE_DPI * scale.x)));
}

LoupePixels frozen_square(const FrozenImage& image, Point centre) {
    LoupePixels pixels{};
    const Rect source = loupe_source(centre);
    for (int y = source.top; y < source.bottom; ++y) {
        for (int x = source.left; x < source.right; ++x) {
            // Row-major order with LOUPE_SPAN entries per row, counted from the source square's
            // top-left corner.
            const auto index =
                static_cast<std::size_t>((y - source.top) * LOUPE_SPAN + (x - source.left));
            pixels[index] = image.at({x, y}).value_or(Rgb{});
        }
    }
    return pixels;
}

}  // namespace zelk::wayland
