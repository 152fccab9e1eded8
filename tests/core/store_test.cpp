/*
 * Tests the colour-pick store, which lives in a single JSON state file. load_store reads the file
 * and either accepts it whole or rejects it whole; a rejected file gives the default store with
 * keep_unreadable set. save_store writes the fixed layout produced by store_text and, on the first
 * save after a rejected load, moves the old file aside as state.json.unreadable. add_entry puts a
 * new pick at the front, taking its id from next_id and trimming to HISTORY_LIMIT. The usual order
 * of calls is load, add, save; loading also removes stale temporary files left by cut-short saves.
 */
#include "store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "store_fixture.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace testing::store_fixture;

// ---- Helpers -------------------------------------------------------------------------------

bool is_v4_uid(const std::string& uid) {
    // The regex is static, so it is built once across the many calls. It accepts only lower-case
    // hex, with version digit 4 and variant digit 8, 9, a or b, so an upper-case uid fails.
    static const std::regex form(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // regex_match must cover the whole string, so padding or surrounding text makes it fail.
    return std::regex_match(uid, form);
}

// ---- Read rules ----------------------------------------------------------------------------

const char* const uid_a = "0f8fad5b-d9cb-469f-a165-70867728950e";
// full_expected gives uid_b to the newer entry (id 2) and uid_a to the older one.
const char* const uid_b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Marks an entry whose uid must have been made fresh at load time.
const std::string fresh_uid = "<fresh>";

// Holds what a successful load must produce. Its defaults (hex, counter 0, empty history) equal
// the default store, so Expected{} means "loads as an empty default store".
struct Expected {
    Format format = Format::hex;
    std::uint64_t next_id = 0;
    // Entries are in file order, newest first: full_expected lists id 2 before id 1, which matches
    // add_entry putting new picks at the front.
    std::vector<Entry> history;
};

// Pairs a case name, shown through SCOPED_TRACE, with the file text and the load result it should
// give.
struct ReadCase {
    const char* name;
    std::string text;
    std::optional<Expected> expected;  // nothing: the file is invalid as a whole
};

// Wraps one entry's text in a history array with next_id 1, so the entry alone decides the case.
// For example, one_entry("null") yields {"history": [null], "next_id": 1}.
std::string one_entry(const std::string& entry_text) {
    return R"({"history": [)" + entry_text + R"(], "next_id": 1})";
}

// Puts colour text into an entry whose other fields are valid, so only the colour decides whether
// the file loads.
std::string with_colour(const std::string& colour_text) {
    return one_entry(R"({"id": 1, "color": )" + colour_text + R"(, "picked_at": 5, "uid": "x"})");
}

// Mirrors full_file. The StoreText and SaveStore tests reuse it, so it must stay in step with that
// text.
const Expected full_expected{Format::rgb,
                             2,
                             {entry(2, {10, 27, 255}, 1700000000456, uid_b, true),
                              entry(1, {91, 75, 255}, 1700000000123, uid_a, false)}};

std::vector<ReadCase> read_cases() {
    // 5000 opening brackets followed by 5000 closing ones: a deeply nested unknown value must be
    // skipped while the known keys still load.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // Rules these cases pin down. Missing keys take defaults. A missing or empty uid is replaced
    // with a fresh one and synced is forced to false. A copy_format that is unknown or not a
    // string is ignored. A duplicate key at any depth rejects the file. Numbers must be plain
    // non-negative integers that fit 64 bits. Blanks other than space, tab, CR and LF reject the
    // file. Only one value may appear in the file.
    return {
        // Files that load.
        {"full file", full_file, full_expected},
        {"empty object", "{}", Expected{}},
        {"every kind of allowed blank around the value", " \t\r\n{}\n\r\t ", Expected{}},
        {"keys in another order", R"({"next_id": 3, "history": [], "format": "hsl"})",
         Expected{Format::hsl, 3, {}}},
        {"unknown keys everywhere are skipped",
         R"({"theme": {"dark": [1, 2.5, null]}, "format": "hex", "next_id": 1, "history": [)"
         R"({"id": 1, "note": "x", "color": {"r": 1, "g": 2, "b": 3, "a": 0.5},)"
         R"( "picked_at": 4, "uid": "u", "synced": false, "extra": {"id": true}}]})",
         Expected{Format::hex, 1, {entry(1, {1, 2, 3}, 4, "u")}}},
        {"deep nesting in an unknown key", R"({"x": )" + deep + R"(, "next_id": 4})",
         Expected{Format::hex, 4, {}}},
        {"largest integers",
         R"({"next_id": 18446744073709551615, "history": [{"id": 18446744073709551615,)"
         R"( "color": {"r": 255, "g": 0, "b": 0}, "picked_at": 18446744073709551615,)"
         R"( "uid": "u"}]})",
         Expected{Format::hex,
                  18446744073709551615u,
                  {entry(18446744073709551615u, {255, 0, 0}, 18446744073709551615u, "u")}}},
        {"zeros",
         R"({"next_id": 0, "history": [{"id": 0, "color": {"r": 0, "g": 0, "b": 0},)"
         R"( "picked_at": 0, "uid": "u"}]})",
         Expected{Format::hex, 0, {entry(0, {0, 0, 0}, 0, "u")}}},
        {"synced missing means false",
         one_entry(R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2, "uid": "u"})"),
         Expected{Format::hex, 1, {entry(1, {1, 1, 1}, 2, "u", false)}}},
        {"uid missing gets a fresh one, not synced",
         one_entry(
             R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2, "synced": true})"),
         Expected{Format::hex, 1, {entry(1, {1, 1, 1}, 2, fresh_uid, false)}}},
        {"empty uid gets a fresh one, not synced",
         one_entry(R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2, "uid": "",)"
                   R"( "synced": true})"),
         Expected{Format::hex, 1, {entry(1, {1, 1, 1}, 2, fresh_uid, false)}}},
        {"escapes and raw UTF-8 in a uid",
         one_entry(R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2,)"
                   R"( "uid": "\u00e9\"\\\/\n\ud83d\ude00 é"})"),
         Expected{Format::hex, 1, {entry(1, {1, 1, 1}, 2, "\xC3\xA9\"\\/\n\xF0\x9F\x98\x80 é")}}},

        // The choice of a code beyond the classic three, in a key of its own.
        {"copy_format oklch over format rgb",
         R"({"format": "rgb", "next_id": 2, "copy_format": "oklch"})",
         Expected{Format::oklch, 2, {}}},
        {"copy_format a later version's format", R"({"format": "hsl", "copy_format": "vec3"})",
         Expected{Format::hsl, 0, {}}},
        {"copy_format not a string", R"({"format": "rgb", "copy_format": {"id": 3}})",
         Expected{Format::rgb, 0, {}}},

        // Files that are invalid as a whole.
        {"format oklch, which readers of the three would refuse", R"({"format": "oklch"})",
         std::nullopt},
        {"empty file", "", std::nullopt},
        {"only blanks", " \n", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"not UTF-8", "{\"x\": \"\xFF\"}", std::nullopt},
        {"overlong UTF-8", "{\"x\": \"\xC0\xAF\"}", std::nullopt},
        {"UTF-8 of a surrogate", "{\"x\": \"\xED\xA0\x80\"}", std::nullopt},
        {"UTF-8 above U+10FFFF", "{\"x\": \"\xF4\x90\x80\x80\"}", std::nullopt},
        {"cut UTF-8 at the end", "{}\xE2\x82", std::nullopt},
        {"lone surrogate escape", R"({"x": "\ud800"})", std::nullopt},
        {"text after the value", "{} x", std::nullopt},
        {"two values", "{}{}", std::nullopt},
        {"NUL after the value", std::string("{}\0", 3), std::nullopt},
        {"NUL and a second value", std::string("{}\0{\"next_id\": 1}", 17), std::nullopt},
        {"form feed before the value", "\f{}", std::nullopt},
        {"no-break space after the value", "{}\xC2\xA0", std::nullopt},
        {"comment", "{} // saved", std::nullopt},
        {"trailing comma", R"({"next_id": 1,})", std::nullopt},
        {"shortened file", full_file.substr(0, full_file.size() / 2), std::nullopt},
        {"top level array form", R"(["hex", [], 0])", std::nullopt},
        {"top level string", R"("hex")", std::nullopt},
        {"top level null", "null", std::nullopt},
        {"format HEX", R"({"format": "HEX"})", std::nullopt},
        {"format Hex", R"({"format": "Hex"})", std::nullopt},
        {"format empty", R"({"format": ""})", std::nullopt},
        {"format with a space", R"({"format": "hex "})", std::nullopt},
        {"format null", R"({"format": null})", std::nullopt},
        {"format a number", R"({"format": 0})", std::nullopt},
        {"key twice at the top", R"({"next_id": 1, "next_id": 1})", std::nullopt},
        {"key twice in an entry",
         one_entry(R"({"id": 1, "id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2})"),
         std::nullopt},
        {"key twice in a colour", with_colour(R"({"r": 1, "g": 1, "b": 1, "r": 1})"), std::nullopt},
        {"key twice in an unknown object", R"({"x": {"a": 1, "a": 1}})", std::nullopt},
        {"next_id with a fraction", R"({"next_id": 1.0})", std::nullopt},
        {"next_id with an exponent", R"({"next_id": 1e2})", std::nullopt},
        {"next_id negative", R"({"next_id": -1})", std::nullopt},
        {"next_id minus zero", R"({"next_id": -0})", std::nullopt},
        {"next_id 2^64", R"({"next_id": 18446744073709551616})", std::nullopt},
        {"next_id with a leading zero", R"({"next_id": 01})", std::nullopt},
        {"next_id with a plus", R"({"next_id": +1})", std::nullopt},
        {"next_id null", R"({"next_id": null})", std::nullopt},
        {"next_id a string", R"({"next_id": "1"})", std::nullopt},
        {"next_id a boolean", R"({"next_id": true})", std::nullopt},
        {"history an object", R"({"history": {}})", std::nullopt},
        {"history null", R"({"history": null})", std::nullopt},
        {"entry null", one_entry("null"), std::nullopt},
        {"entry array form", one_entry(R"([1, [1, 2, 3], 5, "u", false])"), std::nullopt},
        {"entry without id",
         one_entry(R"({"color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2, "uid": "u"})"),
         std::nullopt},
        {"entry without color", one_entry(R"({"id": 1, "picked_at": 2, "uid": "u"})"),
         std::nullopt},
        {"entry without picked_at",
         one_entry(R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "uid": "u"})"), std::nullopt},
        {"id with a fraction",
         one_entry(R"({"id": 1.5, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2})"),
         std::nullopt},
        {"picked_at negative",
         one_entry(R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": -2})"),
         std::nullopt},
        {"picked_at as a string",
         one_entry(R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": "2"})"),
         std::nullopt},
        {"uid a number",
         one_entry(R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2, "uid": 7})"),
         std::nullopt},
        {"uid null",
         one_entry(R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2, "uid": null})"),
         std::nullopt},
        {"synced a string",
         one_entry(R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2,)"
                   R"( "synced": "true"})"),
         std::nullopt},
        {"synced a number",
         one_entry(R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2, "synced": 0})"),
         std::nullopt},
        {"synced null",
         one_entry(
             R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2, "synced": null})"),
         std::nullopt},
        {"channel 256", with_colour(R"({"r": 256, "g": 0, "b": 0})"), std::nullopt},
        {"channel negative", with_colour(R"({"r": 0, "g": -1, "b": 0})"), std::nullopt},
        {"channel with a fraction", with_colour(R"({"r": 0, "g": 0, "b": 1.0})"), std::nullopt},
        {"channel a string", with_colour(R"({"r": "0", "g": 0, "b": 0})"), std::nullopt},
        {"channel missing", with_colour(R"({"r": 0, "g": 0})"), std::nullopt},
        {"colour array form", with_colour("[1, 2, 3]"), std::nullopt},
        {"colour a string", with_colour(R"("#010203")"), std::nullopt},
    };
}

