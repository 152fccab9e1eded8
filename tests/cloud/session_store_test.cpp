/*
 * Checks how save_session, load_session and clear_session lay a session out in an EntryStore,
 * using the in-memory store, which records entries and operations and can refuse writes or act
 * unavailable. A text of up to 1000 characters goes whole into "session". Longer texts go into up
 * to 16 pieces "session.1", "session.2" and so on, of 1000 code points each, with "session"
 * holding the marker "zelk-pieces:N". The tests cover the size limits, the write order, and each
 * layout transition, including saves stopped after any change or refused a write. They also cover
 * staged copies under "session.next", strict marker parsing, clearing, and concurrent use.
 */
#include "zelk_cloud/session_store.h"

#include "memory_entry_store.h"

#include <gtest/gtest.h>

#include <thread>

namespace zelk {
namespace {

using Entries = std::map<std::string, std::string>;

// Joins times copies of piece; zero copies give the empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

const std::string emoji = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units

// The after field lists the exact entries expected once the save has run; it is empty when the
// save must write nothing at all.
struct SaveCase {
    std::string name;
    std::string text;
    bool saved;
    Entries after;
};

TEST(SaveSession, StoresWholeTextsAndPieces) {
    const std::string a999 = repeat("a", 999);
    // From these cases, a piece holds 1000 code points and at most 1280 UTF-16 units: 280 × 2 +
    // 720 = 1280 fits, but 281 × 2 + 719 = 1281 does not. In the case with a second piece beyond
    // the blob, the second piece is 300 × 2 + 700 = 1300 units, and nothing at all is written, so
    // the check runs before any write.
    const SaveCase cases[] = {
        {"empty text", "", true, {{"session", ""}}},
        {"1000 characters", repeat("a", 1000), true, {{"session", repeat("a", 1000)}}},
        {"1000 two-byte characters", repeat("é", 1000), true, {{"session", repeat("é", 1000)}}},
        {"1001 characters",
         repeat("a", 1001),
         true,
         {{"session", "zelk-pieces:2"}, {"session.1", repeat("a", 1000)}, {"session.2", "a"}}},
        {"pieces are cut at code points",
         a999 + emoji + "é",
         true,
         {{"session", "zelk-pieces:2"}, {"session.1", a999 + emoji}, {"session.2", "é"}}},
        {"280 characters beyond the BMP fit",
         repeat(emoji, 280) + repeat("a", 720),
         true,
         {{"session", repeat(emoji, 280) + repeat("a", 720)}}},
        {"281 characters beyond the BMP exceed the blob",
         repeat(emoji, 281) + repeat("a", 719),
         false,
         {}},
        {"a second piece beyond the blob",
         repeat("a", 1000) + repeat(emoji, 300) + repeat("a", 700),
         false,
         {}},
        {"invalid UTF-8", "\xC3(", false, {}},
        {"a NUL character is text",
         std::string("a\0b", 3),
         true,
         {{"session", std::string("a\0b", 3)}}},
    };
    // Each case gets a fresh store, and a failed save must leave it empty, so a load then reads
    // nothing.
    for (const auto& c : cases) {
        testing::MemoryEntryStore store;
        const auto result = save_session(store, c.text);
        EXPECT_EQ(result.has_value(), c.saved) << c.name;
        EXPECT_EQ(store.entries(), c.after) << c.name;
        if (c.saved) {
            EXPECT_EQ(load_session(store), c.text) << c.name;
        } else {
            EXPECT_EQ(load_session(store), std::nullopt) << c.name;
        }
    }
}

TEST(SaveSession, SixteenPiecesAtMost) {
    testing::MemoryEntryStore store;
    // The text is 16000 characters, which makes 16 pieces of 1000, so the store holds 17 entries
    // counting the marker.
    const std::string longest = repeat("0123456789", 1600);
    ASSERT_TRUE(save_session(store, longest).has_value());
    const Entries entries = store.entries();
    EXPECT_EQ(entries.size(), 17u);
    EXPECT_EQ(entries.at("session"), "zelk-pieces:16");
    EXPECT_EQ(entries.at("session.16"), repeat("0123456789", 100));
    EXPECT_EQ(load_session(store), longest);

    // One more character would need a 17th piece, so the save is refused before it writes
    // anything.
    const auto too_long = save_session(store, longest + "x");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error(), "The session is too long to save.");
    // The old session stays.
    EXPECT_EQ(store.entries(), entries);
    EXPECT_EQ(load_session(store), longest);
}

// A 2500-character text makes three pieces. Only writes are compared, and the marker comes last,
// so it never names a piece that is not yet written.
TEST(SaveSession, WritesPiecesFirstAndTheMarkerLast) {
    testing::MemoryEntryStore store;
    ASSERT_TRUE(save_session(store, repeat("a", 2500)).has_value());
    std::vector<std::string> writes;
    for (const std::string& op : store.operations()) {
        if (op.starts_with("write ")) {
            writes.push_back(op);
        }
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"write session.1", "write session.2",
                                                "write session.3", "write session"}));
}

