#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zelk::testing {

// A fresh directory under the system's temp folder, open to its owner only, removed with
// everything in it.
class TempDir {
  public:
    TempDir() {
        namespace fs = std::filesystem;
        const fs::path base = fs::temp_directory_path();
        std::random_device random;
        std::uniform_int_distribution<std::size_t> pick(0, name_alphabet.size() - 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Names are built as UTF-8 code units: a narrow string would go through the
            // Windows code page.
            std::u8string name = u8"zelk-test-";
            for (int i = 0; i < 12; ++i) {
                name += name_alphabet[pick(random)];
            }
            const fs::path candidate = base / name;
            std::error_code error;
            if (fs::create_directory(candidate, error)) {
                fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
                path_ = candidate;
                return;
            }
            if (error) {
                throw std::system_error(error, "cannot create a temporary directory");
            }
            // Taken by someone else: another name.
        }
        throw std::runtime_error("no free temporary directory name");
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    static constexpr std::u8string_view name_alphabet = u8"abcdefghijklmnopqrstuvwxyz0123456789";
    std::filesystem::path path_;
};

}  // namespace zelk::testing