// One folder serves every case; each case overwrites the state file before loading.
TEST(LoadStore, FollowsEveryReadRule) {
    TempFolder folder;
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.name);
        write_file(folder.state(), c.text);
        // load_store returns a Store even for a rejected file, so every case checks fields rather
        // than an error.
        const Store store = load_store(folder.state());
        EXPECT_EQ(store.path, folder.state());
        // A rejected file gives the plain default store, with keep_unreadable marking that the
        // next save must move the bad file aside rather than overwrite it.
        if (!c.expected) {
            EXPECT_TRUE(store.keep_unreadable);
            EXPECT_EQ(store.format, Format::hex);
            EXPECT_EQ(store.next_id, 0u);
            EXPECT_TRUE(store.history.empty());
            continue;
        }
        EXPECT_FALSE(store.keep_unreadable);
        EXPECT_EQ(store.format, c.expected->format);
        EXPECT_EQ(store.next_id, c.expected->next_id);
        ASSERT_EQ(store.history.size(), c.expected->history.size());
        for (std::size_t i = 0; i < store.history.size(); ++i) {
            const Entry& got = store.history[i];
            const Entry& want = c.expected->history[i];
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.color, want.color);
            EXPECT_EQ(got.picked_at, want.picked_at);
            EXPECT_EQ(got.synced, want.synced);
            // A fresh uid cannot be predicted, so only its form is checked.
            if (want.uid == fresh_uid) {
                EXPECT_TRUE(is_v4_uid(got.uid)) << got.uid;
            } else {
                EXPECT_EQ(got.uid, want.uid);
            }
        }
        // Loading never writes: a repaired uid reaches the file only with the next save.
        EXPECT_EQ(read_file(folder.state()), c.text);
    }
}

