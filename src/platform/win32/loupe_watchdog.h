#pragma once

#include <array>
#include <chrono>
#include <optional>

namespace zelk::win32 {

// Windows removes a low-level hook without notice when one of its callbacks takes longer than
// the system allows (LowLevelHooksTimeout); the loupe would then hear no click and no Escape
// and stay open for good. The watchdog sees the keys' own state at each tick of the loupe: a
// press of a mouse button or of Escape that the hooks never reported, or no input from the
// hooks for a long time, means the hooks are gone, and the loupe closes as a cancel.
//
// Plain rule, given the time at each step, so a test drives it with its own clock.
class LoupeWatchdog {
  public:
    using Clock = std::chrono::steady_clock;
    // How long a press may show in the keys' state before its hook report must have come: the
    // hook runs before or just after the system records the press.
    static constexpr auto GRACE = std::chrono::milliseconds(300);
    // With hooks alive every pointer move reports; this long without any report ends the loupe.
    static constexpr auto QUIET_LIMIT = std::chrono::minutes(2);

    enum class Key { button, escape };

    explicit LoupeWatchdog(Clock::time_point opened) : last_input_(opened) {}

    // Any event a hook saw (moves, presses, releases, other keys).
    void hook_input(Clock::time_point now);
    // A hook saw a mouse button (left or right) or Escape go down.
    void hook_press(Key key, Clock::time_point now);
    // At each tick, with the keys' state as the system has it now (either mouse button down,
    // Escape down). True when the loupe must close as a cancel.
    bool tick(Clock::time_point now, bool button_down, bool escape_down);

  private:
    struct Watch {
        std::optional<bool> was_down;  // unknown until the first tick
        std::optional<Clock::time_point> reported;
        std::optional<Clock::time_point> unreported_since;
    };
    bool check(Watch& watch, bool down, Clock::time_point now);

    Clock::time_point last_input_;
    std::array<Watch, 2> watches_{};
};

}  // namespace zelk::win32