// What an older version reads: the main entries only.
std::optional<std::string> main_entries_session(const Entries& entries) {
    const auto found = entries.find("session");
    if (found == entries.end()) {
        return std::nullopt;
    }
    // When the text is not a valid marker it is itself the whole session; entries under
    // "session.next" are never looked at here.
    const auto count = session_marker_pieces(found->second);
    if (!count) {
        return found->second;
    }
    std::string joined;
    for (std::size_t i = 1; i <= *count; ++i) {
        const auto piece = entries.find("session." + std::to_string(i));
        // A missing piece makes the whole session read as nothing, never as a shorter text.
        if (piece == entries.end()) {
            return std::nullopt;
        }
        joined += piece->second;
    }
    return joined;
}

// The entries a session alone leaves, in the layout every version reads.
Entries layout_of(const std::string& text) {
    // This counts bytes, so the layout it builds holds only for one-byte characters, which is all
    // the texts given to it here.
    if (text.size() <= 1000) {
        return {{"session", text}};
    }
    Entries entries;
    std::size_t count = 0;
    // For example, 2500 characters give "session.1" and "session.2" of 1000 each, "session.3" of
    // 500, and the marker "zelk-pieces:3".
    for (std::size_t at = 0; at < text.size(); at += 1000) {
        entries["session." + std::to_string(++count)] = text.substr(at, 1000);
    }
    entries["session"] = "zelk-pieces:" + std::to_string(count);
    return entries;
}

// Stops changing the store after a number of writes and deletes, as a process killed there
// would: later writes fail and later deletes do nothing.
class StoppingStore final : public EntryStore {
  public:
    // The changes argument is how many writes and deletes are let through; with 0, the first one
    // is already stopped.
    StoppingStore(EntryStore& inner, std::size_t changes) : inner_(inner), left_(changes) {}
    std::optional<std::string> read_entry(std::string_view user) override {
        return inner_.read_entry(user);
    }
    std::expected<void, std::string> write_entry(std::string_view user,
                                                 std::string_view text) override {
        // Once the allowance is used up, every later write fails and every later delete does
        // nothing.
        if (!take()) {
            return std::unexpected(std::string("stopped"));
        }
        return inner_.write_entry(user, text);
    }
    void delete_entry(std::string_view user) override {
        if (take()) {
            inner_.delete_entry(user);
        }
    }
    // stopped() reports that some change was blocked, so the save did not run to its end.
    bool stopped() const { return stopped_; }

  private:
    // Uses up one change, or marks the store as stopped and refuses when none are left.
    bool take() {
        if (left_ == 0) {
            stopped_ = true;
            return false;
        }
        --left_;
        return true;
    }
    EntryStore& inner_;
    std::size_t left_;
    bool stopped_ = false;
};

struct Transition {
    std::string name;
    // An empty old_text means the store is empty before the new save.
    std::optional<std::string> old_text;
    std::string new_text;
};

// Piece counts: 1500 makes 2 pieces, 2500 and 2700 make 3, 3500 makes 4, 4200 makes 5, 16000 makes
// 16 and 1001 makes 2.
const Transition transitions[] = {
    {"nothing to short", std::nullopt, repeat("n", 300)},
    {"nothing to long", std::nullopt, repeat("n", 2500)},
    {"short to short", repeat("o", 900), repeat("n", 300)},
    {"short to long", repeat("o", 900), repeat("n", 2500)},
    {"long to short", repeat("o", 3500), repeat("n", 300)},
    {"long to long, more pieces", repeat("o", 1500), repeat("n", 4200)},
    {"long to long, fewer pieces", repeat("o", 4200), repeat("n", 1500)},
    {"long to long, as many pieces", repeat("o", 2500), repeat("n", 2700)},
    {"sixteen pieces to two", repeat("o", 16000), repeat("n", 1001)},
};

