#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zelk_cloud/entry_store.h"

namespace zelk::testing {

// An in-memory password store. It keeps the credential store's limit of 2560 bytes per entry
// in UTF-16 form, so saves can fail as they do there, and it can be told to refuse. Safe to use
// from several threads.
class MemoryEntryStore final : public EntryStore {
  public:
    static constexpr std::size_t BLOB_LIMIT = 2560;  // bytes of UTF-16LE

    std::optional<std::string> read_entry(std::string_view user) override;
    std::expected<void, std::string> write_entry(std::string_view user,
                                                 std::string_view text) override;
    void delete_entry(std::string_view user) override;

    // Sets an entry directly, without the blob limit or refusals.
    void put(std::string user, std::string text);
    std::map<std::string, std::string> entries() const;
    // Every later write of this entry is refused.
    void refuse_writes_to(std::string user);
    // While unavailable, reads give nothing, writes are refused and deletes do nothing.
    void set_unavailable(bool unavailable);
    // Every call so far, e.g. "read session", "write session.1", "delete session".
    std::vector<std::string> operations() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_;
    std::set<std::string, std::less<>> refused_;
    bool unavailable_ = false;
    std::vector<std::string> operations_;
};

}  // namespace zelk::testing
