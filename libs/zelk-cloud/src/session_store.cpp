#include "zelk_cloud/session_store.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "zelk_cloud/utf8.h"

namespace zelk {

namespace {

// One lock for the three operations, so a sign-out never interleaves with a save of a new
// refresh token on another thread and leaves half of each behind.
std::mutex& session_lock() {
    static std::mutex lock;
    return lock;
}

std::string piece_entry(std::string_view prefix, std::size_t index) {
    return std::string(prefix) + "." + std::to_string(index);
}

std::string marker_text(std::size_t count) {
    return std::string(SESSION_MARKER) + std::to_string(count);
}

void delete_pieces(EntryStore& store, std::string_view prefix, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i <= to; ++i) {
        store.delete_entry(piece_entry(prefix, i));
    }
}

// How many pieces the marker entry `prefix` names; 0 for a whole text or nothing.
std::size_t named_pieces(EntryStore& store, std::string_view prefix) {
    const auto text = store.read_entry(prefix);
    if (!text) {
        return 0;
    }
    return session_marker_pieces(*text).value_or(0);
}

// The pieces the marker entry `prefix` names, all of them, or nothing.
std::optional<std::vector<std::string>> read_pieces(EntryStore& store, std::string_view prefix,
                                                    std::size_t count) {
    std::vector<std::string> pieces;
    for (std::size_t i = 1; i <= count; ++i) {
        auto piece = store.read_entry(piece_entry(prefix, i));
        if (!piece) {
            return std::nullopt;
        }
        pieces.push_back(std::move(*piece));
    }
    return pieces;
}

// The staged long session when it is complete: its marker and every piece it names.
std::optional<std::vector<std::string>> read_staged(EntryStore& store) {
    const std::size_t count = named_pieces(store, SESSION_STAGED_ENTRY);
    if (count == 0) {
        return std::nullopt;
    }
    return read_pieces(store, SESSION_STAGED_ENTRY, count);
}

std::expected<void, std::string> write_pieces(EntryStore& store, std::string_view prefix,
                                              const std::vector<std::string>& pieces) {
    for (std::size_t i = 1; i <= pieces.size(); ++i) {
        auto written = store.write_entry(piece_entry(prefix, i), pieces[i - 1]);
        if (!written) {
            return written;
        }
    }
    return {};
}

// Removes the staged copy: its pieces first, so that from the first delete on the staged copy
// is incomplete and the main entries (already the same session) are what is read.
void drop_staged(EntryStore& store) {
    const std::size_t count = named_pieces(store, SESSION_STAGED_ENTRY);
    delete_pieces(store, SESSION_STAGED_ENTRY, 1, count);
    store.delete_entry(SESSION_STAGED_ENTRY);
}

// Copies a complete staged session into the main entries, then removes the staged copy.
// While it runs, readers of this version read the staged copy; "session" is deleted first so
// that an older version, which knows only the main entries, never joins old and new pieces
// into a token that is neither. `stale` is how many main pieces may be left over beyond the
// new ones.
std::expected<void, std::string> fold_staged(EntryStore& store,
                                             const std::vector<std::string>& pieces,
                                             std::size_t stale) {
    store.delete_entry(SESSION_ENTRY);
    auto written = write_pieces(store, SESSION_ENTRY, pieces);
    if (written) {
        written = store.write_entry(SESSION_ENTRY, marker_text(pieces.size()));
    }
    if (!written) {
        // The staged copy stays the session; the next save or sign-out finishes the move.
        return written;
    }
    delete_pieces(store, SESSION_ENTRY, pieces.size() + 1, stale);
    drop_staged(store);
    return {};
}

// Brings the entries back to the main layout after a save that was stopped: a complete staged
// copy is the session and moves into the main entries; an incomplete one is removed.
void recover_unlocked(EntryStore& store) {
    if (const auto staged = read_staged(store)) {
        static_cast<void>(fold_staged(store, *staged, SESSION_PIECE_LIMIT));
    } else {
        drop_staged(store);
    }
}

void clear_unlocked(EntryStore& store) {
    drop_staged(store);
    delete_pieces(store, SESSION_ENTRY, 1, named_pieces(store, SESSION_ENTRY));
    store.delete_entry(SESSION_ENTRY);
}

std::vector<std::string> cut_pieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t cut = utf8_offset(rest, SESSION_PIECE_LENGTH);
        pieces.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(cut);
    }
    return pieces;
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
    // A complete staged copy is the newest session: a save was stopped while it moved into the
    // main entries, which may then hold pieces of two sessions.
    if (const auto staged = read_staged(store)) {
        std::string joined;
        for (const auto& piece : *staged) {
            joined += piece;
        }
        return joined;
    }
    auto text = store.read_entry(SESSION_ENTRY);
    if (!text) {
        return std::nullopt;
    }
    const auto count = session_marker_pieces(*text);
    if (!count) {
        return text;
    }
    const auto pieces = read_pieces(store, SESSION_ENTRY, *count);
    if (!pieces) {
        return std::nullopt;
    }
    std::string joined;
    for (const auto& piece : *pieces) {
        joined += piece;
    }
    return joined;
}

