/*
 * Checks the JSON text exchanged with the page: decoding a request into an id and an optional
 * command call, and encoding replies and events. A request without a usable id decodes to nothing.
 * One with an id but a malformed call still decodes, so that it can be answered. Replies and
 * events are parsed back with nlohmann::json and compared as values, so key order and spacing do
 * not matter.
 */
#include "page_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zelk {
namespace {

TEST(PageMessages, APageRequestNeedsAnUnsignedIntegerId) {
    struct Case {
        std::string message;
        std::optional<PageRequest> request;
    };
    // The largest id must survive; one more than this overflows 64 bits and is refused. Negative,
    // fractional, exponent-written, string and null ids are refused as well.
    constexpr std::uint64_t LARGEST = std::numeric_limits<std::uint64_t>::max();
    // args travels as a string holding JSON text, not as a JSON object; the object form in the
    // cases below is refused as a call.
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
        // The call is compared only when both sides have one, after this check has made sure they
        // agree on having it.
        ASSERT_EQ(request->call.has_value(), c.request->call.has_value()) << c.message;
        if (request->call) {
            EXPECT_EQ(request->call->command, c.request->call->command) << c.message;
            EXPECT_EQ(request->call->args_json, c.request->call->args_json) << c.message;
        }
    }
}

TEST(PageMessages, ReplyCarriesTheIdAndTheResultOrTheError) {
    struct Case {
        std::string name;
        std::uint64_t id;
        std::expected<std::string, std::string> answer;
        nlohmann::json reply;
    };
    constexpr std::uint64_t LARGEST = std::numeric_limits<std::uint64_t>::max();
    // Result text is parsed and nested as JSON, so "null" becomes a JSON null, while empty or
    // broken text turns the reply into an error with a fixed message. Error text that is not valid
    // UTF-8 has its bad byte replaced, so the reply stays parseable.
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
        // Comparing JSON values treats equal numbers of different kinds as equal, so this check is
        // what makes sure the id is written as an unsigned integer rather than as a float or a
        // signed value.
        EXPECT_TRUE(parsed["id"].is_number_unsigned()) << c.name;
    }
}

TEST(PageMessages, AnEventCarriesItsNameAndItsParsedPayload) {
    struct Case {
        std::string event;
        std::string payload;
        nlohmann::json message;
    };
    // A payload that does not parse, empty included, is sent as null. The event name is escaped
    // rather than spliced in, so a quote and brace in it cannot end the string early. A JSON
    // escape in the payload arrives as its UTF-8 bytes.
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
