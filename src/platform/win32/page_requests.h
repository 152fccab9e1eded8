#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "page_host.h"

namespace zelk::win32 {

// What the WebView2 page host answers to the page: its files, its navigations and its messages.

// The page's origin. The page is served from memory on an https origin of its own whose name
// can never exist on the network (.invalid), so nothing but the program answers for it.
inline constexpr std::string_view PAGE_ORIGIN = "https://app.zelk.invalid";

// The address the page host shows.
std::string page_address();

// The answer to a request for one of the page's files.
struct PageResponse {
    int status = 404;
    std::string_view reason;
    // Raw header lines ("Content-Type: ...") as WebView2 takes them.
    std::string headers;
    std::string body;
};

// The page's file at `address` with its content type, or 404 for anything else.
PageResponse page_response(std::string_view address);

// Whether the web view may go to `address`: the page's own files only.
bool may_navigate(std::string_view address);

// The answer to one web message of the page: the reply to post back, or nothing when the
// message is dropped. Only the page itself (`source`) is heard; a message with no id to answer
// to gets no answer; a call that is malformed gets BRIDGE_MALFORMED; any other runs `run`.
std::optional<std::string> answer_page_message(std::string_view source,
                                               std::string_view message_json,
                                               const CommandHandler& run);

}  // namespace zelk::win32
