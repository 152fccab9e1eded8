// Run by keyring_test.sh inside a private D-Bus session; never against the user's own keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

#include "zelk_cloud/secret_service_entry_store.h"
#include "zelk_cloud/session_store.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

// True only when ZELK_TEST_KEYRING is exactly "private"; any other value, or none, skips every
// test here.
bool in_private_session() {
    const char* marker = std::getenv("ZELK_TEST_KEYRING");
    return marker != nullptr && std::strcmp(marker, "private") == 0;
}

// The macro expands to a plain if, so GTEST_SKIP returns from the test body; it must come first,
// before the keyring is touched.
#define REQUIRE_PRIVATE_SESSION()                                              \
    if (!in_private_session()) {                                               \
        GTEST_SKIP() << "runs only in the private session of keyring_test.sh"; \
    }

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// What another Secret Service client sees under the schema and attribute.
std::optional<std::string> lookup_as_another_client(const char* user) {
    // The schema is built here, not taken from the store, so the lookup only finds items stored
    // under the same schema name with a string attribute "user".
    const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "app.zelk.colorzelk";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "user";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    GError* error = nullptr;
    // The attribute list is variadic and ends with a null pointer, which is cast so the sentinel
    // is passed as a pointer.
    gchar* text = secret_password_lookup_sync(&schema, nullptr, &error, "user", user,
                                              static_cast<const char*>(nullptr));
    // A failed lookup frees its error and reads as nothing, the same as a missing item.
    if (error != nullptr) {
        g_error_free(error);
    }
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string result(text);
    // The looked-up text is copied out first, and the libsecret buffer is then released with
    // secret_password_free.
    secret_password_free(text);
    return result;
}

TEST(SecretService, SessionsRoundTrip) {
    REQUIRE_PRIVATE_SESSION();
    SecretServiceEntryStore store;
    // Clearing first means entries left by an earlier run cannot change what this test reads.
    clear_session(store);
    EXPECT_EQ(load_session(store), std::nullopt);

    // The cases cover non-ASCII text, the empty text, an embedded NUL, and a text long enough to
    // be split into pieces.
    const std::string texts[] = {
        "rt-1 äöü €",
        "",
        std::string("nul\0inside", 10),
        repeat("a", 999) + "\xF0\x9F\x98\x80" + repeat("b", 1500),
    };
    for (const std::string& text : texts) {
        const auto saved = save_session(store, text);
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_EQ(load_session(store), text);
    }
    // The long one is in three pieces under the schema's attribute.
    EXPECT_EQ(lookup_as_another_client("session"), "zelk-pieces:3");
    // The long text is 999 + 1 + 1500 = 2500 characters, so it is split into pieces of 1000, 1000
    // and 500; the third piece holds the last 500 'b's.
    EXPECT_EQ(lookup_as_another_client("session.3"), repeat("b", 500));

    // A short save puts the whole text back into "session" and removes the pieces the long session
    // left.
    ASSERT_TRUE(save_session(store, "short again").has_value());
    EXPECT_EQ(lookup_as_another_client("session"), "short again");
    EXPECT_EQ(lookup_as_another_client("session.1"), std::nullopt);

    clear_session(store);
    EXPECT_EQ(load_session(store), std::nullopt);
    EXPECT_EQ(lookup_as_another_client("session"), std::nullopt);
}

// Runs after SessionsRoundTrip in a separate invocation: it locks the collection for good.
TEST(LockedKeyring, ReadsAsNoSessionAndRefusesSaves) {
    REQUIRE_PRIVATE_SESSION();
    SecretServiceEntryStore store;
    // The save comes first so that a stored item exists for the lock to hide.
    ASSERT_TRUE(save_session(store, "before the lock").has_value());

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << error->message;
    GList* objects = g_list_append(nullptr, collection);
    // The lock call takes a GList of objects and returns how many it locked, so 1 means the
    // default collection; freeing the list does not release the collection.
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    ASSERT_EQ(locked, 1);
    ASSERT_TRUE(secret_collection_get_locked(collection));
    g_object_unref(collection);
    g_object_unref(service);

    // With the collection locked, the stored item reads as no session and a new save fails instead
    // of unlocking.
    EXPECT_EQ(load_session(store), std::nullopt);
    EXPECT_FALSE(save_session(store, "after the lock").has_value());
}

// In a session whose Secret Service is activated but never answers.
TEST(HungKeyring, GivesUpAtTheCallLimit) {
    REQUIRE_PRIVATE_SESSION();
    // The store gets a one-second limit per call, so each operation gives up instead of waiting on
    // the silent service.
    SecretServiceEntryStore store(1s);
    EXPECT_EQ(store.read_entry("session"), std::nullopt);
    EXPECT_EQ(load_session(store), std::nullopt);
    const auto saved = save_session(store, "text");
    ASSERT_FALSE(saved.has_value());
    // The exact message is checked, so a timeout is told apart from other failures.
    EXPECT_EQ(saved.error(), "the password store did not answer in time");
}

}  // namespace
}  // namespace zelk
