// Reading and atomically replacing a file with Win32 calls.
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

#include "atomic_file.h"
#include "system_error.h"
#include "zelk_cloud/random_bytes.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

// A path as UTF-8, the way error texts carry it.
std::string utf8_path(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// "could not write C:\x\state.json: Access is denied (os error 5)"
std::string os_error(std::string_view what, const fs::path& path, DWORD code) {
    std::string text(what);
    text += ' ';
    text += utf8_path(path);
    text += ": ";
    text += system_error_text(code);
    return text;
}

// Makes the folder and every missing one above it. std::filesystem does the work; when it
// fails, the step that failed is taken again with CreateDirectoryW, so that the error is the
// system's own code rather than the C library's number for it.
std::expected<void, std::string> create_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) {
        return {};
    }
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (!partial.has_relative_path() ||
            GetFileAttributesW(partial.c_str()) != INVALID_FILE_ATTRIBUTES) {
            continue;  // a root, or there already
        }
        if (!CreateDirectoryW(partial.c_str(), nullptr)) {
            const DWORD code = GetLastError();
            if (code != ERROR_ALREADY_EXISTS) {
                return std::unexpected(os_error("could not create the folder", folder, code));
            }
        }
    }
    if (std::error_code ignored; fs::is_directory(folder, ignored)) {
        return {};  // made by someone else meanwhile
    }
    std::string text = "could not create the folder " + utf8_path(folder) + ": ";
    text += error.message();
    text += " (os error " + std::to_string(error.value()) + ")";
    return std::unexpected(std::move(text));
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

FileHandle open_handle(HANDLE handle) {
    return FileHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// A temporary file beside the target, deleted again unless it was renamed into place.
class TempFile {
  public:
    TempFile(fs::path path, FileHandle handle)
        : path_(std::move(path)), handle_(std::move(handle)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        handle_.reset();
        if (!path_.empty()) {
            DeleteFileW(path_.c_str());
        }
    }
    HANDLE handle() const { return handle_.get(); }
    const fs::path& path() const { return path_; }
    // Closes the handle; returns 0 or the error code of the close.
    DWORD close() {
        HANDLE handle = handle_.release();
        if (handle != nullptr && !CloseHandle(handle)) {
            return GetLastError();
        }
        return 0;
    }
    void keep() { path_.clear(); }

  private:
    fs::path path_;
    FileHandle handle_;
};

// "<name>.tmp-<16 hex digits>", created exclusively; a name that is taken is drawn again.
std::expected<TempFile, DWORD> create_temp_beside(const fs::path& path) {
    static constexpr char digits[] = "0123456789abcdef";
    DWORD last_error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 16 && last_error == ERROR_FILE_EXISTS; ++attempt) {
        std::array<std::uint8_t, 8> random{};
        if (!fill_random(random)) {
            // The name only has to differ from other writers' names; the clock will do.
            const auto ticks = static_cast<std::uint64_t>(GetTickCount64()) ^
                               (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                               static_cast<std::uint64_t>(GetCurrentThreadId());
            for (std::size_t i = 0; i < random.size(); ++i) {
                random[i] =
                    static_cast<std::uint8_t>((ticks >> (8 * i)) + static_cast<unsigned>(attempt));
            }
        }
        std::u8string suffix = u8".tmp-";
        for (const std::uint8_t byte : random) {
            suffix += static_cast<char8_t>(digits[byte >> 4]);
            suffix += static_cast<char8_t>(digits[byte & 0xf]);
        }
        fs::path temp = path;
        temp += suffix;
        FileHandle handle = open_handle(CreateFileW(
            temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle) {
            return std::expected<TempFile, DWORD>(std::in_place, std::move(temp),
                                                  std::move(handle));
        }
        last_error = GetLastError();
    }
    return std::unexpected(last_error);
}

// Returns 0 or the error code; a write that accepts no bytes counts as a full disk.
DWORD write_all(HANDLE handle, std::string_view text) {
    while (!text.empty()) {
        const DWORD chunk =
            text.size() > 0x10000000U ? 0x10000000U : static_cast<DWORD>(text.size());
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) {
            return GetLastError();
        }
        if (written == 0) {
            return ERROR_DISK_FULL;
        }
        text.remove_prefix(written);
    }
    return 0;
}

// Another process (or thread) replacing or reading the same file at this moment, or a virus
// scanner holding it open, makes a rename fail for a moment with one of these.
bool is_passing_conflict(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION;
}

DWORD attributes_of(const fs::path& path) {
    return GetFileAttributesW(path.c_str());
}

bool has(DWORD attributes, DWORD wanted) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & wanted) != 0;
}

// MoveFileExW onto `to`. A reader or another writer holding `to` at this moment makes the
// rename fail for a moment, so a passing conflict is tried again for about a second; a
// read-only file or a folder in the way refuses every attempt. Returns 0 or the error code.
DWORD move_replacing(const fs::path& from, const fs::path& to) {
    // Windows refuses to replace a read-only file; so does this, on every system that
    // emulates Windows less strictly.
    const DWORD target = attributes_of(to);
    if (has(target, FILE_ATTRIBUTE_READONLY) && !has(target, FILE_ATTRIBUTE_DIRECTORY)) {
        return ERROR_ACCESS_DENIED;
    }
    constexpr int attempts = 100;
    DWORD error = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return 0;
        }
        error = GetLastError();
        if (!is_passing_conflict(error) ||
            has(attributes_of(to), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
            return error;
        }
        Sleep(attempt < 10 ? 1 : 10);
    }
    return error;
}

}  // namespace

std::expected<std::string, ReadFailure> read_whole_file(const fs::path& path) {
    const FileHandle file = open_handle(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // A file that is not there is a first start; anything else is a file we could not use.
        const DWORD error = GetLastError();
        return std::unexpected((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                                   ? ReadFailure::missing
                                   : ReadFailure::unusable);
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            return std::unexpected(ReadFailure::unusable);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, got);
    }
    return text;
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view text,
                                              bool keep_old_aside) {
    if (const fs::path folder = path.parent_path(); !folder.empty()) {
        if (auto made = create_folders(folder); !made) {
            return made;
        }
    }

    auto created = create_temp_beside(path);
    if (!created) {
        return std::unexpected(os_error("could not write", path, created.error()));
    }
    TempFile& temp = *created;
    if (const DWORD error = write_all(temp.handle(), text); error != 0) {
        return std::unexpected(os_error("could not write", path, error));
    }
    if (!FlushFileBuffers(temp.handle())) {
        return std::unexpected(os_error("could not write", path, GetLastError()));
    }
    if (const DWORD error = temp.close(); error != 0) {
        return std::unexpected(os_error("could not write", path, error));
    }

    if (keep_old_aside) {
        fs::path kept = path;
        kept += u8".unreadable";
        DWORD error = move_replacing(path, kept);
        if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            // A file and a folder cannot replace each other: the older copy makes way.
            std::error_code ignored;
            if (fs::remove_all(kept, ignored) > 0) {
                error = move_replacing(path, kept);
            }
        }
        if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return std::unexpected(os_error("could not keep the unreadable file", path, error));
        }
    }
    if (const DWORD error = move_replacing(temp.path(), path); error != 0) {
        return std::unexpected(os_error("could not replace", path, error));
    }
    temp.keep();
    return {};
}

}  // namespace zelk