TEST(LoadStore, MissingFileGivesTheDefaultStoreAndNothingToKeep) {
    TempFolder folder;
    // Two parent folders are missing as well as the file.
    const fs::path path = folder.path() / "not" / "yet" / "state.json";
    Store store = load_store(path);
    EXPECT_EQ(store.path, path);
    EXPECT_FALSE(store.keep_unreadable);
    EXPECT_TRUE(store.history.empty());
    EXPECT_EQ(store.next_id, 0u);
    EXPECT_EQ(store.format, Format::hex);

    // The folders and the file appear at the first save.
    ASSERT_TRUE(save_store(store).has_value());
    // The default store's text: the empty history stays on one line and no newline follows the
    // closing brace.
    EXPECT_EQ(read_file(path),
              "{\n  \"format\": \"hex\",\n  \"history\": [],\n  \"next_id\": 0\n}");
    // Only state.json is present: the save leaves no temporary file, and a missing file is not
    // kept as unreadable.
    EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"state.json"});
}

// Three identical entries without a uid: each must receive its own repair.
TEST(LoadStore, RepairedUidsAreFreshAndDistinct) {
    TempFolder folder;
    const std::string e = R"({"id": 1, "color": {"r": 1, "g": 1, "b": 1}, "picked_at": 2})";
    write_file(folder.state(), R"({"history": [)" + e + "," + e + "," + e + "]}");
    const Store store = load_store(folder.state());
    ASSERT_EQ(store.history.size(), 3u);
    std::set<std::string> uids;
    for (const Entry& item : store.history) {
        EXPECT_TRUE(is_v4_uid(item.uid)) << item.uid;
        uids.insert(item.uid);
    }
    // The set drops duplicates, so a size of 3 proves the repaired uids are distinct.
    EXPECT_EQ(uids.size(), 3u);
}

