#include "account.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include "app_identity.h"
#include "platform/desktop.h"
#include "upload.h"
#include "view.h"
#include "worker.h"
#include "zelk_cloud/callback_listener.h"
#include "zelk_cloud/id_token.h"
#include "zelk_cloud/pkce.h"
#include "zelk_cloud/session_store.h"

namespace zelk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view BROWSER_NOT_OPENED = "Could not open your browser.";
constexpr std::string_view TOOK_TOO_LONG = "Sign-in took too long. Please try again.";
constexpr std::string_view CODE_REJECTED = "The sign-in was not accepted. Please try again.";
constexpr std::string_view EXCHANGE_FAILED = "Could not reach ZELK to finish signing in.";
constexpr std::string_view NO_SESSION_RETURNED = "Sign-in did not return a session.";
constexpr std::string_view SESSION_NOT_SAVED =
    "Could not save the session in your system's password store.";

// How a sign-in failed: the sentence to show, or nothing when the user cancelled it.
using SignInFailure = std::optional<std::string>;

std::unexpected<SignInFailure> fail(std::string_view sentence) {
    return std::unexpected(SignInFailure(std::string(sentence)));
}

// `now` plus `seconds`, or the clock's last instant when the sum is beyond it.
Clock::time_point saturating_after(Clock::time_point now, std::chrono::seconds::rep seconds) {
    using std::chrono::duration_cast;
    const auto room = duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    if (seconds >= room) {
        return Clock::time_point::max();
    }
    return now + std::chrono::seconds(seconds);
}

// Everything of a sign-in up to the installed session. The verifier, the state and the code
// live only here.
std::expected<void, SignInFailure> sign_in_steps(const App& app) {
    const AccountServices& services = *app.account;
    AppState& state = *app.state;

    auto verifier = random_pkce_value();
    if (!verifier) {
        return fail(SIGN_IN_NOT_STARTED);
    }
    auto expected_state = random_pkce_value();
    if (!expected_state) {
        return fail(SIGN_IN_NOT_STARTED);
    }

    // The port listens before the browser starts, so the redirect cannot come too early.
    auto listener = open_callback_listener(services.loopback_port, APP_NAME);
    if (!listener) {
        return fail(listener.error());
    }

    const std::string address =
        sign_in_address(services.cloud, *expected_state, code_challenge(*verifier));
    if (!app.desktop->open_url(address)) {
        return fail(BROWSER_NOT_OPENED);  // the listener closes as it goes out of scope
    }

    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline = services.sign_in_time_limit >= Clock::time_point::max() - now
                                           ? Clock::time_point::max()
                                           : now + services.sign_in_time_limit;
    const CallbackOutcome outcome = wait_for_callback(std::move(*listener), *expected_state,
                                                      deadline, state.sign_in_cancelled, APP_NAME);
    switch (outcome.kind) {
        case CallbackOutcome::Kind::TimedOut:
            return fail(TOOK_TOO_LONG);
        case CallbackOutcome::Kind::Cancelled:
            return std::unexpected(SignInFailure());
        case CallbackOutcome::Kind::Error:
            return fail(outcome.text);
        case CallbackOutcome::Kind::Code:
            break;
    }

    // A cancel from here on no longer stops the sign-in; a sign-out does. The user finished in
    // the browser now, so a sign-out pressed while the code is exchanged is the later wish.
    const std::uint64_t generation = account_generation(state);
    auto tokens = exchange_code(services.cloud, outcome.text, *verifier);

    std::unique_lock account(state.account_lock);
    if (state.account_generation != generation) {
        account.unlock();
        // Nothing keeps the session the provider just made: it is revoked as a sign-out would.
        if (tokens && tokens->refresh_token) {
            revoke_in_background(app.account, *tokens->refresh_token);
        }
        return std::unexpected(SignInFailure());
    }
    if (!tokens) {
        return fail(tokens.error().kind == TokenError::Kind::Rejected ? CODE_REJECTED
                                                                      : EXCHANGE_FAILED);
    }
    if (!tokens->refresh_token) {
        return fail(NO_SESSION_RETURNED);
    }
    if (!save_session(*services.secrets, *tokens->refresh_token)) {
        return fail(SESSION_NOT_SAVED);
    }
    ++state.account_generation;
    install_session(state, *tokens, "");
    return {};
}

}  // namespace

