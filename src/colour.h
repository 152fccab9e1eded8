#pragma once

#include <string>

#include "store.h"

namespace zelk {

std::string hex_code(Rgb rgb);  // "#0A1BFF"
std::string rgb_code(Rgb rgb);  // "rgb(10, 27, 255)"
std::string hsl_code(Rgb rgb);  // "hsl(236, 100%, 52%)"
std::string colour_code(Rgb rgb, Format format);

}  // namespace zelk
