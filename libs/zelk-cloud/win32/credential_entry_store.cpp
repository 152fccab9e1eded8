// The session's entries in the Windows Credential Manager.
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "system_error.h"
#include "text.h"
#include "zelk_cloud/credential_entry_store.h"

namespace zelk {

namespace {

constexpr std::string_view APPLICATION_ID = "app.zelk.colorzelk";
constexpr wchar_t COMMENT[] = L"Color ZELK sign-in";

struct CredentialDeleter {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

// The entry's target as the wide text the credential calls take. User names are the
// program's own ASCII names, so the conversion cannot fail.
std::wstring wide_target(std::string_view user) {
    return widen(credential_target(user)).value_or(std::wstring());
}

// The most persistence the logon session allows for generic credentials, when it says.
std::optional<unsigned long> session_maximum_persistence() {
    DWORD maximum[CRED_TYPE_MAXIMUM] = {};
    if (!CredGetSessionTypes(CRED_TYPE_MAXIMUM, maximum)) {
        return std::nullopt;
    }
    return maximum[CRED_TYPE_GENERIC];
}

}  // namespace

std::optional<unsigned long> persistence_after_refusal(
    unsigned long error, std::optional<unsigned long> session_maximum) {
    // A policy, or an account without a roaming profile, can refuse the enterprise's
    // persistence. CredWriteW names no error of its own for that: it is reported as an invalid
    // parameter, or the session's maximum says so. A session that allows less than this
    // machine's persistence keeps nothing across log-ons, which is no place for a session.
    if (error == ERROR_INVALID_PARAMETER) {
        return CRED_PERSIST_LOCAL_MACHINE;
    }
    if (session_maximum && *session_maximum == CRED_PERSIST_LOCAL_MACHINE) {
        return CRED_PERSIST_LOCAL_MACHINE;
    }
    return std::nullopt;
}

std::string credential_target(std::string_view user) {
    return std::string(user) + "." + std::string(APPLICATION_ID);
}

std::optional<std::string> CredentialEntryStore::read_entry(std::string_view user) {
    const std::wstring target = wide_target(user);
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        // Missing, or the store could not be read: no entry either way.
        return std::nullopt;
    }
    const std::unique_ptr<CREDENTIALW, CredentialDeleter> credential(raw);
    const DWORD size = credential->CredentialBlobSize;
    if (size % 2 != 0 || (size > 0 && credential->CredentialBlob == nullptr)) {
        return std::nullopt;
    }
    // UTF-16 little-endian, whatever the machine's own order.
    std::wstring wide(size / 2, L'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const std::uint8_t low = credential->CredentialBlob[2 * i];
        const std::uint8_t high = credential->CredentialBlob[2 * i + 1];
        wide[i] = static_cast<wchar_t>(low | (high << 8));
    }
    return narrow(wide);
}

std::expected<void, std::string> CredentialEntryStore::write_entry(std::string_view user,
                                                                   std::string_view text) {
    const auto wide = widen(text);
    if (!wide) {
        return std::unexpected(std::string("the entry is not valid text"));
    }
    // Checked here: the system's limit is the same everywhere, but not every credential
    // manager enforces it, and a session that only fits on this machine is no use.
    const std::size_t size = wide->size() * 2;
    if (size > BLOB_LIMIT) {
        return std::unexpected("the entry is too long for the password store (" +
                               std::to_string(size) + " bytes, at most " +
                               std::to_string(BLOB_LIMIT) + ")");
    }
    std::vector<std::uint8_t> blob;
    blob.reserve(size);
    for (const wchar_t unit : *wide) {
        const auto value = static_cast<std::uint16_t>(unit);
        blob.push_back(static_cast<std::uint8_t>(value & 0xFF));
        blob.push_back(static_cast<std::uint8_t>(value >> 8));
    }

    std::wstring target = wide_target(user);
    std::wstring user_name = widen(user).value_or(std::wstring());
    std::wstring alias;
    std::wstring comment = COMMENT;
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user_name.data();
    if (CredWriteW(&credential, 0)) {
        return {};
    }
    DWORD error = GetLastError();
    if (const auto fallback = persistence_after_refusal(error, session_maximum_persistence())) {
        credential.Persist = *fallback;
        if (CredWriteW(&credential, 0)) {
            return {};
        }
        error = GetLastError();
    }
    return std::unexpected("the password store refused the entry: " + system_error_text(error));
}

void CredentialEntryStore::delete_entry(std::string_view user) {
    const std::wstring target = wide_target(user);
    static_cast<void>(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
}

}  // namespace zelk
