/*
 * Tests read_template, which parses a one-line template of literal text and brace tokens into a
 * format or gives an error sentence, and format_colour, which renders a colour with such a format.
 * The cases fix each token's value, its default and maximum decimals, its rounding and the
 * escaping of braces. They also pin each error sentence and the length, control-character and
 * UTF-8 checks, and show that templates matching the built-in hex, rgb and hsl codes give
 * identical text. name_problem is tested the same way for format names, and every default own
 * format must read and have a good name.
 */
#include "format_template.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// Turns a failed reading into "error: ..." text, so a template that fails shows its message in the
// failed comparison instead of dereferencing an empty format.
std::string code_of(const std::string& text, Rgb rgb) {
    const TemplateReading reading = read_template(text);
    if (!reading.format) {
        return "error: " + reading.error;
    }
    return format_colour(*reading.format, rgb);
}

// Worked values: 64/255 = 0.25098 gives 0.251 with three default decimals; 1/255 = 0.003922 at
// six; 128/255 × 100 = 50.196 gives 50.20 at two; 127/255 and 128/255 round to 0 and 1 with no
// decimals. Byte tokens take decimals too ({r:2} gives 10.00). {h:2} shows 359.76 where {h} wraps
// to 0. Inside "{{{r}}}" the outer pairs are escapes, giving "{1}".
TEST(FormatTemplate, TemplatesGiveCodes) {
    struct Case {
        const char* text;
        Rgb rgb;
        const char* code;
    };
    const Case cases[] = {
        // Channels as bytes, floats and percentages.
        {"{r} {g} {b}", {10, 27, 255}, "10 27 255"},
        {"{r:2}", {10, 27, 255}, "10.00"},
        {"vec3({rf}, {gf}, {bf})", {64, 128, 255}, "vec3(0.251, 0.502, 1.000)"},
        {"vec3({rf:2}, {gf:1}, {bf:0})", {64, 128, 255}, "vec3(0.25, 0.5, 1)"},
        {"{rf:6}", {1, 0, 0}, "0.003922"},
        {"{rf:0} {gf:0}", {127, 128, 0}, "0 1"},  // 0.498 and 0.502
        {"{rp}% {gp}% {bp}%", {255, 128, 0}, "100% 50% 0%"},
        {"{gp:2}", {0, 128, 0}, "50.20"},
        // A half rounds away from zero, not to even: 1/255 as a percentage is 0.392156...
        {"{rp:1} {bp:0}", {1, 0, 0}, "0.4 0"},
        // Hex in both cases, whole or per channel.
        {"{hex}", {10, 27, 255}, "0a1bff"},
        {"0x{HEX}", {10, 27, 255}, "0x0A1BFF"},
        {"#{RX}{GX}{BX}FF", {171, 205, 239}, "#ABCDEFFF"},
        {"{bx}{gx}{rx}", {171, 205, 239}, "efcdab"},
        // HSL: a hue that rounds to 360 is 0; decimals show what the integers hide.
        {"hsl({h}, {s}%, {l}%)", {255, 0, 1}, "hsl(0, 100%, 50%)"},
        {"{h:2}", {255, 0, 1}, "359.76"},
        {"{h:1} {s:1} {l:1}", {200, 100, 50}, "20.0 60.0 49.0"},
        {"{h} {s} {l}", {128, 128, 128}, "0 0 50"},
        // OKLCH: a grey has chroma 0 and hue 0; the defaults are 2, 4 and 2 decimals.
        {"{okl}% {okc} {okh}", {255, 0, 0}, "62.80% 0.2577 29.23"},
        {"{okl:0} {okc:1} {okh:0}", {255, 255, 255}, "100 0.0 0"},
        {"{okl} {okc} {okh}", {119, 119, 119}, "56.93 0.0000 0.00"},
        // Literal text, escaped braces and text beyond ASCII.
        {"Color.FromArgb({r}, {g}, {b})", {10, 27, 255}, "Color.FromArgb(10, 27, 255)"},
        {"{{ {r} }}", {1, 2, 3}, "{ 1 }"},
        {"{{{r}}}", {1, 2, 3}, "{1}"},
        {"«{HEX}» ≈", {1, 2, 3}, "«010203» ≈"},
        {"{r}{r}{r}", {9, 0, 0}, "999"},
    };
    for (const Case& c : cases) {
        const std::string code = code_of(c.text, c.rgb);
        EXPECT_EQ(code, c.code) << c.text;
    }
}

