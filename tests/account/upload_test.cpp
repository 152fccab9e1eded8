#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account_fixture.h"
#include "commands.h"
#include "startup.h"
#include "upload.h"
#include "zelk_cloud/form.h"

namespace zelk::testing {
namespace {

// The problem text the tests expect when the network or the server failed and the session is kept.
constexpr const char* OFFLINE =
    "Could not reach ZELK. Your picks are kept here and will be saved online later.";
// The problem text the tests expect when the provider or the colours API refused the credentials
// and the session ended.
constexpr const char* SESSION_ENDED = "Your session ended. Please sign in again.";

// Fixture over AccountTest; the entry count goes to AccountTest, and history is newest first
// (index 0 holds the highest id).
class Upload : public AccountTest {
  protected:
    explicit Upload(std::uint64_t entries = 3) : AccountTest(entries) {}

    // The uids a request to /colors carried, in order.
    static std::vector<std::string> uids_of(const Recorded& request) {
        // Goes by the JSON body's "colors" array in order; at() throws if a key is absent, which
        // fails the test.
        std::vector<std::string> uids;
        const auto body = nlohmann::json::parse(request.body);
        for (const auto& color : body.at("colors")) {
            uids.push_back(color.at("id"));
        }
        return uids;
    }
    // The uid make_entry gives the entry with this id, so expectations need not spell uids out.
    static std::string uid(std::uint64_t id) { return testing::make_entry(id, Rgb{}).uid; }
};

// With history[0] (id 3) already up, only ids 1 and 2 go. The expected body lists them oldest
// first, with keys in alphabetical order and no spaces.
TEST_F(Upload, SendsTheWaitingPicksOldestFirstInTheAgreedForm) {
    sign_in_directly();
    {
        // The store is shared with the app's code and guarded by store_lock, so the flag is
        // changed under it.
        std::lock_guard lock(app.state->store_lock);
        app.state->store.history[0].synced = true;  // the newest went up before
    }

    sync_picks(app);

    const auto uploads = server.requests_to("/colors");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "POST");
    EXPECT_EQ(uploads[0].authorization, "Bearer access-direct");
    EXPECT_EQ(uploads[0].content_type, "application/json");
    EXPECT_EQ(
        uploads[0].body,
        R"({"colors":[)"
        R"({"b":254,"g":0,"id":"00000000-0000-4000-8000-000000000001","pickedAt":1700000000001,"r":1},)"
        R"({"b":253,"g":0,"id":"00000000-0000-4000-8000-000000000002","pickedAt":1700000000002,"r":2}]})");
    // Both the in-memory flags and the saved file must show every pick up.
    EXPECT_EQ(synced_flags(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(saved_synced_flags(), (std::vector<bool>{true, true, true}));
    // The views are: 2 waiting before the batch, 0 after it, and 0 at the end of the run.
    EXPECT_EQ(footers(), (std::vector<Footer>{
                             {"signedIn", "grace@example.com", 2, std::nullopt},
                             {"signedIn", "grace@example.com", 0, std::nullopt},
                             {"signedIn", "grace@example.com", 0, std::nullopt},
                         }));
    EXPECT_TRUE(server.requests_to("/oauth2/token").empty()) << "a fresh token is reused";
}

// 150 entries, so one run needs two batches.
class FullHistory : public Upload {
  protected:
    FullHistory() : Upload(150) {}
};

TEST_F(FullHistory, GoesUpInBatchesOfAHundredWithTheViewBeforeEach) {
    sign_in_directly();
    std::vector<Footer> before_each;
    // The hook runs on the server's thread before the answer, so it captures the last view shown
    // before each batch.
    server.on_colors([&](const Recorded&) { before_each.push_back(footers().back()); });

    sync_picks(app);

    const auto uploads = server.requests_to("/colors");
    ASSERT_EQ(uploads.size(), 2u);
    std::vector<std::string> first;
    std::vector<std::string> second;
    // Ids 1–100 make the first batch and 101–150 the second: oldest first, a hundred per batch.
    for (std::uint64_t id = 1; id <= 150; ++id) {
        (id <= 100 ? first : second).push_back(uid(id));
    }
    EXPECT_EQ(uids_of(uploads[0]), first);
    EXPECT_EQ(uids_of(uploads[1]), second);
    EXPECT_EQ(before_each, (std::vector<Footer>{
                               {"signedIn", "grace@example.com", 150, std::nullopt},
                               {"signedIn", "grace@example.com", 50, std::nullopt},
                           }));
    EXPECT_EQ(footers().back(), (Footer{"signedIn", "grace@example.com", 0, std::nullopt}));
    EXPECT_EQ(saved_synced_flags(), std::vector<bool>(150, true));
}

// left is the access token's remaining lifetime given to sign_in_directly; refreshed says whether
// a refresh is expected before the upload.
struct TokenCase {
    const char* name;
    std::chrono::seconds left;
    bool refreshed;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenReuse : public Upload, public ::testing::WithParamInterface<TokenCase> {};

// HourLeft reuses the token; MinuteLeft (exactly 60 s) and Expired (−1 s) both refresh, so the
// bound is inclusive.
TEST_P(TokenReuse, ATokenWithAMinuteOrLessLeftIsRefreshedFirst) {
    const TokenCase& c = GetParam();
    sign_in_directly(c.left);
    // The refresh's ID token has no e-mail: the session keeps the one it had.
    server.set_refresh_answer(TokenAnswer{200, true, 3600, std::nullopt});

    sync_picks(app);

    const auto uploads = server.requests_to("/colors");
    ASSERT_EQ(uploads.size(), 1u);
    const auto tokens = server.requests_to("/oauth2/token");
    if (!c.refreshed) {
        EXPECT_TRUE(tokens.empty());
        EXPECT_EQ(uploads[0].authorization, "Bearer access-direct");
        EXPECT_EQ(secrets->entries().at("session"), "refresh-stored");
        return;
    }
    ASSERT_EQ(tokens.size(), 1u);
    // The refresh request is form-encoded in the order client_id, grant_type, refresh_token.
    EXPECT_EQ(tokens[0].body, "client_id=" + services->cloud.client_id +
                                  "&grant_type=refresh_token&refresh_token=refresh-stored");
    EXPECT_EQ(uploads[0].authorization, "Bearer " + server.access_tokens().at(0));
    // The new refresh token replaced the stored one.
    EXPECT_EQ(secrets->entries().at("session"), server.refresh_tokens().at(0));
    EXPECT_EQ(footers().back(), (Footer{"signedIn", "grace@example.com", 0, std::nullopt}));
    // Both the original and the refreshed access token go to the fixture's check.
    expect_access_tokens_only_sent_to_colours_api({"access-direct", server.access_tokens().at(0)});
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, TokenReuse,
                         ::testing::Values(TokenCase{"HourLeft", std::chrono::hours(1), false},
                                           TokenCase{"MinuteLeft", std::chrono::seconds(60), true},
                                           TokenCase{"Expired", std::chrono::seconds(-1), true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Expiry 0 forces a refresh whose answer has no refresh token but a new e-mail: the stored token
// stays, while the view takes the ID token's e-mail.
TEST_F(Upload, RefreshWithoutANewRefreshTokenKeepsTheStoredOne) {
    sign_in_directly(std::chrono::seconds(0));
    server.set_refresh_answer(TokenAnswer{200, false, 3600, "new@example.com"});

    sync_picks(app);

    EXPECT_EQ(secrets->entries().at("session"), "refresh-stored");
    EXPECT_EQ(footers().back(), (Footer{"signedIn", "new@example.com", 0, std::nullopt}));
}

// problem is the text the footer and problem() must show afterwards, or none; session_kept says
// whether the session survives.
struct OutcomeCase {
    const char* name;
    int refresh_status;  // 0: the access token is fresh, no refresh
    int colors_status;
    std::optional<std::string> problem;
    bool session_kept;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class Outcome : public Upload, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, ClassifiesByStatusAlone) {
    const OutcomeCase& c = GetParam();
    // 3600 s left means no refresh; 0 s forces the refresh whose status is under test.
    sign_in_directly(c.refresh_status == 0 ? std::chrono::seconds(3600) : std::chrono::seconds(0));
    {
        std::lock_guard lock(app.state->store_lock);
        app.state->store.history[0].synced = true;
    }
    if (c.refresh_status != 0) {
        // Only the refresh answer's status changes; the colours API still answers colors_status.
        server.set_refresh_answer(TokenAnswer{c.refresh_status, true, 3600, "ada@example.com"});
    }
    server.set_colors_status(c.colors_status);

    sync_picks(app);

    EXPECT_EQ(problem(), c.problem);
    EXPECT_EQ(has_session(), c.session_kept);
    const Footer last = footers().back();
    EXPECT_EQ(last.state, c.session_kept ? "signedIn" : "signedOut");
    EXPECT_EQ(last.problem, c.problem);
    // A kept session leaves history[0] up and the two waiting picks still waiting.
    if (c.session_kept) {
        // Offline: everything that waited still waits; what was up stays up.
        EXPECT_EQ(synced_flags(), (std::vector<bool>{true, false, false}));
        EXPECT_EQ(secrets->entries().at("session"), "refresh-stored");
    } else {
        // The session ended everywhere, and every pick waits for the next account.
        EXPECT_TRUE(secrets->entries().empty());
        EXPECT_EQ(synced_flags(), (std::vector<bool>{false, false, false}));
        EXPECT_EQ(saved_synced_flags(), (std::vector<bool>{false, false, false}));
    }
}

// Only 401 and 403 from the colours API, and 400 and 401 from the refresh, end the session. A 404
// or 500 from colours and a 500 from the refresh count as offline.
INSTANTIATE_TEST_SUITE_P(
    Cases, Outcome,
    ::testing::Values(OutcomeCase{"Colours401", 0, 401, SESSION_ENDED, false},
                      OutcomeCase{"Colours403", 0, 403, SESSION_ENDED, false},
                      OutcomeCase{"Colours404", 0, 404, OFFLINE, true},
                      OutcomeCase{"Colours500", 0, 500, OFFLINE, true},
                      OutcomeCase{"Refresh400", 400, 200, SESSION_ENDED, false},
                      OutcomeCase{"Refresh401", 401, 200, SESSION_ENDED, false},
                      OutcomeCase{"Refresh500", 500, 200, OFFLINE, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Upload, UnreachableColoursApiIsOffline) {
    sign_in_directly();
    // A copy of the services whose colours URL points at a port that was free a moment ago, so the
    // connection fails.
    auto away = std::make_shared<AccountServices>(*services);
    away->cloud.colors_api_url = "http://127.0.0.1:" + std::to_string(free_port());
    app.account = away;

    sync_picks(app);

    // All three picks still wait, the session stays, and the problem is OFFLINE.
    EXPECT_EQ(footers().back(), (Footer{"signedIn", "grace@example.com", 3, OFFLINE}));
}

TEST_F(Upload, WithoutAStoredSessionSendsNothingAndClearsTheProblem) {
    // A stale problem set beforehand must be cleared by a run that finds no session.
    set_problem(*app.state, std::string("Sign-in took too long. Please try again."));

    sync_picks(app);

    EXPECT_EQ(footers(), (std::vector<Footer>{{"signedOut", "", 0, std::nullopt}}));
    EXPECT_TRUE(server.requests().empty());
}

// The access token has run out and no refresh token is stored, so no refresh is tried. The single
// view stays signed in with three waiting and no problem.
TEST_F(Upload, ExpiredSessionWithNothingStoredEndsDoneAndStaysSignedIn) {
    sign_in_directly(std::chrono::seconds(0));
    secrets->delete_entry("session");

    sync_picks(app);

    EXPECT_EQ(footers(), (std::vector<Footer>{{"signedIn", "grace@example.com", 3, std::nullopt}}));
    EXPECT_TRUE(server.requests().empty());
}

// Holds the colours API until the test did something to the app, then lets the run finish.
class InFlight : public Upload {
  protected:
    template <typename Meanwhile>
    void while_batch_in_flight(Meanwhile meanwhile) {
        server.hold_colors();
        std::thread run([this] { sync_picks(app); });
        ASSERT_TRUE(server.wait_for_requests("/colors", 1));
        meanwhile();
        server.release_colors();
        run.join();
    }
};

// The in-flight batch carried all three picks; removing id 2 meanwhile must leave {3, 1}, both
// marked up, with no second upload.
TEST_F(InFlight, ARemovedEntryIsNotResurrected) {
    sign_in_directly();

    while_batch_in_flight(
        [&] { ASSERT_EQ(handle_command(app, "remove_entry", R"({"id":2})"), "null"); });

    std::vector<std::uint64_t> ids;
    for (const Entry& entry : app.state->store.history) {
        ids.push_back(entry.id);
    }
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 1}));
    EXPECT_EQ(synced_flags(), (std::vector<bool>{true, true}));
    EXPECT_EQ(saved_synced_flags(), (std::vector<bool>{true, true}));
    EXPECT_EQ(server.requests_to("/colors").size(), 1u);
}

// Signing out while the batch waits: the 200 that arrives afterwards must not mark anything.
TEST_F(InFlight, ALateAnswerDoesNotMarkPicksAfterSignOut) {
    sign_in_directly();

    while_batch_in_flight([&] { ASSERT_EQ(handle_command(app, "sign_out", "{}"), "null"); });

    // The next account still receives the whole history.
    EXPECT_EQ(synced_flags(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(saved_synced_flags(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(footers().back(), (Footer{"signedOut", "", 0, std::nullopt}));
    EXPECT_TRUE(server.wait_for_requests("/oauth2/revoke", 1));
}

// An answer that reaches a run after the user signed out (and perhaps in again) while the run
// waited for the provider's refresh or for the colours API.
struct LateAnswerCase {
    // The held answer's route, its status, and whether a new sign-in happens before it is
    // released.
    const char* name;
    bool refresh;  // the held answer is the refresh of a run-out session, else a batch's
    int status;    // of the held answer
    bool sign_in_again;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const LateAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class LateAnswer : public Upload, public ::testing::WithParamInterface<LateAnswerCase> {
  protected:
    // The refresh tokens the provider was asked to revoke.
    std::set<std::string> revoked() const {
        std::set<std::string> tokens;
        for (const Recorded& request : server.requests_to("/oauth2/revoke")) {
            for (const auto& [name, value] : form_decode(request.body)) {
                if (name == "token") {
                    tokens.insert(value);
                }
            }
        }
        return tokens;
    }
};

TEST_P(LateAnswer, ChangesNothingForTheAccountThatFollowed) {
    const LateAnswerCase& c = GetParam();
    // Expiry 0 makes the run refresh first; an hour left sends it straight to /colors.
    sign_in_directly(c.refresh ? std::chrono::seconds(0) : std::chrono::hours(1));
    if (c.refresh) {
        server.set_refresh_answer(TokenAnswer{c.status, true, 3600, "late@example.com"});
        // Holds the refresh grant only, so a meanwhile sign-in's code grant is still answered.
        server.hold_grant("refresh_token");
    } else {
        // The pushed status applies to the next /colors request only; later ones get the default.
        server.push_colors_status(c.status);
        server.hold_colors();
    }

    std::thread run([this] { sync_picks(app); });
    // Waits until the held request is recorded, so the sign-out comes while the run is waiting.
    EXPECT_TRUE(server.wait_for_requests(c.refresh ? "/oauth2/token" : "/colors", 1));
    EXPECT_EQ(handle_command(app, "sign_out", "{}"), "null");
    if (c.sign_in_again) {
        // The new session is in place; its own run waits for the held one to end.
        EXPECT_EQ(handle_command(app, "sign_in", "{}"), "null");
        EXPECT_TRUE(eventually([&] { return has_session(); }));
    }
    // Only one route is held per case; releasing both covers either case.
    server.release_grants();
    server.release_colors();
    run.join();

    const std::size_t entries = 3;
    const std::vector<std::string> handed_out = server.refresh_tokens();
    // The sign-out always revokes the token stored at sign-in.
    std::set<std::string> expected_revoked{"refresh-stored"};  // by the sign-out
    // Only a late refresh that succeeded hands out a token nobody keeps; the test takes the last
    // one handed out as that token.
    if (c.refresh && c.status == 200) {
        // What the late refresh handed out is kept nowhere, so it is revoked too.
        ASSERT_FALSE(handed_out.empty());
        expected_revoked.insert(handed_out.back());
    }
    if (c.sign_in_again) {
        // The account that signed in meanwhile stays, and its run uploads everything.
        const Footer signed_in{"signedIn", "ada@example.com", 0, std::nullopt};
        // Polled because the new session's run finishes only after the held run has ended.
        EXPECT_TRUE(eventually([&] {
            const std::vector<Footer> seen = footers();
            return !seen.empty() && seen.back() == signed_in &&
                   saved_synced_flags() == std::vector<bool>(entries, true);
        }));
        ASSERT_FALSE(handed_out.empty());
        // The sign-in's refresh token is the first handed out, and it alone is stored.
        EXPECT_EQ(secrets->entries(),
                  (std::map<std::string, std::string>{{"session", handed_out.front()}}));
        EXPECT_EQ(synced_flags(), std::vector<bool>(entries, true));
        EXPECT_EQ(server.requests_to("/colors").back().authorization,
                  "Bearer " + server.access_tokens().front());
    } else {
        EXPECT_EQ(footers().back(), (Footer{"signedOut", "", 0, std::nullopt}));
        EXPECT_TRUE(secrets->entries().empty());
        EXPECT_FALSE(has_session());
        EXPECT_EQ(synced_flags(), std::vector<bool>(entries, false));
        EXPECT_EQ(saved_synced_flags(), std::vector<bool>(entries, false));
    }
    // No case leaves a problem behind, even when the late answer was a 401 or 500.
    EXPECT_FALSE(problem().has_value());
    // Waits for as many revoke requests as expected before comparing the set.
    EXPECT_TRUE(server.wait_for_requests("/oauth2/revoke", expected_revoked.size()));
    EXPECT_EQ(revoked(), expected_revoked);
    if (c.refresh && c.status == 200) {
        // The late session's access token never went anywhere.
        for (const Recorded& upload : server.requests_to("/colors")) {
            // The last access token handed out belongs to the late refresh and must appear in no
            // upload.
            EXPECT_NE(upload.authorization, "Bearer " + server.access_tokens().back());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateAnswer,
    ::testing::Values(LateAnswerCase{"RefreshAcceptedAfterSignOut", true, 200, false},
                      LateAnswerCase{"RefreshAcceptedAfterSignOutAndIn", true, 200, true},
                      LateAnswerCase{"RefreshRefusedAfterSignOutAndIn", true, 401, true},
                      LateAnswerCase{"RefreshFailedAfterSignOut", true, 500, false},
                      LateAnswerCase{"BatchAcceptedAfterSignOutAndIn", false, 200, true},
                      LateAnswerCase{"BatchRefusedAfterSignOut", false, 401, false},
                      LateAnswerCase{"BatchRefusedAfterSignOutAndIn", false, 401, true},
                      LateAnswerCase{"BatchForbiddenAfterSignOutAndIn", false, 403, true},
                      LateAnswerCase{"BatchFailedAfterSignOut", false, 500, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The loupe reports 0x12, 0x34, 0x56, so the new pick goes up as r 18, g 52, b 86.
TEST_F(Upload, PickWhileSignedInGoesUp) {
    sign_in_directly();
    desktop.push_loupe(Rgb{0x12, 0x34, 0x56});

    ASSERT_EQ(handle_command(app, "pick_color", "{}"), "null");

    // The pick's View, then its upload run: before the batch, before finding nothing, end.
    EXPECT_EQ(footers_after(4).back(), (Footer{"signedIn", "grace@example.com", 0, std::nullopt}));
    const auto uploads = server.requests_to("/colors");
    ASSERT_EQ(uploads.size(), 1u);
    // The three entries the fixture made plus the new pick, all in one batch.
    EXPECT_EQ(uids_of(uploads[0]).size(), 4u);
    EXPECT_NE(uploads[0].body.find(R"("b":86,"g":52)"), std::string::npos);
}

TEST_F(Upload, StartUpWithAStoredSessionAndNoNetworkShowsOfflineSignedOut) {
    secrets->put("session", "refresh-stored");
    auto away = std::make_shared<AccountServices>(*services);
    // Both the provider and the colours API point at a port that was free a moment ago, so the
    // stored session cannot be restored.
    const std::string closed = "http://127.0.0.1:" + std::to_string(free_port());
    away->cloud.auth_base_url = closed;
    away->cloud.colors_api_url = closed;
    desktop.set_data_folder(dir.path());

    const auto started = run_startup(desktop, away);

    ASSERT_TRUE(started.has_value()) << started.error();
    // Start-up still succeeds and shows signed out with OFFLINE, keeping the stored token for a
    // later try.
    EXPECT_EQ(footers_after(1), (std::vector<Footer>{{"signedOut", "", 0, OFFLINE}}));
    EXPECT_EQ(secrets->entries().at("session"), "refresh-stored");
}

TEST_F(Upload, StartUpWithAStoredSessionRestoresIt) {
    secrets->put("session", "refresh-stored");
    desktop.set_data_folder(dir.path());
    {
        // The file the start-up loads: three picks waiting.
        std::lock_guard lock(app.state->store_lock);
        // Saved under the store lock so that start-up loads three waiting picks from the data
        // folder.
        ASSERT_TRUE(save_store(app.state->store));
    }

    const auto started = run_startup(desktop, services);

    ASSERT_TRUE(started.has_value()) << started.error();
    // The e-mail comes from the refresh answer's default ID token; the views are: three waiting,
    // then 0 after the batch, then 0 at the end.
    EXPECT_EQ(footers_after(3), (std::vector<Footer>{
                                    {"signedIn", "ada@example.com", 3, std::nullopt},
                                    {"signedIn", "ada@example.com", 0, std::nullopt},
                                    {"signedIn", "ada@example.com", 0, std::nullopt},
                                }));
    EXPECT_EQ(server.requests_to("/colors").size(), 1u);
}

TEST(Session, AnExpiryBeyondTheClockSaturates) {
    AppState state;
    // The largest possible expires_in would overflow if added to now; the session's expiry must
    // clamp to the clock's maximum instead.
    const Tokens tokens{"access", make_id_token(std::nullopt), "refresh",
                        std::numeric_limits<std::uint64_t>::max()};

    // The ID token has no e-mail, so the e-mail passed in is kept.
    install_session(state, tokens, "kept@example.com");

    ASSERT_TRUE(state.session.has_value());
    EXPECT_EQ(state.session->expires_at, std::chrono::steady_clock::time_point::max());
    EXPECT_EQ(state.session->email, "kept@example.com");
    EXPECT_EQ(state.session->access_token, "access");
}

TEST(Session, EmailComesFromTheIdTokenAndExpiryFromNow) {
    AppState state;
    const auto before = std::chrono::steady_clock::now();

    // The ID token's e-mail wins over the empty one passed in.
    install_session(state, Tokens{"access", make_id_token("ada@example.com"), {}, 3600}, "");

    ASSERT_TRUE(state.session.has_value());
    EXPECT_EQ(state.session->email, "ada@example.com");
    // The expiry must lie between the time taken before the call plus 3600 s and now plus an hour.
    EXPECT_GE(state.session->expires_at, before + std::chrono::seconds(3600));
    EXPECT_LE(state.session->expires_at, std::chrono::steady_clock::now() + std::chrono::hours(1));
}

}  // namespace
}  // namespace zelk::testing
