/*
 * Tests clean_file_ranges against made-up smaps text and release_clean_file_pages against real
 * mappings of a temporary file. The table test builds one smaps block per case with block(),
 * varying the header's permissions and path and the Anonymous, dirty, Locked and VmFlags fields,
 * and expects one range for clean cases and none for the rest. The RealMappings fixture writes and
 * fsyncs a 256 KiB file and maps it. It then uses resident_kb(), which reads /proc/self/smaps, to
 * check that read-only file pages are dropped yet read back unchanged, while written private pages
 * and anonymous memory keep their contents and residency.
 */
#include "clean_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zelk::gtk {
namespace {

// One mapping's smaps block with the fields that decide; the rest as the kernel writes them.
std::string block(const std::string& header, int rss, int anonymous = 0, int private_dirty = 0,
                  int shared_dirty = 0, int locked = 0, const std::string& flags = "rd mr mw me") {
    // Every size except Rss, Anonymous, Shared_Dirty, Private_Dirty and Locked is fixed, and Pss
    // follows Rss as half of it, so rss 40 gives Pss 20 kB.
    std::ostringstream text;
    text
        << header << "\n"
        << "Size:                 64 kB\nKernelPageSize:        4 kB\nMMUPageSize:           4 kB\n"
        << "Rss:                 " << rss << " kB\nPss:                 " << rss / 2 << " kB\n"
        << "Shared_Clean:         0 kB\nShared_Dirty:         " << shared_dirty << " kB\n"
        << "Private_Clean:        0 kB\nPrivate_Dirty:        " << private_dirty << " kB\n"
        << "Referenced:          " << rss << " kB\nAnonymous:            " << anonymous
        << " kB\nLazyFree:              0 kB\nAnonHugePages:         0 kB\n"
        << "Swap:                 0 kB\nSwapPss:              0 kB\nLocked:               "
        << locked << " kB\nTHPeligible:    0\nVmFlags: " << flags << "\n";
    return text.str();
}

// One table row: a label printed when the expectation fails, the smaps text, and whether
// clean_file_ranges should return one range for it.
struct Case {
    const char* what;
    std::string smaps;
    bool clean;
};

TEST(CleanFileRanges, OnlyReadOnlyFilePagesWithNothingOfTheirOwn) {
    const std::string lib =
        "7f0000000000-7f0000010000 r-xp 00001000 08:01 1234   "
        "/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.17.6";
    // The "copied-on-write" row differs from the read-only data row only by 8 kB of Anonymous and
    // Private_Dirty. The "locked by its flags alone" row has Locked 0 but carries the lo flag, so
    // the flag by itself must rule a mapping out.
    const std::vector<Case> cases = {
        {"library code", block(lib, 40, 0, 0, 0, 0, "rd ex mr mw me"), true},
        {"library's read-only data",
         block("7f0000000000-7f0000010000 r--p 00000000 08:01 1234   /usr/lib/libx.so", 8), true},
        {"shared read-only file (a font)",
         block("7f0000000000-7f0000010000 r--s 00000000 08:01 77   /usr/share/fonts/a b.ttf", 12),
         true},
        {"relocated data made read-only: copied-on-write pages",
         block("7f0000000000-7f0000010000 r--p 00000000 08:01 1234   /usr/lib/libx.so", 8, 8, 8),
         false},
        {"writable data of a library",
         block("7f0000000000-7f0000010000 rw-p 00000000 08:01 1234   /usr/lib/libx.so", 8), false},
        {"writable shared file",
         block("7f0000000000-7f0000010000 rw-s 00000000 08:01 55   /tmp/shared", 8), false},
        {"dirty shared page", block(lib, 8, 0, 0, 4), false},
        {"locked", block(lib, 8, 0, 0, 0, 8, "rd ex mr mw me lo"), false},
        {"locked by its flags alone", block(lib, 8, 0, 0, 0, 0, "rd ex mr mw me lo"), false},
        {"device memory", block(lib, 8, 0, 0, 0, 0, "rd mr mw me io pf"), false},
        {"huge TLB pages", block(lib, 8, 0, 0, 0, 0, "rd mr mw me ht"), false},
        {"pages a userfaultfd handles", block(lib, 8, 0, 0, 0, 0, "rd mr mw me um"), false},
        {"nothing resident", block(lib, 0), false},
        {"GPU device",
         block("7f0000000000-7f0000010000 r--s 00000000 00:05 9   /dev/dri/renderD128", 8), false},
        {"memfd shared memory",
         block("7f0000000000-7f0000010000 r--s 00000000 00:01 2048   /memfd:wayland-shm (deleted)",
               8),
         false},
        {"SysV shared memory",
         block("7f0000000000-7f0000010000 r--s 00000000 00:01 5   /SYSV00000000 (deleted)", 8),
         false},
        {"deleted file",
         block("7f0000000000-7f0000010000 r--p 00000000 08:01 99   /tmp/x (deleted)", 8), false},
        {"heap", block("55d000000000-55d000010000 r--p 00000000 00:00 0   [heap]", 8), false},
        {"anonymous", block("7f0000000000-7f0000010000 r--p 00000000 00:00 0 ", 8), false},
        {"vdso", block("7ffc00000000-7ffc00002000 r-xp 00000000 00:00 0   [vdso]", 8), false},
    };
    // Each smaps text holds a single mapping, so a clean case must give one range and any other
    // none.
    for (const Case& c : cases) {
        const std::vector<CleanRange> ranges = clean_file_ranges(c.smaps);
        EXPECT_EQ(ranges.size(), c.clean ? 1U : 0U) << c.what;
    }
    // The library-code case again, for the range's values: header 7f0000000000-7f0000010000 gives
    // start 0x7f0000000000 and length 0x10000, and resident_kb is its Rss of 40 kB.
    const std::vector<CleanRange> one = clean_file_ranges(cases[0].smaps);
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].start, 0x7f0000000000U);
    EXPECT_EQ(one[0].length, 0x10000U);
    EXPECT_EQ(one[0].resident_kb, 40U);
}

