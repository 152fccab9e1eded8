#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "colour.h"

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
    std::vector<Entry> history;  // newest first
    std::uint64_t next_id = 0;   // the id most recently given
    Format format = Format::hex;
    std::filesystem::path path;  // state.json; not written to the file
    // Set when a file was present at load time but could not be used: the first save keeps
    // it beside the new one as "state.json.unreadable" instead of silently destroying it.
    bool keep_unreadable = false;
};

// Never fails: a missing, unreadable or malformed file gives the default store.
Store load_store(const std::filesystem::path& path);

// Replaces the state file atomically with the whole store. The caller holds the store lock.
std::expected<void, std::string> save_store(Store& store);

// The file's exact text (two-space layout, no final line feed).
std::string store_text(const Store& store);

// Puts a new entry for a picked colour at the top and trims the history to HISTORY_LIMIT.
// Fails only when the OS gives no random bytes for the uid; the store is then unchanged.
std::expected<void, std::string> add_entry(Store& store, Rgb rgb);

}  // namespace zelk
