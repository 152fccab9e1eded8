#pragma once

// Oklab, the perceptual colour space CSS Color 4 builds oklch() on, and its polar form.

#include "colour.h"

namespace zelk {

struct Oklab {
    double l = 0.0;  // lightness, 0 (black) to 1 (white)
    double a = 0.0;
    double b = 0.0;
};

struct Oklch {
    double l = 0.0;
    double c = 0.0;     // chroma
    double h = 0.0;     // hue in degrees, 0 to below 360; meaningless when `grey`
    bool grey = false;  // r = g = b: the hue is undefined ("none")
};

// The sRGB colour in Oklab (through linear sRGB, D65).
Oklab to_oklab(Rgb rgb);
Oklch to_oklch(Rgb rgb);

// Squared Euclidean distance in Oklab: what "nearest" means between two colours.
inline double oklab_distance2(const Oklab& x, const Oklab& y) {
    const double dl = x.l - y.l;
    const double da = x.a - y.a;
    const double db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

}  // namespace zelk
