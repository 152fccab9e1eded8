/*
 * Turns page messages into native calls and native events into page script: decode_bridge_call
 * parses without exceptions and hands the tree to call_in, which accepts only an object with
 * string "command" and "args" members.
 */
#include "bridge_protocol.h"

#include <nlohmann/json.hpp>

namespace zelk {

namespace {

std::string js_string(std::string_view text) {
    // ensure_ascii escapes every non-ASCII character and replace swaps invalid UTF-8 for U+FFFD
    // instead of throwing, so the result is always an ASCII string literal.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

std::optional<BridgeCall> call_in(const nlohmann::json& message) {
    if (!message.is_object()) {
        return std::nullopt;
    }
    const auto command = message.find("command");
    const auto args = message.find("args");
    if (command == message.end() || args == message.end() || !command->is_string() ||
        !args->is_string()) {
        return std::nullopt;
    }
    return BridgeCall{command->get<std::string>(), args->get<std::string>()};
}

}  // namespace

std::optional<BridgeCall> decode_bridge_call(std::string_view message_json) {
    const auto message = nlohmann::json::parse(message_json, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
        return std::nullopt;
    }
    return call_in(message);
}

bool is_page_address(std::string_view address, std::string_view page_origin) {
    return !page_origin.empty() && address.size() > page_origin.size() &&
           address.starts_with(page_origin) && address[page_origin.size()] == '/';
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
    // The payload arrives as a string for the page to parse; before __zelkDeliver exists, the &&
    // drops the event without an error.
    return "window.__zelkDeliver && window.__zelkDeliver(" + js_string(event) + ", " +
           js_string(payload_json) + ");";
}

}  // namespace zelk
