/*
 * Tests handle_desktop_event, which takes an optional App (empty before start-up) and one
 * DesktopEvent variant and passes it to the matching handler. Page commands return the command's
 * answer; every other kind answers "null". Before start-up a command is refused with a fixed
 * message and the other events are dropped. Tray host changes are reflected in the view's
 * trayShown field and announced once per change.
 */
#include "desktop_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "test_app.h"

namespace zelk {
namespace {

using testing::FakeDesktop;

// With no App, only the page command gets an error; tray items, shortcuts and a second start are
// answered "null" and ignored.
TEST(DesktopEvents, BeforeStartUpCommandsAreRefusedAndTheRestDropped) {
    FakeDesktop desktop;
    const std::optional<App> none;
    const auto command = handle_desktop_event(none, PageCommand{"get_view", "{}"});
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error(), "Color ZELK is still starting");
    for (const DesktopEvent& event : std::vector<DesktopEvent>{
             TrayItemChosen{"quit"}, TrayItemChosen{"pick"}, ShortcutPressed{}, StartedAgain{}}) {
        EXPECT_EQ(handle_desktop_event(none, event), "null");
    }
    EXPECT_TRUE(desktop.calls().empty());
}

// A default Store gives a view starting with the hex format; tray "open" and a second start each
// show the window once more, and quit asks the desktop to quit with code 0.
TEST(DesktopEvents, EachKindReachesItsHandler) {
    FakeDesktop desktop;
    const std::optional<App> app = testing::make_app(desktop, Store{});
    // Holding loupes keeps the shortcut's pick open until the test releases it.
    desktop.hold_loupes();

    const auto view = handle_desktop_event(app, PageCommand{"get_view", "{}"});
    ASSERT_TRUE(view.has_value());
    EXPECT_TRUE(view->starts_with(R"({"format":"hex")")) << *view;
    const auto unknown = handle_desktop_event(app, PageCommand{"no_such_command", "{}"});
    EXPECT_FALSE(unknown.has_value());

    EXPECT_EQ(handle_desktop_event(app, TrayItemChosen{"open"}), "null");
    EXPECT_EQ(desktop.shows(), 1);
    EXPECT_EQ(handle_desktop_event(app, StartedAgain{}), "null");
    EXPECT_EQ(desktop.shows(), 2) << "a later start brings the window back as Show history does";

    EXPECT_EQ(handle_desktop_event(app, ShortcutReleased{}), "null");
    // A shortcut release alone must not start a pick.
    EXPECT_FALSE(app->state->picking) << "a release starts nothing";
    EXPECT_EQ(handle_desktop_event(app, ShortcutPressed{}), "null");
    ASSERT_TRUE(desktop.wait_for_loupes_opened(1));
    desktop.release_loupes();
    ASSERT_TRUE(desktop.wait_for_loupes_closed(1));
    // Waits until the pick has fully ended, so that quitting does not overlap a running pick.
    ASSERT_TRUE(testing::wait_until_not_picking(*app));

    EXPECT_EQ(handle_desktop_event(app, TrayItemChosen{"quit"}), "null");
    EXPECT_EQ(desktop.quits(), std::vector<int>{0});
}

// The page learns when the tray comes or goes, once per change.
TEST(DesktopEvents, ATrayThatComesOrGoesIsShownOnThePage) {
    struct Step {
        bool present;
        bool view_sent;
    };
    // A view event is expected only when presence differs from the previous step; the first step
    // matches the start, which has a tray.
    const std::vector<Step> steps = {
        {true, false},  // as the app starts: with a tray
        {false, true}, {false, false}, {true, true}, {true, false}, {false, true},
    };
    FakeDesktop desktop;
    const std::optional<App> app = testing::make_app(desktop, Store{});
    std::size_t views = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(handle_desktop_event(app, TrayHostChanged{steps[i].present}), "null");
        const auto events = desktop.events();
        // The event count grows by one only on a change, and views carries the count forward
        // between steps.
        ASSERT_EQ(events.size(), views + (steps[i].view_sent ? 1 : 0));
        views = events.size();
        const auto view = handle_desktop_event(app, PageCommand{"get_view", "{}"});
        ASSERT_TRUE(view.has_value());
        const std::string shown =
            std::string(R"("trayShown":)") + (steps[i].present ? "true" : "false");
        EXPECT_NE(view->find(shown), std::string::npos) << *view;
        if (steps[i].view_sent) {
            // When a view was sent, its payload must carry the same trayShown value that get_view
            // reports.
            EXPECT_NE(events.back().payload.find(shown), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace zelk
