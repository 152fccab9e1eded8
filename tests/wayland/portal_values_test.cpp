#include "platform/wayland/portal_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zelk::wayland {
namespace {

TEST(PortalChannel, EveryLevelOfEveryEncodingComesBackExactly) {
    for (int c = 0; c <= 255; ++c) {
        const struct {
            const char* encoding;
            double value;
        } table[] = {
            {"c/255", c / 255.0},
            {"c/255 as float", static_cast<double>(static_cast<float>(c / 255.0))},
            {"c/256", c / 256.0},
            {"(c+0.5)/256", (c + 0.5) / 256.0},
            {"(c+0.5)/256 as float", static_cast<double>(static_cast<float>((c + 0.5) / 256.0))},
        };
        for (const auto& row : table) {
            EXPECT_EQ(portal_channel(row.value), c) << row.encoding << " of " << c;
        }
    }
}

TEST(PortalChannel, OutOfRangeValuesAreClamped) {
    const struct {
        double value;
        int level;
    } table[] = {{1.0, 255},
                 {1.5, 255},
                 {std::numeric_limits<double>::infinity(), 255},
                 {-0.01, 0},
                 {-std::numeric_limits<double>::infinity(), 0},
                 {std::nan(""), 0}};
    for (const auto& row : table) {
        EXPECT_EQ(portal_channel(row.value), row.level) << row.value;
    }
    EXPECT_EQ(portal_colour(1.0, 0.5, 0.0), (Rgb{255, 128, 0}));
}

TEST(PortalTrigger, ModifiersInUpperCaseAndTheKeysymInLowerCase) {
    const struct {
        const char* shortcut;
        std::optional<std::string> trigger;
    } table[] = {
        {"Alt+Shift+C", "ALT+SHIFT+c"}, {"Ctrl+Super+7", "CTRL+LOGO+7"},
        {"Shift+x", "SHIFT+x"},         {"C", std::nullopt},  // no modifier
        {"Alt+", std::nullopt},                               // no key
        {"Alt+Alt+C", std::nullopt},                          // a modifier twice
        {"Hyper+C", std::nullopt},                            // not a modifier we know
        {"Alt+Shift+CC", std::nullopt},                       // not one key
        {"Alt+Shift+-", std::nullopt},
    };
    for (const auto& row : table) {
        EXPECT_EQ(portal_trigger(row.shortcut), row.trigger) << row.shortcut;
    }
}

TEST(PortalPaths, NamedAfterTheCallersUniqueName) {
    EXPECT_EQ(portal_sender_element(":1.42"), "1_42");
    EXPECT_EQ(portal_request_path(":1.42", "zelk_screenshot_3"),
              "/org/freedesktop/portal/desktop/request/1_42/zelk_screenshot_3");
    EXPECT_EQ(portal_session_path(":12.7", "zelk_session_1"),
              "/org/freedesktop/portal/desktop/session/12_7/zelk_session_1");
    EXPECT_NE(portal_token("pick", 1), portal_token("pick", 2));
}

TEST(ScreenshotsShowPointer, OnlyOnKdePlasma) {
    const struct {
        const char* desktop;
        bool pointer;
    } table[] = {{"KDE", true},    {"kde", true},           {"ubuntu:GNOME", false},
                 {"GNOME", false}, {"X-Generic:KDE", true}, {"KDED", false},
                 {"", false},      {"sway", false},         {"zelktest", false}};
    for (const auto& row : table) {
        EXPECT_EQ(screenshots_show_pointer(row.desktop), row.pointer) << row.desktop;
    }
}

}  // namespace
}  // namespace zelk::wayland
