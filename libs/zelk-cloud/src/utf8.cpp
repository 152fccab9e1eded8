/*
 * Works on UTF-8 text. sequence_at classifies the bytes at one position using the lead-byte ranges
 * and the narrowed second-byte ranges of well-formed UTF-8. utf8_lossy and utf8_valid walk a
 * string with it. utf8_length, utf8_offset and utf16_length only look at which bytes are
 * continuation bytes, so their counts assume the text is already valid.
 */
#include "zelk_cloud/utf8.h"

#include <cstdint>

namespace zelk {

namespace {

// Length of the well-formed sequence at the start of bytes, or of its maximal invalid subpart
// as a negative number (at least one byte is always consumed).
long sequence_at(std::string_view bytes, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // 0xC0, 0xC1, a lone continuation byte and any lead above 0xF4 fall to the final else and
    // count as one invalid byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // After E0, a second byte below A0 would be overlong. After ED, one above 9F would encode
        // a surrogate. After F0, below 90 is overlong, and after F4, above 8F passes U+10FFFF.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return -1;
    }
    std::size_t seen = 1;
    while (seen <= need) {
        // A sequence cut off at the end counts as invalid: E2 82 as the last two bytes returns -2.
        if (i + seen >= bytes.size()) {
            return -static_cast<long>(seen);
        }
        const std::uint8_t next = byte(i + seen);
        if (next < low || next > high) {
            return -static_cast<long>(seen);
        }
        // Only the second byte has a narrowed range; every later byte must be 80 to BF.
        low = 0x80;
        high = 0xBF;
        ++seen;
    }
    return static_cast<long>(seen);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const long n = sequence_at(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            // Each maximal invalid subpart becomes one U+FFFD. For example, E2 82 41 gives U+FFFD
            // followed by 'A'.
            out.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

bool utf8_valid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const long n = sequence_at(text, i);
        if (n < 0) {
            return false;
        }
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// Returns the byte offset where the code point at index code_points starts. For "aéb" (bytes 61 C3
// A9 62) and 2, the lead bytes at 0 and 1 raise seen to 2, so 3 is returned. A count past the end
// returns text.size().
std::size_t utf8_offset(std::string_view text, std::size_t code_points) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80) {
            if (seen == code_points) {
                return i;
            }
            ++seen;
        }
    }
    return text.size();
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if ((byte & 0xC0) != 0x80) {
            // A four-byte sequence lies outside the Basic Multilingual Plane and needs a surrogate
            // pair, so it counts as 2 units.
            units += byte >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

}  // namespace zelk
