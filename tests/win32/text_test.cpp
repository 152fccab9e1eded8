/*
 * Checks widen and narrow, which convert between UTF-8 and UTF-16. Valid text must convert each
 * way to exactly the other form. Malformed input in either direction must give nullopt, not a
 * shortened or repaired string.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// A name for the failure message, with the same text in both encodings.
struct TextCase {
    std::string name;
    std::string utf8;
    std::wstring utf16;
};

TEST(Text, ValidTextRoundTrips) {
    // The cases cover each UTF-8 sequence length from one to four bytes, where four bytes become a
    // surrogate pair. The NUL case gives its lengths explicitly so the embedded zero is kept and
    // must survive both conversions.
    const TextCase cases[] = {
        {"empty", "", L""},
        {"ASCII with a NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"two bytes", "\xC3\xA9", L"\x00E9"},
        {"three bytes", "\xE2\x82\xAC", L"\x20AC"},
        {"the last BMP character", "\xEF\xBF\xBF", L"\xFFFF"},
        {"beyond the BMP", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
        {"the last code point", "\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(widen(c.utf8), c.utf16) << c.name;
        EXPECT_EQ(narrow(c.utf16), c.utf8) << c.name;
    }
}

TEST(Text, InvalidUtf8GivesNothing) {
    struct BytesCase {
        std::string name;
        std::string bytes;
    };
    // Each case breaks a different rule of UTF-8. Each one must be refused as a whole, even when
    // it starts with valid ASCII.
    const BytesCase cases[] = {
        {"a continuation byte with no lead byte", "\x80"},
        {"a three-byte sequence cut short", "\xE2\x82"},
        {"an overlong encoding of a solidus", "\xC0\xAF"},
        {"an encoded surrogate, U+D800", "\xED\xA0\x80"},
        {"a code point beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"a byte that never occurs in UTF-8", "a\xFF"},
    };
    for (const BytesCase& c : cases) {
        EXPECT_EQ(widen(c.bytes), std::nullopt) << c.name;
    }
}

TEST(Text, UnpairedSurrogatesGiveNothing) {
    // UTF-16 inputs in which a surrogate has no partner; the first element of each pair is only
    // the case name.
    const std::pair<std::string, std::wstring> cases[] = {
        {"a high surrogate at the end", L"a\xD83D"},
        {"a low surrogate alone", std::wstring(L"\xDE00") + L"a"},
        {"a high surrogate before a letter", std::wstring(L"\xD83D") + L"a"},
        {"two high surrogates", L"\xD83D\xD83D\xDE00"},
    };
    // narrow must refuse the whole input, including the final case where a valid pair follows the
    // stray high surrogate.
    for (const auto& [name, units] : cases) {
        EXPECT_EQ(narrow(units), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace zelk
