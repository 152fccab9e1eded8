// The form codec: pairs of any bytes encode to the serializer's alphabet and decode back (as
// UTF-8, U+FFFD where they were not); any bytes decode to pairs of valid UTF-8 that survive a
// trip through the serializer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "zelk_cloud/form.h"
#include "zelk_cloud/utf8.h"

namespace {

bool is_upper_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Letters, digits, "*-._", "+" for a space, "%XX" with upper-case digits, and "=" and "&"
// between names, values and pairs.
bool in_serializer_alphabet(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_' || c == '+' || c == '=' || c == '&') {
            continue;
        }
        if (c != '%' || i + 2 >= text.size() || !is_upper_hex(text[i + 1]) ||
            !is_upper_hex(text[i + 2])) {
            return false;
        }
        i += 2;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes as a body or a query.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const zelk::FormPairs decoded = zelk::form_decode(raw);
    for (const auto& [name, value] : decoded) {
        FUZZ_CHECK(zelk::utf8_valid(name) && zelk::utf8_valid(value));
    }
    FUZZ_CHECK(zelk::form_decode(zelk::form_encode(decoded)) == decoded);
    if (raw.find_first_of("&=") == std::string::npos && !raw.empty()) {
        FUZZ_CHECK(decoded.size() == 1 && decoded[0].second.empty());
    }

    // The bytes as pairs to send.
    FuzzedDataProvider fuzz(data, size);
    zelk::FormPairs pairs;
    while (fuzz.remaining_bytes() > 0 && pairs.size() < 16) {
        std::string name = fuzz.ConsumeRandomLengthString(64);
        std::string value = fuzz.ConsumeRandomLengthString(256);
        pairs.emplace_back(std::move(name), std::move(value));
    }
    const std::string encoded = zelk::form_encode(pairs);
    FUZZ_CHECK(in_serializer_alphabet(encoded));
    const zelk::FormPairs back = zelk::form_decode(encoded);
    FUZZ_CHECK(back.size() == pairs.size());
    for (std::size_t i = 0; i < pairs.size() && i < back.size(); ++i) {
        FUZZ_CHECK(back[i].first == zelk::utf8_lossy(pairs[i].first));
        FUZZ_CHECK(back[i].second == zelk::utf8_lossy(pairs[i].second));
        FUZZ_CHECK(zelk::form_encode_component(pairs[i].first) + "=" +
                       zelk::form_encode_component(pairs[i].second) ==
                   zelk::form_encode({pairs[i]}));
    }
    return 0;
}
