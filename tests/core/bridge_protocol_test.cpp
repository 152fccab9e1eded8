#include "bridge_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zelk {
namespace {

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
        ASSERT_EQ(call.has_value(), c.call.has_value()) << c.message;
        if (call) {
            EXPECT_EQ(call->command, c.call->command) << c.message;
            EXPECT_EQ(call->args_json, c.call->args_json) << c.message;
        }
    }
}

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

TEST(BridgeProtocol, APageRequestNeedsAnUnsignedIntegerId) {
    struct Case {
        std::string message;
        std::optional<PageRequest> request;
    };
    constexpr std::uint64_t LARGEST = std::numeric_limits<std::uint64_t>::max();
    const BridgeCall view{"get_view", "{}"};
    const Case cases[] = {
        {R"({"id":0,"command":"get_view","args":"{}"})", PageRequest{0, view}},
        {R"({"id":18446744073709551615,"command":"get_view","args":"{}"})",
         PageRequest{LARGEST, view}},
        // An id the page can send but not get back unchanged is no id.
        {R"({"id":18446744073709551616,"command":"get_view","args":"{}"})", std::nullopt},
        {R"({"id":-1,"command":"get_view","args":"{}"})", std::nullopt},
        {R"({"id":1.5,"command":"get_view","args":"{}"})", std::nullopt},
        {R"({"id":1e3,"command":"get_view","args":"{}"})", std::nullopt},
        {R"({"id":"7","command":"get_view","args":"{}"})", std::nullopt},
        {R"({"id":null,"command":"get_view","args":"{}"})", std::nullopt},
        {R"({"command":"get_view","args":"{}"})", std::nullopt},
        {R"([{"id":7,"command":"get_view","args":"{}"}])", std::nullopt},
        {R"({"id":7,"command":"get_view","args":"{}")", std::nullopt},
        // With an id but no call: answered as malformed.
        {R"({"id":7,"args":"{}"})", PageRequest{7, std::nullopt}},
        {R"({"id":7,"command":"get_view"})", PageRequest{7, std::nullopt}},
        {R"({"id":7,"command":"get_view","args":{}})", PageRequest{7, std::nullopt}},
        {R"({"id":7})", PageRequest{7, std::nullopt}},
    };
    for (const Case& c : cases) {
        const auto request = decode_page_request(c.message);
        ASSERT_EQ(request.has_value(), c.request.has_value()) << c.message;
        if (!request) {
            continue;
        }
        EXPECT_EQ(request->id, c.request->id) << c.message;
        ASSERT_EQ(request->call.has_value(), c.request->call.has_value()) << c.message;
        if (request->call) {
            EXPECT_EQ(request->call->command, c.request->call->command) << c.message;
            EXPECT_EQ(request->call->args_json, c.request->call->args_json) << c.message;
        }
    }
}

TEST(BridgeProtocol, ReplyCarriesTheIdAndTheResultOrTheError) {
    struct Case {
        std::string name;
        std::uint64_t id;
        std::expected<std::string, std::string> answer;
        nlohmann::json reply;
    };
    constexpr std::uint64_t LARGEST = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {"a result",
         0,
         R"({"format":"hex","picks":[1,2]})",
         {{"id", 0}, {"ok", true}, {"result", {{"format", "hex"}, {"picks", {1, 2}}}}}},
        {"a null result", LARGEST, "null", {{"id", LARGEST}, {"ok", true}, {"result", nullptr}}},
        {"an error",
         3,
         std::unexpected("not signed in"),
         {{"id", 3}, {"ok", false}, {"error", "not signed in"}}},
        {"a result that is not JSON",
         4,
         "{half",
         {{"id", 4}, {"ok", false}, {"error", "the result of the command is not JSON"}}},
        {"an empty result",
         5,
         "",
         {{"id", 5}, {"ok", false}, {"error", "the result of the command is not JSON"}}},
        {"an error text that is not UTF-8",
         6,
         std::unexpected("bad \xff byte"),
         {{"id", 6}, {"ok", false}, {"error", "bad \xef\xbf\xbd byte"}}},
    };
    for (const Case& c : cases) {
        const std::string reply = page_reply(c.id, c.answer);
        const auto parsed = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
        ASSERT_FALSE(parsed.is_discarded()) << c.name << ": " << reply;
        EXPECT_EQ(parsed, c.reply) << c.name << ": " << reply;
        EXPECT_TRUE(parsed["id"].is_number_unsigned()) << c.name;
    }
}

TEST(BridgeProtocol, AnEventCarriesItsNameAndItsParsedPayload) {
    struct Case {
        std::string event;
        std::string payload;
        nlohmann::json message;
    };
    const Case cases[] = {
        {"state-changed",
         R"({"picks":[]})",
         {{"event", "state-changed"}, {"payload", {{"picks", nlohmann::json::array()}}}}},
        {"state-changed", "{broken", {{"event", "state-changed"}, {"payload", nullptr}}},
        {"state-changed", "", {{"event", "state-changed"}, {"payload", nullptr}}},
        {"e\"}", "[1]", {{"event", "e\"}"}, {"payload", nlohmann::json::array({1})}}},
        {"\xff", R"("\u00e9")", {{"event", "\xef\xbf\xbd"}, {"payload", "\xc3\xa9"}}},
    };
    for (const Case& c : cases) {
        const std::string message = page_event(c.event, c.payload);
        const auto parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
        ASSERT_FALSE(parsed.is_discarded()) << message;
        EXPECT_EQ(parsed, c.message) << message;
    }
}

}  // namespace
}  // namespace zelk