// ---- Write layout --------------------------------------------------------------------------

TEST(StoreText, OneEntryMatchesTheLayoutLineForLine) {
    // A default-constructed Store, so format is hex and synced is false.
    Store store;
    store.history.push_back(entry(1, {91, 75, 255}, 1700000000123, uid_a));
    store.next_id = 1;
    // Two-space indent per level. Top keys are written in the order format, history, next_id.
    // Entry keys come as id, color, picked_at, uid, synced, and channels as r, g, b.
    const std::string expected =
        "{\n"
        "  \"format\": \"hex\",\n"
        "  \"history\": [\n"
        "    {\n"
        "      \"id\": 1,\n"
        "      \"color\": {\n"
        "        \"r\": 91,\n"
        "        \"g\": 75,\n"
        "        \"b\": 255\n"
        "      },\n"
        "      \"picked_at\": 1700000000123,\n"
        "      \"uid\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
        "      \"synced\": false\n"
        "    }\n"
        "  ],\n"
        "  \"next_id\": 1\n"
        "}";
    // Compares the whole text, so any change to spacing or key order fails here.
    EXPECT_EQ(store_text(store), expected);
}

// An empty history is written as [] on the key's own line rather than as an opened block.
TEST(StoreText, EmptyHistoryStaysOnTheKeyLine) {
    Store store;
    store.format = Format::hsl;
    store.next_id = 42;
    EXPECT_EQ(store_text(store),
              "{\n  \"format\": \"hsl\",\n  \"history\": [],\n  \"next_id\": 42\n}");
}

