#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "zelk_cloud/token_client.h"

namespace zelk {

// Shown when no sign-in could be started at all: no thread, or no random values for it.
inline constexpr std::string_view SIGN_IN_NOT_STARTED =
    "Could not start sign-in. Please try again.";

// The account commands of the page's footer. Each returns at once and answers null; their
// failures reach the user only as the footer's problem sentence.
std::expected<void, std::string> sign_in(const App& app);
std::expected<void, std::string> cancel_sign_in(const App& app);
std::expected<void, std::string> sign_out(const App& app);
// Opens the account's web dashboard in the browser; a browser that cannot be started is ignored.
std::expected<void, std::string> open_dashboard(const App& app);

// The sign-in worker: browser, callback, code exchange, stored session, then one upload run.
// Runs on the thread sign_in starts, while signing_in is set, and clears it.
void run_sign_in(const App& app);

// Makes the in-memory session from a token answer: the e-mail of the ID token (or the
// fallback) and an expiry of now plus expires_in (the far end of the clock when that is
// beyond it). Stores nothing and sends no View.
void install_session(AppState& state, const Tokens& tokens, std::string_view fallback_email);

// Ends the session everywhere: memory, password store, and every entry waits for upload
// again (saved; a failed save is ignored); the account's generation advances. The caller holds
// account_lock. Leaves the problem alone and sends no View.
void forget_session(const App& app);

// The account's generation at this moment (AppState::account_generation).
std::uint64_t account_generation(AppState& state);

// Asks the provider to revoke a refresh token, on a short-lived thread of its own; the outcome
// is ignored. Without a thread the token is only forgotten here.
void revoke_in_background(std::shared_ptr<const AccountServices> services,
                          std::string refresh_token);

// Replaces the one problem sentence of the account footer (none clears it). Sends no View.
void set_problem(AppState& state, std::optional<std::string> problem);

}  // namespace zelk
