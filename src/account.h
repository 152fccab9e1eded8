#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app_state.h"

namespace zelk {

// The account commands of the page's footer. Each answers at once: success, or the error text
// the page receives as a rejected call.
std::expected<void, std::string> sign_in(const App& app);
std::expected<void, std::string> cancel_sign_in(const App& app);
std::expected<void, std::string> sign_out(const App& app);
// Opens the account's web dashboard in the browser; a browser that cannot be started is ignored.
std::expected<void, std::string> open_dashboard(const App& app);

// Whether a session is kept in the system's password store, so that the start-up worker has
// one to restore.
bool has_stored_session();

// Replaces the one problem sentence of the account footer (none clears it). Sends no View.
void set_problem(AppState& state, std::optional<std::string> problem);

}  // namespace zelk
