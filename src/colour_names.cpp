#include "colour_names.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "colour_names_table.h"
#include "oklab.h"

namespace zelk {

namespace {

struct Candidate {
    Oklab lab;
    std::size_t index = 0;  // into NAMED_COLOURS
};

// The named colours in Oklab, in order of lightness, worked out once on first use: a search
// walks outwards from the lightness of the colour it names and stops where the lightness alone
// is farther off than the best match so far.
const std::array<Candidate, NAMED_COLOURS.size()>& candidates() {
    static const auto table = [] {
        std::array<Candidate, NAMED_COLOURS.size()> values{};
        for (std::size_t i = 0; i < NAMED_COLOURS.size(); ++i) {
            values[i] = Candidate{to_oklab(NAMED_COLOURS[i].rgb), i};
        }
        std::stable_sort(values.begin(), values.end(),
                         [](const Candidate& x, const Candidate& y) { return x.lab.l < y.lab.l; });
        return values;
    }();
    return table;
}

}  // namespace

ColourName colour_name(Rgb rgb) {
    const Oklab lab = to_oklab(rgb);
    const auto& all = candidates();
    std::size_t best = NAMED_COLOURS.size();
    double best_distance = std::numeric_limits<double>::infinity();
    // Of two at the same distance the one earlier in the table wins, as a plain scan in table
    // order would have it: so of two names for one colour, the CSS one, then the first.
    const auto consider = [&](const Candidate& candidate) {
        const double distance = oklab_distance2(lab, candidate.lab);
        if (distance < best_distance || (distance == best_distance && candidate.index < best)) {
            best_distance = distance;
            best = candidate.index;
        }
    };
    const auto start =
        std::lower_bound(all.begin(), all.end(), lab.l,
                         [](const Candidate& candidate, double l) { return candidate.lab.l < l; });
    for (auto up = start; up != all.end(); ++up) {
        const double dl = up->lab.l - lab.l;
        if (dl * dl > best_distance) {
            break;
        }
        consider(*up);
    }
    for (auto down = start; down != all.begin();) {
        --down;
        const double dl = lab.l - down->lab.l;
        if (dl * dl > best_distance) {
            break;
        }
        consider(*down);
    }
    const NamedColour& named = NAMED_COLOURS[best];
    return ColourName{named.name, named.rgb == rgb};
}

}  // namespace zelk
