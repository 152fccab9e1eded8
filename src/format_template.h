#pragma once

// Code formats of the user's own: a template such as "vec3({rf}, {gf}, {bf})" made into the
// code of a colour. A token is a name in braces, with an optional number of decimals after a
// colon ("{rf:2}"); "{{" and "}}" stand for the braces themselves; every other character is
// copied as it is.
//
//   {r} {g} {b}        a channel, 0 to 255
//   {rf} {gf} {bf}     a channel, 0 to 1 (3 decimals unless told)
//   {rp} {gp} {bp}     a channel in percent, 0 to 100
//   {hex} {HEX}        the six hex digits, lower or upper case
//   {rx} {gx} {bx}     a channel's two hex digits, lower case; {RX} {GX} {BX} upper case
//   {h} {s} {l}        HSL: hue in degrees, saturation and lightness in percent
//   {okl} {okc} {okh}  OKLCH: lightness in percent (2 decimals unless told), chroma
//                      (4 decimals) and hue in degrees (2 decimals; 0 for a grey)
//
// Numbers are rounded half away from zero to their decimals, and always written with exactly
// that many ("{rf:2}" gives "1.00"); a hue that rounds to 360 is 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colour.h"

namespace zelk {

inline constexpr std::size_t TEMPLATE_LIMIT = 200;    // characters of a template
inline constexpr std::size_t FORMAT_NAME_LIMIT = 30;  // characters of a format's name
inline constexpr std::size_t OWN_FORMATS_LIMIT = 20;  // formats of one's own
inline constexpr int DECIMALS_LIMIT = 6;

enum class Token {
    r,
    g,
    b,
    rf,
    gf,
    bf,
    rp,
    gp,
    bp,
    hex_lower,
    hex_upper,
    rx,
    gx,
    bx,
    rx_upper,
    gx_upper,
    bx_upper,
    h,
    s,
    l,
    okl,
    okc,
    okh,
};

// One piece of a template: literal text, or a token with its decimals.
struct TemplatePiece {
    std::string text;  // the literal text when `token` is empty
    std::optional<Token> token;
    int decimals = 0;
    friend bool operator==(const TemplatePiece&, const TemplatePiece&) = default;
};

struct FormatTemplate {
    std::vector<TemplatePiece> pieces;
};

// A template read, or the sentence that says why it cannot be (then `pieces` is empty). A
// plain record rather than std::expected: the fuzz build's compiler lacks <expected>.
struct TemplateReading {
    std::optional<FormatTemplate> format;
    std::string error;
};

TemplateReading read_template(std::string_view text);

// The code of a colour in a template that read_template accepted.
std::string format_colour(const FormatTemplate& format, Rgb rgb);

// The sentence that says what is wrong with a format's name, or nothing for a good one.
std::optional<std::string> name_problem(std::string_view name);

// A format of the user's own, as state.json keeps it.
struct OwnFormat {
    std::uint64_t id = 0;
    std::string name;
    std::string text;  // the template
    friend bool operator==(const OwnFormat&, const OwnFormat&) = default;
};

// The examples a first start has; the user may remove any of them.
std::vector<OwnFormat> default_own_formats();

}  // namespace zelk
