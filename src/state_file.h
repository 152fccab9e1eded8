#pragma once

// The history store's record and the exact text of its file, state.json: what is read from it
// and written to it, without touching the file system (store.h does that).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "colour.h"
#include "format_template.h"

namespace zelk {

struct Entry {
    std::uint64_t id = 0;
    Rgb color;
    std::uint64_t picked_at = 0;  // ms since 1970-01-01 UTC
    std::string uid;              // lower-case hyphenated v4 UUID
    bool synced = false;
    friend bool operator==(const Entry&, const Entry&) = default;
};

inline constexpr std::size_t HISTORY_LIMIT = 200;

struct Store {
    std::vector<Entry> history;   // newest first
    std::uint64_t next_id = 0;    // the id most recently given
    Format format = Format::hex;  // what a pick copies
    // What "format" in the file holds, always a classic format: `format` when that is one,
    // else the last classic one chosen. A format that readers of the three alone would refuse
    // goes in "copy_format", a key they skip.
    Format file_format = Format::hex;
    // The user's own formats, in the order of the switch, and the one a pick copies when one
    // is chosen (then `format` is only what older readers copy). Keys of their own in the file,
    // "own_formats" and "own_format", which readers that do not know them skip.
    std::vector<OwnFormat> own_formats = default_own_formats();
    std::optional<std::uint64_t> own_format;
    std::filesystem::path path;  // state.json; not written to the file
    // Set when a file was present at load time but could not be used: the first save keeps
    // it beside the new one as "state.json.unreadable" instead of silently destroying it.
    bool keep_unreadable = false;
};

// The store a file's text holds; nothing when the text is invalid as a whole (not UTF-8, not
// one JSON object, a repeated key, a value out of range or of the wrong type). Entries without
// a uid keep the empty one here: load_store gives them theirs. The path stays empty.
std::optional<Store> read_store_text(const std::string& text);

// The file's exact text (two-space layout, no final line feed).
std::string store_text(const Store& store);

}  // namespace zelk
