/*
 * Reads a user's format template and writes colours with it. read_template scans the text once and
 * turns it into pieces, each either literal text or a token with a count of decimals; on a problem
 * it returns a sentence for the user instead. format_colour walks those pieces in order and
 * appends each colour value, working out HSL or OKLCH only if a token needs it. name_problem
 * checks a format's name the same way, and default_own_formats gives the starting list.
 */
#include "format_template.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "oklab.h"
#include "zelk_cloud/utf8.h"

namespace zelk {

namespace {

// Only a numeric token accepts a ":d" suffix; decimals is the count used when none is given.
struct TokenName {
    std::string_view name;
    Token token;
    bool numeric;  // takes decimals
    int decimals;  // unless told
};

// Names are matched exactly and case matters: "hex" and "HEX" are two different tokens.
constexpr std::array<TokenName, 23> TOKENS{{
    {"r", Token::r, true, 0},
    {"g", Token::g, true, 0},
    {"b", Token::b, true, 0},
    {"rf", Token::rf, true, 3},
    {"gf", Token::gf, true, 3},
    {"bf", Token::bf, true, 3},
    {"rp", Token::rp, true, 0},
    {"gp", Token::gp, true, 0},
    {"bp", Token::bp, true, 0},
    {"hex", Token::hex_lower, false, 0},
    {"HEX", Token::hex_upper, false, 0},
    {"rx", Token::rx, false, 0},
    {"gx", Token::gx, false, 0},
    {"bx", Token::bx, false, 0},
    {"RX", Token::rx_upper, false, 0},
    {"GX", Token::gx_upper, false, 0},
    {"BX", Token::bx_upper, false, 0},
    {"h", Token::h, true, 0},
    {"s", Token::s, true, 0},
    {"l", Token::l, true, 0},
    {"okl", Token::okl, true, 2},
    {"okc", Token::okc, true, 4},
    {"okh", Token::okh, true, 2},
}};

const TokenName* find_token(std::string_view name) {
    for (const TokenName& candidate : TOKENS) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

// "“{x}”" for the sentences, cut when it is long.
std::string quoted(std::string_view text) {
    // Counted in characters, not bytes. A 30-character token shows its first 24 characters and
    // then "…".
    constexpr std::size_t shown = 24;
    std::string out = "\u201C";
    if (utf8_length(text) > shown) {
        out += text.substr(0, utf8_offset(text, shown));
        out += "\u2026";
    } else {
        out += text;
    }
    out += "\u201D";
    return out;
}

TemplateReading refuse(std::string error) {
    return TemplateReading{std::nullopt, std::move(error)};
}

// Checks single bytes. Every byte of a UTF-8 multi-byte sequence is 0x80 or above, so only ASCII
// control characters and DEL match.
bool has_control(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

void append_hex_byte(std::string& out, std::uint8_t value, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // High nibble first, so 0xAF in upper case gives "AF".
    out.push_back(digits[value >> 4]);
    out.push_back(digits[value & 0x0F]);
}

// Indexed by decimals, which read_template keeps between 0 and DECIMALS_LIMIT.
constexpr std::array<std::uint64_t, DECIMALS_LIMIT + 1> POWERS{1,     10,     100,    1000,
                                                               10000, 100000, 1000000};

// A value from 0 to `wrap` (at most 360) with `decimals` digits, rounded half away from zero;
// with `wrap` set, a value that rounds to it is 0.
void append_number(std::string& out, double value, int decimals, bool wraps_at_360) {
    const std::uint64_t scale = POWERS[static_cast<std::size_t>(decimals)];
    const double scaled = std::round(value * static_cast<double>(scale));
    // A negative value becomes 0. NaN also becomes 0, because every comparison with NaN is false.
    std::uint64_t units = scaled > 0.0 ? static_cast<std::uint64_t>(scaled) : 0;  // also NaN
    // Example: a hue of 359.6 with 0 decimals scales to 360 and becomes 0, printing "0" rather
    // than "360".
    if (wraps_at_360 && units >= 360 * scale) {
        units = 0;
    }
    out += std::to_string(units / scale);
    if (decimals > 0) {
        std::string fraction = std::to_string(units % scale);
        out.push_back('.');
        // Pads the fraction to the full count of decimals: 0.0392 with 3 decimals gives units 39,
        // which is written "0.039".
        out.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
        out += fraction;
    }
}

}  // namespace

TemplateReading read_template(std::string_view text) {
    // The checks run in this order: valid UTF-8, not empty, length in characters, then control
    // characters.
    if (!utf8_valid(text)) {
        return refuse("The template is not valid text.");
    }
    if (text.empty()) {
        return refuse("The template is empty.");
    }
    if (utf8_length(text) > TEMPLATE_LIMIT) {
        return refuse("The template is longer than " + std::to_string(TEMPLATE_LIMIT) +
                      " characters.");
    }
    if (has_control(text)) {
        return refuse("The template is one line, without tabs or other control characters.");
    }

    FormatTemplate format;
    std::string literal;
    bool has_token = false;
    std::size_t at = 0;
    // Scans byte by byte. Braces are ASCII, and no byte of a multi-byte character can equal one,
    // so the scan never splits a character at a brace.
    while (at < text.size()) {
        const char c = text[at];
        if (c == '}') {
            // "}}" stands for one literal brace; a lone "}" outside a token is refused.
            if (at + 1 < text.size() && text[at + 1] == '}') {
                literal.push_back('}');
                at += 2;
                continue;
            }
            return refuse(
                "A \u201C}\u201D closes no token; write \u201C}}\u201D for the brace "
                "itself.");
        }
        if (c != '{') {
            literal.push_back(c);
            ++at;
            continue;
        }
        // "{{" likewise stands for one literal "{".
        if (at + 1 < text.size() && text[at + 1] == '{') {
            literal.push_back('{');
            at += 2;
            continue;
        }
        const std::size_t close = text.find('}', at);
        const std::size_t next_open = text.find('{', at + 1);
        // A token runs to the first "}". Another "{" before it, as in "{r{g}", means the first one
        // is never closed.
        if (close == std::string_view::npos || next_open < close) {
            return refuse(
                "A \u201C{\u201D opens a token that is never closed; write \u201C{{\u201D "
                "for the brace itself.");
        }
        const std::string_view whole = text.substr(at, close + 1 - at);
        const std::string_view inside = text.substr(at + 1, close - at - 1);
        const std::size_t colon = inside.find(':');
        // The name is everything before the first colon; with no colon, substr(0, npos) takes the
        // whole inside.
        const std::string_view name = inside.substr(0, colon);
        const TokenName* token = find_token(name);
        if (token == nullptr) {
            return refuse(quoted(whole) +
                          " is not a token. Tokens are r g b, rf gf bf, rp gp bp, hex HEX, rx gx "
                          "bx, RX GX BX, h s l and okl okc okh.");
        }
        int decimals = token->decimals;
        if (colon != std::string_view::npos) {
            if (!token->numeric) {
                return refuse(quoted(whole) + " takes no decimals.");
            }
            const std::string_view digits = inside.substr(colon + 1);
            // Exactly one digit from 0 to DECIMALS_LIMIT is accepted. "{r:}" and "{r:12}" are
            // refused, and a character above '9' fails the upper bound.
            if (digits.size() != 1 || digits[0] < '0' || digits[0] - '0' > DECIMALS_LIMIT) {
                return refuse(quoted(whole) + ": the decimals after the colon go from 0 to " +
                              std::to_string(DECIMALS_LIMIT) + ".");
            }
            decimals = digits[0] - '0';
        }
        // The pending literal is flushed before the token so the pieces keep their order.
        // Consecutive literal text, escaped braces included, becomes a single piece.
        if (!literal.empty()) {
            format.pieces.push_back(TemplatePiece{std::move(literal), std::nullopt, 0});
            literal.clear();
        }
        format.pieces.push_back(TemplatePiece{{}, token->token, decimals});
        has_token = true;
        at = close + 1;
    }
    if (!literal.empty()) {
        format.pieces.push_back(TemplatePiece{std::move(literal), std::nullopt, 0});
    }
    if (!has_token) {
        // A template of literal text only is refused.
        return refuse("The template has no token, so every colour would get the same code.");
    }
    return TemplateReading{std::move(format), {}};
}

// Expects pieces from read_template, so each decimals value is within POWERS.
std::string format_colour(const FormatTemplate& format, Rgb rgb) {
    // What more than one token needs is worked out once, and only when asked for.
    std::optional<Hsl> hsl;
    std::optional<Oklch> lch;
    // Maps a token to its channel. Every token that is not a g or b token falls to the default and
    // gives red.
    const auto channel = [&](Token token) -> std::uint8_t {
        switch (token) {
            case Token::g:
            case Token::gf:
            case Token::gp:
            case Token::gx:
            case Token::gx_upper:
                return rgb.g;
            case Token::b:
            case Token::bf:
            case Token::bp:
            case Token::bx:
            case Token::bx_upper:
                return rgb.b;
            default:
                return rgb.r;
        }
    };

    std::string out;
    for (const TemplatePiece& piece : format.pieces) {
        if (!piece.token) {
            out += piece.text;
            continue;
        }
        const Token token = *piece.token;
        const int d = piece.decimals;
        switch (token) {
            case Token::r:
            case Token::g:
            case Token::b:
                append_number(out, channel(token), d, false);
                break;
            case Token::rf:
            case Token::gf:
            case Token::bf:
                // Example: a channel of 128 with 3 decimals is 0.50196…, which gives "0.502".
                append_number(out, channel(token) / 255.0, d, false);
                break;
            case Token::rp:
            case Token::gp:
            case Token::bp:
                // Example: 128 as a percentage is 50.196…, which gives "50" with the default 0
                // decimals.
                append_number(out, channel(token) * 100.0 / 255.0, d, false);
                break;
            case Token::hex_lower:
            case Token::hex_upper:
                append_hex_byte(out, rgb.r, token == Token::hex_upper);
                append_hex_byte(out, rgb.g, token == Token::hex_upper);
                append_hex_byte(out, rgb.b, token == Token::hex_upper);
                break;
            case Token::rx:
            case Token::gx:
            case Token::bx:
                append_hex_byte(out, channel(token), false);
                break;
            case Token::rx_upper:
            case Token::gx_upper:
            case Token::bx_upper:
                append_hex_byte(out, channel(token), true);
                break;
            case Token::h:
            case Token::s:
            case Token::l:
                // Computed on the first h, s or l token and reused for the rest.
                if (!hsl) {
                    hsl = to_hsl(rgb);
                }
                if (token == Token::h) {
                    append_number(out, hsl->h, d, true);
                } else {
                    append_number(out, (token == Token::s ? hsl->s : hsl->l) * 100.0, d, false);
                }
                break;
            case Token::okl:
            case Token::okc:
            case Token::okh:
                if (!lch) {
                    lch = to_oklch(rgb);
                }
                if (token == Token::okl) {
                    append_number(out, lch->l * 100.0, d, false);
                } else if (token == Token::okc) {
                    // For a grey, chroma and hue are both written as 0, whatever values lch holds.
                    append_number(out, lch->grey ? 0.0 : lch->c, d, false);
                } else {
                    // The hue wraps at 360 like the HSL one, so a value that rounds up to 360
                    // prints as 0.
                    append_number(out, lch->grey ? 0.0 : lch->h, d, true);
                }
                break;
        }
    }
    return out;
}

std::optional<std::string> name_problem(std::string_view name) {
    if (!utf8_valid(name)) {
        return "The name is not valid text.";
    }
    // An empty name and a name made only of spaces are both refused here. A tab counts as a
    // control character and is caught by the last check.
    if (name.find_first_not_of(' ') == std::string_view::npos) {
        return "The format needs a name.";
    }
    if (utf8_length(name) > FORMAT_NAME_LIMIT) {
        return "The name is longer than " + std::to_string(FORMAT_NAME_LIMIT) + " characters.";
    }
    if (has_control(name)) {
        return "The name is one line, without tabs or other control characters.";
    }
    return std::nullopt;
}

std::vector<OwnFormat> default_own_formats() {
    // The ids run from 1 to 6, so the first format added to this list gets 7.
    return {
        {1, "HEX without #", "{HEX}"},
        {2, "0xRRGGBB", "0x{HEX}"},
        {3, "C# Color", "Color.FromArgb({r}, {g}, {b})"},
        {4, "GLSL vec3", "vec3({rf}, {gf}, {bf})"},
        {5, "CSS rgba", "rgba({r}, {g}, {b}, 1)"},
        {6, "Python tuple", "({r}, {g}, {b})"},
    };
}

}  // namespace zelk
