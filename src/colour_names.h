#pragma once

// The nearest well-known name of a colour: the CSS named colours and the names of the xkcd
// colour survey (colour_names_table.h, generated with their source and licence named there).

#include <string_view>

#include "colour.h"

namespace zelk {

enum class NameList { css, xkcd };

struct NamedColour {
    std::string_view name;
    Rgb rgb;
    NameList list;
};

struct ColourName {
    std::string_view name;  // lives as long as the program
    bool exact = false;     // the named colour is this very colour, not only the nearest
};

// The named colour at the smallest distance in Oklab; of two at the same distance the CSS one,
// then the first. A colour that a CSS name names exactly gets that name.
ColourName colour_name(Rgb rgb);

}  // namespace zelk
