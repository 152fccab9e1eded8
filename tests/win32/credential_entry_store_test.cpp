// The session's entries in Wine's real Credential Manager. The entries are real and shared by
// every program of the Wine prefix, so each test starts and ends with none of the
// application's credentials, and the tests of this program must not run side by side.
#include "zelk_cloud/credential_entry_store.h"

#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "zelk_cloud/session_store.h"

namespace zelk {
namespace {

// Target-name suffix that marks the application's credentials when enumerating. credential_target
// appends it to the user name, so "session" becomes "session.app.zelk.colorzelk".
constexpr std::wstring_view APP_SUFFIX = L".app.zelk.colorzelk";

// Lets unique_ptr hand back what Credential Manager allocated: this one frees the whole pointer
// array that CredEnumerateW fills, and the one below frees the single record from CredReadW.
struct CredentialsDeleter {
    void operator()(CREDENTIALW** credentials) const { CredFree(credentials); }
};
struct CredentialDeleter {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

// Widens each char to one wchar_t, which gives correct UTF-16 only for ASCII input; every user
// name and target in these tests is ASCII.
std::wstring wide_ascii(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

// Truncates each wide unit to a char, the inverse of wide_ascii for ASCII target names only.
std::string ascii(std::wstring_view text) {
    std::string out;
    for (const wchar_t c : text) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The target names of every credential of the application.
std::vector<std::wstring> app_targets() {
    DWORD count = 0;
    CREDENTIALW** raw = nullptr;
    // A failed enumeration, including the case where no credential exists at all, gives an empty
    // list, so cleanup and counting treat it as no entries.
    if (!CredEnumerateW(nullptr, 0, &count, &raw)) {
        return {};
    }
    // Owns the array from here on, so it is freed on every return path; the target views below
    // point into it and are copied into wstrings before it goes.
    const std::unique_ptr<CREDENTIALW*, CredentialsDeleter> credentials(raw);
    std::vector<std::wstring> targets;
    for (DWORD i = 0; i < count; ++i) {
        const std::wstring_view target = credentials.get()[i]->TargetName;
        // Only generic credentials whose target ends in the suffix count, because other programs
        // of the prefix share the same Credential Manager.
        if (credentials.get()[i]->Type == CRED_TYPE_GENERIC && target.ends_with(APP_SUFFIX)) {
            targets.emplace_back(target);
        }
    }
    return targets;
}

// Delete results are ignored; SetUp and TearDown call this so that every test begins and ends with
// no application credential.
void delete_app_credentials() {
    for (const std::wstring& target : app_targets()) {
        CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
    }
}

// Every entry of the application the store can read, by user name.
std::map<std::string, std::string> stored_entries() {
    CredentialEntryStore store;
    std::map<std::string, std::string> entries;
    for (const std::wstring& target : app_targets()) {
        // Strips the suffix to get back the user name, so "session.2.app.zelk.colorzelk" gives
        // "session.2".
        const std::string user = ascii(target.substr(0, target.size() - APP_SUFFIX.size()));
        // An entry the store cannot decode stays in the map as "(unreadable)" instead of
        // vanishing, so comparing against expected entries still fails on it.
        entries[user] = store.read_entry(user).value_or("(unreadable)");
    }
    return entries;
}

// Reads the raw record under the store's target, without the store's decoding; nullptr means there
// is no such credential.
std::unique_ptr<CREDENTIALW, CredentialDeleter> read_raw(std::string_view user) {
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(wide_ascii(credential_target(user)).c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        return nullptr;
    }
    return std::unique_ptr<CREDENTIALW, CredentialDeleter>(raw);
}

// Writes a blob as it is, past every check of the store.
void write_raw(std::string_view user, std::vector<std::uint8_t> blob) {
    // The two strings and the blob must outlive CredWriteW, because the struct only points into
    // them.
    std::wstring target = wide_ascii(credential_target(user));
    std::wstring name = wide_ascii(user);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.data();
    // The same persistence that TheCredentialIsWrittenFieldByField expects from the store's own
    // writes.
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    // In a void helper a failing ASSERT returns only from the helper; the calling test goes on.
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

// Concatenates piece the given number of times; zero times gives the empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Four bytes in UTF-8, so its length in bytes, code points and UTF-16 units all differ: 4, 1 and
// 2.
const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: one code point, two UTF-16 units

// Each test gets a fresh CredentialEntryStore and an empty set of application credentials.
class CredentialStore : public ::testing::Test {
  protected:
    void SetUp() override { delete_app_credentials(); }
    void TearDown() override { delete_app_credentials(); }

    CredentialEntryStore store;
};

// The user name is kept as is, dots included, and the suffix is appended after it.
TEST_F(CredentialStore, TheTargetIsTheUserAndTheApplication) {
    EXPECT_EQ(credential_target("session"), "session.app.zelk.colorzelk");
    EXPECT_EQ(credential_target("session.16"), "session.16.app.zelk.colorzelk");
}

TEST_F(CredentialStore, TheCredentialIsWrittenFieldByField) {
    ASSERT_TRUE(store.write_entry("session", "h\xC3\xA9" + emoji).has_value());
    const auto credential = read_raw("session");
    ASSERT_NE(credential, nullptr);
    EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(std::wstring_view(credential->TargetName), L"session.app.zelk.colorzelk");
    ASSERT_NE(credential->UserName, nullptr);
    EXPECT_EQ(std::wstring_view(credential->UserName), L"session");
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    // Flags, attributes and alias are expected to be left unset by the store.
    EXPECT_EQ(credential->Flags, 0u);
    EXPECT_EQ(credential->AttributeCount, 0u);
    EXPECT_TRUE(credential->TargetAlias == nullptr || *credential->TargetAlias == L'\0');
    // UTF-16 little-endian, no terminating zero: "h", "é", then U+1F600 as D83D DE00.
    const std::vector<std::uint8_t> expected = {0x68, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
    // Four UTF-16 units of two bytes each, with no terminator, make eight bytes.
    ASSERT_EQ(credential->CredentialBlobSize, expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(credential->CredentialBlob,
                                        credential->CredentialBlob + expected.size()),
              expected);
}

TEST_F(CredentialStore, TheEmptyTextIsAnEmptyBlob) {
    ASSERT_TRUE(store.write_entry("session", "").has_value());
    const auto credential = read_raw("session");
    ASSERT_NE(credential, nullptr);
    EXPECT_EQ(credential->CredentialBlobSize, 0u);
    // An empty blob reads back as the empty string, not nullopt, so an empty entry stays different
    // from a missing one.
    EXPECT_EQ(store.read_entry("session"), "");
}

struct TextCase {
    std::string name;
    std::string text;
};

TEST_F(CredentialStore, TextsComeBackAsTheyWereWritten) {
    // Sizes at the limit: 280 emoji are 560 units, and with 720 ASCII letters that makes 1280
    // units, the same count as the 1280 plain letters.
    const TextCase cases[] = {
        {"ASCII", "a-refresh-token"},
        {"two- and three-byte characters", "caf\xC3\xA9 \xE2\x82\xAC \xE2\x98\x83"},
        {"beyond the BMP", emoji + "x" + emoji},
        {"a NUL character", std::string("a\0b", 3)},
        {"1280 units, the whole blob", repeat("a", 1280)},
        {"280 characters beyond the BMP and 720 more", repeat(emoji, 280) + repeat("a", 720)},
    };
    for (const TextCase& c : cases) {
        // The same entry every time: each write replaces the one before.
        ASSERT_TRUE(store.write_entry("session", c.text).has_value()) << c.name;
        EXPECT_EQ(store.read_entry("session"), c.text) << c.name;
    }
    // After six writes to the same user, exactly one credential remains.
    EXPECT_EQ(stored_entries().size(), 1u);
}

TEST_F(CredentialStore, RefusedTextsLeaveNothingBehind) {
    // One unit past the limit: 281 emoji are 562 units, plus 719 letters gives 1281 units, which
    // is 2562 bytes.
    const TextCase cases[] = {
        {"1281 units, 2562 bytes", repeat("a", 1281)},
        {"281 characters beyond the BMP and 719 more", repeat(emoji, 281) + repeat("a", 719)},
        {"invalid UTF-8", "\xC3("},
        {"an encoded surrogate", "\xED\xA0\x80"},
        {"a cut sequence", "ab\xF0\x9F"},
    };
    for (const TextCase& c : cases) {
        const auto written = store.write_entry("session", c.text);
        ASSERT_FALSE(written.has_value()) << c.name;
        EXPECT_FALSE(written.error().empty()) << c.name;
        // SetUp left nothing, so a non-null record here would mean that a refused write stored
        // something.
        EXPECT_EQ(read_raw("session"), nullptr) << c.name;
    }
}

struct BlobCase {
    std::string name;
    std::vector<std::uint8_t> blob;
};

TEST_F(CredentialStore, BlobsThatAreNotUtf16ReadAsNothing) {
    const BlobCase cases[] = {
        {"odd length", {0x61, 0x00, 0x62}},
        {"one byte", {0x61}},
        {"a high surrogate at the end", {0x61, 0x00, 0x3D, 0xD8}},
        {"a low surrogate alone", {0x00, 0xDE, 0x61, 0x00}},
        {"a high surrogate before a letter", {0x3D, 0xD8, 0x61, 0x00}},
    };
    for (const BlobCase& c : cases) {
        // Every write_raw replaces the previous blob under the same target.
        write_raw("session", c.blob);
        EXPECT_EQ(store.read_entry("session"), std::nullopt) << c.name;
    }
}

TEST_F(CredentialStore, DeletingRemovesTheEntryAndAMissingOneIsQuiet) {
    ASSERT_TRUE(store.write_entry("session.3", "piece").has_value());
    store.delete_entry("session.3");
    EXPECT_EQ(read_raw("session.3"), nullptr);
    EXPECT_EQ(store.read_entry("session.3"), std::nullopt);
    // Deleting an entry that is already gone must not fail the test; afterwards no application
    // entry is left.
    store.delete_entry("session.3");
    EXPECT_EQ(stored_entries().size(), 0u);
}

using Entries = std::map<std::string, std::string>;

struct SaveCase {
    std::string name;
    std::string text;
    Entries entries;
};

TEST_F(CredentialStore, SessionsAreSavedWholeOrInPieces) {
    const std::string a1000 = repeat("a", 1000);
    // Sixteen pieces of 1000 characters under "session.1" to "session.16", and under "session" a
    // marker that holds the count.
    Entries sixteen_pieces = {{"session", "zelk-pieces:16"}};
    for (int i = 1; i <= 16; ++i) {
        sixteen_pieces["session." + std::to_string(i)] = a1000;
    }
    // These cases show the split point is counted in code points, not bytes or units: 1000
    // two-byte characters stay whole, and so do 280 emoji plus 720 letters; 1001 letters split
    // into 1000 and 1.
    const SaveCase cases[] = {
        {"the empty text", "", {{"session", ""}}},
        {"1000 characters", a1000, {{"session", a1000}}},
        {"1001 characters",
         repeat("a", 1001),
         {{"session", "zelk-pieces:2"}, {"session.1", a1000}, {"session.2", "a"}}},
        {"1000 two-byte characters",
         repeat("\xC3\xA9", 1000),
         {{"session", repeat("\xC3\xA9", 1000)}}},
        {"280 characters beyond the BMP",
         repeat(emoji, 280) + repeat("a", 720),
         {{"session", repeat(emoji, 280) + repeat("a", 720)}}},
        {"16000 characters", repeat("a", 16000), sixteen_pieces},
        // Saved over the sixteen pieces: all of them go.
        {"500 characters", repeat("b", 500), {{"session", repeat("b", 500)}}},
    };
    for (const SaveCase& c : cases) {
        const auto saved = save_session(store, c.text);
        ASSERT_TRUE(saved.has_value()) << c.name << ": " << saved.error();
        // The whole map is compared, so a stale piece left over from an earlier, longer save would
        // show up here.
        EXPECT_EQ(stored_entries(), c.entries) << c.name;
        EXPECT_EQ(load_session(store), c.text) << c.name;
    }
    clear_session(store);
    EXPECT_EQ(stored_entries(), Entries{});
    EXPECT_EQ(load_session(store), std::nullopt);
}

struct RefusedCase {
    std::string name;
    std::string text;
    std::string error;  // empty: the store's own wording
};

TEST_F(CredentialStore, ARefusedSaveKeepsTheOldSession) {
    // 16001 is one past sixteen pieces of 1000. The second text is 1000 code points, so it is one
    // piece, but it is 1281 units, too many for one blob. The third text is 2000 code points: the
    // first piece is 1000 letters, while the second is 300 emoji plus 700 letters, which is 1300
    // units.
    const RefusedCase cases[] = {
        {"16001 characters", repeat("a", 16001), std::string(SESSION_TOO_LONG)},
        {"281 characters beyond the BMP", repeat(emoji, 281) + repeat("a", 719), ""},
        // The first piece is staged, the second refused: the staged one is deleted again.
        {"a second piece beyond the blob",
         repeat("a", 1000) + repeat(emoji, 300) + repeat("a", 700), ""},
    };
    for (const RefusedCase& c : cases) {
        // A stored three-piece session first; it stays when the new one is refused.
        ASSERT_TRUE(save_session(store, repeat("c", 2500)).has_value()) << c.name;
        const Entries old_entries = stored_entries();
        ASSERT_EQ(old_entries.size(), 4u) << c.name;
        const auto saved = save_session(store, c.text);
        ASSERT_FALSE(saved.has_value()) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(saved.error(), c.error) << c.name;
        }
        // The entries must be exactly the old ones: no staged piece is left and none of the old
        // pieces is lost.
        EXPECT_EQ(stored_entries(), old_entries) << c.name;
        EXPECT_EQ(load_session(store), repeat("c", 2500)) << c.name;
    }
    clear_session(store);
}

TEST_F(CredentialStore, AMarkerWithAMissingPieceIsNoSession) {
    ASSERT_TRUE(save_session(store, repeat("a", 2500)).has_value());
    // Removes the middle one of the three pieces, which leaves the marker, piece one and piece
    // three.
    store.delete_entry("session.2");
    EXPECT_EQ(load_session(store), std::nullopt);
    // Nothing is deleted by the read; clearing removes what is there.
    EXPECT_EQ(stored_entries().size(), 3u);
    clear_session(store);
    EXPECT_EQ(stored_entries(), Entries{});
}

struct PersistenceCase {
    std::string name;
    DWORD error;
    std::optional<unsigned long> session_maximum;
    std::optional<unsigned long> retry;
};

TEST(PersistenceAfterRefusal, FallsBackToThisMachineOnlyWhereThatCanHelp) {
    // The expected mapping: ERROR_INVALID_PARAMETER retries with CRED_PERSIST_LOCAL_MACHINE
    // whatever the session allows; ERROR_ACCESS_DENIED retries only when the session's maximum is
    // exactly that level; every other error gets no retry.
    const PersistenceCase cases[] = {
        {"invalid parameter", ERROR_INVALID_PARAMETER, std::nullopt, CRED_PERSIST_LOCAL_MACHINE},
        {"invalid parameter, enterprise allowed", ERROR_INVALID_PARAMETER, CRED_PERSIST_ENTERPRISE,
         CRED_PERSIST_LOCAL_MACHINE},
        {"the session allows this machine at most", ERROR_ACCESS_DENIED, CRED_PERSIST_LOCAL_MACHINE,
         CRED_PERSIST_LOCAL_MACHINE},
        {"the session allows the enterprise", ERROR_ACCESS_DENIED, CRED_PERSIST_ENTERPRISE,
         std::nullopt},
        {"the session keeps nothing beyond itself", ERROR_ACCESS_DENIED, CRED_PERSIST_SESSION,
         std::nullopt},
        {"nothing can be stored", ERROR_NO_SUCH_LOGON_SESSION, CRED_PERSIST_NONE, std::nullopt},
        {"no session types known", ERROR_NO_SUCH_LOGON_SESSION, std::nullopt, std::nullopt},
        {"a bad user name", ERROR_BAD_USERNAME, std::nullopt, std::nullopt},
    };
    for (const PersistenceCase& c : cases) {
        EXPECT_EQ(persistence_after_refusal(c.error, c.session_maximum), c.retry) << c.name;
    }
}

}  // namespace
}  // namespace zelk