TEST(StoreText, SeveralEntriesInStoreOrder) {
    // The full fixture is written in the file's own layout: loading and writing it gives it back.
    Store store;
    store.format = Format::rgb;
    store.next_id = 2;
    store.history = full_expected.history;
    // store_text of full_expected must reproduce full_file byte for byte, which keeps the fixture
    // and the writer in step.
    EXPECT_EQ(store_text(store), full_file);

    // The largest 64-bit values must be written as full integers, never in exponent or rounded
    // form.
    store.history.push_back(entry(18446744073709551615u, {0, 0, 0}, 18446744073709551615u, "u"));
    store.next_id = 18446744073709551615u;
    const std::string text = store_text(store);
    // The added entry follows the existing ones, because store_text writes history in vector
    // order.
    EXPECT_THAT(text, HasSubstr("      \"synced\": false\n    },\n    {\n      \"id\": "
                                "18446744073709551615,\n"));
    EXPECT_THAT(text, HasSubstr("\"picked_at\": 18446744073709551615,\n"));
    // The counter is written last and the text ends at the brace with no newline.
    EXPECT_TRUE(text.ends_with("  ],\n  \"next_id\": 18446744073709551615\n}"));
}

TEST(StoreText, EscapesOnlyWhatMustBeEscaped) {
    Store store;
    // The NUL byte is appended separately because a string literal passed as const char* would
    // stop at it.
    store.history.push_back(
        entry(1, {1, 2, 3}, 4,
              std::string("q\" b\\ s/ \b\f\n\r\t \x01\x1F\x7F é \xF0\x9F\x98\x80 ") + '\0'));
    store.next_id = 1;
    EXPECT_THAT(store_text(store),
                HasSubstr("\"uid\": \"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7F é "
                          "\xF0\x9F\x98\x80 \\u0000\",\n"));
}

// ---- Save ----------------------------------------------------------------------------------

TEST(SaveStore, WritesTheTextAndLoadsBackTheSameStore) {
    TempFolder folder;
    Store store;
    store.path = folder.state();
    store.format = Format::hsl;
    store.history = full_expected.history;
    // A uid with quote, backslash, newline, a control byte and non-ASCII text, which must survive
    // escaping on save and unescaping on load.
    store.history.push_back(entry(7, {1, 2, 3}, 0, "odd \"uid\" \\ \n \x01 é"));
    // The counter at its 64-bit maximum must also round-trip.
    store.next_id = 18446744073709551615u;
    ASSERT_TRUE(save_store(store).has_value());
    // The file is exactly store_text's output, with nothing added.
    EXPECT_EQ(read_file(folder.state()), store_text(store));

    const Store loaded = load_store(folder.state());
    // Compares whole Entry values, uids included, so the escapes must decode back to the same
    // bytes.
    EXPECT_EQ(loaded.history, store.history);
    EXPECT_EQ(loaded.next_id, store.next_id);
    EXPECT_EQ(loaded.format, store.format);
    EXPECT_FALSE(loaded.keep_unreadable);

    // A later save replaces the whole file; nothing but state.json is left in the folder.
    store.history.clear();
    // Saving an emptied history checks that the file is replaced, not appended to or merged.
    ASSERT_TRUE(save_store(store).has_value());
    EXPECT_EQ(read_file(folder.state()), store_text(store));
    // No temporary file from either save remains.
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"state.json"});
}

TEST(SaveStore, FolderThatCannotBeMadeFailsWithItsError) {
    TempFolder folder;
    // A regular file named blocker stands where a parent folder must be created, so folder
    // creation fails.
    write_file(folder.path() / "blocker", "a file, not a folder");
    Store store;
    store.path = folder.path() / "blocker" / "app" / "state.json";
    const auto saved = save_store(store);
    ASSERT_FALSE(saved.has_value());
    // The error names the folder that could not be made, followed by a colon and the system's
    // message.
    EXPECT_THAT(saved.error(), HasSubstr("could not create the folder " +
                                         (folder.path() / "blocker" / "app").string() + ": "));
    // The system's description and code; which code is the system's own (store_posix_test.cpp).
    EXPECT_TRUE(std::regex_search(saved.error(), std::regex(R"(: .+ \(os error [0-9]+\)$)")))
        << saved.error();
}

// ---- The unreadable copy -------------------------------------------------------------------

struct UnusableFile {
    // Label shown in the trace for each kind of unusable state file.
    const char* name;
    // Builds that kind of unusable state at the given path.
    void (*make)(const fs::path& path);
};

