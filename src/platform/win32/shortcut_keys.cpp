/*
 * Turns shortcut text into a HotKey: parse_shortcut walks the text from "+" to "+", reads every
 * part before the last as a modifier through modifier, and reads the last part as a key through
 * key. Both helpers compare case-insensitively by way of lower.
 */
#include "platform/win32/shortcut_keys.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace zelk::win32 {

namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return result;
}

std::optional<unsigned> modifier(std::string_view name) {
    const std::string word = lower(name);
    if (word == "alt") {
        return MOD_ALT;
    }
    if (word == "ctrl" || word == "control") {
        return MOD_CONTROL;
    }
    if (word == "shift") {
        return MOD_SHIFT;
    }
    if (word == "win") {
        return MOD_WIN;
    }
    return std::nullopt;
}

std::optional<unsigned> key(std::string_view name) {
    if (name.size() == 1) {
        const auto c =
            static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(name[0])));
        // The virtual-key codes of letters and digits are their upper-case ASCII codes.
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            return c;
        }
        return std::nullopt;
    }
    const std::string word = lower(name);
    // Two or three characters: "f" followed by digits that do not start with 0, so "F0" and "f05"
    // fail here. "F25" gets past this test and fails the range check below. "F12" gives VK_F1 +
    // 11.
    if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f' &&
        std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        word[1] != '0') {
        const int number = std::stoi(word.substr(1));
        if (number >= 1 && number <= 24) {
            return static_cast<unsigned>(VK_F1 + number - 1);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<HotKey> parse_shortcut(std::string_view text) {
    HotKey result;
    std::size_t start = 0;
    while (true) {
        // "Alt+Shift+C" gives the parts "Alt", then "Shift", then "C", which has no "+" after it.
        // An empty part, as in "Alt++C", matches no modifier.
        const std::size_t plus = text.find('+', start);
        const std::string_view part = text.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (plus == std::string_view::npos) {
            const auto code = key(part);
            // A lone key such as "C" has no modifiers, so it is refused.
            if (!code || result.modifiers == 0) {
                return std::nullopt;
            }
            result.key = *code;
            return result;
        }
        const auto flag = modifier(part);
        // "Ctrl+Control+C" fails here: both words give MOD_CONTROL, and that bit is already set.
        if (!flag || (result.modifiers & *flag) != 0) {
            return std::nullopt;
        }
        result.modifiers |= *flag;
        start = plus + 1;
    }
}

}  // namespace zelk::win32
