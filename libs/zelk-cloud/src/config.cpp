/*
 * Fills a cloud configuration from build-time macros and derives the authorization, token and
 * revocation endpoints by appending fixed OAuth paths to the auth base URL.
 */
#include "zelk_cloud/config.h"

namespace zelk {

CloudConfig default_cloud_config() {
    CloudConfig config;
    config.auth_base_url = ZELK_AUTH_BASE_URL;
    config.client_id = ZELK_CLIENT_ID;
    config.redirect_uri = ZELK_REDIRECT_URI;
    config.dashboard_url = ZELK_DASHBOARD_URL;
    config.colors_api_url = ZELK_COLORS_API_URL;
    config.http_timeout = std::chrono::seconds(ZELK_HTTP_TIMEOUT_SECONDS);
    return config;
}

// A base URL ending in "/" would give a doubled slash here.
std::string token_endpoint(const CloudConfig& config) {
    return config.auth_base_url + "/oauth2/token";
}

std::string revocation_endpoint(const CloudConfig& config) {
    return config.auth_base_url + "/oauth2/revoke";
}

std::string authorization_endpoint(const CloudConfig& config) {
    return config.auth_base_url + "/oauth2/authorize";
}

}  // namespace zelk