// Three mappings of one file in a row: the writable middle one with private dirty anonymous pages
// is left out, and the other two come back as two ranges in smaps order, the second with its own
// Rss of 16 kB.
TEST(CleanFileRanges, EachMappingOfAWholeFileOnItsOwn) {
    const std::string smaps =
        block("7f0000000000-7f0000010000 r--p 00000000 08:01 1   /usr/lib/liba.so", 8) +
        block("7f0000010000-7f0000020000 rw-p 00010000 08:01 1   /usr/lib/liba.so", 8, 8, 8) +
        block("7f0000020000-7f0000030000 r-xp 00020000 08:01 1   /usr/lib/liba.so", 16);
    const std::vector<CleanRange> ranges = clean_file_ranges(smaps);
    ASSERT_EQ(ranges.size(), 2U);
    EXPECT_EQ(ranges[0].start, 0x7f0000000000U);
    EXPECT_EQ(ranges[1].start, 0x7f0000020000U);
    EXPECT_EQ(ranges[1].resident_kb, 16U);
}

// In a real process: what the kernel says is resident in one mapping, from our own smaps.
std::size_t resident_kb(const void* start) {
    // Scans /proc/self/smaps for the block whose header starts at `start` and returns its Rss in
    // kB, or SIZE_MAX when no such block or Rss line is found.
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    while (std::getline(smaps, line)) {
        // Field names such as Anonymous also start with a hex letter, so a header also needs a
        // dash and a colon after its first space: in "Rss:   40 kB" the colon comes before any
        // space, while in a header the device field's colon comes after the address.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
            // Every header resets inside, so only the Rss line of the block starting exactly at
            // `address` is returned; the address is parsed up to the dash.
            inside = std::stoull(line.substr(0, line.find('-')), nullptr, 16) == address;
        } else if (inside && line.starts_with("Rss:")) {
            // stoull skips the spaces after "Rss:" and stops at " kB", so "Rss:   256 kB" gives
            // 256.
            return std::stoull(line.substr(4));
        }
    }
    return SIZE_MAX;
}

class RealMappings : public ::testing::Test {
  protected:
    // 64 pages of 4096 bytes, so a fully resident mapping shows SIZE / 1024 = 256 kB of Rss.
    static constexpr std::size_t SIZE = 64 * 4096;

