#pragma once

#include <string>
#include <utility>

#include "colour.h"

namespace zelk {

// How a loupe ended. A loupe that could not get a picture of the screen at all (no screenshot
// and no picker on this desktop, or a desktop tool that failed) has failed: the user did not
// cancel it and must be told why, never left to wonder why nothing happened.
enum class LoupeEnd { picked, cancelled, failed };

struct LoupeOutcome {
    LoupeEnd end = LoupeEnd::cancelled;
    Rgb colour{};         // when picked
    std::string failure;  // when failed: why, and what would help, in one sentence for the user
};

inline LoupeOutcome loupe_picked(Rgb colour) {
    return {LoupeEnd::picked, colour, {}};
}

inline LoupeOutcome loupe_cancelled() {
    return {};
}

inline LoupeOutcome loupe_failed(std::string why) {
    return {LoupeEnd::failed, {}, std::move(why)};
}

}  // namespace zelk
