#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The "email" claim of an ID token's payload, or the fallback when there is none: no second
// piece, not base64url, not JSON, no "email" string. The signature is not checked.
std::string id_token_email(std::string_view id_token, std::string_view fallback);

}  // namespace zelk