// Three contents that load_store rejects, plus a folder where the file should be.
const UnusableFile unusable_files[] = {
    {"invalid JSON", [](const fs::path& p) { write_file(p, "{ \"history\": [ {"); }},
    {"not UTF-8", [](const fs::path& p) { write_file(p, "{\"x\": \"\xFE\"}"); }},
    {"invalid content", [](const fs::path& p) { write_file(p, R"({"format": "HEX"})"); }},
    {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }},
};

TEST(SaveStore, KeepsAnUnusableFileBesideTheNewOne) {
    for (const UnusableFile& kind : unusable_files) {
        SCOPED_TRACE(kind.name);
        TempFolder folder;
        const fs::path kept = folder.path() / "state.json.unreadable";
        // An older .unreadable copy already exists and must be replaced by the newly rejected one.
        write_file(kept, "an older copy");
        kind.make(folder.state());
        // A folder has no text, so only its move is checked.
        const bool was_file = fs::is_regular_file(folder.state());
        const std::string old_text = was_file ? read_file(folder.state()) : "";

        Store store = load_store(folder.state());
        EXPECT_TRUE(store.keep_unreadable);
        EXPECT_TRUE(store.history.empty());
        // Adding a pick makes the new file differ from the default text.
        ASSERT_TRUE(add_entry(store, {9, 9, 9}).has_value());
        ASSERT_TRUE(save_store(store).has_value());
        // The save clears keep_unreadable, which is why later saves do not move the file again.
        EXPECT_FALSE(store.keep_unreadable);

        if (was_file) {
            // The earlier "an older copy" text has been replaced by the rejected file's contents.
            EXPECT_EQ(read_file(kept), old_text);
        } else {
            // A folder in the file's place is itself moved to the .unreadable name.
            EXPECT_TRUE(fs::is_directory(kept));
        }
        EXPECT_EQ(read_file(folder.state()), store_text(store));

        // Only the first save keeps a copy; later saves leave it alone.
        ASSERT_TRUE(add_entry(store, {8, 8, 8}).has_value());
        ASSERT_TRUE(save_store(store).has_value());
        if (was_file) {
            EXPECT_EQ(read_file(kept), old_text);
        }
        // The file written by the second save loads back to the same history.
        EXPECT_EQ(load_store(folder.state()).history, store.history);
        // Exactly two names: no temporary files are left over.
        EXPECT_EQ(names_in(folder.path()),
                  (std::set<std::string>{"state.json", "state.json.unreadable"}));
    }
}

// A missing file and a file that loads are both overwritten in place, with no .unreadable copy.
TEST(SaveStore, AUsableOrMissingFileIsNotKept) {
    TempFolder folder;
    Store missing = load_store(folder.state());
    ASSERT_TRUE(save_store(missing).has_value());
    write_file(folder.state(), full_file);
    Store valid = load_store(folder.state());
    EXPECT_FALSE(valid.keep_unreadable);
    ASSERT_TRUE(add_entry(valid, {1, 1, 1}).has_value());
    ASSERT_TRUE(save_store(valid).has_value());
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"state.json"});
}

// ---- Leftovers of saves cut short ----------------------------------------------------------

// Something beside the state file when the store is loaded.
struct Leftover {
    const char* name;
    std::chrono::seconds age;  // since it was last written
    // When true, a folder is made instead of a file.
    bool folder;
    // Whether load_store is expected to delete it.
    bool removed;
};

// In these cases only regular files named state.json.tmp- plus a suffix of letters and digits, at
// least two minutes old, are removed. Files from 0 or 30 seconds ago are kept, as are an empty
// suffix, a dot or tilde in the suffix, another file's prefix and a folder.
const Leftover leftovers[] = {
    // What a save killed between making its temporary file and renaming it leaves: on Linux
    // six of mkostemp's letters and digits, on Windows sixteen hex digits.
    {"state.json.tmp-Ab12Cd", std::chrono::minutes(2), false, true},
    {"state.json.tmp-0123456789abcdef", std::chrono::hours(30), false, true},
    // Another running copy may be saving right now.
    {"state.json.tmp-xY7fr3", std::chrono::seconds(0), false, false},
    {"state.json.tmp-Q1w2E3", std::chrono::seconds(30), false, false},
    // Not ours, or not a file.
    {"state.json.tmp-folder", std::chrono::minutes(2), true, false},
    {"state.json.tmp-", std::chrono::minutes(2), false, false},
    {"state.json.tmp-Ab.12", std::chrono::minutes(2), false, false},
    {"state.json.tmp-Ab12Cd~", std::chrono::minutes(2), false, false},
    {"other.json.tmp-Ab12Cd", std::chrono::minutes(2), false, false},
    {"state.json.unreadable", std::chrono::minutes(2), false, false},
    {"notes.txt", std::chrono::minutes(2), false, false},
};