// The order of the writes keeps a whole session stored at every moment, old or new, whatever
// point a kill or a refusal of the store stops the save at. Each single write of an entry
// replaces it whole, so "session" is the switch:
// - a whole text replaces "session" in one write; the old pieces, if any, go afterwards;
// - a long text over a whole text (or nothing) writes its pieces first, where no marker
//   points, and the marker last;
// - a long text over a long text cannot do that: the marker always names "session.1" on, the
//   very entries the old pieces are in. Its pieces are staged first in "session.next.1" on,
//   with the marker "session.next" written last; from then on this version reads the staged
//   copy. Only then do they move into the main entries (see fold_staged), and the staged copy
//   goes. A save stopped midway leaves the staged copy for the next save or sign-out to
//   finish. When no save is under way, the entries are exactly the layout older versions read.
std::expected<void, std::string> save_session(EntryStore& store, std::string_view text) {
    const std::lock_guard guard(session_lock());
    if (!utf8_valid(text)) {
        return std::unexpected(std::string("The session is not valid text."));
    }
    const std::size_t length = utf8_length(text);
    if (length > SESSION_PIECE_LENGTH * SESSION_PIECE_LIMIT) {
        return std::unexpected(std::string(SESSION_TOO_LONG));
    }
    recover_unlocked(store);
    const std::size_t old_count = named_pieces(store, SESSION_ENTRY);
    if (length <= SESSION_PIECE_LENGTH) {
        auto written = store.write_entry(SESSION_ENTRY, text);
        if (written) {
            delete_pieces(store, SESSION_ENTRY, 1, old_count);
        }
        return written;
    }
    const std::vector<std::string> pieces = cut_pieces(text);
    if (old_count == 0) {
        auto written = write_pieces(store, SESSION_ENTRY, pieces);
        if (written) {
            written = store.write_entry(SESSION_ENTRY, marker_text(pieces.size()));
        }
        if (!written) {
            // Nothing points at these pieces; the old whole text stays.
            delete_pieces(store, SESSION_ENTRY, 1, pieces.size());
        }
        return written;
    }
    auto staged = write_pieces(store, SESSION_STAGED_ENTRY, pieces);
    if (staged) {
        staged = store.write_entry(SESSION_STAGED_ENTRY, marker_text(pieces.size()));
    }
    if (!staged) {
        delete_pieces(store, SESSION_STAGED_ENTRY, 1, pieces.size());
        store.delete_entry(SESSION_STAGED_ENTRY);
        return staged;
    }
    // The new session is stored from here on; a refusal while moving it only postpones the
    // move.
    static_cast<void>(fold_staged(store, pieces, old_count));
    return {};
}

void clear_session(EntryStore& store) {
    const std::lock_guard guard(session_lock());
    clear_unlocked(store);
}

}  // namespace zelk
