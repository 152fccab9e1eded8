#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// What passes between the page's bridge (window.zelk.invoke / listen) and the native side,
// the same for every page host.

// A call from the page: {"command": "<name>", "args": "<the argument object as JSON text>"}.
struct BridgeCall {
    std::string command;
    std::string args_json;
};

// The call in a message's JSON text; nothing when the message is not such an object with two
// string members.
std::optional<BridgeCall> decode_bridge_call(std::string_view message_json);

// The answers to messages that never reach a command.
inline constexpr std::string_view BRIDGE_MALFORMED = "malformed bridge message";
inline constexpr std::string_view BRIDGE_NOT_ALLOWED = "not allowed from this page";

// Whether an address is the app's own page or one of its files: the page origin followed by
// "/" and a path. Only such a page may reach the native side or be shown.
bool is_page_address(std::string_view address, std::string_view page_origin);

// The script that hands an event to the page's listeners. The event's name and its payload go
// in as JSON string literals, never as code; text that is not UTF-8 is replaced, not refused.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);
}  // namespace zelk
