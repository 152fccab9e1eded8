/*
 * Drives the sign_in, cancel_sign_in and sign_out commands against the StandIn provider, a Browser
 * that follows every URL the desktop opens, and the secrets store, then checks the footer updates
 * each run emits. A successful run goes signingIn, then signedIn, then through an upload of the
 * waiting picks. Every failure instead ends in a single signedOut footer carrying its own
 * sentence, and leaves no session, no stored secret and no upload. Other cases cover a busy
 * callback port, a browser that cannot open, the time limit, cancels at different moments,
 * repeated presses and a sign-out racing the code exchange.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_fixture.h"
#include "commands.h"
#include "zelk_cloud/form.h"

namespace zelk::testing {
namespace {

// Tests search the tab's reply body for one of these headings rather than comparing the whole
// page.
constexpr const char* SIGNED_IN_PAGE = "<h1>You're signed in</h1>";
constexpr const char* NOT_FINISHED_PAGE = "<h1>Sign-in did not finish</h1>";

class SignIn : public AccountTest {
  protected:
    void press_sign_in() { ASSERT_EQ(handle_command(app, "sign_in", "{}"), "null"); }
};

TEST_F(SignIn, SucceedsThenUploadsThePicksThatWaited) {
    // An old problem is set first so the footers can show that starting sign-in clears it: no
    // expected footer below carries a problem.
    set_problem(*app.state, std::string("an old problem"));

    press_sign_in();

    // signing in, signed in, then the upload run: before its batch, before finding nothing
    // left, and at its end.
    const std::vector<Footer> seen = footers_after(5);
    // The third footer field goes from 3 to 0 once the one upload is accepted, matching the three
    // entries whose synced flags are all true afterwards.
    EXPECT_EQ(seen, (std::vector<Footer>{
                        {"signingIn", "", 0, std::nullopt},
                        {"signedIn", "ada@example.com", 3, std::nullopt},
                        {"signedIn", "ada@example.com", 3, std::nullopt},
                        {"signedIn", "ada@example.com", 0, std::nullopt},
                        {"signedIn", "ada@example.com", 0, std::nullopt},
                    }));
    // signing_in must be false again at the end, or the next press would start no worker, as
    // TwiceStartsOneWorker shows a second press does.
    EXPECT_FALSE(app.state->signing_in);

    // The tab may read the reply after the worker has already finished.
    ASSERT_TRUE(browser.wait_for_visits(1));
    ASSERT_EQ(browser.visits().size(), 1u);
    // visit follows the authorize 302 to the app's loopback listener, so this status and body are
    // the listener's own reply.
    EXPECT_EQ(browser.visits()[0].status, 200);
    EXPECT_NE(browser.visits()[0].body.find(SIGNED_IN_PAGE), std::string::npos);

    // The refresh token is what stays; the access token went to the colours API only.
    EXPECT_EQ(secrets->entries(),
              (std::map<std::string, std::string>{{"session", server.refresh_tokens().at(0)}}));
    const auto uploads = server.requests_to("/colors");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].authorization, "Bearer " + server.access_tokens().at(0));
    // synced_flags reads memory and saved_synced_flags reads what was persisted; both must show
    // every entry uploaded.
    EXPECT_EQ(synced_flags(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(saved_synced_flags(), (std::vector<bool>{true, true, true}));
    expect_access_tokens_only_sent_to_colours_api(server.access_tokens());

    // The provider saw the seven pairs of the sign-in address and one code exchange.
    const auto authorize = server.requests_to("/oauth2/authorize");
    // The query after the '?' is decoded and only the names are compared, in order, because state
    // and the challenge differ on every run.
    ASSERT_EQ(authorize.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, value] :
         form_decode(authorize[0].target.substr(authorize[0].target.find('?') + 1))) {
        names.push_back(name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope",
                                        "state", "code_challenge", "code_challenge_method"}));
    // One exchange only: a repeated exchange of the code would be counted here.
    EXPECT_EQ(server.requests_to("/oauth2/token").size(), 1u);
}

struct FailureCase {
    const char* name;
    AuthorizeAnswer authorize;
    TokenAnswer code_answer;
    bool refuse_keyring = false;
    const char* page;     // what the browser tab shows
    std::string problem;  // what the footer shows
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class SignInFailure : public SignIn, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SignInFailure, ShowsItsSentenceAndStaysSignedOut) {
    const FailureCase& c = GetParam();
    server.set_authorize_answer(c.authorize);
    server.set_code_answer(c.code_answer);
    if (c.refuse_keyring) {
        // Only the "session" key is refused, the key the successful test shows holding the refresh
        // token.
        secrets->refuse_writes_to("session");
    }
    set_problem(*app.state, std::string("an old problem"));

    press_sign_in();

    // Exactly two footers: a failure goes straight from signingIn to signedOut with the case's
    // sentence and never shows signedIn.
    EXPECT_EQ(footers_after(2), (std::vector<Footer>{
                                    {"signingIn", "", 0, std::nullopt},
                                    {"signedOut", "", 0, c.problem},
                                }));
    EXPECT_FALSE(app.state->signing_in);
    EXPECT_FALSE(has_session());
    // Whichever step failed, nothing is left behind: no stored secret and no upload.
    EXPECT_TRUE(secrets->entries().empty());
    EXPECT_TRUE(server.requests_to("/colors").empty());
    // The tab may read the reply after the worker has already finished.
    ASSERT_TRUE(browser.wait_for_visits(1));
    ASSERT_EQ(browser.visits().size(), 1u);
    // The body is streamed into the failure message so a wrong page can be read.
    EXPECT_NE(browser.visits()[0].body.find(c.page), std::string::npos) << browser.visits()[0].body;
    expect_access_tokens_only_sent_to_colours_api(server.access_tokens());
}

// A TokenAnswer that differs from the default only in its status.
TokenAnswer status(int code) {
    TokenAnswer answer;
    answer.status = code;
    return answer;
}

// Failures after the redirect came back with a code (rejected, unreachable token endpoint, no
// refresh token, refused store) still show SIGNED_IN_PAGE in the tab. Only an error or a missing
// code in the redirect itself shows NOT_FINISHED_PAGE. When both error and error_description are
// present, the footer shows the description.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignInFailure,
    ::testing::Values(FailureCase{"CodeRejected400",
                                  {},
                                  status(400),
                                  false,
                                  SIGNED_IN_PAGE,
                                  "The sign-in was not accepted. Please try again."},
                      FailureCase{"CodeRejected401",
                                  {},
                                  status(401),
                                  false,
                                  SIGNED_IN_PAGE,
                                  "The sign-in was not accepted. Please try again."},
                      FailureCase{"TokenEndpointFails",
                                  {},
                                  status(503),
                                  false,
                                  SIGNED_IN_PAGE,
                                  "Could not reach ZELK to finish signing in."},
                      FailureCase{"NoRefreshToken",
                                  {},
                                  TokenAnswer{200, false, 3600, "ada@example.com"},
                                  false,
                                  SIGNED_IN_PAGE,
                                  "Sign-in did not return a session."},
                      FailureCase{"KeyringRefuses",
                                  {},
                                  {},
                                  true,
                                  SIGNED_IN_PAGE,
                                  "Could not save the session in your system's password store."},
                      FailureCase{"ProviderError",
                                  {AuthorizeAnswer::Kind::Error, "access_denied", std::nullopt},
                                  {},
                                  false,
                                  NOT_FINISHED_PAGE,
                                  "access_denied"},
                      FailureCase{"ProviderErrorDescription",
                                  {AuthorizeAnswer::Kind::Error, "access_denied", "User cancelled"},
                                  {},
                                  false,
                                  NOT_FINISHED_PAGE,
                                  "User cancelled"},
                      FailureCase{"NoCode",
                                  {AuthorizeAnswer::Kind::NoCode, "", std::nullopt},
                                  {},
                                  false,
                                  NOT_FINISHED_PAGE,
                                  "The sign-in page did not send a code. Please try again."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SignIn, BusyPortOpensNoBrowser) {
    // PortBlocker binds and listens on loopback_port, so the app's callback listener cannot get it
    // and the attempt fails before any URL is opened.
    PortBlocker other_program(loopback_port);

    press_sign_in();

    EXPECT_EQ(footers_after(2),
              (std::vector<Footer>{
                  {"signingIn", "", 0, std::nullopt},
                  {"signedOut", "", 0,
                   "Could not start sign-in: another program is using the port Color ZELK needs."},
              }));
    EXPECT_TRUE(desktop.opened_urls().empty());
    EXPECT_FALSE(app.state->signing_in);
}

TEST_F(SignIn, BrowserThatCannotOpenFreesThePort) {
    desktop.set_open_url_error("no browser");

    press_sign_in();

    EXPECT_EQ(footers_after(2), (std::vector<Footer>{
                                    {"signingIn", "", 0, std::nullopt},
                                    {"signedOut", "", 0, "Could not open your browser."},
                                }));
    // Constructing a PortBlocker throws while the port is still bound, so the test fails unless
    // the app let go of its listener after the browser error.
    PortBlocker free_again(loopback_port);  // throws while the listener still holds it
}

TEST_F(SignIn, GivesUpAtTheDeadline) {
    // With the browser not visiting, no callback ever arrives; a copy of the services with a 300
    // ms limit makes the wait end quickly.
    browser.set_visiting(false);
    auto short_wait = std::make_shared<AccountServices>(*services);
    short_wait->sign_in_time_limit = std::chrono::milliseconds(300);
    app.account = short_wait;

    press_sign_in();

    EXPECT_EQ(footers_after(2),
              (std::vector<Footer>{
                  {"signingIn", "", 0, std::nullopt},
                  {"signedOut", "", 0, "Sign-in took too long. Please try again."},
              }));
    // The browser was still opened once before the wait ran out.
    EXPECT_EQ(desktop.opened_urls().size(), 1u);
}

TEST_F(SignIn, CancelBeforeTheBrowserOpensShowsNoProblem) {
    browser.set_visiting(false);
    // The hook fires while open_url is running, so the cancel arrives in the middle of starting
    // up.
    desktop.set_hook("open_url",
                     [&] { ASSERT_EQ(handle_command(app, "cancel_sign_in", "{}"), "null"); });

    press_sign_in();

    // A cancel ends in signedOut with no problem sentence, unlike every failure case.
    EXPECT_EQ(footers_after(2), (std::vector<Footer>{
                                    {"signingIn", "", 0, std::nullopt},
                                    {"signedOut", "", 0, std::nullopt},
                                }));
    EXPECT_EQ(desktop.opened_urls().size(), 1u) << "the browser still opens";
    EXPECT_FALSE(app.state->signing_in);
}

struct LateCancelCase {
    const char* name;
    int token_status;
    std::size_t views;
    Footer last;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const LateCancelCase& c, std::ostream* os) {
    *os << c.name;
}

class LateCancel : public SignIn, public ::testing::WithParamInterface<LateCancelCase> {};

TEST_P(LateCancel, ArrivingDuringTheCodeExchangeDecidesNothing) {
    // A failing exchange then shows no problem; a successful one signs in all the same.
    const LateCancelCase& c = GetParam();
    server.on_token([&](const Recorded&) { static_cast<void>(cancel_sign_in(app)); });
    server.set_code_answer(status(c.token_status));

    press_sign_in();

    // Rejected ends signedOut after 2 footers with no problem; Accepted reaches signedIn after 5,
    // and has_session must agree with the final state.
    EXPECT_EQ(footers_after(c.views).back(), c.last);
    EXPECT_EQ(has_session(), c.last.state == "signedIn");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateCancel,
    ::testing::Values(LateCancelCase{"Rejected", 400, 2, {"signedOut", "", 0, std::nullopt}},
                      LateCancelCase{
                          "Accepted", 200, 5, {"signedIn", "ada@example.com", 0, std::nullopt}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SignIn, CanBeTriedAgainRightAfterOneEnded) {
    // The first attempt's callback connection lingers on the port after the listener closed
    // it; the second attempt must still get the port.
    server.set_code_answer(status(400));
    press_sign_in();
    EXPECT_EQ(footers_after(2).back().problem, "The sign-in was not accepted. Please try again.");

    server.set_code_answer({});
    press_sign_in();

    // Seven footers in all: two from the rejected attempt and five from the successful one, the
    // same five as the first test.
    EXPECT_EQ(footers_after(7).back(), (Footer{"signedIn", "ada@example.com", 0, std::nullopt}));
    EXPECT_TRUE(browser.wait_for_visits(2));
    EXPECT_EQ(browser.visits().size(), 2u);
}

TEST_F(SignIn, ACancelWithNothingRunningIsForgottenByTheNextSignIn) {
    ASSERT_EQ(handle_command(app, "cancel_sign_in", "{}"), "null");
    // A cancel with nothing running emits no event, and the footer check below shows it does not
    // cancel the next attempt.
    EXPECT_EQ(desktop.event_count(), 0u);

    press_sign_in();

    EXPECT_EQ(footers_after(5).back(), (Footer{"signedIn", "ada@example.com", 0, std::nullopt}));
}

TEST_F(SignIn, WhileSignedInDoesNothing) {
    sign_in_directly();

    press_sign_in();

    // sign_in_directly leaves a session, so the press neither emits an event nor opens a URL.
    EXPECT_FALSE(app.state->signing_in);
    EXPECT_EQ(desktop.event_count(), 0u);
    EXPECT_TRUE(desktop.opened_urls().empty());
}

TEST_F(SignIn, TwiceStartsOneWorker) {
    // The browser is held back so the first worker is still waiting when the second press arrives.
    browser.set_visiting(false);

    press_sign_in();
    press_sign_in();

    ASSERT_TRUE(eventually([&] { return desktop.opened_urls().size() == 1; }));
    // One opened URL and one event show the second press started nothing.
    EXPECT_EQ(desktop.event_count(), 1u);
    // Cancelling ends the held attempt with a signedOut footer and no problem.
    ASSERT_EQ(handle_command(app, "cancel_sign_in", "{}"), "null");
    EXPECT_EQ(footers_after(2).back(), (Footer{"signedOut", "", 0, std::nullopt}));
    EXPECT_EQ(desktop.opened_urls().size(), 1u);
}

TEST_F(SignIn, SignOutMeanwhileDoesNotStopIt) {
    browser.set_visiting(false);
    press_sign_in();
    ASSERT_TRUE(eventually([&] { return desktop.opened_urls().size() == 1; }));

    // Signing out while the browser is still pending keeps the footer at signingIn and does not
    // stop the worker; once the browser visits, sign-in finishes.
    ASSERT_EQ(handle_command(app, "sign_out", "{}"), "null");
    EXPECT_EQ(footers_after(2).back(), (Footer{"signingIn", "", 0, std::nullopt}));

    browser.set_visiting(true);
    // Six footers: the two signingIn ones, then signedIn and the three of the upload run.
    EXPECT_EQ(footers_after(6).back(), (Footer{"signedIn", "ada@example.com", 0, std::nullopt}));
}

TEST_F(SignIn, SignOutDuringTheCodeExchangeWins) {
    // The user finished in the browser, then signed out before the provider answered: the
    // later wish stands, and the session the provider made is revoked, not kept.
    server.hold_grant("authorization_code");
    press_sign_in();
    ASSERT_TRUE(server.wait_for_requests("/oauth2/token", 1));

    ASSERT_EQ(handle_command(app, "sign_out", "{}"), "null");
    server.release_grants();

    // The sign-out emits a second signingIn footer, and the run then ends signedOut without ever
    // showing signedIn.
    EXPECT_EQ(footers_after(3), (std::vector<Footer>{
                                    {"signingIn", "", 0, std::nullopt},
                                    {"signingIn", "", 0, std::nullopt},
                                    {"signedOut", "", 0, std::nullopt},
                                }));
    EXPECT_FALSE(has_session());
    EXPECT_TRUE(secrets->entries().empty());
    // Every entry stays waiting and none was uploaded.
    EXPECT_EQ(synced_flags(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(server.requests_to("/colors").empty());
    ASSERT_TRUE(server.wait_for_requests("/oauth2/revoke", 1));
    const auto revokes = server.requests_to("/oauth2/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    ASSERT_EQ(server.refresh_tokens().size(), 1u);
    EXPECT_EQ(revokes[0].body,
              "client_id=" + services->cloud.client_id + "&token=" + server.refresh_tokens()[0]);
}

}  // namespace
}  // namespace zelk::testing
