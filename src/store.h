#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "state_file.h"

namespace zelk {

// Never fails: a missing, unreadable or malformed file gives the default store. Also clears
// away the temporary files that saves cut short by a crash left beside the file, those older
// than a minute.
Store load_store(const std::filesystem::path& path);

// Replaces the state file atomically with the whole store (the file behind it when state.json
// is a symbolic link). The caller holds the store lock.
std::expected<void, std::string> save_store(Store& store);

// Puts a new entry for a picked colour at the top and trims the history to HISTORY_LIMIT.
// Fails only when the OS gives no random bytes for the uid; the store is then unchanged.
std::expected<void, std::string> add_entry(Store& store, Rgb rgb);

// The code a pick copies: in the chosen format of one's own, or in the store's format when
// none is chosen or the chosen one's template cannot be read.
std::string copied_code(const Store& store, Rgb rgb);

// The chosen format of one's own, when there is one and its template can be read.
std::optional<FormatTemplate> chosen_own_format(const Store& store);

}  // namespace zelk
