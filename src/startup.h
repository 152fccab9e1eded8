#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app_state.h"

namespace zelk {

// The start-up step, on the UI thread once the event loop runs: data folder, shortcut,
// load_store, AppState, tray, then the start-up worker. The error text stops the program.
std::expected<App, std::string> run_startup(Desktop& desktop);
// The same with the account's endpoints and password store given (tests point them at
// 127.0.0.1 and an in-memory store); the one above uses the build's endpoints and the
// desktop's password store.
std::expected<App, std::string> run_startup(Desktop& desktop,
                                            std::shared_ptr<const AccountServices> account);

// Body of the start-up worker: restores a stored session through one upload run; without
// one nothing happens and no server is contacted.
void run_startup_sync(const App& app);

}  // namespace zelk
