#include "colour.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zelk {

std::string_view format_name(Format format) {
    switch (format) {
        case Format::rgb:
            return "rgb";
        case Format::hsl:
            return "hsl";
        case Format::hex:
            break;
    }
    return "hex";
}

std::optional<Format> parse_format(std::string_view text) {
    if (text == "hex") {
        return Format::hex;
    }
    if (text == "rgb") {
        return Format::rgb;
    }
    if (text == "hsl") {
        return Format::hsl;
    }
    return std::nullopt;
}

namespace {

void append_hex_byte(std::string& out, std::uint8_t value) {
    constexpr char digits[] = "0123456789ABCDEF";
    out.push_back(digits[value >> 4]);
    out.push_back(digits[value & 0x0F]);
}

// Rounds halves away from zero and clamps into an unsigned 32-bit value.
std::uint32_t round_clamped(double value) {
    const double rounded = std::round(value);
    if (!(rounded > 0.0)) {
        return 0;  // also NaN
    }
    if (rounded >= 4294967295.0) {
        return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::string hex_code(Rgb rgb) {
    std::string out;
    out.reserve(7);
    out.push_back('#');
    append_hex_byte(out, rgb.r);
    append_hex_byte(out, rgb.g);
    append_hex_byte(out, rgb.b);
    return out;
}

std::string rgb_code(Rgb rgb) {
    std::string out = "rgb(";
    out += std::to_string(rgb.r);
    out += ", ";
    out += std::to_string(rgb.g);
    out += ", ";
    out += std::to_string(rgb.b);
    out += ')';
    return out;
}

std::string hsl_code(Rgb rgb) {
    const double r = rgb.r / 255.0;
    const double g = rgb.g / 255.0;
    const double b = rgb.b / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double d = max - min;
    const double l = (min + max) * 0.5;
    double h = 0.0;
    double s = 0.0;
    if (d != 0.0) {
        s = d / (1.0 - std::fabs(2.0 * l - 1.0));
        // Red is tested first, so a tie of red with green or blue takes the red formula.
        if (max == r) {
            double t = std::fmod((g - b) / d, 6.0);
            if (t < 0.0) {
                t += 6.0;
            }
            h = t * 60.0;
        } else if (max == g) {
            h = ((b - r) / d + 2.0) * 60.0;
        } else {
            h = ((r - g) / d + 4.0) * 60.0;
        }
    }
    // A hue that rounds to 360 is the same as 0.
    const std::uint32_t hue = round_clamped(h) % 360;
    const std::uint32_t saturation = round_clamped(s * 100.0);
    const std::uint32_t lightness = round_clamped(l * 100.0);

    std::string out = "hsl(";
    out += std::to_string(hue);
    out += ", ";
    out += std::to_string(saturation);
    out += "%, ";
    out += std::to_string(lightness);
    out += "%)";
    return out;
}

std::string colour_code(Rgb rgb, Format format) {
    switch (format) {
        case Format::rgb:
            return rgb_code(rgb);
        case Format::hsl:
            return hsl_code(rgb);
        case Format::hex:
            break;
    }
    return hex_code(rgb);
}

}  // namespace zelk
