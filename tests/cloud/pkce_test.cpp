/*
 * Checks the PKCE helpers and the cloud config. random_pkce_value gives 64 lower-case hex digits
 * laid out as two version-4 UUIDs without dashes, and code_challenge gives the unpadded base64url
 * SHA-256 of its input, checked against the RFC 7636 example. sign_in_address builds the authorize
 * query from a CloudConfig. The last test checks the default config and the token and revocation
 * endpoints derived from auth_base_url.
 */
#include "zelk_cloud/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace zelk {
namespace {

TEST(Pkce, ValuesAreTwoVersion4UuidsInLowerCaseHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto value = random_pkce_value();
        ASSERT_TRUE(value.has_value()) << value.error();
        // 64 digits are two UUIDs of 32 hex digits each, with no dashes between groups.
        ASSERT_EQ(value->size(), 64u);
        for (const char c : *value) {
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *value;
        }
        // Version digits at positions 13 and 45 (from 1), variant digits at 17 and 49.
        EXPECT_EQ((*value)[12], '4');
        EXPECT_EQ((*value)[44], '4');
        // The variant's top two bits are 10, so the digit can only be 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find((*value)[16]), std::string::npos);
        EXPECT_NE(std::string("89ab").find((*value)[48]), std::string::npos);
        // The two halves come from two independent UUIDs.
        EXPECT_NE(value->substr(0, 32), value->substr(32));
        seen.insert(*value);
    }
    // All 50 values differ; a source that repeated itself would fail here.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Pkce, ChallengeIsS256) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // A 32-byte SHA-256 digest in base64url takes ceil(256 / 6) = 43 characters, and no '='
    // padding may follow.
    const std::string challenge = code_challenge(std::string(64, 'a'));
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find('='), std::string::npos);
}

TEST(Pkce, SignInAddressCarriesTheSevenPairsInOrder) {
    CloudConfig config;
    config.auth_base_url = "https://id.example.org";
    config.client_id = "abcdefghijklmnopqrstuvwxyz";
    config.redirect_uri = "http://localhost:47821/callback";
    const std::string state(64, 'f');
    // The redirect URI is percent-encoded (':' as %3A, '/' as %2F), and the space between the
    // scopes is written as '+'.
    EXPECT_EQ(sign_in_address(config, state, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
              "https://id.example.org/oauth2/authorize?response_type=code"
              "&client_id=abcdefghijklmnopqrstuvwxyz"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback"
              "&scope=openid+email&state=" +
                  state +
                  "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
                  "&code_challenge_method=S256");
}

TEST(Config, DefaultsComeFromTheBuild) {
    const CloudConfig config = default_cloud_config();
    // The default client id is 26 characters long.
    EXPECT_EQ(config.client_id.size(), 26u);
    EXPECT_EQ(config.redirect_uri, "http://localhost:47821/callback");
    EXPECT_GT(config.http_timeout.count(), 0);
    EXPECT_TRUE(config.ca_file.empty());
    // Both endpoints are auth_base_url followed by a fixed path.
    EXPECT_EQ(token_endpoint(config), config.auth_base_url + "/oauth2/token");
    EXPECT_EQ(revocation_endpoint(config), config.auth_base_url + "/oauth2/revoke");
}

}  // namespace
}  // namespace zelk
