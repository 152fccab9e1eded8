#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "account_services.h"
#include "app_state.h"
#include "memory_entry_store.h"
#include "platform/desktop.h"
#include "store.h"
#include "zelk_cloud/config.h"
#include "zelk_cloud/session_store.h"

namespace zelk::testing {

// Account services that reach nothing: an empty in-memory password store and endpoints on a
// closed loopback port, so that no test touches the user's keyring or the network by chance.
inline std::shared_ptr<const AccountServices> offline_services() {
    auto services = std::make_shared<AccountServices>();
    services->cloud = default_cloud_config();
    services->cloud.auth_base_url = "http://127.0.0.1:9";
    services->cloud.colors_api_url = "http://127.0.0.1:9";
    services->secrets = std::make_shared<MemoryEntryStore>();
    services->loopback_port = 0;
    return services;
}

// An application as start-up leaves it, with the given store and the shortcut registered.
inline App make_app(Desktop& desktop, Store store, bool shortcut_ok = true,
                    std::shared_ptr<const AccountServices> account = offline_services()) {
    auto state = std::make_shared<AppState>();
    state->store = std::move(store);
    state->shortcut_ok = shortcut_ok;
    return App{std::move(state), &desktop, std::move(account)};
}

inline Entry make_entry(std::uint64_t id, Rgb color, bool synced = false) {
    Entry entry;
    entry.id = id;
    entry.color = color;
    entry.picked_at = 1'700'000'000'000 + id;
    entry.uid = "00000000-0000-4000-8000-" + std::string(12 - std::to_string(id).size(), '0') +
                std::to_string(id);
    entry.synced = synced;
    return entry;
}

// A store at `path` with entries ids count..1 (newest first) and next_id count.
inline Store make_store(const std::filesystem::path& path, std::uint64_t count,
                        Format format = Format::hex) {
    Store store;
    store.path = path;
    store.format = format;
    store.next_id = count;
    for (std::uint64_t id = count; id >= 1; --id) {
        store.history.push_back(make_entry(
            id, Rgb{static_cast<std::uint8_t>(id % 256), static_cast<std::uint8_t>(id / 256),
                    static_cast<std::uint8_t>(255 - id % 256)}));
    }
    return store;
}

// The whole file, or nothing when it cannot be read.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits (bounded) until no pick holds `picking`; false when it stayed set.
inline bool wait_until_not_picking(const App& app) {
    for (int i = 0; i < 4000 && app.state->picking; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !app.state->picking;
}

}  // namespace zelk::testing
