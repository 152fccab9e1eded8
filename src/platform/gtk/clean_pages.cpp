#include "clean_pages.h"

#include <sys/mman.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace zelk::gtk {

namespace {

std::string_view next_field(std::string_view& line) {
    const std::size_t begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(begin);
    const std::size_t end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

template <class Number>
bool parse_number(std::string_view text, Number& value, int base) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// One mapping's description, gathered line by line.
class Mapping {
  public:
    // A header line ("start-end perms offset device inode path") starts a mapping.
    static std::optional<Mapping> from_header(std::string_view line) {
        Mapping mapping;
        const std::string_view range = next_field(line);
        const std::size_t dash = range.find('-');
        std::uintptr_t end = 0;
        if (dash == std::string_view::npos ||
            !parse_number(range.substr(0, dash), mapping.start_, 16) ||
            !parse_number(range.substr(dash + 1), end, 16) || end <= mapping.start_) {
            return std::nullopt;
        }
        mapping.length_ = end - mapping.start_;
        const std::string_view perms = next_field(line);
        next_field(line);  // offset
        next_field(line);  // device
        unsigned long inode = 0;
        if (!parse_number(next_field(line), inode, 10)) {
            return std::nullopt;
        }
        const std::size_t path_begin = line.find_first_not_of(' ');
        const std::string_view path =
            path_begin == std::string_view::npos ? std::string_view{} : line.substr(path_begin);
        // A regular file's pages, read-only here: devices, shared memory (memfd, SysV, /dev/shm)
        // and deleted files hold memory that nothing else would give back.
        mapping.eligible_ = perms.size() == 4 && perms[0] == 'r' && perms[1] != 'w' && inode != 0 &&
                            path.starts_with('/') && !path.starts_with("/dev/") &&
                            !path.starts_with("/memfd:") && !path.starts_with("/SYSV") &&
                            !path.ends_with(" (deleted)");
        return mapping;
    }

    // A "Key: value kB" line or the VmFlags line.
    void add(std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return;
        }
        const std::string_view key = line.substr(0, colon);
        std::string_view rest = line.substr(colon + 1);
        if (key == "VmFlags") {
            // Locked, device (PFN/IO), huge TLB pages, or pages a userfaultfd handles.
            for (std::string_view flag = next_field(rest); !flag.empty(); flag = next_field(rest)) {
                if (flag == "lo" || flag == "pf" || flag == "io" || flag == "ht" || flag == "um" ||
                    flag == "uw") {
                    eligible_ = false;
                }
            }
            return;
        }
        std::size_t kb = 0;
        if (!parse_number(next_field(rest), kb, 10)) {
            return;
        }
        if (key == "Rss") {
            resident_kb_ = kb;
        } else if ((key == "Anonymous" || key == "Private_Dirty" || key == "Shared_Dirty" ||
                    key == "Locked") &&
                   kb != 0) {
            // A page of its own (copied on write) or a dirty one would be lost, not let go.
            eligible_ = false;
        }
    }

    std::optional<CleanRange> clean() const {
        if (!eligible_ || resident_kb_ == 0) {
            return std::nullopt;
        }
        return CleanRange{start_, length_, resident_kb_};
    }

  private:
    std::uintptr_t start_ = 0;
    std::size_t length_ = 0;
    std::size_t resident_kb_ = 0;
    bool eligible_ = false;
};

bool is_header(std::string_view line) {
    // Headers start with the address in hex; field lines with a capitalised key.
    return !line.empty() &&
           ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f'));
}

// Calls `done` with each mapping once its description is complete.
class SmapsReader {
  public:
    template <class Done>
    void line(std::string_view text, Done&& done) {
        if (is_header(text)) {
            finish(done);
            current_ = Mapping::from_header(text);
        } else if (current_) {
            current_->add(text);
        }
    }

    template <class Done>
    void finish(Done&& done) {
        if (current_) {
            if (const std::optional<CleanRange> range = current_->clean()) {
                done(*range);
            }
            current_.reset();
        }
    }

  private:
    std::optional<Mapping> current_;
};

}  // namespace

std::vector<CleanRange> clean_file_ranges(std::string_view smaps) {
    std::vector<CleanRange> ranges;
    SmapsReader reader;
    const auto keep = [&ranges](const CleanRange& range) { ranges.push_back(range); };
    while (!smaps.empty()) {
        const std::size_t end = smaps.find('\n');
        reader.line(smaps.substr(0, end), keep);
        smaps.remove_prefix(end == std::string_view::npos ? smaps.size() : end + 1);
    }
    reader.finish(keep);
    return ranges;
}

std::size_t release_clean_file_pages() {
    FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (smaps == nullptr) {
        return 0;
    }
    std::size_t released_kb = 0;
    // Each mapping is let go of as soon as its description is read, so a mapping that another
    // thread replaces meanwhile has no time to become something else at the same address.
    const auto release = [&released_kb](const CleanRange& range) {
        if (madvise(reinterpret_cast<void*>(range.start), range.length, MADV_DONTNEED) == 0) {
            released_kb += range.resident_kb;
        }
    };
    SmapsReader reader;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, smaps)) > 0) {
        std::string_view text(line, static_cast<std::size_t>(length));
        if (text.ends_with('\n')) {
            text.remove_suffix(1);
        }
        reader.line(text, release);
    }
    reader.finish(release);
    std::free(line);
    std::fclose(smaps);
    return released_kb;
}

}  // namespace zelk::gtk
