#include "platform/wayland/frozen_screen.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelk::wayland {
namespace {

struct PixelRow {
    const char* what;
    std::vector<Rect> monitors;
    int image_width;
    int image_height;
    double x;
    double y;
    Point pixel;
};

TEST(FrozenPixel, PhysicalPixelUnderTheLogicalPointer) {
    const std::vector<PixelRow> table = {
        {"scale 1", {{0, 0, 800, 600}}, 800, 600, 120.0, 33.0, {120, 33}},
        {"scale 1, a fraction of a pixel", {{0, 0, 800, 600}}, 800, 600, 120.9, 33.99, {120, 33}},
        {"scale 2, a half pixel", {{0, 0, 512, 384}}, 1024, 768, 228.5, 100.0, {457, 200}},
        {"scale 2, a whole pixel", {{0, 0, 512, 384}}, 1024, 768, 228.0, 100.5, {456, 201}},
        {"scale 1.5", {{0, 0, 1280, 800}}, 1920, 1200, 100.5, 100.7, {150, 151}},
        {"scale 1.25", {{0, 0, 1536, 864}}, 1920, 1080, 1.7, 0.79, {2, 0}},
        {"second monitor on the right",
         {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}},
         3200,
         1080,
         2000.0,
         10.0,
         {2000, 10}},
        {"monitor left of the origin",
         {{-1280, 0, 0, 1024}, {0, 0, 1920, 1080}},
         3200,
         1080,
         -1.0,
         5.0,
         {1279, 5}},
        {"wl_fixed 1/256 steps at scale 2",
         {{0, 0, 512, 384}},
         1024,
         768,
         10.0 + 255.0 / 256,
         0.0,
         {21, 0}},
    };
    for (const PixelRow& row : table) {
        const auto screen = frozen_screen(row.monitors, row.image_width, row.image_height);
        ASSERT_TRUE(screen) << row.what;
        EXPECT_EQ(frozen_pixel(*screen, row.x, row.y), row.pixel) << row.what;
    }
}

TEST(FrozenMonitor, EachMonitorsPartOfTheImage) {
    const std::vector<Rect> monitors = {{-1280, 0, 0, 1024}, {0, 0, 1920, 1080}};
    const auto screen = frozen_screen(monitors, 3200, 1080);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->desktop, (Rect{-1280, 0, 1920, 1080}));
    EXPECT_EQ(frozen_monitor(*screen, monitors[0]), (Rect{0, 0, 1280, 1024}));
    EXPECT_EQ(frozen_monitor(*screen, monitors[1]), (Rect{1280, 0, 3200, 1080}));

    // A scale of 4/3 is no exact binary fraction: the edge at 900 × 4/3 must still be 1200.
    const std::vector<Rect> thirds = {{0, 0, 900, 900}, {900, 0, 1800, 900}};
    const auto scaled = frozen_screen(thirds, 2400, 1200);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(frozen_monitor(*scaled, thirds[0]), (Rect{0, 0, 1200, 1200}));
    EXPECT_EQ(frozen_monitor(*scaled, thirds[1]), (Rect{1200, 0, 2400, 1200}));
}

TEST(FrozenScreen, NothingWithoutMonitorsOrPixels) {
    EXPECT_FALSE(frozen_screen({}, 800, 600));
    const std::vector<Rect> empty = {{0, 0, 0, 0}};
    EXPECT_FALSE(frozen_screen(empty, 800, 600));
    const std::vector<Rect> one = {{0, 0, 800, 600}};
    EXPECT_FALSE(frozen_screen(one, 0, 600));
}

TEST(FrozenCell, TenImagePixelsPerLogicalPixel) {
    const struct {
        int logical_width;
        int image_width;
        int cell;
    } table[] = {{800, 800, 10}, {1280, 1920, 15}, {512, 1024, 20}, {1536, 1920, 13}};
    for (const auto& row : table) {
        const std::vector<Rect> monitors = {{0, 0, row.logical_width, 100}};
        const auto screen = frozen_screen(monitors, row.image_width, 100);
        ASSERT_TRUE(screen);
        EXPECT_EQ(frozen_cell(*screen), row.cell) << row.image_width << "/" << row.logical_width;
    }
}

