#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// What the WHATWG URL parser makes of "http://localhost" followed by a request target.
struct TargetUrl {
    // The serialized path, e.g. "/callback" (dot segments resolved, "\" read as "/"). Code
    // points the parser would percent-encode are kept as they are: they can never turn a
    // path into another one that is compared here.
    std::string path;
    // The query without "?", or nothing when there is no "?".
    std::optional<std::string> query;
};

// Nothing when the parser fails (a bad port, an empty or forbidden host, ...). The target is
// valid UTF-8. Hosts outside ASCII after percent-decoding, which would need IDNA processing,
// are treated as a failure.
std::optional<TargetUrl> parse_request_target(std::string_view target);

}  // namespace zelk