// Order of checks, as the cases show: control characters and bad UTF-8 are reported even when the
// template also has good tokens. "{{r}}" is all escapes, so it has no token. A long name is quoted
// by its first 24 characters and an ellipsis. Decimals must be a single digit from 0 to 6, so "",
// "-1", "02" and "a" fail.
TEST(FormatTemplate, TemplatesThatCannotBeReadGetASentence) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "The template is empty."},
        {"rgb", "The template has no token, so every colour would get the same code."},
        {"{{r}}", "The template has no token, so every colour would get the same code."},
        {"{x}",
         "\u201C{x}\u201D is not a token. Tokens are r g b, rf gf bf, rp gp bp, hex HEX, "
         "rx gx bx, RX GX BX, h s l and okl okc okh."},
        {"{}",
         "\u201C{}\u201D is not a token. Tokens are r g b, rf gf bf, rp gp bp, hex HEX, "
         "rx gx bx, RX GX BX, h s l and okl okc okh."},
        {"{R}",
         "\u201C{R}\u201D is not a token. Tokens are r g b, rf gf bf, rp gp bp, hex HEX, "
         "rx gx bx, RX GX BX, h s l and okl okc okh."},
        {"{ r}",
         "\u201C{ r}\u201D is not a token. Tokens are r g b, rf gf bf, rp gp bp, hex "
         "HEX, rx gx bx, RX GX BX, h s l and okl okc okh."},
        {"{abcdefghijklmnopqrstuvwxyz}",
         "\u201C{abcdefghijklmnopqrstuvw\u2026\u201D is not a token. Tokens are r g b, rf gf "
         "bf, rp gp bp, hex HEX, rx gx bx, RX GX BX, h s l and okl okc okh."},
        {"{r",
         "A \u201C{\u201D opens a token that is never closed; write \u201C{{\u201D for the "
         "brace itself."},
        {"{r {g}",
         "A \u201C{\u201D opens a token that is never closed; write \u201C{{\u201D for "
         "the brace itself."},
        {"{r}}", "A \u201C}\u201D closes no token; write \u201C}}\u201D for the brace itself."},
        {"}{r}", "A \u201C}\u201D closes no token; write \u201C}}\u201D for the brace itself."},
        {"{hex:2}", "\u201C{hex:2}\u201D takes no decimals."},
        {"{RX:0}", "\u201C{RX:0}\u201D takes no decimals."},
        {"{rf:7}", "\u201C{rf:7}\u201D: the decimals after the colon go from 0 to 6."},
        {"{rf:}", "\u201C{rf:}\u201D: the decimals after the colon go from 0 to 6."},
        {"{rf:-1}", "\u201C{rf:-1}\u201D: the decimals after the colon go from 0 to 6."},
        {"{rf:02}", "\u201C{rf:02}\u201D: the decimals after the colon go from 0 to 6."},
        {"{rf:a}", "\u201C{rf:a}\u201D: the decimals after the colon go from 0 to 6."},
        {"{r}\n{g}", "The template is one line, without tabs or other control characters."},
        {"{r}\t", "The template is one line, without tabs or other control characters."},
        {std::string("{r}\0", 4),
         "The template is one line, without tabs or other control characters."},
        {"{r}\xFF", "The template is not valid text."},
        {"{r}\xC3", "The template is not valid text."},
        {"{r}" + std::string(198, 'x'), "The template is longer than 200 characters."},
        // The limit counts characters, not bytes.
        {"{r}" + std::string(197, 'x'), nullptr},
    };
    // A null error marks a template that must read; any other case must fail with exactly that
    // sentence.
    for (const Case& c : cases) {
        const TemplateReading reading = read_template(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(reading.format.has_value()) << c.text << ": " << reading.error;
            continue;
        }
        EXPECT_FALSE(reading.format.has_value()) << c.text;
        EXPECT_EQ(reading.error, c.error) << c.text;
    }
    // 200 characters of two bytes each are within the limit.
    std::string wide = "{r}";
    for (int i = 0; i < 197; ++i) {
        wide += "\u00e9";
    }
    EXPECT_TRUE(read_template(wide).format.has_value());
    EXPECT_FALSE(read_template(wide + "\u00e9").format.has_value());
}

// The tokens with the built-in codes' rounding give the built-in codes, over a lattice of
// colours that takes in every hue sector, the greys and both ends of each channel.
TEST(FormatTemplate, AgreesWithTheBuiltInCodes) {
    // The lattice steps 5, 7 and 3 give r 52 values (0 to 255), g 37 (0 to 252) and b 86 (0 to
    // 255), 165464 colours; ASSERT stops at the first mismatch.
    const auto hex = read_template("#{HEX}").format;
    const auto rgb = read_template("rgb({r}, {g}, {b})").format;
    const auto hsl = read_template("hsl({h}, {s}%, {l}%)").format;
    ASSERT_TRUE(hex && rgb && hsl);
    for (int r = 0; r < 256; r += 5) {
        for (int g = 0; g < 256; g += 7) {
            for (int b = 0; b < 256; b += 3) {
                const Rgb colour{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                 static_cast<std::uint8_t>(b)};
                ASSERT_EQ(format_colour(*hex, colour), hex_code(colour));
                ASSERT_EQ(format_colour(*rgb, colour), rgb_code(colour));
                ASSERT_EQ(format_colour(*hsl, colour), hsl_code(colour));
            }
        }
    }
}

// Names are limited by characters: 30 n's pass and 31 fail, "C# éé" passes, and a name of only
// spaces counts as having no name.
TEST(FormatTemplate, NamesGetASentenceWhenTheyCannotBeUsed) {
    struct Case {
        std::string name;
        const char* problem;  // nullptr: a good name
    };
    const Case cases[] = {
        {"GLSL", nullptr},
        {"C# \u00e9\u00e9", nullptr},
        {std::string(30, 'n'), nullptr},
        {"", "The format needs a name."},
        {"   ", "The format needs a name."},
        {std::string(31, 'n'), "The name is longer than 30 characters."},
        {"a\nb", "The name is one line, without tabs or other control characters."},
        {"a\xFF", "The name is not valid text."},
    };
    for (const Case& c : cases) {
        const auto problem = name_problem(c.name);
        if (c.problem == nullptr) {
            EXPECT_FALSE(problem.has_value()) << c.name << ": " << *problem;
        } else {
            EXPECT_EQ(problem.value_or("none"), c.problem) << c.name;
        }
    }
}

// Every shipped example format must be readable and well named, so the defaults cannot drift out
// of the template rules.
TEST(FormatTemplate, EveryExampleReadsAndHasAGoodName) {
    for (const OwnFormat& format : default_own_formats()) {
        EXPECT_TRUE(read_template(format.text).format.has_value()) << format.text;
        EXPECT_FALSE(name_problem(format.name).has_value()) << format.name;
    }
}

}  // namespace
}  // namespace zelk