    void SetUp() override {
        // mkstemp replaces the XXXXXX in place, so path holds the real name afterwards for unlink
        // in TearDown.
        char path[] = "/tmp/clean_pages_testXXXXXX";
        fd_ = mkstemp(path);
        ASSERT_GE(fd_, 0);
        path_ = path;
        std::vector<unsigned char> bytes(SIZE);
        for (std::size_t i = 0; i < SIZE; ++i) {
            // Bytes vary within a page and with the page number, so a page read back from a wrong
            // offset or filled with zeros does not match expected_.
            bytes[i] = static_cast<unsigned char>(i * 7 + i / 4096);
        }
        ASSERT_EQ(write(fd_, bytes.data(), SIZE), static_cast<ssize_t>(SIZE));
        // On disk, so its cached pages are clean, as a library's are.
        ASSERT_EQ(fsync(fd_), 0);
        expected_ = bytes;
    }
    void TearDown() override {
        // fd_ stays -1 when mkstemp failed, and then nothing is closed or unlinked.
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }

    // Maps the whole file from offset 0. A failed mmap is recorded as a test failure, but
    // MAP_FAILED is still returned to the caller.
    unsigned char* mapped(int protection, int flags) {
        void* memory = mmap(nullptr, SIZE, protection, flags, fd_, 0);
        EXPECT_NE(memory, MAP_FAILED);
        return static_cast<unsigned char*>(memory);
    }

    // Reads the first byte of each page, which faults every page in; callers assert the sum so the
    // reads take place.
    static unsigned sum(const unsigned char* memory) {
        unsigned total = 0;
        for (std::size_t i = 0; i < SIZE; i += 4096) {
            total += memory[i];
        }
        return total;
    }

    int fd_ = -1;
    std::string path_;
    std::vector<unsigned char> expected_;
};

TEST_F(RealMappings, FilePagesReadOnceGoAndComeBackWhole) {
    // Every page read once.
    unsigned char* memory = mapped(PROT_READ, MAP_PRIVATE);
    // Reading one byte per page makes all 64 pages resident, so Rss is 256 kB before the release.
    ASSERT_NE(sum(memory), 0U);
    ASSERT_EQ(resident_kb(memory), SIZE / 1024);

    // At least this mapping's 256 kB must be counted as released; other clean file mappings of the
    // process can add more.
    EXPECT_GE(release_clean_file_pages(), SIZE / 1024);
    EXPECT_EQ(resident_kb(memory), 0U);
    // After the release the mapping has no resident pages, yet reading it again gives the bytes
    // written in SetUp.
    EXPECT_EQ(std::vector<unsigned char>(memory, memory + SIZE), expected_);
    munmap(memory, SIZE);
}

TEST_F(RealMappings, PagesOfTheProcessItselfStay) {
    // A private mapping written to and then made read-only, as the loader leaves a library's
    // relocated data: its pages are the process's own and must keep what was written.
    unsigned char* relocated = mapped(PROT_READ | PROT_WRITE, MAP_PRIVATE);
    for (std::size_t i = 0; i < SIZE; i += 4096) {
        // Flipping the first byte of each page makes all 64 pages private copies that differ from
        // the file.
        relocated[i] = static_cast<unsigned char>(relocated[i] ^ 0xff);
    }
    ASSERT_EQ(mprotect(relocated, SIZE, PROT_READ), 0);
    // Anonymous memory made read-only.
    void* anonymous_memory =
        mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anonymous_memory, MAP_FAILED);
    auto* anonymous = static_cast<unsigned char*>(anonymous_memory);
    for (std::size_t i = 0; i < SIZE; ++i) {
        anonymous[i] = static_cast<unsigned char>(i);
    }
    ASSERT_EQ(mprotect(anonymous, SIZE, PROT_READ), 0);

    // The released amount is not checked here, only that these two mappings kept what was written.
    release_clean_file_pages();

    for (std::size_t i = 0; i < SIZE; ++i) {
        // Only the first byte of each page was flipped: byte 4096 must equal expected_[4096] ^
        // 0xff, and byte 4097 the file's own value.
        const unsigned char written =
            i % 4096 == 0 ? static_cast<unsigned char>(expected_[i] ^ 0xff) : expected_[i];
        ASSERT_EQ(relocated[i], written) << "byte " << i << " of the written private mapping";
        ASSERT_EQ(anonymous[i], static_cast<unsigned char>(i)) << "byte " << i << " of anonymous";
    }
    // The anonymous mapping must stay fully resident at 256 kB.
    EXPECT_EQ(resident_kb(anonymous), SIZE / 1024);
    munmap(relocated, SIZE);
    munmap(anonymous, SIZE);
}

}  // namespace
}  // namespace zelk::gtk
