#pragma once

// What the store's tests share: a folder per test, whole files in and out, stores to save.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "store.h"
#include "temp_dir.h"

namespace zelk::testing::store_fixture {

namespace fs = std::filesystem;

// A fresh folder for one state file; the owner gets every permission back before it goes, so
// a test that took some away cannot leave it behind.
class TempFolder {
  public:
    TempFolder() = default;
    ~TempFolder() {
        std::error_code ignored;
        fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return dir_.path(); }
    fs::path state() const { return dir_.path() / "state.json"; }

  private:
    TempDir dir_;
};

inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

inline Entry entry(std::uint64_t id, Rgb color, std::uint64_t picked_at, std::string uid,
                   bool synced = false) {
    return Entry{id, color, picked_at, std::move(uid), synced};
}

// A store of `count` entries, newest (highest id) first.
inline Store store_of(std::size_t count) {
    Store store;
    for (std::size_t i = count; i > 0; --i) {
        const auto id = static_cast<std::uint64_t>(i);
        const auto shade = static_cast<std::uint8_t>(i % 256);
        char uid[48];
        std::snprintf(uid, sizeof uid, "00000000-0000-4000-8000-%012zu", i);
        store.history.push_back(entry(id, {shade, 0, 255}, 1700000000000 + id, uid));
    }
    store.next_id = count;
    return store;
}

// A complete file in the layout the store writes.
inline const std::string full_file = R"json({
  "format": "rgb",
  "history": [
    {
      "id": 2,
      "color": {
        "r": 10,
        "g": 27,
        "b": 255
      },
      "picked_at": 1700000000456,
      "uid": "7c9e6679-7425-40de-944b-e07fc1f90ae7",
      "synced": true
    },
    {
      "id": 1,
      "color": {
        "r": 91,
        "g": 75,
        "b": 255
      },
      "picked_at": 1700000000123,
      "uid": "0f8fad5b-d9cb-469f-a165-70867728950e",
      "synced": false
    }
  ],
  "next_id": 2
})json";

}  // namespace zelk::testing::store_fixture
