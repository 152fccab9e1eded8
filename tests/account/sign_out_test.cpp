/*
 * Checks sign_out: it drops the in-memory session and the stored secret, marks every history entry
 * as waiting again in memory and on disk, emits one signedOut footer with no problem, and has the
 * provider revoke the stored refresh token in the background. Further cases cover sign-out with
 * nothing stored, with the provider unreachable, the full re-upload on the next sign-in, and
 * open_dashboard.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_fixture.h"
#include "commands.h"
#include "zelk_cloud/session_store.h"

namespace zelk::testing {
namespace {

class SignOut : public AccountTest {
  protected:
    void mark_all_uploaded() {
        // The flags are set under store_lock, the lock the app keeps over its store.
        std::lock_guard lock(app.state->store_lock);
        for (Entry& entry : app.state->store.history) {
            entry.synced = true;
        }
    }
};

TEST_F(SignOut, ForgetsEverythingAndRevokesTheStoredToken) {
    // A short refresh token, and one long enough to be stored in pieces.
    for (const std::string& stored : {std::string("refresh-stored"), std::string(1500, 'r')}) {
        SCOPED_TRACE(stored.size());
        testing::FakeDesktop case_desktop;
        App case_app = testing::make_app(case_desktop, testing::make_store(dir.path() / "state.json", 3),
                                      true, services);
        ASSERT_TRUE(save_session(*secrets, stored));
        // The in-memory access token differs from the stored refresh token, so the revoke body
        // shows which one was sent.
        install_session(
            *case_app.state,
            Tokens{"access-secret", make_id_token("ada@example.com"), std::nullopt, 3600}, "");
        for (Entry& entry : case_app.state->store.history) {
            entry.synced = true;
        }
        set_problem(*case_app.state,
                    std::string("Could not reach ZELK. Your picks are kept here and will "
                                "be saved online later."));
        // Revokes from the earlier loop case are counted so the wait below looks for this case's
        // one.
        const std::size_t revoked_before = server.requests_to("/oauth2/revoke").size();

        ASSERT_EQ(handle_command(case_app, "sign_out", "{}"), "null");

        // Exactly one event: the signedOut footer, with the earlier problem cleared.
        ASSERT_EQ(case_desktop.event_count(), 1u);
        EXPECT_EQ(footer_of(case_desktop.events()[0].payload),
                  (Footer{"signedOut", "", 0, std::nullopt}));
        EXPECT_FALSE(case_app.state->session.has_value());
        EXPECT_TRUE(secrets->entries().empty());
        for (const Entry& entry : case_app.state->store.history) {
            EXPECT_FALSE(entry.synced);
        }
        EXPECT_EQ(saved_synced_flags(), (std::vector<bool>{false, false, false}));

        ASSERT_TRUE(server.wait_for_requests("/oauth2/revoke", revoked_before + 1));
        const Recorded revoke = server.requests_to("/oauth2/revoke").back();
        EXPECT_EQ(revoke.body, "client_id=" + services->cloud.client_id + "&token=" + stored);
        // The access token held in memory must not go to the provider, only to the colours API.
        expect_access_tokens_only_sent_to_colours_api({"access-secret"});
    }
}

TEST_F(SignOut, WithoutAStoredSessionStillMarksEverythingWaiting) {
    mark_all_uploaded();

    ASSERT_EQ(handle_command(app, "sign_out", "{}"), "null");

    // With nothing stored, the only effect besides the footer is clearing the synced flags.
    EXPECT_EQ(footers(), (std::vector<Footer>{{"signedOut", "", 0, std::nullopt}}));
    EXPECT_EQ(synced_flags(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(saved_synced_flags(), (std::vector<bool>{false, false, false}));

    // A later sign-out with a session revokes exactly its token: the first sent nothing.
    secrets->put("session", "refresh-later");
    ASSERT_EQ(handle_command(app, "sign_out", "{}"), "null");
    ASSERT_TRUE(server.wait_for_requests("/oauth2/revoke", 1));
    const auto revokes = server.requests_to("/oauth2/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_NE(revokes[0].body.find("token=refresh-later"), std::string::npos);
}

TEST_F(SignOut, WithTheProviderAwayReturnsAtOnceWithoutAProblem) {
    auto away = std::make_shared<AccountServices>(*services);
    // The copy points auth at a loopback port that nothing listens on, so revocation cannot
    // connect; sign_out must still return at once with no problem sentence.
    away->cloud.auth_base_url = "http://127.0.0.1:" + std::to_string(free_port());
    app.account = away;
    sign_in_directly();

    ASSERT_EQ(handle_command(app, "sign_out", "{}"), "null");

    EXPECT_EQ(footers(), (std::vector<Footer>{{"signedOut", "", 0, std::nullopt}}));
    EXPECT_FALSE(problem().has_value());
}

TEST_F(SignOut, NextSignInUploadsTheWholeHistoryAgain) {
    sign_in_directly();
    mark_all_uploaded();
    ASSERT_EQ(handle_command(app, "sign_out", "{}"), "null");
    ASSERT_TRUE(server.wait_for_requests("/oauth2/revoke", 1));

    ASSERT_EQ(handle_command(app, "sign_in", "{}"), "null");

    EXPECT_EQ(footers_after(6).back(), (Footer{"signedIn", "ada@example.com", 0, std::nullopt}));
    const auto uploads = server.requests_to("/colors");
    ASSERT_EQ(uploads.size(), 1u);
    // The one upload holds all three entries because sign-out cleared their synced flags.
    EXPECT_EQ(nlohmann::json::parse(uploads[0].body).at("colors").size(), 3u);
}

TEST_F(SignOut, DashboardOpensTheAccountPageOnly) {
    ASSERT_EQ(handle_command(app, "open_dashboard", "{}"), "null");

    EXPECT_EQ(desktop.opened_urls(), std::vector<std::string>{server.base_url() + "/dashboard"});
    EXPECT_EQ(desktop.event_count(), 0u);
}

}  // namespace
}  // namespace zelk::testing
