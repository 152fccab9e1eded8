/*
 * Tests three pieces of the page bridge: decoding a message into a command and its argument text,
 * deciding whether an address lies under the page origin, and building the script that hands an
 * event to the page.
 */
#include "bridge_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelk {
namespace {

// Accepted only: one JSON object whose command and args are both strings, in any order and with
// other members ignored; args given as an object, trailing text, empty input and invalid UTF-8 are
// all refused.
TEST(BridgeProtocol, DecodesOnlyACommandWithStringArguments) {
    struct Case {
        std::string message;
        std::optional<BridgeCall> call;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {R"({"command":"set_format","args":"{\"format\":\"rgb\"}"})",
         BridgeCall{"set_format", R"({"format":"rgb"})"}},
        {R"({"args":"{}","command":"get_view","extra":1})", BridgeCall{"get_view", "{}"}},
        // A NUL inside the name stays in it rather than cutting it short.
        {R"({"command":"get_view\u0000x","args":"{}"})", BridgeCall{"get_view\0x"s, "{}"}},
        {R"({"command":"get_view"})", std::nullopt},
        {R"({"args":"{}"})", std::nullopt},
        {R"({"command":1,"args":"{}"})", std::nullopt},
        {R"({"command":"get_view","args":{}})", std::nullopt},
        {R"(["get_view","{}"])", std::nullopt},
        {R"("get_view")", std::nullopt},
        {R"({"command":"get_view","args":"{}"} trailing)", std::nullopt},
        {"", std::nullopt},
        {"{\"command\":\"\xff\",\"args\":\"{}\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto call = decode_bridge_call(c.message);
        // ASSERT stops the loop on a mismatch, so c.call is dereferenced only when both sides hold
        // a call.
        ASSERT_EQ(call.has_value(), c.call.has_value()) << c.message;
        if (call) {
            EXPECT_EQ(call->command, c.call->command) << c.message;
            EXPECT_EQ(call->args_json, c.call->args_json) << c.message;
        }
    }
}

// The address must start with the origin and continue with '/', so a bare origin, a longer host
// such as apps, or an empty origin never match.
TEST(BridgeProtocol, OnlyThePageOriginFollowedByAPathIsThePage) {
    struct Case {
        const char* address;
        const char* origin;
        bool page;
    };
    const Case cases[] = {
        {"zelk://app/index.html", "zelk://app", true},
        {"zelk://app/", "zelk://app", true},
        {"zelk://app/assets/app.js", "zelk://app", true},
        {"zelk://app", "zelk://app", false},
        {"zelk://app.evil/index.html", "zelk://app", false},
        {"zelk://apps/index.html", "zelk://app", false},
        {"https://zelk://app/", "zelk://app", false},
        {"https://app.zelk.colorzelk/index.html", "https://app.zelk.colorzelk", true},
        {"https://app.zelk.colorzelk.example/", "https://app.zelk.colorzelk", false},
        {"about:blank", "zelk://app", false},
        {"zelk://app/index.html", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_page_address(c.address, c.origin), c.page) << c.address << " " << c.origin;
    }
}

TEST(BridgeProtocol, EventScriptCarriesNameAndPayloadAsStringLiteralsOnly) {
    // The call is guarded with && so it is skipped if the page has not defined __zelkDeliver, and
    // the payload goes as a string literal, not as an object.
    EXPECT_EQ(event_delivery_script("state-changed", R"({"a":1})"),
              R"(window.__zelkDeliver && window.__zelkDeliver("state-changed", "{\"a\":1}");)");
    // Quotes, line breaks, a closing script tag and U+2028 cannot end the literal early.
    const std::string script =
        event_delivery_script("e\");alert(1);//", "\"</script>\n\xe2\x80\xa8\\");
    EXPECT_EQ(script, R"(window.__zelkDeliver && window.__zelkDeliver("e\");alert(1);//", )"
                      R"("\"</script>\n\u2028\\");)");
    // Bytes that are not UTF-8 are replaced, never passed through.
    EXPECT_EQ(event_delivery_script("x", "\xff"),
              R"(window.__zelkDeliver && window.__zelkDeliver("x", "\ufffd");)");
}

}  // namespace
}  // namespace zelk
