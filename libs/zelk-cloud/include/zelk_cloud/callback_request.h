#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// How the wait for the sign-in callback ended.
struct CallbackOutcome {
    enum class Kind {
        // The callback carried a non-empty "code"; text is the code.
        Code,
        // The callback ended the sign-in without a code; text is the problem to show.
        Error,
        // The deadline passed first.
        TimedOut,
        // The cancel flag was found set.
        Cancelled,
    };
    Kind kind = Kind::Cancelled;
    std::string text;

    friend bool operator==(const CallbackOutcome&, const CallbackOutcome&) = default;
};

inline constexpr std::string_view NO_CODE_TEXT =
    "The sign-in page did not send a code. Please try again.";

// Reads one received request (the bytes of one receive). Nothing when it is not the expected
// callback: not "GET", no target, a path other than "/callback", a missing or different
// "state". Otherwise Code or Error as the query says.
std::optional<CallbackOutcome> callback_outcome_of(std::string_view request_bytes,
                                                   std::string_view expected_state);

// The fixed 64-byte reply to everything that is not the expected callback.
std::string_view not_found_reply();

// The 200 reply with the page for a Code or Error outcome. Nothing the request carried is
// put into the page; the application name is HTML-escaped.
std::string callback_page_reply(CallbackOutcome::Kind kind, std::string_view app_name);

}  // namespace zelk
