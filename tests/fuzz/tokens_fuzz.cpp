// The token endpoint's answer and the ID token's payload: JSON from the network.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "zelk_cloud/base64url.h"
#include "zelk_cloud/id_token.h"
#include "zelk_cloud/tokens.h"
#include "zelk_cloud/utf8.h"

// Feeds the same bytes to the token endpoint parser, strict base64url decoding and the ID token
// e-mail reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const zelk::ParsedTokens parsed = zelk::parse_tokens(input);
    if (const auto* tokens = std::get_if<zelk::Tokens>(&parsed)) {
        FUZZ_CHECK(zelk::utf8_valid(tokens->access_token));
        FUZZ_CHECK(zelk::utf8_valid(tokens->id_token));
        FUZZ_CHECK(!tokens->refresh_token || zelk::utf8_valid(*tokens->refresh_token));
    } else {
        // A rejected answer always carries a non-empty sentence.
        FUZZ_CHECK(!std::get<std::string>(parsed).empty());
    }

    // Strict base64url has one form per byte string.
    if (const auto bytes = zelk::base64url_decode(input)) {
        // Re-encoding the decoded bytes must reproduce the input, so padding or other spellings of
        // the same bytes are refused.
        FUZZ_CHECK(zelk::base64url_encode({reinterpret_cast<const unsigned char*>(bytes->data()),
                                           bytes->size()}) == input);
    }
    // Even malformed tokens must give valid UTF-8, either the fallback or an e-mail.
    const std::string email = zelk::id_token_email(input, "fallback");
    FUZZ_CHECK(zelk::utf8_valid(email));
    return 0;
}
