/*
 * Answers the WebView2 page host's three questions about the page: which bytes to serve for an
 * address, whether a navigation may go ahead, and what reply a web message gets. Files are found
 * through page_file_path and find_page_file. A message is checked for its source, decoded, run
 * through the command handler and wrapped by page_reply.
 */
#include "page_requests.h"

#include <expected>

#include "page_files.h"
#include "page_messages.h"
#include "page_resources.h"

namespace zelk::win32 {

std::string page_address() {
    return std::string(PAGE_ORIGIN) + "/index.html";
}

PageResponse page_response(std::string_view address) {
    const std::optional<std::string> path = page_file_path(address, PAGE_ORIGIN);
    std::optional<PageFile> file = path ? find_page_file(*path) : std::nullopt;
    if (!file) {
        // A path outside the origin and a known file whose resource fails to inflate both end here
        // as 404.
        return PageResponse{404, "Not Found", "Content-Type: text/plain; charset=utf-8", {}};
    }
    return PageResponse{200, "OK", "Content-Type: " + std::string(file->content_type),
                        std::move(file->bytes)};
}

bool may_navigate(std::string_view address) {
    return is_page_address(address, PAGE_ORIGIN);
}

std::optional<std::string> answer_page_message(std::string_view source,
                                               std::string_view message_json,
                                               const CommandHandler& run) {
    if (!is_page_address(source, PAGE_ORIGIN)) {
        return std::nullopt;
    }
    const std::optional<PageRequest> request = decode_page_request(message_json);
    if (!request) {
        return std::nullopt;
    }
    if (!request->call) {
        return page_reply(request->id, std::unexpected(std::string(BRIDGE_MALFORMED)));
    }
    return page_reply(request->id, run(request->call->command, request->call->args_json));
}

}  // namespace zelk::win32
