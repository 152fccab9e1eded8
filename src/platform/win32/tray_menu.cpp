/*
 * Builds the text of each tray menu entry and maps positions in TRAY_ITEMS to menu command ids and
 * back.
 */
#include "platform/win32/tray_menu.h"

#include <string_view>

#include "text.h"

namespace zelk::win32 {

namespace {

// Offset that keeps ids clear of 0: index 2 gives 102, and 102 maps back to TRAY_ITEMS[2].
constexpr unsigned FIRST_COMMAND = 100;

std::wstring wide(std::string_view text) {
    // Text that fails to convert becomes empty rather than an error.
    return widen(text).value_or(std::wstring());
}

}  // namespace

std::wstring tray_menu_text(const TrayItem& item) {
    std::wstring text = wide(item.label);
    // A null or empty accelerator adds no tab.
    if (item.accelerator != nullptr && *item.accelerator != '\0') {
        text += L'\t';
        text += wide(item.accelerator);
    }
    return text;
}

unsigned tray_command_id(std::size_t index) {
    return FIRST_COMMAND + static_cast<unsigned>(index);
}

const TrayItem* tray_item_for_command(unsigned command_id) {
    // The lower bound is tested first so the unsigned subtraction cannot wrap; 99 gives null.
    if (command_id < FIRST_COMMAND || command_id - FIRST_COMMAND >= TRAY_ITEMS.size()) {
        return nullptr;
    }
    return &TRAY_ITEMS[command_id - FIRST_COMMAND];
}

}  // namespace zelk::win32
