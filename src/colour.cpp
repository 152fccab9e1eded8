#include "colour.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "oklab.h"

namespace zelk {

std::string_view format_name(Format format) {
    switch (format) {
        case Format::rgb:
            return "rgb";
        case Format::hsl:
            return "hsl";
        case Format::oklch:
            return "oklch";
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
    if (text == "oklch") {
        return Format::oklch;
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

// The value with `decimals` digits after the point, trailing zeros (and a bare point) dropped,
// never "-0".
void append_decimal(std::string& out, double value, int decimals) {
    char buffer[32];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    if (text.find('.') != std::string_view::npos) {
        while (text.ends_with('0')) {
            text.remove_suffix(1);
        }
        if (text.ends_with('.')) {
            text.remove_suffix(1);
        }
    }
    if (text == "-0") {
        text = "0";
    }
    out += text;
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

Hsl to_hsl(Rgb rgb) {
    const double r = rgb.r / 255.0;
    const double g = rgb.g / 255.0;
    const double b = rgb.b / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double d = max - min;
    Hsl hsl;
    hsl.l = (min + max) * 0.5;
    if (d != 0.0) {
        hsl.s = d / (1.0 - std::fabs(2.0 * hsl.l - 1.0));
        // Red is tested first, so a tie of red with green or blue takes the red formula.
        if (max == r) {
            double t = std::fmod((g - b) / d, 6.0);
            if (t < 0.0) {
                t += 6.0;
            }
            hsl.h = t * 60.0;
        } else if (max == g) {
            hsl.h = ((b - r) / d + 2.0) * 60.0;
        } else {
            hsl.h = ((r - g) / d + 4.0) * 60.0;
        }
    }
    return hsl;
}

std::string hsl_code(Rgb rgb) {
    const Hsl hsl = to_hsl(rgb);
    const double h = hsl.h;
    const double s = hsl.s;
    const double l = hsl.l;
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

std::string oklch_code(Rgb rgb) {
    // Lightness to 0.01 %, chroma to 0.00001 and hue to 0.001 degree: the coarsest steps
    // with which every 8-bit colour comes back as itself, with room to spare for the small
    // differences between one engine's matrices and another's.
    const Oklch lch = to_oklch(rgb);
    std::string out = "oklch(";
    append_decimal(out, lch.l * 100.0, 2);
    out += "% ";
    if (lch.grey) {
        out += "0 none)";
        return out;
    }
    append_decimal(out, lch.c, 5);
    out += ' ';
    const std::size_t hue_at = out.size();
    append_decimal(out, lch.h, 3);
    if (std::string_view(out).substr(hue_at) == "360") {
        out.replace(hue_at, std::string::npos, "0");
    }
    out += ')';
    return out;
}

std::string colour_code(Rgb rgb, Format format) {
    switch (format) {
        case Format::rgb:
            return rgb_code(rgb);
        case Format::hsl:
            return hsl_code(rgb);
        case Format::oklch:
            return oklch_code(rgb);
        case Format::hex:
            break;
    }
    return hex_code(rgb);
}

}  // namespace zelk
