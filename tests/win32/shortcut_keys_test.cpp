/*
 * Checks parse_shortcut against a table of texts: each accepted text must give a HotKey made of
 * modifier flags and one virtual-key code, and each refused text must give an empty optional.
 */
#include "platform/win32/shortcut_keys.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string_view>

namespace zelk::win32 {
namespace {

// One row of the table: the text handed to the parser and the HotKey it must produce, or nullopt
// where the text must be refused.
struct ShortcutCase {
    std::string_view text;
    std::optional<HotKey> expected;
};

TEST(ParseShortcut, ReadsModifiersAndOneKey) {
    // Modifier names match in any case and any order, and a lower-case letter key comes back
    // upper-case, so the first three rows give the same HotKey; function keys are accepted from F1
    // to F24 only, written without a leading zero.
    const ShortcutCase cases[] = {
        {"Alt+Shift+C", HotKey{MOD_ALT | MOD_SHIFT, 'C'}},
        {"alt+shift+c", HotKey{MOD_ALT | MOD_SHIFT, 'C'}},
        {"Shift+Alt+C", HotKey{MOD_ALT | MOD_SHIFT, 'C'}},
        {"Ctrl+7", HotKey{MOD_CONTROL, '7'}},
        {"Control+Win+Z", HotKey{MOD_CONTROL | MOD_WIN, 'Z'}},
        {"Alt+F1", HotKey{MOD_ALT, VK_F1}},
        {"Alt+F24", HotKey{MOD_ALT, VK_F24}},
        // Not shortcuts: no modifier, no key, two keys, unknown names, a modifier twice.
        {"C", std::nullopt},
        {"Alt+", std::nullopt},
        {"Alt+Shift", std::nullopt},
        {"Alt+CC", std::nullopt},
        {"Alt+F25", std::nullopt},
        {"Alt+F0", std::nullopt},
        {"Alt+F01", std::nullopt},
        {"Hyper+C", std::nullopt},
        {"Alt+Alt+C", std::nullopt},
        {"Alt++C", std::nullopt},
        {"Alt+é", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_shortcut(text), expected) << text;
    }
}

}  // namespace
}  // namespace zelk::win32
