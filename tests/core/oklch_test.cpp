#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "colour.h"
#include "oklab.h"

namespace zelk {
namespace {

// Values as culori and colorjs.io give them (rounded as written); oklch_oracle.mjs reads back
// all 16,777,216 codes.
struct OklchCase {
    Rgb rgb;
    const char* code;
};

const OklchCase oklch_cases[] = {
    // Greys: chroma 0 and a hue that is missing, as CSS writes it.
    {{0, 0, 0}, "oklch(0% 0 none)"},
    {{255, 255, 255}, "oklch(100% 0 none)"},
    {{128, 128, 128}, "oklch(59.99% 0 none)"},
    // The primaries; trailing zeros dropped.
    {{255, 0, 0}, "oklch(62.8% 0.25768 29.234)"},
    {{0, 255, 0}, "oklch(86.64% 0.29483 142.495)"},
    {{0, 0, 255}, "oklch(45.2% 0.31321 264.052)"},
    {{171, 205, 239}, "oklch(83.5% 0.06015 248.55)"},
    {{10, 27, 255}, "oklch(46.47% 0.30445 264.802)"},
    {{200, 100, 50}, "oklch(61.38% 0.14226 45.083)"},
    // Next to black and next to white, where the chroma is smallest.
    {{0, 1, 0}, "oklch(5.82% 0.01981 142.495)"},
    {{1, 2, 3}, "oklch(8.23% 0.00804 240.751)"},
    {{254, 255, 255}, "oklch(99.92% 0.00106 197.139)"},
};

TEST(OklchCode, EveryCaseOfTheTable) {
    for (const OklchCase& c : oklch_cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(oklch_code(c.rgb), c.code);
        EXPECT_EQ(colour_code(c.rgb, Format::oklch), c.code);
    }
}

TEST(Oklch, OnlyGreysHaveNoHue) {
    for (int v = 0; v < 256; ++v) {
        const auto c = static_cast<std::uint8_t>(v);
        EXPECT_TRUE(to_oklch(Rgb{c, c, c}).grey);
        EXPECT_FALSE(to_oklch(Rgb{c, c, static_cast<std::uint8_t>(c ^ 1)}).grey);
        // Ottosson's matrices put white and every grey on the lightness axis itself.
        const Oklab lab = to_oklab(Rgb{c, c, c});
        EXPECT_LT(std::abs(lab.a), 1e-6);
        EXPECT_LT(std::abs(lab.b), 1e-6);
    }
}

}  // namespace
}  // namespace zelk