TEST(SaveSession, EachTransitionLeavesTheNewSessionInTheLayoutEveryVersionReads) {
    for (const auto& t : transitions) {
        testing::MemoryEntryStore store;
        if (t.old_text) {
            ASSERT_TRUE(save_session(store, *t.old_text).has_value()) << t.name;
        }
        ASSERT_TRUE(save_session(store, t.new_text).has_value()) << t.name;
        // The exact comparison proves that no piece of the old session and no staged entry is left
        // over.
        EXPECT_EQ(store.entries(), layout_of(t.new_text)) << t.name;
        EXPECT_EQ(load_session(store), t.new_text) << t.name;
    }
}

// A save stopped after each of its changes in turn: this version always reads the old session
// or the new one; an older version reads one of them or nothing, never a joined token; and the
// next save puts the entries back in order.
TEST(SaveSession, StoppedAfterAnyChangeKeepsTheOldSessionOrTheNew) {
    for (const auto& t : transitions) {
        // The number of allowed changes grows until a save is never stopped, so every point where
        // a save could be cut off is tried once.
        for (std::size_t changes = 0;; ++changes) {
            const std::string name = t.name + ", stopped after " + std::to_string(changes);
            testing::MemoryEntryStore store;
            if (t.old_text) {
                ASSERT_TRUE(save_session(store, *t.old_text).has_value()) << name;
            }
            StoppingStore stopping(store, changes);
            // The result is ignored on purpose: a stopped save may report either success or
            // failure.
            static_cast<void>(save_session(stopping, t.new_text));

            const auto loaded = load_session(store);
            // Both sides are optionals, so for transitions from nothing, reading nothing also
            // passes.
            EXPECT_TRUE(loaded == t.new_text || loaded == t.old_text) << name;
            const auto older = main_entries_session(store.entries());
            // An older version, reading the main entries only, may see nothing but never old and
            // new pieces joined together.
            EXPECT_TRUE(!older || older == t.new_text || older == t.old_text) << name;

            // A 1200-character save (two pieces) must then succeed and leave neither a staged
            // marker nor a mixed layout.
            const std::string next = repeat("x", 1200);
            ASSERT_TRUE(save_session(store, next).has_value()) << name;
            const Entries after = store.entries();
            EXPECT_EQ(main_entries_session(after), next) << name;
            EXPECT_FALSE(after.contains("session.next")) << name;
            if (!stopping.stopped()) {
                break;  // the save ran to its end
            }
        }
    }
}

struct RefusalCase {
    std::string name;
    std::string old_text;
    // refused names the entry whose writes the store refuses; an empty name refuses nothing.
    std::string refused;
    std::string new_text;
    bool saved;
};

TEST(SaveSession, ARefusedWriteKeepsTheOldSessionWhole) {
    const std::string old_short = repeat("o", 400);
    const std::string old_long = repeat("o", 2500);
    // When both sessions are long, these cases show the new pieces are staged under
    // "session.next.N" and "session.next" before being moved into the main entries. A refusal
    // while staging fails the save, but a refusal while moving does not.
    const RefusalCase cases[] = {
        {"short over short", old_short, "session", "short", false},
        {"long over short, a piece", old_short, "session.2", repeat("a", 2500), false},
        {"long over short, the marker", old_short, "session", repeat("a", 2500), false},
        {"short over long", old_long, "session", "short", false},
        {"long over long, a staged piece", old_long, "session.next.2", repeat("a", 3500), false},
        {"long over long, the staged marker", old_long, "session.next", repeat("a", 3500), false},
        {"a piece beyond the blob", old_long, "",
         repeat("a", 1000) + repeat(emoji, 300) + repeat("a", 700), false},
        // Once staged, the new session is stored; the move into the main entries waits for the
        // next save.
        {"long over long, moving a piece", old_long, "session.1", repeat("a", 3500), true},
        {"long over long, moving the marker", old_long, "session", repeat("a", 3500), true},
    };
    for (const auto& c : cases) {
        testing::MemoryEntryStore store;
        ASSERT_TRUE(save_session(store, c.old_text).has_value()) << c.name;
        if (!c.refused.empty()) {
            store.refuse_writes_to(c.refused);
        }
        const auto result = save_session(store, c.new_text);
        EXPECT_EQ(result.has_value(), c.saved) << c.name;
        // The new session must load even though the move into the main entries was cut short.
        if (c.saved) {
            EXPECT_EQ(load_session(store), c.new_text) << c.name;
        } else {
            EXPECT_EQ(load_session(store), c.old_text) << c.name;
            // Whatever the refused save had already written must be gone, leaving the old layout
            // exactly.
            EXPECT_EQ(store.entries(), layout_of(c.old_text)) << c.name;
        }
    }
}