TEST(LoadStore, RemovesOnlyTheStaleTemporaryFilesOfItsOwnSaves) {
    // Run both with and without a state file: cleanup must happen even when there is no file to
    // load.
    for (const bool with_state_file : {true, false}) {
        SCOPED_TRACE(with_state_file ? "beside a state file" : "with no state file");
        TempFolder folder;
        std::set<std::string> expected;
        if (with_state_file) {
            write_file(folder.state(), full_file);
            expected.insert("state.json");
        }
        for (const Leftover& item : leftovers) {
            const fs::path path = folder.path() / item.name;
            if (item.folder) {
                fs::create_directory(path);
            } else {
                // The content is a cut-off state text, the way a killed save would leave it;
                // removal must not depend on the content.
                write_file(path, "{\n  \"format\": \"hex\",\n  \"hist");
            }
            std::error_code error;
            // Back-dates the modification time. Setting it on a folder may fail on some systems,
            // which the next line allows.
            fs::last_write_time(path, fs::file_time_type::clock::now() - item.age, error);
            // A failure is accepted only for the folder case.
            ASSERT_FALSE(error && !item.folder) << item.name << ": " << error.message();
            if (!item.removed) {
                expected.insert(item.name);
            }
        }

        const Store store = load_store(folder.state());

        EXPECT_EQ(names_in(folder.path()), expected);
        // The leftovers do not change what is loaded: the two entries of full_file, or none.
        EXPECT_EQ(store.history.size(), with_state_file ? 2u : 0u);
    }
}

// ---- Adding entries ------------------------------------------------------------------------

TEST(AddEntry, PutsAFreshEntryFirst) {
    // Going by the checks below, store_of(2) holds ids 2 then 1, with a counter that add_entry
    // raises to 3.
    Store store = store_of(2);
    // Milliseconds since the epoch, taken before and after the call, bound the expected picked_at.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ASSERT_TRUE(add_entry(store, {91, 75, 255}).has_value());
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    ASSERT_EQ(store.history.size(), 3u);
    const Entry& added = store.history.front();
    // The new id is the old counter plus one, and next_id becomes that same id, so next_id holds
    // the last id handed out.
    EXPECT_EQ(added.id, 3u);
    EXPECT_EQ(store.next_id, 3u);
    EXPECT_EQ(added.color, (Rgb{91, 75, 255}));
    EXPECT_GE(added.picked_at, static_cast<std::uint64_t>(before));
    EXPECT_LE(added.picked_at, static_cast<std::uint64_t>(after));
    EXPECT_FALSE(added.synced);
    EXPECT_EQ(store.history[1].id, 2u);
    EXPECT_EQ(store.history[2].id, 1u);
}

TEST(AddEntry, UidsAreLowerCaseVersion4AndDistinct) {
    Store store;
    std::set<std::string> uids;
    // Fifty picks in one store, each new uid read from the front of the history.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(add_entry(store, {0, 0, 0}).has_value());
        const std::string& uid = store.history.front().uid;
        // 36 characters: 32 hex digits plus four hyphens.
        EXPECT_EQ(uid.size(), 36u);
        EXPECT_TRUE(is_v4_uid(uid)) << uid;
        uids.insert(uid);
    }
    EXPECT_EQ(uids.size(), 50u);
}

// Starting from an empty store, 201 picks leave 200: id 1 is dropped, so the saved file already
// holds only the trimmed history.
TEST(AddEntry, The201stPickTrimsTheOldestBeforeTheWrite) {
    TempFolder folder;
    Store store = load_store(folder.state());
    for (int i = 0; i < 201; ++i) {
        // i % 256 keeps the red channel within uint8_t range.
        ASSERT_TRUE(add_entry(store, {static_cast<std::uint8_t>(i % 256), 0, 0}).has_value());
    }
    ASSERT_TRUE(save_store(store).has_value());
    const Store loaded = load_store(folder.state());
    // The front is id 201 and the back is id 2, so HISTORY_LIMIT is 200 here.
    ASSERT_EQ(loaded.history.size(), HISTORY_LIMIT);
    EXPECT_EQ(loaded.history.front().id, 201u);
    EXPECT_EQ(loaded.history.back().id, 2u);
    // Trimming does not lower the counter.
    EXPECT_EQ(loaded.next_id, 201u);
}

