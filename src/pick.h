#pragma once

#include <string_view>

#include "app_state.h"

namespace zelk {

// The notification's summary line when a pick could not open; its body says why.
inline constexpr std::string_view PICK_FAILED_SUMMARY = "Color ZELK cannot pick a colour";

// Starts a pick on its own thread unless one is running; returns at once.
void start_pick(const App& app);

// The picker thread: loupe, record, save, copy, View, upload worker.
void run_pick(const App& app);

}  // namespace zelk
