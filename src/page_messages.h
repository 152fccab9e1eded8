#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bridge_protocol.h"

namespace zelk {

// The page's calls and events over a channel of JSON messages (WebView2's web messages, the
// scripted page of the Windows tests). The page sends
//   {"id": <unsigned integer>, "command": "<name>", "args": "<the argument object as JSON text>"}
// and the host answers each with
//   {"id": <the same>, "ok": true, "result": <the result>}  or
//   {"id": <the same>, "ok": false, "error": "<the error text>"},
// and sends events as {"event": "<name>", "payload": <the payload>}.
struct PageRequest {
    std::uint64_t id = 0;
    // Nothing when the message has an id but is no call: it is answered with BRIDGE_MALFORMED.
    std::optional<BridgeCall> call;
};

// The request in a page's message; nothing when there is no id to answer to.
std::optional<PageRequest> decode_page_request(std::string_view message_json);

// The answer to request `id`: the command's result as JSON text, or its error text. A result
// that is not JSON becomes an error; text that is not UTF-8 is replaced, not refused.
std::string page_reply(std::uint64_t id, const std::expected<std::string, std::string>& answer);

// An event for the page's listeners; a payload that is not JSON is sent as null.
std::string page_event(std::string_view event, std::string_view payload_json);

}  // namespace zelk
