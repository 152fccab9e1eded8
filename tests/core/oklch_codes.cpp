// Writes the OKLCH code of every 8-bit sRGB colour, one a line, in the order of 0xRRGGBB: what
// oklch_oracle.mjs reads back with an independent implementation.

#include <cstdint>
#include <cstdio>
#include <string>

#include "colour.h"

int main() {
    std::string chunk;
    chunk.reserve(1 << 20);
    for (std::uint32_t value = 0; value < (1u << 24); ++value) {
        const zelk::Rgb rgb{static_cast<std::uint8_t>(value >> 16),
                            static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value)};
        chunk += zelk::oklch_code(rgb);
        chunk += '\n';
        if (chunk.size() > (1u << 20) - 64) {
            if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size()) {
                return 1;
            }
            chunk.clear();
        }
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size()) {
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
