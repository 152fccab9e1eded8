/*
 * Turns a page's JSON messages into requests and builds the JSON texts sent back to the page.
 * decode_page_request checks only that there is an object with an unsigned "id", then leaves the
 * call itself to decode_bridge_call on the same text. page_reply and page_event parse their text
 * first so it is embedded as a JSON value, and both print through json_text.
 */
#include "page_messages.h"

#include <nlohmann/json.hpp>

namespace zelk {

namespace {

// Compact output with no indentation; invalid UTF-8 becomes U+FFFD instead of throwing.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<PageRequest> decode_page_request(std::string_view message_json) {
    // Without exceptions, bad input yields a discarded value rather than a throw.
    const auto message = nlohmann::json::parse(message_json, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded() || !message.is_object()) {
        return std::nullopt;
    }
    const auto id = message.find("id");
    // A negative, fractional or quoted id counts as no id at all.
    if (id == message.end() || !id->is_number_unsigned()) {
        return std::nullopt;
    }
    // The call itself is read as the bridge reads it.
    return PageRequest{id->get<std::uint64_t>(), decode_bridge_call(message_json)};
}

std::string page_reply(std::uint64_t id, const std::expected<std::string, std::string>& answer) {
    nlohmann::json reply = {{"id", id}};
    if (answer) {
        // Parsed so that "[1,2]" is sent as an array, not as the string "[1,2]".
        auto result = nlohmann::json::parse(*answer, nullptr, /*allow_exceptions=*/false);
        if (!result.is_discarded()) {
            reply["ok"] = true;
            reply["result"] = std::move(result);
            return json_text(reply);
        }
        reply["ok"] = false;
        reply["error"] = "the result of the command is not JSON";
        return json_text(reply);
    }
    reply["ok"] = false;
    reply["error"] = answer.error();
    return json_text(reply);
}

std::string page_event(std::string_view event, std::string_view payload_json) {
    auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded()) {
        payload = nullptr;
    }
    return json_text({{"event", std::string(event)}, {"payload", std::move(payload)}});
}

}  // namespace zelk
