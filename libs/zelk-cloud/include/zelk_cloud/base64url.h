#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk {

// base64url without padding (RFC 4648, section 5).
std::string base64url_encode(std::span<const unsigned char> bytes);

// Strict decoding of unpadded base64url: only the URL-safe alphabet, no "=", no white space,
// and unused trailing bits must be zero. Nothing when the text is not such a form.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace zelk