// Loading does not trim: a 250-entry file loads whole, and only add_entry cuts it back to
// HISTORY_LIMIT.
TEST(AddEntry, A250EntryFileLoadsWholeAndThePickLeaves200) {
    TempFolder folder;
    Store big = store_of(250);
    big.path = folder.state();
    ASSERT_TRUE(save_store(big).has_value());

    Store store = load_store(folder.state());
    ASSERT_EQ(store.history.size(), 250u);
    EXPECT_EQ(store.history, big.history);
    ASSERT_TRUE(add_entry(store, {1, 2, 3}).has_value());
    ASSERT_EQ(store.history.size(), HISTORY_LIMIT);
    EXPECT_EQ(store.history.front().id, 251u);
    // The new one and the 199 newest from the file.
    EXPECT_TRUE(std::equal(store.history.begin() + 1, store.history.end(), big.history.begin()));
}

// The counter alone picks the id. A cleared history of store_of(3) gives id 4. A file with next_id
// 5 holding an entry with id 9 gives 6, not 10.
TEST(AddEntry, IdsContinueFromTheCounterWhateverTheHistoryHolds) {
    Store cleared = store_of(3);
    cleared.history.clear();
    ASSERT_TRUE(add_entry(cleared, {1, 1, 1}).has_value());
    EXPECT_EQ(cleared.history.front().id, 4u);
    EXPECT_EQ(cleared.next_id, 4u);

    TempFolder folder;
    write_file(folder.state(), R"({"next_id": 5, "history": [{"id": 9, "color": {"r": 1, "g": 1,)"
                               R"( "b": 1}, "picked_at": 2, "uid": "u"}]})");
    Store store = load_store(folder.state());
    ASSERT_TRUE(add_entry(store, {2, 2, 2}).has_value());
    EXPECT_EQ(store.history.front().id, 6u);
    EXPECT_EQ(store.history[1].id, 9u);
}

// format holds the current choice and file_format the last of hex, rgb or hsl. With oklch chosen,
// "format" is written from file_format and copy_format is added after next_id.
TEST(SaveStore, OklchGoesInItsOwnKeyAndFormatKeepsTheLastClassicChoice) {
    TempFolder folder;
    Store store = load_store(folder.state());
    store.format = Format::oklch;
    store.file_format = Format::hsl;
    ASSERT_TRUE(save_store(store));

    // A reader that knows only the three formats reads "format" and skips the rest.
    const std::string text = read_file(folder.state());
    EXPECT_THAT(text, HasSubstr("  \"format\": \"hsl\",\n"));
    // Because copy_format is appended after next_id, the next_id line gains a trailing comma.
    EXPECT_TRUE(text.ends_with("  \"next_id\": 0,\n  \"copy_format\": \"oklch\"\n}")) << text;
    Store loaded = load_store(folder.state());
    // Loading restores both fields: format from copy_format and file_format from format.
    EXPECT_EQ(loaded.format, Format::oklch);
    EXPECT_EQ(loaded.file_format, Format::hsl);

    // Back to a classic format: the file is as it always was.
    loaded.format = Format::rgb;
    ASSERT_TRUE(save_store(loaded));
    // With a classic choice, copy_format is left out and format is written from format.
    EXPECT_EQ(read_file(folder.state()),
              "{\n  \"format\": \"rgb\",\n  \"history\": [],\n  \"next_id\": 0\n}");
}

TEST(FormatNames, AreTheExactLowerCaseWords) {
    for (const Format format : {Format::hex, Format::rgb, Format::hsl, Format::oklch}) {
        // format_name and parse_format round-trip for all four formats.
        EXPECT_EQ(parse_format(format_name(format)), format);
    }
    EXPECT_EQ(format_name(Format::rgb), "rgb");
    // Parsing is exact: no case folding, no trimming, and names that are not known formats are
    // refused.
    for (const char* wrong : {"HEX", "Rgb", "hsl ", "", "hsla", "OKLCH", "oklab"}) {
        EXPECT_EQ(parse_format(wrong), std::nullopt) << wrong;
    }
}

}  // namespace
}  // namespace zelk
