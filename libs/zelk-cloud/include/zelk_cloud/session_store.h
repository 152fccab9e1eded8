#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zelk_cloud/entry_store.h"

namespace zelk {

// The stored session (the refresh token) lives in entries of the system's password store:
// "session" holds the whole text or the marker "zelk-pieces:<n>", and "session.1" to
// "session.16" hold the pieces of a long text.
inline constexpr std::size_t SESSION_PIECE_LENGTH = 1000;  // code points
inline constexpr std::size_t SESSION_PIECE_LIMIT = 16;
inline constexpr std::string_view SESSION_ENTRY = "session";
inline constexpr std::string_view SESSION_STAGED_ENTRY = "session.next";
inline constexpr std::string_view SESSION_MARKER = "zelk-pieces:";
inline constexpr std::string_view SESSION_TOO_LONG = "The session is too long to save.";

// The stored session text, or nothing. Every problem of the store reads as no session.
std::optional<std::string> load_session(EntryStore& store);

// Replaces the stored session. The new one is written before the old one is removed: a save
// stopped at any point, or refused by the store, leaves the old session or the new one whole.
// The text must be valid UTF-8.
std::expected<void, std::string> save_session(EntryStore& store, std::string_view text);

// Deletes every entry of the stored session; failures are ignored.
void clear_session(EntryStore& store);

// Whether a "session" text is a marker, and for how many pieces (1 to 16).
std::optional<std::size_t> session_marker_pieces(std::string_view text);

}  // namespace zelk
