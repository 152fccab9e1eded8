// POSIX-only: the token endpoint is a cpp-httplib server (local_server.h), and Debian builds
// cpp-httplib for Linux only. The parsing of its answers is in tokens_test.cpp.

#include "zelk_cloud/token_client.h"

#include <gtest/gtest.h>

#include "local_server.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;

// Holds the four members the parser requires plus token_type and scope, which must be accepted
// alongside them.
const std::string good_answer =
    R"({"access_token":"at-1","id_token":"h.p.s","refresh_token":"rt-1","expires_in":3600,)"
    R"("token_type":"Bearer","scope":"openid email"})";

// Points every request at the local server; redirect_uri matters because the exchange body repeats
// it, and the 10 s limit bounds any call the server leaves waiting.
CloudConfig config_for(const LocalServer& server) {
    CloudConfig config;
    config.auth_base_url = server.base_url();
    config.client_id = "abcdefghijklmnopqrstuvwxyz";
    config.redirect_uri = "http://localhost:47821/callback";
    config.http_timeout = 10s;
    return config;
}

std::string header(const testing::ReceivedRequest& request, const char* name) {
    return testing::header_of(request, name);
}

// The code holds a space and the characters / : + & =, so the expected body shows form encoding:
// space becomes '+', the others become %XX, and the five pairs keep a fixed order.
TEST(TokenClient, ExchangeSendsTheFivePairsInOrder) {
    LocalServer server;
    server.answer("/oauth2/token", 200, good_answer);
    server.start();
    const auto tokens = exchange_code(config_for(server), "c o/d:e+&=", "verifier-64");
    ASSERT_TRUE(tokens.has_value()) << tokens.error().text;
    EXPECT_EQ(tokens->access_token, "at-1");
    EXPECT_EQ(tokens->id_token, "h.p.s");
    EXPECT_EQ(tokens->refresh_token, "rt-1");
    EXPECT_EQ(tokens->expires_in, 3600u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/oauth2/token");
    EXPECT_EQ(requests[0].body,
              "client_id=abcdefghijklmnopqrstuvwxyz&grant_type=authorization_code"
              "&code=c+o%2Fd%3Ae%2B%26%3D"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&code_verifier=verifier-64");
    EXPECT_EQ(header(requests[0], "Content-Type"), "application/x-www-form-urlencoded");
    // The client identifies itself only by the client_id pair in the body, so no Authorization
    // header may be sent.
    EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);
}

TEST(TokenClient, RefreshSendsTheThreePairsInOrder) {
    LocalServer server;
    // The answer omits refresh_token, which must come back as std::nullopt rather than as an empty
    // string.
    server.answer("/oauth2/token", 200,
                  R"({"access_token":"at-2","id_token":"x","expires_in":60})");
    server.start();
    // The é is sent as its two UTF-8 bytes, each percent-encoded, giving %C3%A9.
    const auto tokens = refresh_tokens(config_for(server), "refresh token/é");
    ASSERT_TRUE(tokens.has_value()) << tokens.error().text;
    EXPECT_EQ(tokens->refresh_token, std::nullopt);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              "client_id=abcdefghijklmnopqrstuvwxyz&grant_type=refresh_token"
              "&refresh_token=refresh+token%2F%C3%A9");
    EXPECT_EQ(header(requests[0], "Content-Type"), "application/x-www-form-urlencoded");
}

TEST(TokenClient, RevokeSendsClientIdAndTokenAndIgnoresTheAnswer) {
    LocalServer server;
    // A 503 with a body that is not JSON: revoke_token returns nothing, so the test only checks
    // that exactly one well-formed request went out.
    server.answer("/oauth2/revoke", 503, "{ not json");
    server.start();
    revoke_token(config_for(server), "rt 1");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/oauth2/revoke");
    EXPECT_EQ(requests[0].body, "client_id=abcdefghijklmnopqrstuvwxyz&token=rt+1");
    EXPECT_EQ(header(requests[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);
}

struct StatusCase {
    int status;
    std::string body;
    std::optional<TokenError::Kind> error;  // nothing: tokens
};

// By these cases 400 and 401 are Rejected whatever the body, any other non-2xx status is Failed
// even with a valid body, and a 2xx whose body fails parsing (HTML, or no id_token) is Failed too.
TEST(TokenClient, ClassifiesTheStatus) {
    const StatusCase cases[] = {
        {200, good_answer, std::nullopt},
        {201, good_answer, std::nullopt},
        {400, R"({"error":"invalid_grant"})", TokenError::Kind::Rejected},
        {401, R"({"error":"invalid_client"})", TokenError::Kind::Rejected},
        {400, good_answer, TokenError::Kind::Rejected},
        {403, good_answer, TokenError::Kind::Failed},
        {404, "", TokenError::Kind::Failed},
        {429, "", TokenError::Kind::Failed},
        {500, good_answer, TokenError::Kind::Failed},
        {200, "<html>", TokenError::Kind::Failed},
        {200, R"({"access_token":"a","expires_in":1})", TokenError::Kind::Failed},
    };
    for (const auto& c : cases) {
        // A fresh server per case answers both calls the same way, since exchange and refresh must
        // classify each status identically.
        LocalServer server;
        server.answer("/oauth2/token", c.status, c.body);
        server.start();
        for (const auto& result : {exchange_code(config_for(server), "code", "verifier"),
                                   refresh_tokens(config_for(server), "refresh")}) {
            EXPECT_EQ(result.has_value(), !c.error.has_value()) << c.status << " " << c.body;
            if (!result && c.error) {
                EXPECT_EQ(result.error().kind, *c.error) << c.status << " " << c.body;
            }
        }
    }
}

TEST(TokenClient, AServerThatNeverAnswersFailsAtTheTimeLimit) {
    // SilentServer never answers, so only the 1 s http_timeout ends each call.
    const testing::SilentServer silent;
    CloudConfig config;
    config.auth_base_url = "http://127.0.0.1:" + std::to_string(silent.port());
    config.client_id = "abcdefghijklmnopqrstuvwxyz";
    config.http_timeout = 1s;
    const auto tokens = exchange_code(config, "secret-code", "secret-verifier");
    ASSERT_FALSE(tokens.has_value());
    EXPECT_EQ(tokens.error().kind, TokenError::Kind::Failed);
    // Neither the code nor the verifier may appear in the error text.
    EXPECT_EQ(tokens.error().text.find("secret"), std::string::npos);
    revoke_token(config, "secret-refresh");  // returns after the limit, reporting nothing
}

TEST(TokenClient, FollowsARedirectOfTheTokenEndpoint) {
    LocalServer server;
    // A 307 keeps the POST method and body, so the second request must repeat the first body byte
    // for byte.
    server.redirect("/oauth2/token", 307, "/moved/token");
    server.answer("/moved/token", 200, good_answer);
    server.start();
    const auto tokens = exchange_code(config_for(server), "code", "verifier");
    ASSERT_TRUE(tokens.has_value()) << tokens.error().text;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, requests[0].body);
}

}  // namespace
}  // namespace zelk
