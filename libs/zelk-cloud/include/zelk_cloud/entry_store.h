#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// The three operations of a password store, one entry at a time, each entry addressed by a
// user name. The Secret Service on Linux, the Credential Manager on Windows, and an in-memory
// store in the tests implement it.
class EntryStore {
  public:
    virtual ~EntryStore() = default;
    // The entry's text, or nothing: missing, store not reachable, not valid text.
    virtual std::optional<std::string> read_entry(std::string_view user) = 0;
    // Replaces the entry; the error text says why the store refused.
    virtual std::expected<void, std::string> write_entry(std::string_view user,
                                                         std::string_view text) = 0;
    // Best effort; a missing entry or a failure is ignored.
    virtual void delete_entry(std::string_view user) = 0;
};

}  // namespace zelk