std::expected<void, std::string> sign_in(const App& app) {
    AppState& state = *app.state;
    {
        std::lock_guard lock(state.session_lock);
        if (state.session) {
            return {};  // signed in already: nothing changes, no View
        }
    }
    if (state.signing_in.exchange(true)) {
        return {};  // one worker at a time
    }
    state.sign_in_cancelled.store(false);
    set_problem(state, std::nullopt);
    send_view(app);
    if (!start_worker([app] { run_sign_in(app); })) {
        // Without a worker nothing would ever clear the flag and Sign in would stay dead.
        state.signing_in.store(false);
        set_problem(state, std::string(SIGN_IN_NOT_STARTED));
        send_view(app);
    }
    return {};
}

std::expected<void, std::string> cancel_sign_in(const App& app) {
    // The worker notices on its own and its end sends the View.
    app.state->sign_in_cancelled.store(true);
    return {};
}

void run_sign_in(const App& app) {
    AppState& state = *app.state;
    const std::expected<void, SignInFailure> result = sign_in_steps(app);

    state.signing_in.store(false);
    if (result) {
        send_view(app);
        // The picks made before signing in go up now, on this worker.
        sync_picks(app);
        return;
    }
    if (state.sign_in_cancelled.load() || !result.error()) {
        set_problem(state, std::nullopt);
    } else {
        set_problem(state, *result.error());
    }
    send_view(app);
}

std::expected<void, std::string> sign_out(const App& app) {
    std::optional<std::string> refresh_token;
    {
        // Whole, between two other changes of the account: an upload run or a sign-in that
        // comes back from the network afterwards finds the generation advanced.
        std::lock_guard account(app.state->account_lock);
        // Read first: forgetting the session deletes it.
        refresh_token = load_session(*app.account->secrets);
        forget_session(app);
        set_problem(*app.state, std::nullopt);
    }
    send_view(app);
    if (refresh_token) {
        // The provider may be slow or away; the user is signed out here either way. Only the
        // refresh token is revoked: the access token never goes anywhere but the colours API.
        revoke_in_background(app.account, std::move(*refresh_token));
    }
    return {};
}

std::expected<void, std::string> open_dashboard(const App& app) {
    // A missing browser is not the user's problem to read about: nothing changes, nothing shows.
    static_cast<void>(app.desktop->open_url(app.account->cloud.dashboard_url));
    return {};
}

void install_session(AppState& state, const Tokens& tokens, std::string_view fallback_email) {
    using Seconds = std::chrono::seconds::rep;
    constexpr Seconds most = std::numeric_limits<Seconds>::max();
    const Seconds lifetime = tokens.expires_in > static_cast<std::uint64_t>(most)
                                 ? most
                                 : static_cast<Seconds>(tokens.expires_in);
    ActiveSession session{
        .access_token = tokens.access_token,
        .email = id_token_email(tokens.id_token, fallback_email),
        .expires_at = saturating_after(Clock::now(), lifetime),
    };
    std::lock_guard lock(state.session_lock);
    state.session = std::move(session);
}

void forget_session(const App& app) {
    AppState& state = *app.state;
    ++state.account_generation;
    {
        std::lock_guard lock(state.session_lock);
        state.session.reset();
    }
    clear_session(*app.account->secrets);
    // The next account to sign in receives the whole history.
    std::lock_guard lock(state.store_lock);
    for (Entry& entry : state.store.history) {
        entry.synced = false;
    }
    static_cast<void>(save_store(state.store));
}

std::uint64_t account_generation(AppState& state) {
    std::lock_guard lock(state.account_lock);
    return state.account_generation;
}

void revoke_in_background(std::shared_ptr<const AccountServices> services,
                          std::string refresh_token) {
    // Without a thread the token is only forgotten here.
    static_cast<void>(
        start_worker([services = std::move(services), token = std::move(refresh_token)] {
            revoke_token(services->cloud, token);
        }));
}

void set_problem(AppState& state, std::optional<std::string> problem) {
    std::lock_guard lock(state.problem_lock);
    state.problem = std::move(problem);
}

}  // namespace zelk
