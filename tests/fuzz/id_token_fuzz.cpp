// The ID token's e-mail: the bytes as a whole token, as the JSON of a token's payload (with
// and without padding, with and without a signature piece), and as the e-mail itself.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.h"
#include "zelk_cloud/base64url.h"
#include "zelk_cloud/id_token.h"
#include "zelk_cloud/utf8.h"

namespace {

constexpr const char* FALLBACK = "fallback@example.com";
// {"alg":"none"}
constexpr const char* HEADER = "eyJhbGciOiJub25lIn0";

std::string encode(const std::string& bytes) {
    return zelk::base64url_encode(
        {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// What a payload of this JSON text must give.
std::string email_in(const std::string& json_text) {
    const auto document = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (document.is_object()) {
        const auto email = document.find("email");
        if (email != document.end() && email->is_string()) {
            return email->get<std::string>();
        }
    }
    return FALLBACK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string whole = zelk::id_token_email(input, FALLBACK);
    FUZZ_CHECK(zelk::utf8_valid(whole));

    const std::string payload = encode(input);
    const std::string expected = email_in(input);
    for (const char* padding : {"", "=", "=="}) {
        const std::string signed_token = std::string(HEADER) + "." + payload + padding + ".c2ln";
        FUZZ_CHECK(zelk::id_token_email(signed_token, FALLBACK) == expected);
        const std::string unsigned_token = std::string(HEADER) + "." + payload + padding;
        FUZZ_CHECK(zelk::id_token_email(unsigned_token, FALLBACK) == expected);
    }
    // Without a payload piece there is no e-mail.
    FUZZ_CHECK(zelk::id_token_email(payload, FALLBACK) == FALLBACK);

    // Any text as the claim comes back exactly.
    if (zelk::utf8_valid(input)) {
        const std::string claims = nlohmann::json{{"sub", "user-1"}, {"email", input}}.dump();
        const std::string token = std::string(HEADER) + "." + encode(claims) + ".c2ln";
        FUZZ_CHECK(zelk::id_token_email(token, FALLBACK) == input);
    }
    return 0;
}