// Monitors as GDK reports them, the image, and the size the full-screen window really got: the
// pixel under a window position and the loupe's cell come from the window against its part.
TEST(SurfaceScale, PixelAndCellFromTheWindowsOwnSize) {
    const struct {
        const char* what;
        std::vector<Rect> monitors;
        int image_width;
        int image_height;
        std::size_t monitor;
        int window_width;
        int window_height;
        double x;
        double y;
        Point pixel;
        int cell;
    } table[] = {
        {"scale 1", {{0, 0, 1280, 800}}, 1280, 800, 0, 1280, 800, 300.0, 200.0, {300, 200}, 10},
        {"KDE at scale 2: logical monitor, logical window",
         {{0, 0, 1280, 800}},
         2560,
         1600,
         0,
         1280,
         800,
         300.5,
         200.0,
         {601, 400},
         20},
        {"GNOME at scale 2: physical monitor, logical window",
         {{0, 0, 2560, 1600}},
         2560,
         1600,
         0,
         1280,
         800,
         300.5,
         200.0,
         {601, 400},
         20},
        {"GNOME at scale 2, the bottom-right pixel",
         {{0, 0, 2560, 1600}},
         2560,
         1600,
         0,
         1280,
         800,
         1279.5,
         799.5,
         {2559, 1599},
         20},
        {"two monitors at scale 2, the second",
         {{0, 0, 1024, 768}, {1024, 0, 2048, 768}},
         4096,
         1536,
         1,
         1024,
         768,
         10.0,
         0.5,
         {2068, 1},
         20},
        {"two physical monitors at scale 2, the second",
         {{0, 0, 2048, 1536}, {2048, 0, 4096, 1536}},
         4096,
         1536,
         1,
         1024,
         768,
         10.0,
         0.5,
         {2068, 1},
         20},
        {"scale 1.5", {{0, 0, 1280, 800}}, 1920, 1200, 0, 1280, 800, 100.5, 100.7, {150, 151}, 15},
        {"no size yet: the screen's scale",
         {{0, 0, 512, 384}},
         1024,
         768,
         0,
         1,
         1,
         228.5,
         100.0,
         {457, 200},
         20},
    };
    for (const auto& row : table) {
        const auto screen = frozen_screen(row.monitors, row.image_width, row.image_height);
        ASSERT_TRUE(screen) << row.what;
        const Rect part = frozen_monitor(*screen, row.monitors[row.monitor]);
        const SurfaceScale scale =
            surface_scale(*screen, part, row.window_width, row.window_height);
        EXPECT_EQ(surface_pixel(part, scale, row.x, row.y), row.pixel) << row.what;
        EXPECT_EQ(surface_cell(scale), row.cell) << row.what;
    }
}

// A 4 × 3 image with four channels and two bytes of padding per row; pixel (x, y) is
// (10x + y, 100 + y, 200 - x).
FrozenImage padded_image() {
    FrozenImage image{4, 3, 4 * 4 + 2, 4, {}};
    image.bytes.assign(static_cast<std::size_t>(image.rowstride * image.height), 0xEE);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const auto at = static_cast<std::size_t>(y * image.rowstride + x * 4);
            image.bytes[at] = static_cast<std::uint8_t>(10 * x + y);
            image.bytes[at + 1] = static_cast<std::uint8_t>(100 + y);
            image.bytes[at + 2] = static_cast<std::uint8_t>(200 - x);
            image.bytes[at + 3] = 0x7F;
        }
    }
    return image;
}

TEST(FrozenImage, PixelsAcrossRowPaddingAndNothingOutside) {
    const FrozenImage image = padded_image();
    EXPECT_EQ(image.at({3, 2}), (Rgb{32, 102, 197}));
    EXPECT_EQ(image.at({0, 1}), (Rgb{1, 101, 200}));
    for (const Point outside : {Point{-1, 0}, Point{4, 0}, Point{0, 3}, Point{0, -1}}) {
        EXPECT_FALSE(image.at(outside)) << outside.x << "," << outside.y;
    }
}

TEST(FrozenSquare, CentredOnThePixelAndBlackBeyondTheImage) {
    const FrozenImage image = padded_image();
    const LoupePixels square = frozen_square(image, {0, 0});
    EXPECT_EQ(loupe_pointer_pixel(square), (Rgb{0, 100, 200}));
    // One to the right of the centre is image pixel (1, 0); one above is outside.
    EXPECT_EQ(square[LOUPE_CENTRE * LOUPE_SPAN + LOUPE_CENTRE + 1], (Rgb{10, 100, 199}));
    EXPECT_EQ(square[(LOUPE_CENTRE - 1) * LOUPE_SPAN + LOUPE_CENTRE], (Rgb{}));
    EXPECT_EQ(square[LOUPE_CENTRE * LOUPE_SPAN + LOUPE_CENTRE - 1], (Rgb{}));
    // The image's last pixel sits three right of and two below the centre.
    EXPECT_EQ(square[(LOUPE_CENTRE + 2) * LOUPE_SPAN + LOUPE_CENTRE + 3], (Rgb{32, 102, 197}));
    EXPECT_EQ(square[(LOUPE_CENTRE + 2) * LOUPE_SPAN + LOUPE_CENTRE + 4], (Rgb{}));
}

}  // namespace
}  // namespace zelk::wayland
