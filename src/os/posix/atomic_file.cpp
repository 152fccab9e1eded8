// Reading and atomically replacing a file with POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "atomic_file.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

// "could not write /x/state.json: Permission denied (os error 13)"
std::string os_error(std::string_view what, const fs::path& path, int code) {
    std::string text(what);
    text += ' ';
    text += path.string();
    text += ": ";
    text += std::generic_category().message(code);
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

// A temporary file beside the state file, removed again unless it was renamed into place.
class TempFile {
  public:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        close();
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes the descriptor; the result of close() matters for files just written.
    int close() {
        if (fd_ < 0) {
            return 0;
        }
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    void keep() { path_.clear(); }

  private:
    std::string path_;
    int fd_;
};

// Returns 0 or the error number; a write that accepts no bytes counts as a full disk.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return ENOSPC;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// The new file gets the permission bits of the one it replaces, so that a file the user made
// readable to others (or to a group) stays so; the owner keeps reading and writing it, or the
// next start could not read its own history. With no file there, mkostemp's 0600 stays. A
// file system without permission bits refuses, and the 0600 stays too.
void keep_permissions(int fd, const fs::path& replaced) {
    struct stat old {};
    if (::stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        return;
    }
    const mode_t bits = (old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) | S_IRUSR | S_IWUSR;
    static_cast<void>(::fchmod(fd, bits));
}

// Makes the renames durable; a folder that cannot be synced does not undo a finished save.
void sync_folder(const fs::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::expected<std::string, ReadFailure> read_whole_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that is not there is a first start; anything else is a file we could not use.
        return std::unexpected((errno == ENOENT || errno == ENOTDIR) ? ReadFailure::missing
                                                                     : ReadFailure::unusable);
    }
    std::string text;
    bool failed = false;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (failed) {
        return std::unexpected(ReadFailure::unusable);
    }
    return text;
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view text,
                                              bool keep_old_aside) {
    // A link stays a link: the file behind it is replaced, with the temporary file beside
    // that file, since a rename only replaces within one file system.
    const auto behind = file_behind_links(path);
    if (!behind) {
        return std::unexpected(os_error("could not replace", path, behind.error().value()));
    }
    const fs::path& file = *behind;
    const fs::path folder = file.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            return std::unexpected(os_error("could not create the folder", folder, error.value()));
        }
    }

    std::string temp_path = file.string() + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(os_error("could not write", file, errno));
    }
    TempFile temp(std::move(temp_path), fd);
    if (!keep_old_aside) {
        keep_permissions(temp.fd(), file);
    }
    if (const int error = write_all(temp.fd(), text); error != 0) {
        return std::unexpected(os_error("could not write", file, error));
    }
    if (::fsync(temp.fd()) != 0) {
        return std::unexpected(os_error("could not write", file, errno));
    }
    if (temp.close() != 0) {
        return std::unexpected(os_error("could not write", file, errno));
    }

    if (keep_old_aside) {
        fs::path kept = file;
        kept += ".unreadable";
        int renamed = ::rename(file.c_str(), kept.c_str());
        if (renamed != 0 &&
            (errno == EISDIR || errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST)) {
            // A file and a folder cannot replace each other: the older copy makes way.
            std::error_code ignored;
            fs::remove_all(kept, ignored);
            renamed = ::rename(file.c_str(), kept.c_str());
        }
        if (renamed != 0 && errno != ENOENT) {
            return std::unexpected(os_error("could not keep the unreadable file", file, errno));
        }
    }
    if (::rename(temp.path().c_str(), file.c_str()) != 0) {
        return std::unexpected(os_error("could not replace", file, errno));
    }
    temp.keep();
    sync_folder(folder);
    return {};
}

}  // namespace zelk
