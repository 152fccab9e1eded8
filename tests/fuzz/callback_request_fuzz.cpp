// The loopback listener's reading of a request: UTF-8 decoding, the request line, the target
// parsed as a URL, the query as form pairs, and the page chosen for the outcome.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "zelk_cloud/callback_request.h"
#include "zelk_cloud/form.h"
#include "zelk_cloud/request_target.h"
#include "zelk_cloud/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string state = "0123456789abcdef0123456789abcdef4123456789abcdef0123456789abcdef";

    const auto outcome = zelk::callback_outcome_of(input, state);
    if (outcome) {
        FUZZ_CHECK(outcome->kind == zelk::CallbackOutcome::Kind::Code ||
                   outcome->kind == zelk::CallbackOutcome::Kind::Error);
        FUZZ_CHECK(zelk::utf8_valid(outcome->text));
        FUZZ_CHECK(outcome->kind != zelk::CallbackOutcome::Kind::Code || !outcome->text.empty());
        // A callback is only ever accepted with the expected state in it.
        FUZZ_CHECK(input.find(state.substr(0, 8)) != std::string::npos ||
                   input.find('%') != std::string::npos);
        const std::string page = zelk::callback_page_reply(outcome->kind, "Color ZELK");
        const std::size_t body = page.find("\r\n\r\n") + 4;
        FUZZ_CHECK(page.find("Content-Length: " + std::to_string(page.size() - body) + "\r\n") !=
                   std::string::npos);
    }

    // The same bytes as a target and as a query.
    const std::string text = zelk::utf8_lossy(input);
    FUZZ_CHECK(zelk::utf8_valid(text));
    if (const auto url = zelk::parse_request_target(text)) {
        FUZZ_CHECK(url->path.starts_with("/"));
    }
    const zelk::FormPairs pairs = zelk::form_decode(input);
    for (const auto& [name, value] : pairs) {
        FUZZ_CHECK(zelk::utf8_valid(name) && zelk::utf8_valid(value));
    }
    // Decoded pairs survive a trip through the serializer.
    FUZZ_CHECK(zelk::form_decode(zelk::form_encode(pairs)) == pairs);
    return 0;
}
