/*
 * Checks that callback_outcome_of turns raw request bytes into an outcome only for a GET of
 * /callback whose query carries the expected state, and returns nothing for anything else. It also
 * checks that the fixed 404 reply and both HTML page replies match byte for byte. A last check is
 * that the application name is HTML-escaped and that Content-Length counts the escaped body.
 */
#include "zelk_cloud/callback_request.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// Sixty-four characters, and the state must match exactly. The cases that append "0" or drop the
// first character show that neither a longer value nor a shorter one is accepted.
const std::string state = "0123456789abcdef0123456789abcdef4123456789abcdef0123456789abcdef";

// Builds the outcome expected for a request that yields a code.
CallbackOutcome code(std::string text) {
    return {CallbackOutcome::Kind::Code, std::move(text)};
}
// Builds the outcome expected for a request that yields an error, with the text the outcome should
// carry.
CallbackOutcome error(std::string text) {
    return {CallbackOutcome::Kind::Error, std::move(text)};
}

struct RequestCase {
    std::string request;
    std::optional<CallbackOutcome> outcome;  // nothing: 404 and the wait goes on
};

// Wraps a target in a minimal GET request line plus a Host header. Only the first line matters to
// the parser, so the header's value never decides a case.
std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost:47821\r\n\r\n";
}

TEST(CallbackRequest, ReadsTheRequestLineAndTheQuery) {
    const std::string s = "state=" + state;
    // Traced rules: only the first state and the first code count, so "valid&state=other" passes
    // while "state=other&valid" does not. Any error key, even an empty one, beats a code. A
    // present error_description replaces the error text, even when it is empty. A missing or empty
    // code gives NO_CODE_TEXT. Plus and percent escapes are decoded, and each invalid byte becomes
    // the replacement character U+FFFD. The path is resolved first: "/a/../" and a backslash still
    // reach /callback. A trailing "/callback/", "#" before the query, a lowercase "get" or a POST
    // give nothing.
    const RequestCase cases[] = {
        {get("/callback?" + s + "&code=C"), code("C")},
        {get("/callback?code=C&" + s), code("C")},
        {get("/callback?state=" + state + "0&code=C"), std::nullopt},
        {get("/callback?state=" + state.substr(1) + "&code=C"), std::nullopt},
        {get("/callback?code=C"), std::nullopt},
        {get("/favicon.ico"), std::nullopt},
        {get("/"), std::nullopt},
        {"POST /callback?" + s + "&code=C HTTP/1.1\r\n\r\n", std::nullopt},
        {"get /callback?" + s + "&code=C HTTP/1.1\r\n\r\n", std::nullopt},
        {"", std::nullopt},
        {"GET\r\n\r\n", std::nullopt},
        {"\r\n", std::nullopt},
        {get("/callback/?" + s + "&code=C"), std::nullopt},
        {get("/callback?" + s + "&state=other&code=C"), code("C")},
        {get("/callback?state=other&" + s + "&code=C"), std::nullopt},
        {get("/callback?" + s + "&code=C&code=D"), code("C")},
        {get("/callback?" + s + "&error=access_denied"), error("access_denied")},
        {get("/callback?" + s + "&error=access_denied&error_description=User+cancelled"),
         error("User cancelled")},
        {get("/callback?" + s + "&error_description=&error=access_denied"), error("")},
        {get("/callback?" + s + "&error=&code=C"), error("")},
        {get("/callback?" + s + "&error"), error("")},
        {get("/callback?" + s + "&code="), error(std::string(NO_CODE_TEXT))},
        {get("/callback?" + s + "&code"), error(std::string(NO_CODE_TEXT))},
        {get("/callback?" + s), error(std::string(NO_CODE_TEXT))},
        {get("/callback?" + s + "&code=a%2Bb+c%26d"), code("a+b c&d")},
        {get("/callback?" + s + "&code=%FF"), code("\xEF\xBF\xBD")},
        {get("/callback?" + s + "&code=\xFF\xFE"), code("\xEF\xBF\xBD\xEF\xBF\xBD")},
        {get("/callback?state%3D" + state + "&code=C"), std::nullopt},
        {get("/a/../callback?" + s + "&code=C"), code("C")},
        {get("\\callback?" + s + "&code=C"), code("C")},
        {get("/callback#?" + s + "&code=C"), std::nullopt},
        {get("/callback?" + s + "&code=C#more"), code("C")},
        {get(":80/callback?" + s + "&code=C"), code("C")},
        {get(":99999/callback?" + s + "&code=C"), std::nullopt},
        // White space between the words is any run of Unicode white space.
        {"  GET \t /callback?" + s + "&code=C   HTTP/1.1\r\n", code("C")},
        {"GET\xC2\xA0/callback?" + s + "&code=C\xE3\x80\x80HTTP/1.1", code("C")},
        {"GET /callback?" + s + "&code=C", code("C")},
        {"GET /callback?" + s + "&code=C\r", code("C")},
        {"GET /callback?" + s + "&code=C\x0B", code("C")},
        // Only the first line counts.
        {"GET /x HTTP/1.1\nGET /callback?" + s + "&code=C HTTP/1.1\n", std::nullopt},
        {"GET /callback?" + s + "&code=C HTTP/1.1\nX: \xFF\r\n\r\n", code("C")},
    };
    // The request text is streamed into the failure message so that a failing case can be
    // identified.
    for (const auto& c : cases) {
        EXPECT_EQ(callback_outcome_of(c.request, state), c.outcome) << c.request;
    }
}

TEST(CallbackRequest, NotFoundReplyIsFixed) {
    EXPECT_EQ(not_found_reply(),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The length is pinned as well, so any added header or whitespace fails the test.
    EXPECT_EQ(not_found_reply().size(), 64u);
}

TEST(CallbackRequest, PagesAreByteExact) {
    const std::string signed_in_body =
        "<!doctype html><meta charset=utf-8><title>Color ZELK</title><body "
        "style=\"font-family:system-ui;text-align:center;padding:4rem 1rem\"><h1>You're signed "
        "in</h1><p>You can close this tab and go back to Color ZELK.</p>";
    const std::string failed_body =
        "<!doctype html><meta charset=utf-8><title>Color ZELK</title><body "
        "style=\"font-family:system-ui;text-align:center;padding:4rem 1rem\"><h1>Sign-in did "
        "not finish</h1><p>Go back to Color ZELK and try again.</p>";
    // Builds the expected reply, with Content-Length taken from the body's byte count, so both the
    // headers and the body are compared exactly.
    const auto reply = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    };
    // The Code kind gives the signed-in page and the Error kind gives the failed page. The name
    // appears in both the title and the paragraph.
    EXPECT_EQ(callback_page_reply(CallbackOutcome::Kind::Code, "Color ZELK"),
              reply(signed_in_body));
    EXPECT_EQ(callback_page_reply(CallbackOutcome::Kind::Error, "Color ZELK"), reply(failed_body));
}

TEST(CallbackRequest, TheApplicationNameIsEscapedInThePage) {
    // The name contains all five characters that must be escaped: & < > " and '.
    const std::string page = callback_page_reply(CallbackOutcome::Kind::Error, "A&B <i>\"'");
    EXPECT_NE(page.find("<title>A&amp;B &lt;i&gt;&quot;&#39;</title>"), std::string::npos);
    // The raw tag must not survive anywhere in the reply.
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    // The body starts after the first blank line. The declared length must equal the escaped
    // body's size, not the size computed from the raw name.
    const std::size_t body_start = page.find("\r\n\r\n") + 4;
    EXPECT_NE(page.find("Content-Length: " + std::to_string(page.size() - body_start) + "\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace zelk
