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

// Which code a pick copies.
enum class Format { hex, rgb, hsl };

// "hex", "rgb", "hsl": the names in state.json and in the View.
std::string_view format_name(Format format);
// Exactly "hex", "rgb" or "hsl"; anything else is nothing.
std::optional<Format> parse_format(std::string_view text);

std::string hex_code(Rgb rgb);  // "#0A1BFF"
std::string rgb_code(Rgb rgb);  // "rgb(10, 27, 255)"
std::string hsl_code(Rgb rgb);  // "hsl(236, 100%, 52%)"
std::string colour_code(Rgb rgb, Format format);

}  // namespace zelk
