/*
 * Keeps a Watch each for the mouse buttons and for Escape, comparing the key state sampled at each
 * tick with the presses the hooks reported. Hook calls move last_input_, and presses also clear a
 * pending suspicion. tick checks both watches and the quiet limit.
 */
#include "platform/win32/loupe_watchdog.h"

namespace zelk::win32 {

void LoupeWatchdog::hook_input(Clock::time_point now) {
    last_input_ = now;
}

void LoupeWatchdog::hook_press(Key key, Clock::time_point now) {
    last_input_ = now;
    Watch& watch = watches_[key == Key::button ? 0 : 1];
    watch.reported = now;
    watch.unreported_since.reset();
}

bool LoupeWatchdog::check(Watch& watch, bool down, Clock::time_point now) {
    // A key held when the loupe opened (the first tick sees it down) is not a press.
    const bool pressed = watch.was_down.has_value() && !*watch.was_down && down;
    watch.was_down = down;
    // A hook report within GRACE before this tick explains the press, so only an unexplained press
    // starts the clock.
    const bool reported_lately = watch.reported.has_value() && now - *watch.reported <= GRACE;
    if (pressed && !reported_lately && !watch.unreported_since) {
        watch.unreported_since = now;
    }
    // A press seen unreported at 0 ms closes the loupe at the first tick at or after 300 ms,
    // unless hook_press clears it first.
    return watch.unreported_since.has_value() && now - *watch.unreported_since >= GRACE;
}

bool LoupeWatchdog::tick(Clock::time_point now, bool button_down, bool escape_down) {
    // Both watches are checked on every tick rather than short-circuited, so each records its key
    // state for the next press.
    const bool button_lost = check(watches_[0], button_down, now);
    const bool escape_lost = check(watches_[1], escape_down, now);
    return button_lost || escape_lost || now - last_input_ >= QUIET_LIMIT;
}

}  // namespace zelk::win32
