/*
 * Tests the loupe's geometry, input and drawing functions, none of which touch a real screen.
 * loupe_cell turns a DPI into the cell size c, and loupe_layout, loupe_position, loupe_monitor and
 * loupe_source place a 15 × 15 pixel magnifier of c-sized blocks near the pointer. The window
 * flips left or up where it would cross its monitor's edge. LoupeInput is a state machine fed by
 * loupe_event for mouse and Escape and by loupe_key for keys; each call returns a LoupeDecision
 * (swallow, close, colour, nudge), and loupe_phase reports where it stands. loupe_nudge moves the
 * sampled point without leaving the known monitors, and loupe_drawing lists the fills, frames and
 * label that draw one frame.
 */
#include "loupe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "colour.h"

namespace zelk {
namespace {

// The cell is 10 × dpi / 96 rounded half up with a floor of 10: 120 gives 12.5 and 13, 168 gives
// 17.5 and 18, 101 gives 10.52 and 11, 110 gives 11.46 and 11, and 0 and 72 fall below 10 and give
// 10.
TEST(LoupeCell, TenPixelsPer96DpiRoundedHalfUpNeverBelowTen) {
    const struct {
        int dpi;
        int cell;
    } table[] = {{96, 10},  {120, 13}, {144, 15}, {168, 18}, {192, 20}, {240, 25},
                 {288, 30}, {0, 10},   {72, 10},  {100, 10}, {101, 11}, {110, 11}};
    for (const auto& row : table) {
        EXPECT_EQ(loupe_cell(row.dpi), row.cell) << "dpi " << row.dpi;
    }
}

// The expected sizes are 15c × 18c and the distance is 2c + 7 on both axes: 27, 37 and 47 for c =
// 10, 15 and 20. The huge monitor keeps any flip from happening.
TEST(LoupeLayout, WindowSizeAndDistanceFromThePointer) {
    const struct {
        int dpi;
        int width;
        int height;
        int distance;
    } table[] = {{96, 150, 180, 27}, {144, 225, 270, 37}, {192, 300, 360, 47}};
    const Rect big_monitor{0, 0, 10000, 10000};
    for (const auto& row : table) {
        SCOPED_TRACE(row.dpi);
        const int c = loupe_cell(row.dpi);
        const LoupeLayout layout = loupe_layout(c);
        EXPECT_EQ(layout.width, row.width);
        EXPECT_EQ(layout.height, row.height);
        EXPECT_EQ(loupe_position({500, 400}, c, big_monitor),
                  (Point{500 + row.distance, 400 + row.distance}));
    }
}

// The magnifier is 15c square, the inner frame is the centre block from 7c to 8c, the outer frame
// is one pixel wider on each side, and the label band spans 15c to 18c below it.
TEST(LoupeLayout, RectanglesAtCellTenAndFifteen) {
    const LoupeLayout ten = loupe_layout(10);
    EXPECT_EQ(ten.magnifier, (Rect{0, 0, 150, 150}));
    EXPECT_EQ(ten.inner_frame, (Rect{70, 70, 80, 80}));
    EXPECT_EQ(ten.outer_frame, (Rect{69, 69, 81, 81}));
    EXPECT_EQ(ten.label_band, (Rect{0, 150, 150, 180}));
    EXPECT_EQ(ten.border, (Rect{0, 0, 150, 180}));

    const LoupeLayout fifteen = loupe_layout(15);
    EXPECT_EQ(fifteen.magnifier, (Rect{0, 0, 225, 225}));
    EXPECT_EQ(fifteen.inner_frame, (Rect{105, 105, 120, 120}));
    EXPECT_EQ(fifteen.outer_frame, (Rect{104, 104, 121, 121}));
    EXPECT_EQ(fifteen.label_band, (Rect{0, 225, 225, 270}));
    EXPECT_EQ(fifteen.border, (Rect{0, 0, 225, 270}));
}

// One placement check: a pointer and the top-left corner the loupe window is expected at.
struct PlacementRow {
    const char* what;
    Point pointer;
    Point corner;
};

// At c = 10 the window is 150 × 180 and 27 pixels away, so it stays right while x + 27 + 150 ≤
// 1920, that is x ≤ 1743. Past that it moves to x − 177: 1900 gives 1723. Below it stays while y +
// 27 + 180 ≤ 1080, that is y ≤ 873, and otherwise moves to y − 207: 1000 gives 793.
TEST(LoupePlacement, FlipsAtTheRightAndBottomEdgesOfOneMonitor) {
    const Rect screen{0, 0, 1920, 1080};
    const PlacementRow table[] = {
        {"middle", {500, 500}, {527, 527}},
        {"top-left corner", {0, 0}, {27, 27}},
        {"right edge", {1900, 100}, {1723, 127}},
        {"bottom edge", {500, 1000}, {527, 793}},
        {"bottom-right corner", {1910, 1070}, {1733, 863}},
        {"exactly 17c+7 left of the right edge stays right", {1920 - 177, 500}, {1770, 527}},
        {"one pixel further flips", {1920 - 176, 500}, {1920 - 176 - 177, 527}},
        {"exactly 20c+7 above the bottom edge stays below", {500, 1080 - 207}, {527, 900}},
        {"one pixel further flips up", {500, 1080 - 206}, {527, 1080 - 206 - 207}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // With no monitors listed, loupe_monitor returns the whole screen, so the edges tested are
        // the screen's.
        const Rect monitor = loupe_monitor(row.pointer, {}, screen);
        EXPECT_EQ(loupe_position(row.pointer, 10, monitor), row.corner);
    }
}

// At c = 15 the window reach is 225 + 37 = 262 across and 270 + 37 = 307 down: x = 1658 stays at
// 1695, one pixel further flips, and y = 773 stays at 810.
TEST(LoupePlacement, EdgeTestUsesTheCellOfTheSystemDpi) {
    const Rect screen{0, 0, 1920, 1080};
    const int c = loupe_cell(144);  // 15: the loupe is 225 × 270, 37 pixels away
    EXPECT_EQ(loupe_position({1920 - 262, 100}, c, screen), (Point{1695, 137}));
    EXPECT_EQ(loupe_position({1920 - 261, 100}, c, screen), (Point{1920 - 261 - 262, 137}));
    EXPECT_EQ(loupe_position({100, 1080 - 307}, c, screen), (Point{137, 810}));
    EXPECT_EQ(loupe_position({100, 1080 - 306}, c, screen), (Point{137, 1080 - 306 - 307}));
}

// Each pointer is tested against its own monitor's edges: 900 + 177 passes the left monitor's
// right edge at 960, so it flips to 723. At x = 1000, y = 600 + 207 passes the short monitor's
// bottom at 700 and flips to 393. A pointer below the short monitor uses the right monitor and
// flips up to 693.
TEST(LoupePlacement, TwoMonitorsOfDifferentHeights) {
    // A 960 × 1080 monitor on the left and a 960 × 700 one on the right of a 1920 × 1080 screen.
    const Rect screen{0, 0, 1920, 1080};
    const std::vector<Rect> monitors{{0, 0, 960, 1080}, {960, 0, 1920, 700}};
    const PlacementRow table[] = {
        {"left monitor", {500, 500}, {527, 527}},
        {"right edge of the left monitor", {900, 500}, {723, 527}},
        {"bottom of the left monitor", {500, 1000}, {527, 793}},
        {"corner of the left monitor", {950, 1070}, {773, 863}},
        {"bottom of the short right monitor", {1000, 600}, {1027, 393}},
        {"right edge of the screen", {1900, 100}, {1723, 127}},
        {"below the short monitor: the nearest is the right one", {1500, 900}, {1527, 693}},
        {"origin", {0, 0}, {27, 27}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        const Rect monitor = loupe_monitor(row.pointer, monitors, screen);
        EXPECT_EQ(loupe_position(row.pointer, 10, monitor), row.corner);
    }
}

// The pointer at (1500, 700) is 100 below the middle monitor and 500 right of the first, so the
// middle one wins. At (2300, 100) the third monitor is about 200 away and the middle one about
// 300. At (1100, 1900) the first is about 100 across and 1100 down, the middle one about 1300
// down.
TEST(LoupePlacement, MonitorChoice) {
    const Rect screen{0, 0, 3000, 2000};
    const std::vector<Rect> monitors{{0, 0, 1000, 800}, {1000, 0, 2000, 600}, {2500, 0, 3000, 500}};
    // Containing the pointer; right and bottom edges exclusive.
    EXPECT_EQ(loupe_monitor({999, 10}, monitors, screen), monitors[0]);
    EXPECT_EQ(loupe_monitor({1000, 10}, monitors, screen), monitors[1]);
    // Outside every monitor: the nearest.
    EXPECT_EQ(loupe_monitor({1500, 700}, monitors, screen), monitors[1]);
    EXPECT_EQ(loupe_monitor({2300, 100}, monitors, screen), monitors[2]);
    EXPECT_EQ(loupe_monitor({1100, 1900}, monitors, screen), monitors[0]);
    // No monitors known, or only empty ones: the whole screen.
    EXPECT_EQ(loupe_monitor({10, 10}, {}, screen), screen);
    const std::vector<Rect> empty_only{{0, 0, 0, 0}};
    // A zero-size monitor is skipped, so the screen is used as if none were listed.
    EXPECT_EQ(loupe_monitor({10, 10}, empty_only, screen), screen);
}

// Negative coordinates work the same way: −100 + 177 passes the left monitor's right edge at 0, so
// the corner moves to −100 − 177 = −277, while 500 + 207 fits under 1024.
TEST(LoupePlacement, MonitorLeftOfTheOrigin) {
    const std::vector<Rect> monitors{{-1280, 0, 0, 1024}, {0, 0, 1920, 1080}};
    const Rect screen{-1280, 0, 1920, 1080};
    const Point pointer{-100, 500};
    const Rect monitor = loupe_monitor(pointer, monitors, screen);
    EXPECT_EQ(monitor, monitors[0]);
    EXPECT_EQ(loupe_position(pointer, 10, monitor), (Point{-277, 527}));
}

// The source is the 15 × 15 square from pointer − 7 to pointer + 8, exclusive on the right and
// bottom; intersect trims it at the screen's edges to 8 pixels a side at either corner. Rectangles
// that only touch have an empty intersection.
TEST(LoupeSource, SquareAroundThePointerClampedToTheScreen) {
    const Rect screen{0, 0, 1920, 1080};
    EXPECT_EQ(loupe_source({500, 400}), (Rect{493, 393, 508, 408}));
    EXPECT_EQ(intersect(loupe_source({500, 400}), screen), (Rect{493, 393, 508, 408}));
    EXPECT_EQ(intersect(loupe_source({0, 0}), screen), (Rect{0, 0, 8, 8}));
    EXPECT_EQ(intersect(loupe_source({1919, 1079}), screen), (Rect{1912, 1072, 1920, 1080}));
    EXPECT_TRUE(intersect(Rect{0, 0, 5, 5}, Rect{5, 0, 10, 5}).empty());
}

// --- Input ---------------------------------------------------------------------------------

constexpr Rgb RED{255, 0, 0};
constexpr Rgb TEAL{0x12, 0x34, 0x56};

// PASS swallows nothing and closes nothing, so the event goes on to other windows; TAKE swallows
// and keeps the loupe open; CANCEL swallows and closes with no colour; pick closes with the
// colour.
constexpr LoupeDecision PASS{};
constexpr LoupeDecision TAKE{.swallow = true, .close = false, .colour = std::nullopt, .nudge = {}};
constexpr LoupeDecision CANCEL{.swallow = true, .close = true, .colour = std::nullopt, .nudge = {}};
LoupeDecision pick(Rgb rgb) {
    return {.swallow = true, .close = true, .colour = rgb, .nudge = {}};
}

// One event of an input sequence, the pixel readable at its position, and the decision and phase
// expected after it.
struct Step {
    LoupeEvent event;
    std::optional<Rgb> colour;  // the pixel at the event's position
    LoupeDecision decision;
    LoupePhase phase;
};

// A named sequence of steps, run on a fresh LoupeInput.
struct InputCase {
    const char* what;
    std::vector<Step> steps;
};

// The colour is read at the press and reported at the release, whose own pixel is given as
// nullopt. Once closing, every event is passed on. A press of a second button while one is held is
// passed on, and only the first button's release decides. A pixel unreadable at the press turns
// the release into a cancel.
TEST(LoupeInput, Lifecycle) {
    using E = LoupeEvent;
    using P = LoupePhase;
    const InputCase table[] = {
        {"left click picks the colour read at the press",
         {{E::left_press, RED, TAKE, P::holding_left},
          {E::left_release, std::nullopt, pick(RED), P::closing}}},
        {"right click cancels and swallows both halves",
         {{E::right_press, RED, TAKE, P::holding_right},
          {E::right_release, std::nullopt, CANCEL, P::closing}}},
        {"Escape cancels an open loupe", {{E::escape_down, std::nullopt, CANCEL, P::closing}}},
        {"Escape while the left button is held cancels; the later release is passed on",
         {{E::left_press, RED, TAKE, P::holding_left},
          {E::escape_down, std::nullopt, CANCEL, P::closing},
          {E::left_release, std::nullopt, PASS, P::closing}}},
        {"Escape while the right button is held cancels",
         {{E::right_press, std::nullopt, TAKE, P::holding_right},
          {E::escape_down, std::nullopt, CANCEL, P::closing},
          {E::right_release, std::nullopt, PASS, P::closing}}},
        {"middle button, wheel and moves are passed on while open and while holding",
         {{E::other, std::nullopt, PASS, P::open},
          {E::left_press, TEAL, TAKE, P::holding_left},
          {E::other, std::nullopt, PASS, P::holding_left},
          {E::left_release, std::nullopt, pick(TEAL), P::closing}}},
        {"a second press while holding is passed on; the first button's release decides",
         {{E::left_press, TEAL, TAKE, P::holding_left},
          {E::right_press, RED, PASS, P::holding_left},
          {E::right_release, std::nullopt, PASS, P::holding_left},
          {E::left_press, RED, PASS, P::holding_left},
          {E::left_release, std::nullopt, pick(TEAL), P::closing}}},
        {"a left press while holding right does not pick",
         {{E::right_press, std::nullopt, TAKE, P::holding_right},
          {E::left_press, RED, PASS, P::holding_right},
          {E::left_release, std::nullopt, PASS, P::holding_right},
          {E::right_release, std::nullopt, CANCEL, P::closing}}},
        {"releases of buttons pressed before the loupe opened are passed on",
         {{E::left_release, std::nullopt, PASS, P::open},
          {E::right_release, std::nullopt, PASS, P::open}}},
        {"a pixel that cannot be read at the press ends as a cancel",
         {{E::left_press, std::nullopt, TAKE, P::holding_left},
          {E::left_release, std::nullopt, CANCEL, P::closing}}},
        {"after closing nothing more is taken",
         {{E::left_press, RED, TAKE, P::holding_left},
          {E::left_release, std::nullopt, pick(RED), P::closing},
          {E::escape_down, std::nullopt, PASS, P::closing},
          {E::left_press, TEAL, PASS, P::closing}}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // Each row starts from a new LoupeInput, which must begin in the open phase.
        LoupeInput input;
        ASSERT_EQ(loupe_phase(input), LoupePhase::open);
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = row.steps[i];
            const LoupeDecision got = loupe_event(input, step.event, step.colour);
            // Only swallow, close and colour are compared here; nudges are checked in the key
            // test.
            EXPECT_EQ(got.swallow, step.decision.swallow);
            EXPECT_EQ(got.close, step.decision.close);
            EXPECT_EQ(got.colour, step.decision.colour);
            EXPECT_EQ(loupe_phase(input), step.phase);
        }
    }
}

// The colour read at the left press is stored until release, and Escape clears it so no stale
// colour can be reported.
TEST(LoupeInput, LeftPressAfterRightOrEscapeLeavesNoColourBehind) {
    LoupeInput input;
    loupe_event(input, LoupeEvent::left_press, RED);
    ASSERT_EQ(input.picked_colour, RED);
    loupe_event(input, LoupeEvent::escape_down);
    EXPECT_EQ(input.picked_colour, std::nullopt);
}

// --- Keys ----------------------------------------------------------------------------------

// One key or mouse event of a sequence, with what the loupe must decide and be in afterwards.
struct KeyStep {
    // Which call the step goes to: loupe_key for a key press or release, loupe_event for a mouse
    // event.
    enum Kind { key_press, key_release, mouse } kind;
    LoupeKey key = LoupeKey::left;
    bool shift = false;
    LoupeEvent event = LoupeEvent::other;
    std::optional<Rgb> colour;  // the pixel at the sampled point or at the event
    LoupeDecision decision;
    LoupePhase phase = LoupePhase::open;
};

// Builds a key press; unless given, the expected phase is open, no pixel is readable and Shift is
// up.
KeyStep press(LoupeKey key, LoupeDecision decision, LoupePhase phase = LoupePhase::open,
              std::optional<Rgb> colour = std::nullopt, bool shift = false) {
    return {KeyStep::key_press, key, shift, LoupeEvent::other, colour, decision, phase};
}
// A key press with Shift held, expected to stay in the open phase.
KeyStep shift_press(LoupeKey key, LoupeDecision decision) {
    return press(key, decision, LoupePhase::open, std::nullopt, true);
}
KeyStep release(LoupeKey key, LoupeDecision decision, LoupePhase phase = LoupePhase::open) {
    return {KeyStep::key_release, key, false, LoupeEvent::other, std::nullopt, decision, phase};
}
// The key field is unused for mouse steps; the dispatch below only reads event and colour.
KeyStep mouse(LoupeEvent event, std::optional<Rgb> colour, LoupeDecision decision,
              LoupePhase phase) {
    return {KeyStep::mouse, LoupeKey::left, false, event, colour, decision, phase};
}
// A nudge swallows the key and keeps the loupe open while moving the point by (dx, dy).
LoupeDecision nudge(int dx, int dy) {
    return {.swallow = true, .close = false, .colour = std::nullopt, .nudge = {dx, dy}};
}

// Arrows move by 1, or by 10 with Shift, and their releases are swallowed too. Enter, keypad Enter
// and Space read the pixel at the press and pick it on release. While a picking key is held, its
// repeats keep the first colour (TEAL over RED), and arrows, other picking keys and mouse buttons
// change nothing. While a mouse button is held, keys are swallowed without effect.
TEST(LoupeInput, KeysMoveThePointAndPick) {
    using K = LoupeKey;
    using E = LoupeEvent;
    using P = LoupePhase;
    const struct {
        const char* what;
        std::vector<KeyStep> steps;
    } table[] = {
        {"each arrow moves one pixel; its release is taken too",
         {press(K::left, nudge(-1, 0)), release(K::left, TAKE), press(K::right, nudge(1, 0)),
          release(K::right, TAKE), press(K::up, nudge(0, -1)), release(K::up, TAKE),
          press(K::down, nudge(0, 1)), release(K::down, TAKE)}},
        {"with Shift ten pixels",
         {shift_press(K::left, nudge(-10, 0)), shift_press(K::right, nudge(10, 0)),
          shift_press(K::up, nudge(0, -10)), shift_press(K::down, nudge(0, 10))}},
        {"a held arrow repeats its press and moves on each",
         {press(K::right, nudge(1, 0)), press(K::right, nudge(1, 0)), press(K::right, nudge(1, 0)),
          release(K::right, TAKE)}},
        {"Enter picks the pixel at the point on its release",
         {press(K::enter, TAKE, P::holding_key, TEAL), release(K::enter, pick(TEAL), P::closing)}},
        {"keypad Enter picks",
         {press(K::keypad_enter, TAKE, P::holding_key, RED),
          release(K::keypad_enter, pick(RED), P::closing)}},
        {"Space picks",
         {press(K::space, TAKE, P::holding_key, RED), release(K::space, pick(RED), P::closing)}},
        {"a move, then Enter",
         {press(K::left, nudge(-1, 0)), release(K::left, TAKE),
          press(K::enter, TAKE, P::holding_key, RED), release(K::enter, pick(RED), P::closing)}},
        {"a picking key held: its repeats, arrows and the other picking keys do nothing",
         {press(K::enter, TAKE, P::holding_key, TEAL), press(K::enter, TAKE, P::holding_key, RED),
          press(K::left, TAKE, P::holding_key), release(K::left, TAKE, P::holding_key),
          press(K::space, TAKE, P::holding_key, RED), release(K::space, TAKE, P::holding_key),
          release(K::enter, pick(TEAL), P::closing)}},
        {"the mouse is left alone while a picking key is held",
         {press(K::space, TAKE, P::holding_key, TEAL),
          mouse(E::left_press, RED, PASS, P::holding_key),
          mouse(E::left_release, std::nullopt, PASS, P::holding_key),
          release(K::space, pick(TEAL), P::closing)}},
        {"a pixel that cannot be read at the point ends as a cancel",
         {press(K::enter, TAKE, P::holding_key, std::nullopt),
          release(K::enter, CANCEL, P::closing)}},
        {"Escape while Enter is held cancels; Enter's release is then passed on",
         {press(K::enter, TAKE, P::holding_key, RED),
          mouse(E::escape_down, std::nullopt, CANCEL, P::closing),
          release(K::enter, PASS, P::closing)}},
        {"while a button is held, keys are taken and change nothing",
         {mouse(E::left_press, TEAL, TAKE, P::holding_left), press(K::right, TAKE, P::holding_left),
          press(K::enter, TAKE, P::holding_left, RED), release(K::enter, TAKE, P::holding_left),
          release(K::right, TAKE, P::holding_left),
          mouse(E::left_release, std::nullopt, pick(TEAL), P::closing)}},
        {"releases of keys pressed before the loupe opened are passed on",
         {release(K::enter, PASS), release(K::down, PASS), release(K::space, PASS)}},
        {"after closing no key is taken",
         {mouse(E::escape_down, std::nullopt, CANCEL, P::closing), press(K::left, PASS, P::closing),
          press(K::enter, PASS, P::closing, RED), release(K::enter, PASS, P::closing)}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        LoupeInput input;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const KeyStep& step = row.steps[i];
            // Mouse steps go to loupe_event and key steps to loupe_key, with press versus release
            // taken from the step kind.
            const LoupeDecision got =
                step.kind == KeyStep::mouse
                    ? loupe_event(input, step.event, step.colour)
                    : loupe_key(input, step.key, step.kind == KeyStep::key_press, step.shift,
                                step.colour);
            // Whole decisions are compared here, so the nudge vector is checked as well.
            EXPECT_EQ(got, step.decision);
            EXPECT_EQ(loupe_phase(input), step.phase);
        }
    }
}

// The point moves freely inside a monitor, crosses only where two monitors share an edge over the
// point's row, and otherwise stops at the last pixel inside. At y = 900 the short monitor does not
// reach, so x stays 959; 695 + 10 stops at 699. The lone monitor at 4000 is not reached from 1919.
// With no monitors, the screen from −1280 to 4999 bounds the move.
TEST(LoupeNudge, StopsAtTheScreensEdgeAndCrossesWhereMonitorsTouch) {
    // A 960 × 1080 monitor with a 960 × 700 one right of it, a 1280 × 1024 one left of the
    // origin, and one apart from them all at 4000.
    const Rect screen{-1280, 0, 5000, 1080};
    const std::vector<Rect> monitors{
        {0, 0, 960, 1080}, {960, 0, 1920, 700}, {-1280, 0, 0, 1024}, {4000, 0, 5000, 800}};
    const std::vector<Rect> none;
    const struct {
        const char* what;
        // A reference, so each row names one of the two vectors above, which outlive the table.
        const std::vector<Rect>& monitors;
        Point from;
        Point step;
        Point to;
    } table[] = {
        {"one pixel right", monitors, {500, 500}, {1, 0}, {501, 500}},
        {"ten pixels up", monitors, {500, 500}, {0, -10}, {500, 490}},
        {"at the top edge: no wrap", monitors, {500, 0}, {0, -1}, {500, 0}},
        {"ten up from three below the top stops at it", monitors, {500, 3}, {0, -10}, {500, 0}},
        {"at the bottom edge", monitors, {500, 1079}, {0, 1}, {500, 1079}},
        {"ten down from five above the bottom", monitors, {500, 1074}, {0, 10}, {500, 1079}},
        {"across the touching edge to the right monitor", monitors, {959, 300}, {1, 0}, {960, 300}},
        {"ten across it", monitors, {955, 300}, {10, 0}, {965, 300}},
        {"and back", monitors, {960, 300}, {-1, 0}, {959, 300}},
        {"beside the short monitor nothing touches: stops",
         monitors,
         {959, 900},
         {1, 0},
         {959, 900}},
        {"below the short monitor there is none", monitors, {1000, 695}, {0, 10}, {1000, 699}},
        {"at the right edge of the screen", monitors, {1919, 300}, {10, 0}, {1919, 300}},
        {"into the monitor left of the origin", monitors, {0, 500}, {-1, 0}, {-1, 500}},
        {"its left edge", monitors, {-1275, 500}, {-10, 0}, {-1280, 500}},
        {"a gap between monitors is not crossed", monitors, {1919, 100}, {1, 0}, {1919, 100}},
        {"from the lone monitor's left edge", monitors, {4000, 100}, {-10, 0}, {4000, 100}},
        {"no monitors known: the screen's edge", none, {-1275, 3}, {-10, 0}, {-1280, 3}},
        {"no monitors known: right edge", none, {4995, 3}, {10, 0}, {4999, 3}},
        {"no step", monitors, {500, 500}, {0, 0}, {500, 500}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(loupe_nudge(row.from, row.step, row.monitors, screen), row.to);
    }
    // A point outside every monitor (a pointer in a gap) moves within the screen.
    EXPECT_EQ(loupe_nudge({2500, 500}, {10, 0}, monitors, screen), (Point{2510, 500}));
    EXPECT_EQ(loupe_nudge({2500, 1075}, {0, 10}, monitors, screen), (Point{2500, 1079}));
}

// --- Drawing -------------------------------------------------------------------------------

LoupePixels numbered_pixels() {
    // Each of the 225 pixels gets a distinct red value i, so any block drawn out of order or with
    // the wrong pixel is caught.
    LoupePixels pixels{};
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] =
            Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i % 256), 0x5a};
    }
    return pixels;
}

// Expected order: 225 block fills row by row, each c × c at (col·c, row·c), then the white inner
// frame, the black outer frame, the black band fill, white text in the band and the black border.
// Block 7 × 15 + 7 = 112 is the pointer pixel and coincides with the inner frame.
TEST(LoupeDrawing, BlocksFramesBandLabelBorderInOrder) {
    const LoupePixels pixels = numbered_pixels();
    for (const int c : {10, 15}) {
        SCOPED_TRACE(c);
        const std::vector<DrawOp> ops = loupe_drawing(c, pixels);
        ASSERT_EQ(ops.size(), 225u + 5u);
        // Each screen pixel becomes a c × c block, row by row.
        for (int row = 0; row < 15; ++row) {
            for (int col = 0; col < 15; ++col) {
                const auto i = static_cast<std::size_t>(row * 15 + col);
                EXPECT_EQ(ops[i], (DrawOp{DrawKind::fill,
                                          {col * c, row * c, (col + 1) * c, (row + 1) * c},
                                          pixels[i],
                                          {}}));
            }
        }
        const Rgb white{255, 255, 255};
        const Rgb black{0, 0, 0};
        const LoupeLayout layout = loupe_layout(c);
        EXPECT_EQ(ops[225], (DrawOp{DrawKind::frame, layout.inner_frame, white, {}}));
        EXPECT_EQ(ops[226], (DrawOp{DrawKind::frame, layout.outer_frame, black, {}}));
        EXPECT_EQ(ops[227], (DrawOp{DrawKind::fill, layout.label_band, black, {}}));
        EXPECT_EQ(ops[228].kind, DrawKind::text);
        EXPECT_EQ(ops[228].rect, layout.label_band);
        EXPECT_EQ(ops[228].colour, white);
        EXPECT_EQ(ops[229], (DrawOp{DrawKind::frame, layout.border, black, {}}));
        // The centre block is the pointer pixel, and the frames sit on and around it.
        EXPECT_EQ(ops[7 * 15 + 7].rect, layout.inner_frame);
        EXPECT_EQ(ops[7 * 15 + 7].colour, loupe_pointer_pixel(pixels));
    }
}

// Only the centre pixel is set, so the label must come from it and match hex_code in upper case.
TEST(LoupeDrawing, LabelIsTheUpperCaseHexOfThePointerPixel) {
    const struct {
        Rgb rgb;
        const char* label;
    } table[] = {
        {{0xab, 0xcd, 0xef}, "#ABCDEF"}, {{0, 0, 0}, "#000000"}, {{0x0a, 0x1b, 0xff}, "#0A1BFF"}};
    for (const auto& row : table) {
        LoupePixels pixels{};
        pixels[7 * 15 + 7] = row.rgb;
        const std::vector<DrawOp> ops = loupe_drawing(10, pixels);
        EXPECT_EQ(ops[228].text, row.label);
        EXPECT_EQ(ops[228].text, hex_code(row.rgb));
    }
}

// The expected origins agree with x = left + (width − 42) / 2 and y = top + (height − 13) / 2 +
// 10, with division rounding down. For the first band that gives (150 − 42) / 2 = 54 and 150 + 8 +
// 10 = 168; for the second, (225 − 42) / 2 = 91 and 225 + 16 + 10 = 251.
TEST(LoupeDrawing, LabelCentredInTheBand) {
    // "#RRGGBB" in a 6 × 13 font in the 150 × 30 band at c = 10.
    EXPECT_EQ(centred_text_origin({0, 150, 150, 180}, 42, 10, 3), (Point{54, 168}));
    EXPECT_EQ(centred_text_origin({0, 225, 225, 270}, 42, 10, 3), (Point{91, 251}));
}

}  // namespace
}  // namespace zelk
