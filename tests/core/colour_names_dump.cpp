// Writes the name of every STEP-th 8-bit sRGB colour (by 0xRRGGBB) and of every named colour,
// one a line: "rrggbb<TAB>name<TAB>exact" or "...<TAB>near". colour_names_oracle.mjs checks
// them with an independent nearest-colour search.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "colour_names.h"
#include "colour_names_table.h"

namespace {

void write(zelk::Rgb rgb) {
    const zelk::ColourName name = zelk::colour_name(rgb);
    std::printf("%02x%02x%02x\t%.*s\t%s\n", rgb.r, rgb.g, rgb.b, static_cast<int>(name.name.size()),
                name.name.data(), name.exact ? "exact" : "near");
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long step = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4999;
    if (step == 0) {
        return 2;
    }
    for (std::uint32_t value = 0; value < (1u << 24); value += static_cast<std::uint32_t>(step)) {
        write(zelk::Rgb{static_cast<std::uint8_t>(value >> 16),
                        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    }
    for (const zelk::NamedColour& named : zelk::NAMED_COLOURS) {
        write(named.rgb);
        // One step off each named colour: the nearest is often that name, sometimes not.
        write(zelk::Rgb{named.rgb.r, named.rgb.g, static_cast<std::uint8_t>(named.rgb.b ^ 1)});
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
