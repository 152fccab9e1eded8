#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Which code a pick copies. The first three are the classic ones, the only ones that
// state.json's "format" holds.
enum class Format { hex, rgb, hsl, oklch };

// "hex", "rgb", "hsl", "oklch": the names in state.json and in the View.
std::string_view format_name(Format format);
// Exactly one of those names; anything else is nothing.
std::optional<Format> parse_format(std::string_view text);
inline bool is_classic(Format format) {
    return format != Format::oklch;
}

// Hue in degrees (0 to below 360; 0 for a grey), saturation and lightness from 0 to 1.
struct Hsl {
    double h = 0.0;
    double s = 0.0;
    double l = 0.0;
};
Hsl to_hsl(Rgb rgb);

std::string hex_code(Rgb rgb);  // "#0A1BFF"
std::string rgb_code(Rgb rgb);  // "rgb(10, 27, 255)"
std::string hsl_code(Rgb rgb);  // "hsl(236, 100%, 52%)"
// "oklch(62.8% 0.25768 29.234)", "oklch(50% 0 none)" for a grey. Precise enough that a CSS
// engine reading it back gets the same 8-bit colour, for every colour.
std::string oklch_code(Rgb rgb);
std::string colour_code(Rgb rgb, Format format);

}  // namespace zelk
