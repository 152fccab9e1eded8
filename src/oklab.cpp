#include "oklab.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace zelk {

namespace {

// The sRGB transfer function undone, for each of the 256 channel values.
const std::array<double, 256>& linear_table() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double c = static_cast<double>(i) / 255.0;
            values[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return values;
    }();
    return table;
}

}  // namespace

Oklab to_oklab(Rgb rgb) {
    const auto& linear = linear_table();
    const double r = linear[rgb.r];
    const double g = linear[rgb.g];
    const double b = linear[rgb.b];
    // Björn Ottosson's matrices: linear sRGB to the cone responses, then to Lab.
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return Oklab{
        .l = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
        .a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
        .b = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s,
    };
}

Oklch to_oklch(Rgb rgb) {
    const Oklab lab = to_oklab(rgb);
    Oklch lch;
    lch.l = lab.l;
    // A grey's a and b are rounding noise around zero: its chroma is zero and its hue has no
    // meaning at all.
    lch.grey = rgb.r == rgb.g && rgb.g == rgb.b;
    if (lch.grey) {
        return lch;
    }
    lch.c = std::hypot(lab.a, lab.b);
    lch.h = std::atan2(lab.b, lab.a) * 180.0 / std::numbers::pi;
    if (lch.h < 0.0) {
        lch.h += 360.0;
    }
    return lch;
}

}  // namespace zelk
