/*
 * Implements the in-memory password store, with every call taking one mutex so that entries and
 * records stay consistent across threads. Reads, writes and deletes are logged as "read user",
 * "write user" or "delete user" before any check, so failed and unavailable calls also appear in
 * operations(). put, refuse_writes_to and set_unavailable change state without being logged.
 */
#include "memory_entry_store.h"

#include "zelk_cloud/utf8.h"

namespace zelk::testing {

std::optional<std::string> MemoryEntryStore::read_entry(std::string_view user) {
    const std::lock_guard guard(mutex_);
    operations_.push_back("read " + std::string(user));
    if (unavailable_) {
        return std::nullopt;
    }
    const auto found = entries_.find(user);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::expected<void, std::string> MemoryEntryStore::write_entry(std::string_view user,
                                                               std::string_view text) {
    const std::lock_guard guard(mutex_);
    operations_.push_back("write " + std::string(user));
    if (unavailable_) {
        return std::unexpected(std::string("the password store is not available"));
    }
    if (refused_.contains(user)) {
        return std::unexpected(std::string("the password store refused the entry"));
    }
    // The checks run in the order unavailable, refused, invalid UTF-8, too long, so an unavailable
    // store reports unavailability even for bad text.
    if (!utf8_valid(text)) {
        return std::unexpected(std::string("the entry is not valid text"));
    }
    // With the 2560-byte limit, a text whose utf16_length is 1280 is stored and one of 1281 is
    // rejected.
    if (utf16_length(text) * 2 > BLOB_LIMIT) {
        return std::unexpected(std::string("the entry is too long for the password store"));
    }
    entries_.insert_or_assign(std::string(user), std::string(text));
    return {};
}

void MemoryEntryStore::delete_entry(std::string_view user) {
    const std::lock_guard guard(mutex_);
    operations_.push_back("delete " + std::string(user));
    if (unavailable_) {
        return;
    }
    if (const auto found = entries_.find(user); found != entries_.end()) {
        entries_.erase(found);
    }
}

void MemoryEntryStore::put(std::string user, std::string text) {
    const std::lock_guard guard(mutex_);
    entries_.insert_or_assign(std::move(user), std::move(text));
}

std::map<std::string, std::string> MemoryEntryStore::entries() const {
    const std::lock_guard guard(mutex_);
    // Copies into a map with the default comparator; the stored map uses std::less<> so that
    // lookups by string_view need no temporary string.
    return {entries_.begin(), entries_.end()};
}

void MemoryEntryStore::refuse_writes_to(std::string user) {
    const std::lock_guard guard(mutex_);
    refused_.insert(std::move(user));
}

void MemoryEntryStore::set_unavailable(bool unavailable) {
    const std::lock_guard guard(mutex_);
    unavailable_ = unavailable;
}

std::vector<std::string> MemoryEntryStore::operations() const {
    const std::lock_guard guard(mutex_);
    return operations_;
}

}  // namespace zelk::testing
