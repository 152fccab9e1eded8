#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zelk_cloud/entry_store.h"

namespace zelk {

// The Windows Credential Manager: one generic credential per entry, target
// "<user>.app.zelk.colorzelk" (so "session.app.zelk.colorzelk", "session.1.app.zelk.colorzelk"
// ...), user name the entry's name, the text as a UTF-16LE blob, persisted for the user
// across log-ons. The blob limit is the system's 2560 bytes; it is checked here, before the
// call, because not every credential manager enforces it.
class CredentialEntryStore final : public EntryStore {
  public:
    static constexpr std::size_t BLOB_LIMIT = 2560;  // bytes of UTF-16LE

    std::optional<std::string> read_entry(std::string_view user) override;
    std::expected<void, std::string> write_entry(std::string_view user,
                                                 std::string_view text) override;
    void delete_entry(std::string_view user) override;
};

// The credential's target name for an entry: "<user>.app.zelk.colorzelk".
std::string credential_target(std::string_view user);

}  // namespace zelk