TEST(SaveSession, AStagedSessionLeftBehindIsReadAndMovedByTheNextSave) {
    // The main entries here are half moved and have no "session" marker, so only the complete
    // staged copy, 1000 + 500 characters, can be read.
    testing::MemoryEntryStore store;
    // A save stopped while moving: the staged copy is complete, the main entries half moved.
    store.put("session.1", repeat("n", 1000));
    store.put("session.2", repeat("o", 1000));
    store.put("session.3", repeat("o", 1000));
    store.put("session.next.1", repeat("n", 1000));
    store.put("session.next.2", repeat("n", 500));
    store.put("session.next", "zelk-pieces:2");
    EXPECT_EQ(load_session(store), repeat("n", 1500));
    // Saving a short text removes every staged, new and stale entry.
    ASSERT_TRUE(save_session(store, "short").has_value());
    EXPECT_EQ(store.entries(), (Entries{{"session", "short"}}));
}

TEST(SaveSession, AnIncompleteStagedSessionIsNotRead) {
    testing::MemoryEntryStore store;
    ASSERT_TRUE(save_session(store, repeat("o", 2500)).has_value());
    // The staged marker names two pieces but only one exists, so the staged copy is ignored and
    // the old main session is read.
    store.put("session.next", "zelk-pieces:2");
    store.put("session.next.1", repeat("n", 1000));
    EXPECT_EQ(load_session(store), repeat("o", 2500));
    // Clearing also removes an incomplete staged copy.
    clear_session(store);
    EXPECT_EQ(store.entries(), Entries{});
}

TEST(SaveSession, AnUnreachableStoreFailsAndReadsAsNoSession) {
    testing::MemoryEntryStore store;
    store.put("session", "kept");
    // While the store is unavailable, reads give nothing, saves fail and clearing deletes nothing,
    // so the old entry is still there once the store is back.
    store.set_unavailable(true);
    EXPECT_EQ(load_session(store), std::nullopt);
    EXPECT_FALSE(save_session(store, "new").has_value());
    clear_session(store);
    store.set_unavailable(false);
    EXPECT_EQ(load_session(store), "kept");
}

struct LoadCase {
    std::string name;
    Entries entries;
    std::optional<std::string> loaded;
};

TEST(LoadSession, ReadsMarkersStrictly) {
    // From these cases, a count is taken only as digits in the range 1 to 16, with at most one
    // leading '+' and any number of leading zeros. Anything else, including a count beyond 64 bits
    // (which must not wrap around), makes "session" read as a plain text. A piece missing below
    // the count reads as nothing.
    const LoadCase cases[] = {
        {"nothing stored", {}, std::nullopt},
        {"a plain text", {{"session", "abc"}}, "abc"},
        {"the empty text", {{"session", ""}}, ""},
        {"one piece", {{"session", "zelk-pieces:1"}, {"session.1", "x"}}, "x"},
        {"pieces joined in order",
         {{"session", "zelk-pieces:3"}, {"session.1", "a"}, {"session.2", "b"}, {"session.3", "c"}},
         "abc"},
        {"a missing piece",
         {{"session", "zelk-pieces:3"}, {"session.1", "a"}, {"session.3", "c"}},
         std::nullopt},
        {"plus sign",
         {{"session", "zelk-pieces:+2"}, {"session.1", "a"}, {"session.2", "b"}},
         "ab"},
        {"leading zero",
         {{"session", "zelk-pieces:02"}, {"session.1", "a"}, {"session.2", "b"}},
         "ab"},
        {"pieces beyond the marker are not read",
         {{"session", "zelk-pieces:1"}, {"session.1", "a"}, {"session.2", "b"}},
         "a"},
        {"zero pieces", {{"session", "zelk-pieces:0"}, {"session.1", "a"}}, "zelk-pieces:0"},
        {"seventeen pieces", {{"session", "zelk-pieces:17"}}, "zelk-pieces:17"},
        {"not a number", {{"session", "zelk-pieces:x"}}, "zelk-pieces:x"},
        {"the bare prefix", {{"session", "zelk-pieces:"}}, "zelk-pieces:"},
        {"a lone plus", {{"session", "zelk-pieces:+"}}, "zelk-pieces:+"},
        {"two plus signs", {{"session", "zelk-pieces:++2"}}, "zelk-pieces:++2"},
        {"minus sign", {{"session", "zelk-pieces:-2"}}, "zelk-pieces:-2"},
        {"white space", {{"session", "zelk-pieces: 2"}}, "zelk-pieces: 2"},
        {"trailing space", {{"session", "zelk-pieces:2 "}}, "zelk-pieces:2 "},
        {"beyond 64 bits",
         {{"session", "zelk-pieces:18446744073709551618"}},
         "zelk-pieces:18446744073709551618"},
        {"many leading zeros",
         {{"session", "zelk-pieces:00000000000000000000000000001"}, {"session.1", "a"}},
         "a"},
        {"upper case prefix", {{"session", "ZELK-PIECES:2"}}, "ZELK-PIECES:2"},
    };
    for (const auto& c : cases) {
        testing::MemoryEntryStore store;
        for (const auto& [user, text] : c.entries) {
            store.put(user, text);
        }
        EXPECT_EQ(load_session(store), c.loaded) << c.name;
        // Reading deletes nothing.
        EXPECT_EQ(store.entries(), c.entries) << c.name;
    }
}

