#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

// Decodes bytes as UTF-8 and returns valid UTF-8, each maximal invalid subpart replaced by
// U+FFFD (the way browsers and the WHATWG decoder do it).
std::string utf8_lossy(std::string_view bytes);

bool utf8_valid(std::string_view text);

// Number of code points of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Byte offset of the code point with the given index (text.size() when past the end).
std::size_t utf8_offset(std::string_view text, std::size_t code_points);

// Number of UTF-16 code units of valid UTF-8 text.
std::size_t utf16_length(std::string_view text);

}  // namespace zelk
