#include "platform/wayland/pick_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::wayland {
namespace {

// Each reason names what would help, and only that: a GNOME user is never sent for grim, a Sway
// user whose backend lacks grim is never sent for another portal.
TEST(PickFailureSentence, NamesWhatIsMissingAndWhatWouldHelp) {
    struct Case {
        const char* name;
        PickFailureFacts facts;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    const std::vector<Case> cases = {
        {"no session bus", {PortalReach::no_bus, true, true}, {"session bus"}, {"grim"}},
        {"no portal",
         {PortalReach::no_portal, false, true},
         {"not running", "xdg-desktop-portal-gnome", "xdg-desktop-portal-kde",
          "xdg-desktop-portal-wlr"},
         {"grim"}},
        {"no screenshot on a wlroots desktop, grim missing too",
         {PortalReach::no_screenshot, true, false},
         {"offers no screenshot", "xdg-desktop-portal-wlr", "xdg-desktop-portal-gtk"},
         {"grim"}},
        {"the wlroots backend without grim",
         {PortalReach::backend_failed, true, false},
         {"grim", "not installed"},
         {"journalctl"}},
        {"the wlroots backend with grim",
         {PortalReach::backend_failed, true, true},
         {"backend failed", "journalctl"},
         {"grim"}},
        {"GNOME's backend fails, no grim anywhere",
         {PortalReach::backend_failed, false, false},
         {"backend failed", "journalctl"},
         {"grim"}},
    };
    std::vector<std::string> sentences;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sentence = pick_failure_sentence(c.facts);
        for (const std::string& part : c.says) {
            EXPECT_NE(sentence.find(part), std::string::npos) << sentence << " lacks " << part;
        }
        for (const std::string& part : c.never) {
            EXPECT_EQ(sentence.find(part), std::string::npos) << sentence << " has " << part;
        }
        // One sentence the page shows as it is: ends with a full stop, no line breaks.
        EXPECT_EQ(sentence.back(), '.');
        EXPECT_EQ(sentence.find('\n'), std::string::npos);
    }
}

TEST(WlrootsDesktop, IsReadFromTheCurrentDesktopList) {
    const struct {
        const char* current;
        bool wlroots;
    } table[] = {
        {"sway", true},          {"Hyprland", true},     {"river", true},
        {"GNOME", false},        {"KDE", false},         {"", false},
        {"ubuntu:GNOME", false}, {"sway:wlroots", true}, {"X-Generic:river", true},
        {"swayfx", false},       {"wayfire", true},      {"zelktest", false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(is_wlroots_desktop(row.current), row.wlroots) << row.current;
    }
}

}  // namespace
}  // namespace zelk::wayland
