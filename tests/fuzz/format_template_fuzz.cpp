// The template language of one's own code formats: any bytes give a template or a sentence,
// never a crash; what is accepted is one line of valid UTF-8 within the limit with a token in
// it, and every colour's code in it is valid UTF-8, one line, and at most twice as long as
// the template (the longest token's code, "{h:6}" as "359.999999", is twice its own length).
#include <cstddef>
#include <cstdint>
#include <string>

#include "format_template.h"
#include "fuzz_check.h"
#include "zelk_cloud/utf8.h"

namespace {

bool one_line(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const zelk::Rgb colour{data[0], data[1], data[2]};
    const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

    const zelk::TemplateReading reading = zelk::read_template(text);
    if (!reading.format) {
        FUZZ_CHECK(!reading.error.empty() && zelk::utf8_valid(reading.error));
        FUZZ_CHECK(one_line(reading.error));
        return 0;
    }
    FUZZ_CHECK(reading.error.empty());
    FUZZ_CHECK(zelk::utf8_valid(text) && one_line(text));
    FUZZ_CHECK(zelk::utf8_length(text) <= zelk::TEMPLATE_LIMIT);
    bool has_token = false;
    for (const zelk::TemplatePiece& piece : reading.format->pieces) {
        has_token = has_token || piece.token.has_value();
        FUZZ_CHECK(piece.decimals >= 0 && piece.decimals <= zelk::DECIMALS_LIMIT);
    }
    FUZZ_CHECK(has_token);

    const std::string code = zelk::format_colour(*reading.format, colour);
    FUZZ_CHECK(zelk::utf8_valid(code) && one_line(code));
    FUZZ_CHECK(!code.empty() && code.size() <= 2 * text.size());
    FUZZ_CHECK(zelk::format_colour(*reading.format, colour) == code);
    return 0;
}
