#include "zelk_cloud/session_store.h"

#include <cstdint>
#include <limits>
#include <mutex>

#include "zelk_cloud/utf8.h"

namespace zelk {

namespace {

// One lock for the three operations, so a sign-out never interleaves with a save of a new
// refresh token on another thread and leaves half of each behind.
std::mutex& session_lock() {
    static std::mutex lock;
    return lock;
}

std::string piece_entry(std::size_t index) {
    return std::string(SESSION_ENTRY) + "." + std::to_string(index);
}

void delete_pieces(EntryStore& store, std::size_t count) {
    for (std::size_t i = 1; i <= count; ++i) {
        store.delete_entry(piece_entry(i));
    }
}

void clear_unlocked(EntryStore& store) {
    if (const auto text = store.read_entry(SESSION_ENTRY)) {
        if (const auto pieces = session_marker_pieces(*text)) {
            delete_pieces(store, *pieces);
        }
    }
    store.delete_entry(SESSION_ENTRY);
}

}  // namespace

std::optional<std::size_t> session_marker_pieces(std::string_view text) {
    if (text.size() <= SESSION_MARKER.size() || !text.starts_with(SESSION_MARKER)) {
        return std::nullopt;
    }
    std::string_view number = text.substr(SESSION_MARKER.size());
    if (number.front() == '+') {
        number.remove_prefix(1);
    }
    if (number.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : number) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (value < 1 || value > SESSION_PIECE_LIMIT) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value);
}

std::optional<std::string> load_session(EntryStore& store) {
    const std::lock_guard guard(session_lock());
    auto text = store.read_entry(SESSION_ENTRY);
    if (!text) {
        return std::nullopt;
    }
    const auto pieces = session_marker_pieces(*text);
    if (!pieces) {
        return text;
    }
    std::string joined;
    for (std::size_t i = 1; i <= *pieces; ++i) {
        const auto piece = store.read_entry(piece_entry(i));
        if (!piece) {
            return std::nullopt;
        }
        joined += *piece;
    }
    return joined;
}

std::expected<void, std::string> save_session(EntryStore& store, std::string_view text) {
    const std::lock_guard guard(session_lock());
    clear_unlocked(store);
    if (!utf8_valid(text)) {
        return std::unexpected(std::string("The session is not valid text."));
    }
    const std::size_t length = utf8_length(text);
    if (length <= SESSION_PIECE_LENGTH) {
        return store.write_entry(SESSION_ENTRY, text);
    }
    const std::size_t count = (length + SESSION_PIECE_LENGTH - 1) / SESSION_PIECE_LENGTH;
    if (count > SESSION_PIECE_LIMIT) {
        return std::unexpected(std::string(SESSION_TOO_LONG));
    }
    std::expected<void, std::string> written;
    std::string_view rest = text;
    for (std::size_t i = 1; i <= count && written; ++i) {
        const std::size_t cut = utf8_offset(rest, SESSION_PIECE_LENGTH);
        written = store.write_entry(piece_entry(i), rest.substr(0, cut));
        rest.remove_prefix(cut);
    }
    // The marker goes last: a process that stops before it leaves no session, never a
    // partial one.
    if (written) {
        written =
            store.write_entry(SESSION_ENTRY, std::string(SESSION_MARKER) + std::to_string(count));
    }
    if (!written) {
        delete_pieces(store, count);
    }
    return written;
}

void clear_session(EntryStore& store) {
    const std::lock_guard guard(session_lock());
    clear_unlocked(store);
}

}  // namespace zelk
