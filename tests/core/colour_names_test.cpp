/*
 * Tests colour_name, which gives a colour's name and whether it is an exact match, against
 * hand-picked colours and against every entry of NAMED_COLOURS, and checks the table's counts and
 * that names are distinct within each list.
 */
#include "colour_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "colour_names_table.h"

namespace zelk {
namespace {

struct NameCase {
    Rgb rgb;
    std::string_view name;
    bool exact;
};

const NameCase name_cases[] = {
    // CSS names, exactly; of two names for one colour the first in alphabetical order.
    {{255, 0, 0}, "red", true},
    {{0, 0, 0}, "black", true},
    {{255, 255, 255}, "white", true},
    {{102, 51, 153}, "rebeccapurple", true},
    {{0, 255, 255}, "aqua", true},
    {{255, 0, 255}, "fuchsia", true},
    {{128, 128, 128}, "gray", true},
    {{47, 79, 79}, "darkslategray", true},
    // The survey's names, exactly.
    {{192, 115, 122}, "dusty rose", true},
    {{229, 0, 0}, "red", true},  // the survey's red (#e50000), a name CSS also has
    {{3, 67, 223}, "blue", true},
    // Only the nearest.
    {{193, 115, 122}, "dusty rose", false},
    {{254, 0, 0}, "fire engine red", false},  // #fe0002 is nearer than either red
    {{1, 1, 1}, "black", false},
    {{10, 27, 255}, "rich blue", false},
};

TEST(ColourName, EveryCaseOfTheTable) {
    for (const NameCase& c : name_cases) {
        // SCOPED_TRACE tags every failure in this iteration with the expected name.
        SCOPED_TRACE(std::string(c.name));
        const ColourName got = colour_name(c.rgb);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.exact, c.exact);
    }
}

// Two entries may share one colour; then the name returned may belong to an earlier entry with
// that same colour, never a later one.
TEST(ColourName, EveryNamedColourIsNamedExactlyByItsOwnNameOrAnEarlierOneForTheSameColour) {
    for (std::size_t i = 0; i < NAMED_COLOURS.size(); ++i) {
        const NamedColour& named = NAMED_COLOURS[i];
        SCOPED_TRACE(std::string(named.name));
        const ColourName got = colour_name(named.rgb);
        EXPECT_TRUE(got.exact);
        if (got.name != named.name) {
            bool earlier = false;
            for (std::size_t j = 0; j < i; ++j) {
                earlier |= NAMED_COLOURS[j].name == got.name && NAMED_COLOURS[j].rgb == named.rgb;
            }
            EXPECT_TRUE(earlier) << got.name;
        }
    }
}

TEST(ColourNamesTable, HoldsBothListsWholeWithDistinctNamesInEach) {
    EXPECT_EQ(CSS_NAME_COUNT, 148u);
    EXPECT_EQ(XKCD_NAME_COUNT, 949u);
    // Keys pair the list with the name, so one name may appear once in each list, as red does.
    std::set<std::pair<NameList, std::string_view>> seen;
    for (const NamedColour& named : NAMED_COLOURS) {
        // insert's second is false for a pair already seen.
        EXPECT_TRUE(seen.insert({named.list, named.name}).second) << named.name;
        EXPECT_FALSE(named.name.empty());
    }
}

}  // namespace
}  // namespace zelk
