/*
 * Encodes and decodes application/x-www-form-urlencoded name/value pairs. Encoding keeps ASCII
 * letters, digits and "*-._", turns a space into "+" and percent-encodes every other byte in
 * upper-case hex. Decoding splits on "&", takes the first "=" as the separator, turns "+" into a
 * space, decodes well-formed "%XX" and repairs invalid UTF-8 by replacement.
 */
#include "zelk_cloud/form.h"

#include "zelk_cloud/utf8.h"

namespace zelk {

namespace {

bool stays_as_is(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// "+" is a space, then percent-decoding of bytes, then UTF-8 with replacement.
std::string decode_component(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // Needs two hex digits after "%"; "%zz" or a trailing "%4" stays literal.
            bytes.push_back(
                static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // Percent-decoding works on bytes first, so "%C3%A9" becomes one two-byte character.
    return utf8_lossy(bytes);
}

}  // namespace

std::string form_encode_component(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Works byte by byte, so each byte of a UTF-8 character gets its own escape.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (stays_as_is(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            // For example the byte 0xE9 becomes "%E9".
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string form_encode(const FormPairs& pairs) {
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [name, value] = pairs[i];
        if (i > 0) {
            out.push_back('&');
        }
        out += form_encode_component(name);
        out.push_back('=');
        out += form_encode_component(value);
    }
    return out;
}

FormPairs form_decode(std::string_view input) {
    FormPairs pairs;
    std::size_t start = 0;
    // Comparing with <= also visits the piece after a final "&"; empty pieces are skipped, so
    // "a=1&&b" gives ("a","1") and ("b",""), and "a=b=c" gives the value "b=c".
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const std::string_view piece = input.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                pairs.emplace_back(decode_component(piece), std::string());
            } else {
                pairs.emplace_back(decode_component(piece.substr(0, eq)),
                                   decode_component(piece.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace zelk
