#pragma once

#include <expected>
#include <string>

#include "app_state.h"

namespace zelk {

// The start-up step, on the UI thread once the event loop runs: data folder, shortcut,
// load_store, AppState, tray, then the start-up worker. The error text stops the program.
std::expected<App, std::string> run_startup(Desktop& desktop);

// Body of the start-up worker: restores a stored session through one upload run.
void run_startup_sync(const App& app);

}  // namespace zelk
