#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zelk {

// Reading a whole file and replacing one atomically: what the store needs of the file system.
// Linux and Windows each have their own implementation of the first two; the rest is shared.

enum class ReadFailure {
    missing,   // no such file (or folder): a first start
    unusable,  // there, but it could not be opened or read
};

std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path);

// Replaces the file with the text in one rename: the folders above it are created, the text
// goes to a temporary file "<name>.tmp-<random letters and digits>" beside it, is flushed to
// stable storage, and then renamed over the file, so a crash or a full disk leaves the
// previous complete file. With keep_old_aside the file found there is first renamed to
// "<name>.unreadable" (replacing an older copy). The error text is "could not <what> <path>:
// <the system's description> (os error <code>)"; the temporary file stays behind only when
// the process dies before it is renamed (see remove_stale_temp_files).
//
// On Linux a symbolic link at `path` stays: the file it leads to is the one replaced, with the
// temporary file beside that file; and the new file keeps the permission bits of the one it
// replaces (owner read and write always included), while a file made afresh, or one whose
// predecessor was kept aside as unreadable, is 0600.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view text, bool keep_old_aside);

// The file that `path` names once symbolic links are followed: `path` itself when it is no
// link (or missing), else where its chain of links ends, even when nothing is there yet. An
// error when the links go round in a circle or cannot be read.
std::expected<std::filesystem::path, std::error_code> file_behind_links(
    const std::filesystem::path& path);

// Removes the temporary files that saves of `path` left when they were cut short (the process
// killed, the machine stopped) between making one and renaming it: the files of that naming
// beside the file behind `path`, when they were last written longer than `older_than` ago. A
// younger one may belong to another running copy of the program that is saving right now.
// Folders, links and every other name are left alone; a file that cannot be removed stays.
void remove_stale_temp_files(const std::filesystem::path& path, std::chrono::seconds older_than);

}  // namespace zelk
