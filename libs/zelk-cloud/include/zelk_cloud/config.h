#pragma once

#include <chrono>
#include <string>

namespace zelk {

// The account's endpoints and identifiers. Built from the CMake cache values by
// default_cloud_config(); tests make their own and point them at 127.0.0.1.
struct CloudConfig {
    // The identity provider's base URL, no trailing "/"; "/oauth2/token" etc. are appended.
    std::string auth_base_url;
    // The OAuth client identifier: 26 lower-case letters and digits.
    std::string client_id;
    // Where the provider sends the browser back: the loopback listener.
    std::string redirect_uri;
    // The account's web dashboard, only ever opened in the browser.
    std::string dashboard_url;
    // The colours API base URL (an origin, no trailing "/").
    std::string colors_api_url;
    // Overall limit of every HTTP request: connecting, sending and receiving.
    std::chrono::milliseconds http_timeout{20'000};
    // A PEM file of trusted certificates; empty means the system's trust store.
    std::string ca_file;
};

// The values this build was configured with.
CloudConfig default_cloud_config();

// The provider's endpoints: the base URL followed by the path, as plain text.
std::string token_endpoint(const CloudConfig& config);
std::string revocation_endpoint(const CloudConfig& config);
std::string authorization_endpoint(const CloudConfig& config);

}  // namespace zelk
