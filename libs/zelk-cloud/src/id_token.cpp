/*
 * Reads the email claim from an ID token's payload: the text between the first and second dots,
 * stripped of "=" padding, base64url-decoded and parsed as JSON. A missing dot, bad encoding, bad
 * JSON or a missing or non-string "email" gives the fallback.
 */
#include "zelk_cloud/id_token.h"

#include <nlohmann/json.hpp>

#include "zelk_cloud/base64url.h"

namespace zelk {

std::string id_token_email(std::string_view id_token, std::string_view fallback) {
    const std::size_t first_dot = id_token.find('.');
    if (first_dot == std::string_view::npos) {
        return std::string(fallback);
    }
    std::string_view payload = id_token.substr(first_dot + 1);
    payload = payload.substr(0, payload.find('.'));
    while (!payload.empty() && payload.back() == '=') {
        payload.remove_suffix(1);
    }
    const std::optional<std::string> json_text = base64url_decode(payload);
    if (!json_text) {
        return std::string(fallback);
    }
    // Without exceptions, a parse failure gives a discarded value, which is not an object.
    const nlohmann::json document = nlohmann::json::parse(*json_text, nullptr, false);
    if (document.is_object()) {
        const auto email = document.find("email");
        if (email != document.end() && email->is_string()) {
            return email->get<std::string>();
        }
    }
    return std::string(fallback);
}

}  // namespace zelk
