// The session's entries in the Secret Service, through libsecret.
#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "zelk_cloud/secret_service_entry_store.h"
#include "zelk_cloud/utf8.h"

namespace zelk {

namespace {

// Keeps each entry of the password store as a Secret Service item found by the schema and its
// single "user" attribute, through libsecret's synchronous calls. Every call builds the attribute
// table from a local copy of the user name, then runs inside a CallLimit scope whose watchdog
// thread cancels the call once the limit passes. The scope ends, joining the watchdog, before the
// result is examined. Reads give nothing on any error or on text that is not valid UTF-8, writes
// turn the error into text, and deletes drop it.
const SecretSchema* session_schema() {
    // Built once, on first use; the zero-initialized attribute after "user" ends the schema's
    // attribute list.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "app.zelk.colorzelk";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "user";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The attributes that address one entry; they point into `user`, which must outlive them.
std::unique_ptr<GHashTable, HashTableDeleter> entry_attributes(const std::string& user) {
    // The table is made without destroy functions, so it frees neither the literal key nor the
    // user's buffer.
    std::unique_ptr<GHashTable, HashTableDeleter> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    return table;
}

// A cancellable that a watchdog thread cancels when the call takes longer than the limit:
// a Secret Service that hangs (25 s D-Bus time-out) or shows an unlock prompt must not block
// the caller, which may be the UI thread.
class CallLimit {
  public:
    // The watchdog waits until the destructor sets done_ or the limit passes; only when the limit
    // passes does it cancel the call.
    explicit CallLimit(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), watchdog_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
                  g_cancellable_cancel(cancellable_);
              }
          }) {}
    CallLimit(const CallLimit&) = delete;
    CallLimit& operator=(const CallLimit&) = delete;
    // done_ is set under the lock so the watchdog cannot miss it. The join comes before the unref,
    // so the thread never cancels a freed cancellable.
    ~CallLimit() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        watchdog_.join();
        g_object_unref(cancellable_);
    }

    GCancellable* cancellable() const { return cancellable_; }

  private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    // Declared last, so the thread starts only after the cancellable, mutex, condition variable
    // and flag it uses are built.
    std::thread watchdog_;
};

std::string error_text(const GError* error) {
    if (error == nullptr) {
        // Reached when the store reported a failure without an error.
        return "the password store refused the entry";
    }
    // A call cancelled by CallLimit ends with this error, so it is reported as a time-out.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return "the password store did not answer in time";
    }
    return std::string("the password store refused the entry: ") + error->message;
}

}  // namespace

SecretServiceEntryStore::SecretServiceEntryStore(std::chrono::milliseconds call_limit)
    : call_limit_(call_limit) {}

std::optional<std::string> SecretServiceEntryStore::read_entry(std::string_view user) {
    const std::string name(user);
    const auto attributes = entry_attributes(name);
    GError* raw_error = nullptr;
    std::unique_ptr<SecretValue, ValueDeleter> value;
    {
        const CallLimit limit(call_limit_);
        value.reset(secret_password_lookupv_binary_sync(session_schema(), attributes.get(),
                                                        limit.cancellable(), &raw_error));
    }
    const std::unique_ptr<GError, ErrorDeleter> error(raw_error);
    // No entry, a locked collection, no Secret Service, no answer in time: no session.
    if (error || !value) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // A null pointer reads as empty text. The length, not a terminator, bounds the bytes taken.
    std::string text(data == nullptr ? "" : data, data == nullptr ? 0 : length);
    // Bytes that are not valid UTF-8 read as no entry, as the interface requires.
    if (!utf8_valid(text)) {
        return std::nullopt;
    }
    return text;
}

std::expected<void, std::string> SecretServiceEntryStore::write_entry(std::string_view user,
                                                                      std::string_view text) {
    const std::string name(user);
    const std::string secret(text);
    const std::string label = "Color ZELK sign-in (" + name + ")";
    const auto attributes = entry_attributes(name);
    const std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw_error = nullptr;
    gboolean stored = FALSE;
    {
        const CallLimit limit(call_limit_);
        stored = secret_password_storev_binary_sync(session_schema(), attributes.get(),
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    value.get(), limit.cancellable(), &raw_error);
    }
    const std::unique_ptr<GError, ErrorDeleter> error(raw_error);
    // A false result or a set error is a refusal; error_text also covers a refusal without an
    // error.
    if (!stored || error) {
        return std::unexpected(error_text(error.get()));
    }
    return {};
}

void SecretServiceEntryStore::delete_entry(std::string_view user) {
    const std::string name(user);
    const auto attributes = entry_attributes(name);
    GError* raw_error = nullptr;
    {
        const CallLimit limit(call_limit_);
        secret_password_clearv_sync(session_schema(), attributes.get(), limit.cancellable(),
                                    &raw_error);
    }
    // Failures are ignored, as the interface allows; the error is only freed.
    if (raw_error != nullptr) {
        g_error_free(raw_error);
    }
}

}  // namespace zelk
