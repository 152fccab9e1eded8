#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk {

// Reading a whole file and replacing one atomically: what the store needs of the file system.
// Linux and Windows each have their own implementation.

enum class ReadFailure {
    missing,   // no such file (or folder): a first start
    unusable,  // there, but it could not be opened or read
};

std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path);

// Replaces the file with the text in one rename: the folders above it are created, the text
// goes to a temporary file "<name>.tmp-<random>" beside it, is flushed to stable storage, and
// then renamed over the file, so a crash or a full disk leaves the previous complete file.
// With keep_old_aside the file found there is first renamed to "<name>.unreadable"
// (replacing an older copy). The error text is "could not <what> <path>: <the system's
// description> (os error <code>)"; the temporary file never stays behind.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view text, bool keep_old_aside);

}  // namespace zelk
