#include "zelk_cloud/session_store.h"

#include "memory_entry_store.h"

#include <gtest/gtest.h>

#include <thread>

namespace zelk {
namespace {

using Entries = std::map<std::string, std::string>;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

const std::string emoji = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units

struct SaveCase {
    std::string name;
    std::string text;
    bool saved;
    Entries after;
};

TEST(SaveSession, StoresWholeTextsAndPieces) {
    const std::string a999 = repeat("a", 999);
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
    const std::string longest = repeat("0123456789", 1600);
    ASSERT_TRUE(save_session(store, longest).has_value());
    const Entries entries = store.entries();
    EXPECT_EQ(entries.size(), 17u);
    EXPECT_EQ(entries.at("session"), "zelk-pieces:16");
    EXPECT_EQ(entries.at("session.16"), repeat("0123456789", 100));
    EXPECT_EQ(load_session(store), longest);

    const auto too_long = save_session(store, longest + "x");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error(), "The session is too long to save.");
    // The old session went first.
    EXPECT_EQ(store.entries(), Entries{});
    EXPECT_EQ(load_session(store), std::nullopt);
}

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

TEST(SaveSession, OverALongerSessionRemovesItsPieces) {
    testing::MemoryEntryStore store;
    ASSERT_TRUE(save_session(store, repeat("a", 2500)).has_value());
    ASSERT_EQ(store.entries().size(), 4u);
    ASSERT_TRUE(save_session(store, repeat("b", 500)).has_value());
    EXPECT_EQ(store.entries(), (Entries{{"session", repeat("b", 500)}}));
}

struct RefusalCase {
    std::string refused;
    std::string text;
};

TEST(SaveSession, ARefusedWriteLeavesNothingBehind) {
    const RefusalCase cases[] = {
        {"session.2", repeat("a", 2500)},
        {"session.1", repeat("a", 1001)},
        {"session", repeat("a", 2500)},
        {"session", "short"},
    };
    for (const auto& c : cases) {
        testing::MemoryEntryStore store;
        ASSERT_TRUE(save_session(store, repeat("old", 400)).has_value());
        store.refuse_writes_to(c.refused);
        const auto result = save_session(store, c.text);
        EXPECT_FALSE(result.has_value()) << c.refused;
        EXPECT_EQ(store.entries(), Entries{}) << c.refused;
    }
}

TEST(SaveSession, AfterAFailedPieceEveryPieceNameIsDeleted) {
    testing::MemoryEntryStore store;
    // A stale piece 3 from an earlier session must not survive a failed save of three pieces.
    store.put("session.3", "stale");
    store.refuse_writes_to("session.2");
    EXPECT_FALSE(save_session(store, repeat("a", 2500)).has_value());
    EXPECT_EQ(store.entries(), Entries{});
}

TEST(SaveSession, AnUnreachableStoreFailsAndReadsAsNoSession) {
    testing::MemoryEntryStore store;
    store.put("session", "kept");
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
    EXPECT_EQ(store.entries().size(), expected);
}

}  // namespace
}  // namespace zelk
