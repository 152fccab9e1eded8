#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk::gtk {

// A process that rests in the tray holds mostly pages of its libraries and data files that it
// read once while starting: clean copies of files, which the kernel keeps in its page cache
// whether or not a process maps them. Letting go of them costs nothing but a minor fault (no
// disk read while the page cache holds them) the next time the process touches one.

// One mapping of /proc/<pid>/smaps whose resident pages are all clean copies of a file.
struct CleanRange {
    std::uintptr_t start = 0;
    std::size_t length = 0;
    std::size_t resident_kb = 0;
};

// The mappings of an smaps text whose resident pages can be let go without losing anything:
// read-only mappings of a regular file holding no page of their own (no copied-on-write page,
// as a library's relocated data has) and nothing dirty, locked, or of a device or shared memory.
std::vector<CleanRange> clean_file_ranges(std::string_view smaps);

// Lets go of this process's resident clean file pages (MADV_DONTNEED over those ranges, each
// right after reading its description); the files' pages stay in the page cache. Returns the kB
// that were resident in them.
std::size_t release_clean_file_pages();

}  // namespace zelk::gtk
