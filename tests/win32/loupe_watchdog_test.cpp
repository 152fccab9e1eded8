/*
 * Drives LoupeWatchdog through scripted scenarios on a fake clock and checks at which step, if
 * any, it asks the loupe to close. Each Scenario lists Steps in time order. run hands each tick,
 * with the button and Escape states polled at that moment, to tick, and each hook report to
 * hook_press or hook_input. It returns the time of the first tick that answers true. The
 * parameterised test compares that time with closes_at_ms, so a scenario that keeps the loupe open
 * expects -1.
 */
#include "platform/win32/loupe_watchdog.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace zelk::win32 {
namespace {

using namespace std::chrono_literals;
using Clock = LoupeWatchdog::Clock;
using Key = LoupeWatchdog::Key;

// One step of a scenario at a time on a fake clock (milliseconds since the loupe opened).
struct Step {
    int at_ms;
    // Only tick carries polled key states; the three hook steps stand for reports from the input
    // hooks and ignore both flags.
    enum { tick, hook_press_button, hook_press_escape, hook_move } what;
    // Read only for tick steps; both default to up, so {16, Step::tick, true} means the button is
    // down and Escape is up.
    bool button_down = false;
    bool escape_down = false;
};

struct Scenario {
    std::string_view name;
    std::vector<Step> steps;
    int closes_at_ms;  // -1: stays open
};

// The watchdog is built at a default time_point, so at_ms is an offset from the opening. Steps
// must already be in ascending at_ms, because run never sorts them.
int run(const Scenario& scenario) {
    const Clock::time_point opened{};
    LoupeWatchdog watchdog(opened);
    for (const Step& step : scenario.steps) {
        const auto now = opened + std::chrono::milliseconds(step.at_ms);
        switch (step.what) {
            case Step::tick:
                // The first closing tick ends the scenario, so any later steps are never fed.
                if (watchdog.tick(now, step.button_down, step.escape_down)) {
                    return step.at_ms;
                }
                break;
            case Step::hook_press_button:
                watchdog.hook_press(Key::button, now);
                break;
            case Step::hook_press_escape:
                watchdog.hook_press(Key::escape, now);
                break;
            case Step::hook_move:
                watchdog.hook_input(now);
                break;
        }
    }
    return -1;
}

class Watchdog : public testing::TestWithParam<Scenario> {};

TEST_P(Watchdog, ClosesOnlyWhenTheHooksMissedAPressOrFellSilent) {
    EXPECT_EQ(run(GetParam()), GetParam().closes_at_ms);
}

// In "a click the hooks never saw", the button is down from 16 with no hook_press_button and the
// close is expected at 316. "A short click…" expects 320 although the button is up by 32, and "a
// second click…" shows that a report at 10 does not cover a press at 5000. In "hooks silent…", a
// tick at 179999 stays open and one at 180000 closes.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, Watchdog,
    testing::Values(
        Scenario{"quiet loupe with live hooks",
                 {{0, Step::tick}, {16, Step::tick}, {1000, Step::hook_move}, {1016, Step::tick}},
                 -1},
        Scenario{"a click the hook reported before the state changed",
                 {{0, Step::tick},
                  {10, Step::hook_press_button},
                  {16, Step::tick, true},
                  {500, Step::tick, true},
                  {900, Step::tick}},
                 -1},
        Scenario{"a click whose hook report comes a little after the state changed",
                 {{0, Step::tick},
                  {16, Step::tick, true},
                  {100, Step::hook_press_button},
                  {400, Step::tick, true},
                  {800, Step::tick, true}},
                 -1},
        Scenario{"a click the hooks never saw",
                 {{0, Step::tick},
                  {16, Step::tick, true},
                  {200, Step::tick, true},
                  {316, Step::tick, true}},
                 316},
        Scenario{"a short click the hooks never saw, already up again",
                 {{0, Step::tick}, {16, Step::tick, true}, {32, Step::tick}, {320, Step::tick}},
                 320},
        Scenario{"Escape the hooks never saw",
                 {{0, Step::tick}, {16, Step::tick, false, true}, {400, Step::tick, false, true}},
                 400},
        Scenario{"Escape the hook reported",
                 {{0, Step::tick},
                  {5, Step::hook_press_escape},
                  {16, Step::tick, false, true},
                  {400, Step::tick, false, true}},
                 -1},
        Scenario{"a button held down since before the loupe opened",
                 {{0, Step::tick, true}, {16, Step::tick, true}, {2000, Step::tick, true}},
                 -1},
        Scenario{"a second click long after a reported one, missed",
                 {{0, Step::tick},
                  {10, Step::hook_press_button},
                  {16, Step::tick, true},
                  {100, Step::tick},
                  {5000, Step::tick, true},
                  {5300, Step::tick, true}},
                 5300},
        Scenario{
            "hooks silent for the whole limit",
            {{0, Step::tick}, {60000, Step::hook_move}, {179999, Step::tick}, {180000, Step::tick}},
            180000}),
    [](const testing::TestParamInfo<Scenario>& param) {
        // GoogleTest parameter names may hold only letters, digits and underscores, so every other
        // character becomes '_'. Digits are replaced too; "a click the hooks never saw" becomes
        // "a_click_the_hooks_never_saw".
        std::string name;
        for (const char c : param.param.name) {
            name += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c : '_';
        }
        return name;
    });

}  // namespace
}  // namespace zelk::win32
