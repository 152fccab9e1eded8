// The part of atomic_file.h that both systems share: following links to the file a save
// replaces, and clearing away the temporary files of saves that never finished.
#include "atomic_file.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

// As many links in a row as Linux follows before it gives up with ELOOP.
constexpr int MOST_LINKS = 40;

bool is_ascii_letter_or_digit(fs::path::value_type c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "<file_name>.tmp-" and letters and digits only: the names both systems give their
// temporary files (six of mkostemp's characters on Linux, sixteen hex digits on Windows).
// Compared in the system's own form of names, so that no name has to be converted.
bool is_temp_file_name(const fs::path& name, const fs::path& file_name) {
    const fs::path::string_type prefix = file_name.native() + fs::path(".tmp-").native();
    const fs::path::string_type& text = name.native();
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        if (!is_ascii_letter_or_digit(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::expected<fs::path, std::error_code> file_behind_links(const fs::path& path) {
    fs::path current = path;
    for (int links = 0; links <= MOST_LINKS; ++links) {
        std::error_code error;
        // A file that is not there, or cannot be looked at, is no link: what comes next
        // (creating it, or failing to) happens at this name.
        if (!fs::is_symlink(fs::symlink_status(current, error))) {
            return current;
        }
        const fs::path target = fs::read_symlink(current, error);
        if (error) {
            return std::unexpected(error);
        }
        // A relative link is read from the folder that holds it; an absolute one replaces.
        current = current.parent_path() / target;
    }
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

void remove_stale_temp_files(const fs::path& path, std::chrono::seconds older_than) {
    const auto file = file_behind_links(path);
    if (!file || !file->has_filename()) {
        return;
    }
    const fs::path folder = file->has_parent_path() ? file->parent_path() : fs::path(".");
    const fs::path file_name = file->filename();
    std::error_code error;
    for (auto item = fs::directory_iterator(folder, error);
         !error && item != fs::directory_iterator(); item.increment(error)) {
        std::error_code ignored;
        if (!is_temp_file_name(item->path().filename(), file_name) ||
            !fs::is_regular_file(item->symlink_status(ignored))) {
            continue;
        }
        const fs::file_time_type written = item->last_write_time(ignored);
        if (ignored || fs::file_time_type::clock::now() - written <= older_than) {
            continue;
        }
        fs::remove(item->path(), ignored);
    }
}

}  // namespace zelk
