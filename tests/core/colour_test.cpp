#include "colour.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

struct ColourCase {
    Rgb rgb;
    const char* hex;
    const char* rgb_text;
    const char* hsl;
};

const ColourCase colour_cases[] = {
    // Greys, primaries and the usual corner cases.
    {{0, 0, 0}, "#000000", "rgb(0, 0, 0)", "hsl(0, 0%, 0%)"},
    {{255, 255, 255}, "#FFFFFF", "rgb(255, 255, 255)", "hsl(0, 0%, 100%)"},
    {{255, 0, 0}, "#FF0000", "rgb(255, 0, 0)", "hsl(0, 100%, 50%)"},
    {{0, 255, 0}, "#00FF00", "rgb(0, 255, 0)", "hsl(120, 100%, 50%)"},
    {{0, 0, 255}, "#0000FF", "rgb(0, 0, 255)", "hsl(240, 100%, 50%)"},
    {{255, 255, 0}, "#FFFF00", "rgb(255, 255, 0)", "hsl(60, 100%, 50%)"},
    {{0, 255, 255}, "#00FFFF", "rgb(0, 255, 255)", "hsl(180, 100%, 50%)"},
    {{255, 0, 255}, "#FF00FF", "rgb(255, 0, 255)", "hsl(300, 100%, 50%)"},
    // The hue 359.76 rounds to 360 and wraps to 0.
    {{255, 0, 1}, "#FF0001", "rgb(255, 0, 1)", "hsl(0, 100%, 50%)"},
    // Two greys share one HSL text.
    {{128, 128, 128}, "#808080", "rgb(128, 128, 128)", "hsl(0, 0%, 50%)"},
    {{127, 127, 127}, "#7F7F7F", "rgb(127, 127, 127)", "hsl(0, 0%, 50%)"},
    // Lightness 99.8 rounds up.
    {{254, 255, 255}, "#FEFFFF", "rgb(254, 255, 255)", "hsl(180, 100%, 100%)"},
    {{1, 2, 3}, "#010203", "rgb(1, 2, 3)", "hsl(210, 50%, 1%)"},
    {{200, 100, 50}, "#C86432", "rgb(200, 100, 50)", "hsl(20, 60%, 49%)"},
    {{91, 75, 255}, "#5B4BFF", "rgb(91, 75, 255)", "hsl(245, 100%, 65%)"},
    {{10, 27, 255}, "#0A1BFF", "rgb(10, 27, 255)", "hsl(236, 100%, 52%)"},
    // One colour in every hue sector; the red one with blue above green takes the negative
    // remainder path (329.88).
    {{255, 128, 0}, "#FF8000", "rgb(255, 128, 0)", "hsl(30, 100%, 50%)"},
    {{128, 255, 0}, "#80FF00", "rgb(128, 255, 0)", "hsl(90, 100%, 50%)"},
    {{0, 255, 128}, "#00FF80", "rgb(0, 255, 128)", "hsl(150, 100%, 50%)"},
    {{0, 128, 255}, "#0080FF", "rgb(0, 128, 255)", "hsl(210, 100%, 50%)"},
    {{128, 0, 255}, "#8000FF", "rgb(128, 0, 255)", "hsl(270, 100%, 50%)"},
    {{255, 0, 128}, "#FF0080", "rgb(255, 0, 128)", "hsl(330, 100%, 50%)"},
    // Ties for the maximum below full intensity: red wins over green and blue, green over blue.
    {{200, 200, 100}, "#C8C864", "rgb(200, 200, 100)", "hsl(60, 48%, 59%)"},
    {{200, 100, 200}, "#C864C8", "rgb(200, 100, 200)", "hsl(300, 48%, 59%)"},
    {{100, 200, 200}, "#64C8C8", "rgb(100, 200, 200)", "hsl(180, 48%, 59%)"},
    // Exact halves round away from zero: the hue is 238.5, the saturation 92.5.
    {{0, 3, 120}, "#000378", "rgb(0, 3, 120)", "hsl(239, 100%, 24%)"},
    {{9, 231, 10}, "#09E70A", "rgb(9, 231, 10)", "hsl(120, 93%, 47%)"},
    // Near-white and near-black saturations.
    {{255, 255, 254}, "#FFFFFE", "rgb(255, 255, 254)", "hsl(60, 100%, 100%)"},
    {{0, 1, 0}, "#000100", "rgb(0, 1, 0)", "hsl(120, 100%, 0%)"},
    {{17, 34, 51}, "#112233", "rgb(17, 34, 51)", "hsl(210, 50%, 13%)"},
    // Lower-case digits never appear; both digits always do.
    {{171, 205, 239}, "#ABCDEF", "rgb(171, 205, 239)", "hsl(210, 68%, 80%)"},
};

TEST(ColourCodes, EveryCaseOfTheTable) {
    for (const ColourCase& c : colour_cases) {
        SCOPED_TRACE(c.rgb_text);
        EXPECT_EQ(hex_code(c.rgb), c.hex);
        EXPECT_EQ(rgb_code(c.rgb), c.rgb_text);
        EXPECT_EQ(hsl_code(c.rgb), c.hsl);
        EXPECT_EQ(colour_code(c.rgb, Format::hex), c.hex);
        EXPECT_EQ(colour_code(c.rgb, Format::rgb), c.rgb_text);
        EXPECT_EQ(colour_code(c.rgb, Format::hsl), c.hsl);
    }
}

}  // namespace
}  // namespace zelk
