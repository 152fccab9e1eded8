#include "account.h"

#include <mutex>
#include <utility>

#include "platform/desktop.h"

namespace zelk {

namespace {

// This build has no account library yet: the sign-in flow, the password store and the
// revocation come with it. Until then the footer's commands say so instead of pretending.
constexpr const char* NO_ACCOUNTS = "Accounts are not available in this build yet.";

}  // namespace

std::expected<void, std::string> sign_in(const App&) {
    return std::unexpected(std::string(NO_ACCOUNTS));
}

std::expected<void, std::string> cancel_sign_in(const App&) {
    return std::unexpected(std::string(NO_ACCOUNTS));
}

std::expected<void, std::string> sign_out(const App&) {
    return std::unexpected(std::string(NO_ACCOUNTS));
}

std::expected<void, std::string> open_dashboard(const App& app) {
    // A missing browser is not the user's problem to read about: nothing changes, nothing shows.
    (void)app.desktop->open_url(ZELK_DASHBOARD_URL);
    return {};
}

bool has_stored_session() {
    // Nothing can have been stored without the password store backend.
    return false;
}

void set_problem(AppState& state, std::optional<std::string> problem) {
    std::lock_guard lock(state.problem_lock);
    state.problem = std::move(problem);
}

}  // namespace zelk
