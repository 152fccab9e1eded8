#include "upload.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account.h"
#include "view.h"
#include "zelk_cloud/http.h"
#include "zelk_cloud/session_store.h"
#include "zelk_cloud/token_client.h"

namespace zelk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view OFFLINE =
    "Could not reach ZELK. Your picks are kept here and will be saved online later.";
constexpr std::string_view SESSION_ENDED = "Your session ended. Please sign in again.";

enum class SyncOutcome {
    Done,          // nothing more to upload, or no stored session
    Offline,       // the colours API or the token endpoint failed or could not be reached
    SessionEnded,  // either of them rejected the session
    Superseded,    // the user signed out (and perhaps in again) while the run was away
};

// A waiting entry as copied out of the history for one request.
struct BatchEntry {
    std::uint64_t id = 0;
    std::string uid;
    Rgb color;
    std::uint64_t picked_at = 0;
};

// The session's access token while it has more than the margin left, else a fresh one
// through the stored refresh token. Done when nothing is stored; Superseded when the account
// changed hands since the run began.
std::expected<std::string, SyncOutcome> access_token(const App& app, std::uint64_t generation) {
    AppState& state = *app.state;
    const AccountServices& services = *app.account;
    std::string fallback_email;
    {
        std::lock_guard account(state.account_lock);
        if (state.account_generation != generation) {
            return std::unexpected(SyncOutcome::Superseded);
        }
        std::lock_guard lock(state.session_lock);
        if (state.session && state.session->expires_at - Clock::now() > EXPIRY_MARGIN) {
            return state.session->access_token;
        }
        if (state.session) {
            fallback_email = state.session->email;
        }
    }

    const std::optional<std::string> refresh_token = load_session(*services.secrets);
    if (!refresh_token) {
        return std::unexpected(SyncOutcome::Done);
    }
    auto tokens = refresh_tokens(services.cloud, *refresh_token);
    if (!tokens) {
        // A refusal is only acted on for the session this run began with (see sync_picks).
        return std::unexpected(tokens.error().kind == TokenError::Kind::Rejected
                                   ? SyncOutcome::SessionEnded
                                   : SyncOutcome::Offline);
    }

    std::unique_lock account(state.account_lock);
    if (state.account_generation != generation) {
        account.unlock();
        // Signed out (and perhaps in again) while the provider answered: the new session is
        // neither stored nor installed, and its refresh token, which nothing keeps, is revoked
        // as the sign-out revoked the old one.
        if (tokens->refresh_token) {
            revoke_in_background(app.account, std::move(*tokens->refresh_token));
        }
        return std::unexpected(SyncOutcome::Superseded);
    }
    if (tokens->refresh_token) {
        // A failure keeps the old one stored; this run goes on with the new access token.
        static_cast<void>(save_session(*services.secrets, *tokens->refresh_token));
    }
    install_session(state, *tokens, fallback_email);
    return std::move(tokens->access_token);
}

// Up to UPLOAD_BATCH_LIMIT waiting entries, oldest first.
std::vector<BatchEntry> next_batch(AppState& state) {
    std::vector<BatchEntry> batch;
    std::lock_guard lock(state.store_lock);
    const std::vector<Entry>& history = state.store.history;
    for (auto entry = history.rbegin(); entry != history.rend(); ++entry) {
        if (batch.size() == UPLOAD_BATCH_LIMIT) {
            break;
        }
        if (!entry->synced) {
            batch.push_back(BatchEntry{entry->id, entry->uid, entry->color, entry->picked_at});
        }
    }
    return batch;
}

// {"colors":[{"b":..,"g":..,"id":"<uid>","pickedAt":..,"r":..}, ...]}: compact, members in
// ascending key order (the plain json object keeps its keys sorted).
std::string upload_body(const std::vector<BatchEntry>& batch) {
    using Json = nlohmann::json;
    Json colors = Json::array();
    for (const BatchEntry& entry : batch) {
        colors.push_back(Json{
            {"b", entry.color.b},
            {"g", entry.color.g},
            {"id", entry.uid},
            {"pickedAt", entry.picked_at},
            {"r", entry.color.r},
        });
    }
    return Json{{"colors", std::move(colors)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Posts one batch; nothing when the colours API accepted it.
std::optional<SyncOutcome> upload(const AccountServices& services, const std::string& token,
                                  const std::vector<BatchEntry>& batch) {
    const HttpHeaders headers = {
        {"Authorization", "Bearer " + token},
        {"Content-Type", "application/json"},
    };
    const auto response =
        http_post(services.cloud.colors_api_url + "/colors", headers, upload_body(batch),
                  HttpLimits{services.cloud.http_timeout, services.cloud.ca_file});
    if (!response) {
        return SyncOutcome::Offline;
    }
    if (response->status < 400) {
        return std::nullopt;
    }
    if (response->status == 401 || response->status == 403) {
        return SyncOutcome::SessionEnded;
    }
    return SyncOutcome::Offline;
}

// Marks the accepted entries by id; an entry removed meanwhile is simply not found. When the
// session the batch went up with was ended meanwhile (signed out, or signed out and in again),
// nothing is marked and the answer is false: the sign-out made every entry wait for the next
// account, and this late answer must not undo that.
bool mark_uploaded(AppState& state, std::uint64_t generation,
                   const std::vector<BatchEntry>& batch) {
    std::vector<std::uint64_t> ids;
    ids.reserve(batch.size());
    for (const BatchEntry& entry : batch) {
        ids.push_back(entry.id);
    }
    std::sort(ids.begin(), ids.end());

    std::lock_guard account(state.account_lock);
    if (state.account_generation != generation) {
        return false;
    }
    std::lock_guard store_guard(state.store_lock);
    for (Entry& entry : state.store.history) {
        if (std::binary_search(ids.begin(), ids.end(), entry.id)) {
            entry.synced = true;
        }
    }
    // A failed save keeps the marks in memory; the next successful save writes them.
    static_cast<void>(save_store(state.store));
    return true;
}

SyncOutcome upload_waiting(const App& app, std::uint64_t generation) {
    for (;;) {
        // The token is looked at again before every batch.
        auto token = access_token(app, generation);
        if (!token) {
            return token.error();
        }
        send_view(app);

        const std::vector<BatchEntry> batch = next_batch(*app.state);
        if (batch.empty()) {
            return SyncOutcome::Done;
        }
        if (auto refused = upload(*app.account, *token, batch)) {
            return *refused;
        }
        if (!mark_uploaded(*app.state, generation, batch)) {
            return SyncOutcome::Superseded;
        }
    }
}

}  // namespace

void sync_picks(const App& app) {
    AppState& state = *app.state;
    // Runs queue here and never overlap.
    std::lock_guard run(state.sync_lock);
    // The run works for the account as it is now; what it learns applies to that one only.
    const std::uint64_t generation = account_generation(state);
    const SyncOutcome outcome = upload_waiting(app, generation);
    {
        std::lock_guard account(state.account_lock);
        // After a sign-out (and perhaps a new sign-in) meanwhile, a late refusal or failure
        // speaks of a session that is gone: it ends nothing and shows nothing.
        if (state.account_generation == generation) {
            switch (outcome) {
                case SyncOutcome::Done:
                    set_problem(state, std::nullopt);
                    break;
                case SyncOutcome::Offline:
                    set_problem(state, std::string(OFFLINE));
                    break;
                case SyncOutcome::SessionEnded:
                    forget_session(app);
                    set_problem(state, std::string(SESSION_ENDED));
                    break;
                case SyncOutcome::Superseded:
                    break;
            }
        }
    }
    send_view(app);
}

}  // namespace zelk