struct ClearCase {
    std::string name;
    Entries before;
    Entries after;
};

TEST(ClearSession, DeletesTheEntriesTheMarkerNames) {
    // Clearing deletes "session" and only the pieces 1 to N its valid marker names, so stray
    // pieces stay. An invalid marker is plain text, so only "session" is deleted.
    const ClearCase cases[] = {
        {"nothing stored", {}, {}},
        {"a plain text", {{"session", "abc"}, {"session.1", "stray"}}, {{"session.1", "stray"}}},
        {"three pieces",
         {{"session", "zelk-pieces:3"},
          {"session.1", "a"},
          {"session.2", "b"},
          {"session.3", "c"},
          {"session.4", "stray"}},
         {{"session.4", "stray"}}},
        {"zero pieces", {{"session", "zelk-pieces:0"}, {"session.1", "a"}}, {{"session.1", "a"}}},
        {"seventeen pieces",
         {{"session", "zelk-pieces:17"}, {"session.1", "a"}},
         {{"session.1", "a"}}},
        {"plus sign", {{"session", "zelk-pieces:+1"}, {"session.1", "a"}}, {}},
    };
    for (const auto& c : cases) {
        testing::MemoryEntryStore store;
        for (const auto& [user, text] : c.before) {
            store.put(user, text);
        }
        clear_session(store);
        EXPECT_EQ(store.entries(), c.after) << c.name;
    }
}

TEST(SessionStore, ConcurrentSavesAndClearsNeverLeaveAPartialSession) {
    testing::MemoryEntryStore store;
    const std::string long_a = repeat("a", 3500);
    const std::string long_b = repeat("b", 2200);
    std::vector<std::thread> threads;
    // Thread 0 saves a 3500-character session (4 pieces), thread 1 saves a 2200-character one (3
    // pieces), and thread 2 clears. t is captured by value so each thread keeps its own role.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                if (t == 0) {
                    static_cast<void>(save_session(store, long_a));
                } else if (t == 1) {
                    static_cast<void>(save_session(store, long_b));
                } else {
                    clear_session(store);
                }
                const auto loaded = load_session(store);
                // Every load, even one made while another thread is writing, sees one whole
                // session or none.
                EXPECT_TRUE(!loaded || *loaded == long_a || *loaded == long_b);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto loaded = load_session(store);
    EXPECT_TRUE(!loaded || *loaded == long_a || *loaded == long_b);
    // Whatever is left is exactly one session's entries.
    const std::size_t expected = !loaded ? 0 : (*loaded == long_a ? 5 : 4);
    // That is 5 entries for long_a (a marker and 4 pieces), 4 for long_b (a marker and 3 pieces),
    // and 0 after a clear.
    EXPECT_EQ(store.entries().size(), expected);
}

}  // namespace
}  // namespace zelk
