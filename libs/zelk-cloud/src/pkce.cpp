/*
 * Builds the PKCE values and the authorization address. A random value is the hex of two version-4
 * UUIDs joined; the challenge is the unpadded base64url SHA-256 of the verifier, matching the S256
 * method named in the address.
 */
#include "zelk_cloud/pkce.h"

#include "zelk_cloud/base64url.h"
#include "zelk_cloud/form.h"
#include "zelk_cloud/sha256.h"
#include "zelk_cloud/uuid.h"

namespace zelk {

std::expected<std::string, std::string> random_pkce_value() {
    std::string value;
    for (int i = 0; i < 2; ++i) {
        const auto uuid = random_uuid_v4();
        // Either UUID failing returns its error and drops the half-built value.
        if (!uuid) {
            return std::unexpected(uuid.error());
        }
        value += uuid_hex(*uuid);
    }
    return value;
}

std::string code_challenge(std::string_view verifier) {
    return base64url_encode(sha256(verifier));
}

std::string sign_in_address(const CloudConfig& config, std::string_view state,
                            std::string_view challenge) {
    const FormPairs pairs = {
        {"response_type", "code"},
        {"client_id", config.client_id},
        {"redirect_uri", config.redirect_uri},
        {"scope", "openid email"},
        {"state", std::string(state)},
        {"code_challenge", std::string(challenge)},
        {"code_challenge_method", "S256"},
    };
    // Form encoding turns the scope's space into "+".
    return authorization_endpoint(config) + "?" + form_encode(pairs);
}

}  // namespace zelk
