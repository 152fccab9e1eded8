#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "zelk_cloud/config.h"
#include "zelk_cloud/tokens.h"

namespace zelk {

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

}  // namespace zelk
