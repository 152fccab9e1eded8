#include "store.h"

#include <chrono>
#include <utility>

#include "atomic_file.h"
#include "zelk_cloud/uuid.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

// A temporary file this old comes from a save that never finished; a younger one may be the
// save of another running copy of the program, in progress at this moment.
constexpr std::chrono::minutes STALE_TEMP_AGE{1};

}  // namespace

Store load_store(const fs::path& path) {
    remove_stale_temp_files(path, STALE_TEMP_AGE);
    const auto text = read_whole_file(path);
    std::optional<Store> read;
    if (text) {
        read = read_store_text(*text);
    }
    if (!read) {
        Store fallback;
        fallback.path = path;
        fallback.keep_unreadable = text || text.error() != ReadFailure::missing;
        return fallback;
    }
    Store store = std::move(*read);
    store.path = path;
    for (Entry& entry : store.history) {
        if (!entry.uid.empty()) {
            continue;
        }
        // Should the OS give no random bytes, the entry stays as it is; nothing is dropped and
        // the next start tries again.
        if (const auto uuid = random_uuid_v4()) {
            entry.uid = uuid_text(*uuid);
            entry.synced = false;
        }
    }
    return store;
}

std::expected<void, std::string> save_store(Store& store) {
    // A file that was there at start-up but could not be used is kept rather than destroyed.
    auto saved = replace_file(store.path, store_text(store), store.keep_unreadable);
    if (saved) {
        store.keep_unreadable = false;
    }
    return saved;
}

std::expected<void, std::string> add_entry(Store& store, Rgb rgb) {
    // The uid comes first: without one the store stays exactly as it was.
    const auto uuid = random_uuid_v4();
    if (!uuid) {
        return std::unexpected(uuid.error());
    }
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    Entry entry;
    entry.id = store.next_id + 1;
    entry.color = rgb;
    entry.picked_at = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
    entry.uid = uuid_text(*uuid);
    entry.synced = false;
    store.next_id = entry.id;
    store.history.insert(store.history.begin(), std::move(entry));
    if (store.history.size() > HISTORY_LIMIT) {
        store.history.resize(HISTORY_LIMIT);
    }
    return {};
}

std::optional<FormatTemplate> chosen_own_format(const Store& store) {
    if (!store.own_format) {
        return std::nullopt;
    }
    for (const OwnFormat& format : store.own_formats) {
        if (format.id == *store.own_format) {
            return read_template(format.text).format;
        }
    }
    return std::nullopt;
}

std::string copied_code(const Store& store, Rgb rgb) {
    if (const auto own = chosen_own_format(store)) {
        return format_colour(*own, rgb);
    }
    return colour_code(rgb, store.format);
}

}  // namespace zelk
