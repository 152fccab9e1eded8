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
// across log-ons (for the enterprise, that is roaming with the profile, or this machine only
// where the system refuses that). The blob limit is the system's 2560 bytes; it is checked here,
// before the call, because not every credential manager enforces it.
class CredentialEntryStore final : public EntryStore {
  public:
    static constexpr std::size_t BLOB_LIMIT = 2560;  // bytes of UTF-16LE

    std::optional<std::string> read_entry(std::string_view user) override;
    std::expected<void, std::string> write_entry(std::string_view user,
                                                 std::string_view text) override;
    void delete_entry(std::string_view user) override;
};

// After the system refused to write a credential persisted for the enterprise with `error`,
// the persistence to try again with (CRED_PERSIST_LOCAL_MACHINE), or nothing when that
// would not help. `session_maximum` is the most the logon session allows for generic
// credentials (CredGetSessionTypes), when known. Windows error and persistence codes.
std::optional<unsigned long> persistence_after_refusal(
    unsigned long error, std::optional<unsigned long> session_maximum);

// The credential's target name for an entry: "<user>.app.zelk.colorzelk".
std::string credential_target(std::string_view user);

}  // namespace zelk
