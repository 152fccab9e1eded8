/*
 * Checks that base64url encoding drops padding and that decoding refuses anything but strict
 * unpadded base64url. It also checks that id_token_email decodes the second dot-separated segment
 * as JSON and returns its email string, and falls back whenever a step fails.
 */
#include "zelk_cloud/id_token.h"

#include <gtest/gtest.h>

#include "zelk_cloud/base64url.h"

namespace zelk {
namespace {

// Passes the text's chars through as raw bytes.
std::string encode(std::string_view text) {
    return base64url_encode({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

TEST(Base64Url, EncodesWithoutPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg"},        {"fo", "Zm8"},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xFB\xFF\xBF", "-_-_"},
    };
    // Each pair is checked both ways, so encoding and decoding mirror each other on these inputs.
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode(bytes), text);
        EXPECT_EQ(base64url_decode(text), bytes);
    }
}

TEST(Base64Url, RefusesWhatIsNotStrictUnpaddedBase64Url) {
    // Padding, a length of 4n+1, the standard alphabet, white space, non-zero unused bits.
    for (const std::string text : {"Zg==", "Z", "Zm9vY", "Zm+v", "Zm/v", "Zm9 v", "Zh", "Zm9"}) {
        EXPECT_FALSE(base64url_decode(text).has_value()) << text;
    }
}

TEST(IdTokenEmail, ReadsTheEmailClaimOrFallsBack) {
    const std::string with_email = encode(R"({"sub":"1","email":"ada@example.org"})");
    struct Case {
        std::string token;
        std::string expected;
    };
    // The payload is read even without a third segment. Trailing "==" on the payload is tolerated
    // here, although base64url_decode alone refuses padding. An empty string email is returned as
    // "", not as the fallback. Missing, non-string, null, non-object or invalid-UTF-8 values all
    // fall back.
    const Case cases[] = {
        {"h." + with_email + ".sig", "ada@example.org"},
        {"h." + with_email, "ada@example.org"},
        {"h." + with_email + "==.sig", "ada@example.org"},
        {"h." + encode(R"({"email":"ü@example.org"})") + ".s", "ü@example.org"},
        {"h." + encode(R"({"email":""})") + ".s", ""},
        {"no-dots-at-all", "fallback"},
        {"h..sig", "fallback"},
        {"h.!!!.sig", "fallback"},
        {"h." + encode("not json") + ".sig", "fallback"},
        {"h." + encode(R"({"sub":"1"})") + ".sig", "fallback"},
        {"h." + encode(R"({"email":42})") + ".sig", "fallback"},
        {"h." + encode(R"({"email":null})") + ".sig", "fallback"},
        {"h." + encode(R"(["email"])") + ".sig", "fallback"},
        {"h." + encode("{\"email\":\"\xFF\"}") + ".sig", "fallback"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(id_token_email(c.token, "fallback"), c.expected) << c.token;
    }
}

}  // namespace
}  // namespace zelk
