#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zelk_cloud/entry_store.h"

namespace zelk {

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
