#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "zelk_cloud/config.h"

namespace zelk {

// A code verifier or a sign-in state: two random version-4 UUIDs, each as 32 lower-case hex
// digits, one after the other (64 characters, 244 random bits). Make each value with its own
// call. The error text says why the system's random source failed.
std::expected<std::string, std::string> random_pkce_value();

// The S256 code challenge: SHA-256 of the verifier's bytes, base64url without padding
// (43 characters).
std::string code_challenge(std::string_view verifier);

// The provider's authorize address with response_type, client_id, redirect_uri, scope
// ("openid email"), state, code_challenge and code_challenge_method ("S256"), in that order.
std::string sign_in_address(const CloudConfig& config, std::string_view state,
                            std::string_view challenge);

}  // namespace zelk
