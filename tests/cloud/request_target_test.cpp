#include "zelk_cloud/request_target.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// An empty query means a bare '?' was present, while nothing means there was no '?' at all; the
// two must not be confused.
struct TargetCase {
    std::string target;
    std::optional<std::string> path;  // nothing: the parse fails
    std::optional<std::string> query = std::nullopt;
};

// Expected values are what the WHATWG URL parser makes of "http://localhost" + target.
TEST(RequestTarget, ParsesAsTheUrlStandardDoes) {
    const TargetCase cases[] = {
        {"/callback?state=S&code=C", "/callback", "state=S&code=C"},
        {"/callback", "/callback"},
        {"/callback?", "/callback", ""},
        {"/callback?a?b", "/callback", "a?b"},
        {"/callback/", "/callback/"},
        {"/Callback", "/Callback"},
        {"/%63allback", "/%63allback"},
        {"//callback", "//callback"},
        {"", "/"},
        {"?state=S", "/", "state=S"},
        {"#x", "/"},
        // Dot segments.
        {"/a/../callback", "/callback"},
        {"/./callback", "/callback"},
        {"/../../callback", "/callback"},
        {"/%2e/callback", "/callback"},
        {"/%2E%2e/callback", "/callback"},
        {"/.%2E/callback", "/callback"},
        {"/callback/.", "/callback/"},
        {"/callback/x/..", "/callback/"},
        {"/callback/..", "/"},
        {"/callback/%2e%2E?q", "/", "q"},
        {"/foo/..%2f/callback", "/foo/..%2f/callback"},
        {"/.../callback", "/.../callback"},
        // Backslashes are slashes in special URLs.
        {"\\callback", "/callback"},
        {"/a\\..\\callback?q", "/callback", "q"},
        // Tabs and newlines vanish, trailing C0 controls and spaces are stripped.
        {"/call\tback", "/callback"},
        {"/callback\n?state=1", "/callback", "state=1"},
        {"/callback?state=S\x01\x1F", "/callback", "state=S"},
        {"/call\x01"
         "back",
         "/call\x01"
         "back"},
        // Fragments end the query.
        {"/callback#frag?x", "/callback"},
        {"/callback?x#y", "/callback", "x"},
        // The target can reach into the authority.
        {":8080/callback", "/callback"},
        {":/callback", "/callback"},
        {":0/callback", "/callback"},
        {":65535/callback", "/callback"},
        {":000000000080/callback", "/callback"},
        {":65536/callback", std::nullopt},
        {":80a/callback", std::nullopt},
        {"x/callback", "/callback"},
        {"-x.y_z/callback", "/callback"},
        {"%41/callback", "/callback"},
        {"@evil/callback", "/callback"},
        {"@a@b/callback", "/callback"},
        {"@/callback", std::nullopt},
        {"@:80/callback", std::nullopt},
        {"%00/callback", std::nullopt},
        {"%/callback", std::nullopt},
        {"%25/callback", std::nullopt},
        {"^/callback", std::nullopt},
        {"|/callback", std::nullopt},
        {"</callback", std::nullopt},
        {"[/callback", std::nullopt},
        {"\x7F/callback", std::nullopt},
        // Hosts that end in a number must be IPv4 addresses.
        {".1/callback", std::nullopt},
        {".0x/callback", std::nullopt},
        {".1./callback", std::nullopt},
        {".x1/callback", "/callback"},
        {"@1.2.3.4/callback", "/callback"},
        {"@1.2.3.256/callback", std::nullopt},
        {"@256.1.1.1/callback", std::nullopt},
        {"@0x7f.1/callback", "/callback"},
        {"@017.1/callback", "/callback"},
        {"@08/callback", std::nullopt},
        {"@4294967295/callback", "/callback"},
        {"@4294967296/callback", std::nullopt},
        {"@1.2.3.4./callback", "/callback"},
        {"@1.2.3.4.5/callback", std::nullopt},
        {"@1..2/callback", std::nullopt},
        // IPv6.
        {"@[::1]/callback", "/callback"},
        {"@[::1]:9/callback", "/callback"},
        {"@[1:2:3:4:5:6:7:8]/callback", "/callback"},
        {"@[1:2:3:4:5:6:7:8:9]/callback", std::nullopt},
        {"@[1:2:3:4:5:6:7]/callback", std::nullopt},
        {"@[::ffff:1.2.3.4]/callback", "/callback"},
        {"@[::1.2.3]/callback", std::nullopt},
        {"@[::1.2.3.04]/callback", std::nullopt},
        {"@[1::2::3]/callback", std::nullopt},
        {"@[:1]/callback", std::nullopt},
        {"@[1:]/callback", std::nullopt},
        {"@[g::]/callback", std::nullopt},
        {"@[::1/callback", std::nullopt},
        {"@[]/callback", std::nullopt},
        // Hosts that would need IDNA processing are refused here.
        {"\xC3\xA9/callback", std::nullopt},
        {".xn--abc/callback", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = parse_request_target(c.target);
        // Success and failure must match the table first; each message carries the target so the
        // failing case can be found.
        ASSERT_EQ(url.has_value(), c.path.has_value()) << c.target;
        if (url) {
            EXPECT_EQ(url->path, *c.path) << c.target;
            // The query is compared as an optional, so a missing query and an empty one count as
            // different.
            EXPECT_EQ(url->query, c.query) << c.target;
        }
    }
}

}  // namespace
}  // namespace zelk
