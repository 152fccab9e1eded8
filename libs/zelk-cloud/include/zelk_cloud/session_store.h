#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// The stored session (the refresh token) lives in entries of the system's password store,
// each addressed by a user name: "session" holds the whole text or the marker
// "zelk-pieces:<n>", and "session.1" to "session.16" hold the pieces of a long text.
inline constexpr std::size_t SESSION_PIECE_LENGTH = 1000;  // code points
inline constexpr std::size_t SESSION_PIECE_LIMIT = 16;
inline constexpr std::string_view SESSION_ENTRY = "session";
inline constexpr std::string_view SESSION_MARKER = "zelk-pieces:";
inline constexpr std::string_view SESSION_TOO_LONG = "The session is too long to save.";

// The three operations of a password store, one entry at a time.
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

// The stored session text, or nothing. Every problem of the store reads as no session.
std::optional<std::string> load_session(EntryStore& store);

// Replaces the stored session. The old one is always deleted first; a failed save leaves no
// session behind. The text must be valid UTF-8.
std::expected<void, std::string> save_session(EntryStore& store, std::string_view text);

// Deletes every entry of the stored session; failures are ignored.
void clear_session(EntryStore& store);

// Whether a "session" text is a marker, and for how many pieces (1 to 16).
std::optional<std::size_t> session_marker_pieces(std::string_view text);

// An in-memory password store for tests. It keeps the credential store's limit of 2560 bytes
// per entry in UTF-16 form, so saves can fail as they do there, and it can be told to refuse.
// Safe to use from several threads.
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

// The Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret: schema
// "app.zelk.colorzelk" with one string attribute "user" naming the entry, in the default
// collection. Every call is cancelled after the time limit, so a hung or prompting keyring
// reads as no session or a failed save instead of blocking the caller. A locked collection
// reads as no session.
class SecretServiceEntryStore final : public EntryStore {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_CALL_LIMIT{3000};

    explicit SecretServiceEntryStore(std::chrono::milliseconds call_limit = DEFAULT_CALL_LIMIT);

    std::optional<std::string> read_entry(std::string_view user) override;
    std::expected<void, std::string> write_entry(std::string_view user,
                                                 std::string_view text) override;
    void delete_entry(std::string_view user) override;

  private:
    std::chrono::milliseconds call_limit_;
};

}  // namespace zelk
