/*
 * Sends OAuth 2.0 token requests as form-encoded HTTP POSTs. exchange_code and refresh_tokens
 * build their form pairs and hand them to token_request, which posts them through post_form. It
 * then sorts the answer into tokens, a Rejected error for a 400 or 401, or a Failed error for a
 * transport failure, any other error status or an unusable body. revoke_token posts to the
 * revocation endpoint and ignores the outcome.
 */
#include "zelk_cloud/token_client.h"

#include "zelk_cloud/form.h"
#include "zelk_cloud/http.h"

namespace zelk {

namespace {

TokenError failed(std::string text) {
    return TokenError{TokenError::Kind::Failed, std::move(text)};
}

std::expected<HttpResponse, std::string> post_form(const CloudConfig& config,
                                                   const std::string& url, const FormPairs& pairs) {
    const HttpHeaders headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    return http_post(url, headers, form_encode(pairs),
                     HttpLimits{config.http_timeout, config.ca_file});
}

std::expected<Tokens, TokenError> token_request(const CloudConfig& config, const FormPairs& pairs) {
    const auto response = post_form(config, token_endpoint(config), pairs);
    if (!response) {
        return std::unexpected(failed(response.error()));
    }
    // A 400 or 401 means the endpoint answered and refused the grant, so it is kept apart as
    // Rejected. Every other problem is reported as Failed.
    if (response->status == 400 || response->status == 401) {
        return std::unexpected(
            TokenError{TokenError::Kind::Rejected,
                       "the token endpoint answered " + std::to_string(response->status)});
    }
    // Any other status of 400 or above, such as 500, is Failed; anything below 400 goes on to be
    // parsed as tokens.
    if (response->status >= 400) {
        return std::unexpected(
            failed("the token endpoint answered " + std::to_string(response->status)));
    }
    ParsedTokens parsed = parse_tokens(response->body);
    // parse_tokens gives back either the tokens or a text saying why the body is unusable, and
    // that text becomes the Failed message.
    if (auto* problem = std::get_if<std::string>(&parsed)) {
        return std::unexpected(failed(std::move(*problem)));
    }
    return std::move(std::get<Tokens>(parsed));
}

}  // namespace

std::expected<Tokens, TokenError> exchange_code(const CloudConfig& config, std::string_view code,
                                                std::string_view verifier) {
    // The PKCE verifier must be the one whose challenge started the sign-in, and redirect_uri must
    // match the one sent then.
    return token_request(config, {
                                     {"client_id", config.client_id},
                                     {"grant_type", "authorization_code"},
                                     {"code", std::string(code)},
                                     {"redirect_uri", config.redirect_uri},
                                     {"code_verifier", std::string(verifier)},
                                 });
}

std::expected<Tokens, TokenError> refresh_tokens(const CloudConfig& config,
                                                 std::string_view refresh_token) {
    return token_request(config, {
                                     {"client_id", config.client_id},
                                     {"grant_type", "refresh_token"},
                                     {"refresh_token", std::string(refresh_token)},
                                 });
}

// Both the answer and any failure to reach the endpoint are discarded, so nothing tells the caller
// whether the token was revoked.
void revoke_token(const CloudConfig& config, std::string_view token) {
    static_cast<void>(post_form(config, revocation_endpoint(config),
                                {{"client_id", config.client_id}, {"token", std::string(token)}}));
}

}  // namespace zelk
