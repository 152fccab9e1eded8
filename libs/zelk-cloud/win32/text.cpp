// Converted by hand rather than through MultiByteToWideChar: the strict flags of those calls
// differ between Windows versions and Wine, and a credential or a path must not depend on it.
#include "text.h"

#include <cstdint>

#include "zelk_cloud/utf8.h"

namespace zelk {

// widen and narrow treat each wchar_t as exactly one UTF-16 unit, so a wider wchar_t would
// mis-encode every character outside the first plane.
static_assert(sizeof(wchar_t) == 2, "the system's wide text is UTF-16");

// The whole input is checked first so the loop below can trust each lead byte and its continuation
// bytes; invalid UTF-8 gives nullopt rather than replacement characters.
std::optional<std::wstring> widen(std::string_view utf8) {
    if (!utf8_valid(utf8)) {
        return std::nullopt;
    }
    std::wstring out;
    out.reserve(utf16_length(utf8));
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2
        // 82 AC gives 0x2, then 0x82, then 0x20AC.
        std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3Fu);
        }
        i += length;
        if (code < 0x10000) {
            out.push_back(static_cast<wchar_t>(code));
        } else {
            // Above the first plane a surrogate pair is written: U+1F600 becomes 0xF600, then
            // 0xD83D and 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        }
    }
    return out;
}

// A low surrogate with no high one before it, or a high one not followed by a low one, makes the
// whole result nullopt.
std::optional<std::string> narrow(std::wstring_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(utf16[i]);
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return std::nullopt;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 1 == utf16.size()) {
                return std::nullopt;
            }
            const std::uint32_t low = static_cast<std::uint16_t>(utf16[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; ++i skips the low unit
            // already used.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace zelk
