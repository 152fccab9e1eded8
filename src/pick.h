#pragma once

#include "app_state.h"

namespace zelk {

// Starts a pick on its own thread unless one is running; returns at once.
void start_pick(const App& app);

// The picker thread: loupe, record, save, copy, View, upload worker.
void run_pick(const App& app);

}  // namespace zelk
