/*
 * Checks the tray menu's item texts and the mapping between item indices and menu command ids.
 * Every item's id must lead back to that item, and ids outside the item range, including 0, must
 * map to nullptr.
 */
#include "platform/win32/tray_menu.h"

#include <gtest/gtest.h>

namespace zelk::win32 {
namespace {

TEST(TrayMenu, AcceleratorStandsAfterATabSoTheMenuRightAlignsIt) {
    EXPECT_EQ(tray_menu_text(TRAY_ITEMS[0]), L"Pick a colour\tAlt+Shift+C");
    EXPECT_EQ(tray_menu_text(TRAY_ITEMS[1]), L"Show history");
    EXPECT_EQ(tray_menu_text(TRAY_ITEMS[2]), L"Quit Color ZELK");
}

TEST(TrayMenu, CommandIdsLeadBackToTheirItemsAndNothingElseDoes) {
    for (std::size_t index = 0; index < TRAY_ITEMS.size(); ++index) {
        const unsigned id = tray_command_id(index);
        // 0 is what a menu closed without a choice answers.
        EXPECT_NE(id, 0U);
        EXPECT_EQ(tray_item_for_command(id), &TRAY_ITEMS[index]);
    }
    EXPECT_EQ(tray_item_for_command(0), nullptr);
    // The ids just below the first item and just past the last item belong to no item.
    EXPECT_EQ(tray_item_for_command(tray_command_id(0) - 1), nullptr);
    EXPECT_EQ(tray_item_for_command(tray_command_id(TRAY_ITEMS.size())), nullptr);
}

}  // namespace
}  // namespace zelk::win32
