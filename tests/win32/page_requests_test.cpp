// What the WebView2 page host answers: the page's files on its own origin, the navigations it
// allows, and the page's web messages.
#include "page_requests.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge_protocol.h"
#include "page_resources.h"

namespace zelk::win32 {
namespace {

// page_address must pass may_navigate itself; otherwise the web view would refuse its own start
// page.
TEST(PageRequests, TheOriginIsHttpsUnderANameThatCannotExist) {
    EXPECT_TRUE(PAGE_ORIGIN.starts_with("https://"));
    EXPECT_TRUE(PAGE_ORIGIN.ends_with(".invalid"));
    EXPECT_EQ(page_address(), std::string(PAGE_ORIGIN) + "/index.html");
    EXPECT_TRUE(may_navigate(page_address()));
}

// Served files answer 200 "OK" with a type chosen per file. Anything else answers 404 "Not Found"
// as plain text with an empty body. The query and fragment are dropped before lookup,
// "/assets/../index.html" is not normalised, and origin + ".example" counts as a different host.
TEST(PageRequests, OnlyThePageFilesOnThePageOriginAreServed) {
    struct Case {
        std::string address;
        int status;
        std::string headers;
    };
    const std::string origin(PAGE_ORIGIN);
    const Case cases[] = {
        {origin + "/index.html", 200, "Content-Type: text/html; charset=utf-8"},
        {origin + "/index.html?reload=1#top", 200, "Content-Type: text/html; charset=utf-8"},
        {origin + "/assets/app.js", 200, "Content-Type: text/javascript; charset=utf-8"},
        {origin + "/assets/app.css", 200, "Content-Type: text/css; charset=utf-8"},
        {origin + "/", 404, "Content-Type: text/plain; charset=utf-8"},
        {origin + "/favicon.ico", 404, "Content-Type: text/plain; charset=utf-8"},
        // The bridge is run by the host, never fetched.
        {origin + "/bridge.js", 404, "Content-Type: text/plain; charset=utf-8"},
        {origin + "/assets/../index.html", 404, "Content-Type: text/plain; charset=utf-8"},
        {"https://example.com/index.html", 404, "Content-Type: text/plain; charset=utf-8"},
        {origin + ".example/index.html", 404, "Content-Type: text/plain; charset=utf-8"},
        {"", 404, "Content-Type: text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        const PageResponse response = page_response(c.address);
        EXPECT_EQ(response.status, c.status) << c.address;
        EXPECT_EQ(response.reason, c.status == 200 ? "OK" : "Not Found") << c.address;
        EXPECT_EQ(response.headers, c.headers) << c.address;
        if (c.status == 200) {
            // For origin + "/index.html?reload=1#top", find_first_of lands on '?', and subtracting
            // origin.size() gives the length of "/index.html". When neither character occurs, npos
            // minus origin.size() is still past the end, so substr takes the rest.
            const std::string path = c.address.substr(
                origin.size(), c.address.find_first_of("?#", origin.size()) - origin.size());
            // value() throws if the page file is missing, and GoogleTest reports that as a failure
            // of this test.
            EXPECT_EQ(response.body, find_page_file(path).value().bytes) << c.address;
        } else {
            EXPECT_EQ(response.body, "") << c.address;
        }
    }
}

// Only addresses on the page origin that carry a path are allowed, including a bare "/". The
// origin with no path, the http scheme, a host that only starts with the page host, and the
// about:, file: and javascript: schemes are all refused.
TEST(PageRequests, TheWebViewGoesNowhereButThePage) {
    const std::string origin(PAGE_ORIGIN);
    struct Case {
        std::string address;
        bool allowed;
    };
    const Case cases[] = {
        {origin + "/index.html", true},
        {origin + "/index.html#history", true},
        {origin + "/", true},
        {origin, false},
        {"http://app.zelk.invalid/index.html", false},
        {"https://app.zelk.invalid.example.com/index.html", false},
        {"https://zelk.app/dashboard", false},
        {"about:blank", false},
        {"file:///C:/Windows/win.ini", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(may_navigate(c.address), c.allowed) << c.address;
    }
}

// The handler records each call it gets, so every case also proves which messages never reach it.
// A reply echoes the id and carries either ok with result or not ok with error. Missing args is
// answered with BRIDGE_MALFORMED without running the command. A message with no id, one that is
// not an object, or one from any source other than a path on the page origin gets no reply at all.
TEST(PageRequests, MessagesAreAnsweredOnlyForThePageAndByTheirId) {
    struct Call {
        std::string command;
        std::string args;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    const CommandHandler run =
        [&calls](std::string_view command,
                 std::string_view args) -> std::expected<std::string, std::string> {
        calls.push_back({std::string(command), std::string(args)});
        if (command == "get_view") {
            // The handler returns JSON text, yet "a call" expects result to be the object
            // {"format":"hex"}, so the answer embeds it parsed rather than as a string.
            return R"({"format":"hex"})";
        }
        return std::unexpected("unknown command " + std::string(command));
    };
    const std::string page = page_address();
    struct Case {
        std::string name;
        std::string source;
        std::string message;
        std::optional<nlohmann::json> reply;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"a call",
         page,
         R"({"id":1,"command":"get_view","args":"{}"})",
         nlohmann::json{{"id", 1}, {"ok", true}, {"result", {{"format", "hex"}}}},
         {{"get_view", "{}"}}},
        {"a failing call",
         page,
         R"({"id":2,"command":"nope","args":"{\"a\":1}"})",
         nlohmann::json{{"id", 2}, {"ok", false}, {"error", "unknown command nope"}},
         {{"nope", R"({"a":1})"}}},
        {"a call without arguments",
         page,
         R"({"id":3,"command":"get_view"})",
         nlohmann::json{{"id", 3}, {"ok", false}, {"error", std::string(BRIDGE_MALFORMED)}},
         {}},
        {"a message without an id",
         page,
         R"({"command":"get_view","args":"{}"})",
         std::nullopt,
         {}},
        {"a plain string", page, R"("get_view")", std::nullopt, {}},
        {"a call from another page",
         "https://example.com/",
         R"({"id":4,"command":"get_view","args":"{}"})",
         std::nullopt,
         {}},
        {"a call from the origin without a path",
         std::string(PAGE_ORIGIN),
         R"({"id":5,"command":"get_view","args":"{}"})",
         std::nullopt,
         {}},
        {"a call from a look-alike host",
         std::string(PAGE_ORIGIN) + ".example/index.html",
         R"({"id":6,"command":"get_view","args":"{}"})",
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        // calls is shared by all cases, so it is emptied before each one.
        calls.clear();
        const std::optional<std::string> reply = answer_page_message(c.source, c.message, run);
        // ASSERT ends the whole test on a mismatch, which keeps the next lines from dereferencing
        // an empty c.reply.
        ASSERT_EQ(reply.has_value(), c.reply.has_value()) << c.name;
        if (reply) {
            // Comparing parsed JSON ignores key order and spacing in the reply text.
            EXPECT_EQ(nlohmann::json::parse(*reply), *c.reply) << c.name;
        }
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

}  // namespace
}  // namespace zelk::win32
