#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelk {

// The token endpoint's answer.
struct Tokens {
    std::string access_token;
    std::string id_token;
    // Absent or null in the answer: none.
    std::optional<std::string> refresh_token;
    // Lifetime of the access token in seconds.
    std::uint64_t expires_in = 0;
};

// The tokens, or why the body is not a valid answer. The text never quotes the body.
using ParsedTokens = std::variant<Tokens, std::string>;

// Reads a token answer: a JSON object with "access_token" and "id_token" strings, an
// "expires_in" unsigned 64-bit whole number, an optional "refresh_token" string or null, no
// member repeated; other members are ignored.
ParsedTokens parse_tokens(std::string_view body);

}  // namespace zelk
