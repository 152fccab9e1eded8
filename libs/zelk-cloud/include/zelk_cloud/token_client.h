#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zelk_cloud/config.h"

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

struct TokenError {
    enum class Kind {
        // The endpoint answered 400 or 401: it refuses the grant or the client.
        Rejected,
        // Anything else: no connection, TLS, the time limit, another status of 400 or above,
        // or a body that is not a valid token answer.
        Failed,
    };
    Kind kind = Kind::Failed;
    // For diagnostics only (Failed); never shown to the user, never contains a secret.
    std::string text;
};

// Authorization-code grant with PKCE.
std::expected<Tokens, TokenError> exchange_code(const CloudConfig& config, std::string_view code,
                                                std::string_view verifier);

// Refresh-token grant.
std::expected<Tokens, TokenError> refresh_tokens(const CloudConfig& config,
                                                 std::string_view refresh_token);

// Asks the provider to revoke the token; whatever happens is ignored.
void revoke_token(const CloudConfig& config, std::string_view token);

// Reads a token answer: a JSON object with "access_token" and "id_token" strings, an
// "expires_in" unsigned 64-bit whole number, an optional "refresh_token" string or null, no
// member repeated; other members are ignored. The error text never quotes the body.
std::expected<Tokens, std::string> parse_tokens(std::string_view body);

}  // namespace zelk
