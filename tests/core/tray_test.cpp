/*
 * Tests the tray menu's event handling against a fake desktop that records its calls, window
 * shows, quits and loupe openings. A case table checks that only the exact ids "open" and "quit"
 * act, with case mattering, and that none of them starts picking. A second test holds the loupe
 * open, so a later pick item or shortcut press finds one already open and opens no second one.
 */
#include "tray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_desktop.h"
#include "test_app.h"

namespace zelk {
namespace {

using testing::FakeDesktop;

TEST(TrayMenu, EachItemDoesItsOneThing) {
    struct Case {
        std::string id;
        std::vector<std::string> calls;
        int quits;
        int shows;
    };
    const Case cases[] = {
        {"open", {"show_main_window"}, 0, 1},
        {"quit", {"quit"}, 1, 0},
        {"Quit", {}, 0, 0},
        {"", {}, 0, 0},
        {"main", {}, 0, 0},
    };
    for (const Case& c : cases) {
        FakeDesktop desktop;
        App app = testing::make_app(desktop, Store{});
        run_tray_menu_event(app, c.id);
        EXPECT_EQ(desktop.calls(), c.calls) << c.id;
        EXPECT_EQ(desktop.shows(), c.shows);
        // The fake records one entry per quit, and each expected entry is 0.
        EXPECT_EQ(desktop.quits(), std::vector<int>(static_cast<std::size_t>(c.quits), 0));
        EXPECT_FALSE(app.state->picking);
    }
}

TEST(TrayMenu, PickItemAndShortcutPressShareOneLoupe) {
    FakeDesktop desktop;
    App app = testing::make_app(desktop, Store{});
    // Loupes stay open until release_loupes, so the press and pick below arrive while one is open.
    desktop.hold_loupes();

    handle_shortcut(app, ShortcutState::released);
    EXPECT_FALSE(app.state->picking) << "a release does nothing";
    run_tray_menu_event(app, "pick");
    ASSERT_TRUE(desktop.wait_for_loupes_opened(1));
    handle_shortcut(app, ShortcutState::pressed);
    run_tray_menu_event(app, "pick");

    desktop.release_loupes();  // the loupe is cancelled: nothing is recorded
    ASSERT_TRUE(desktop.wait_for_loupes_closed(1));
    EXPECT_EQ(desktop.loupes_opened(), 1);
    EXPECT_EQ(desktop.shows(), 0) << "the window is left as it is";
    ASSERT_TRUE(testing::wait_until_not_picking(app));

    handle_shortcut(app, ShortcutState::pressed);
    ASSERT_TRUE(desktop.wait_for_loupes_closed(2));
}

}  // namespace
}  // namespace zelk
