// The page's files as the program carries them: every file of ui/ is there and inflates to
// exactly its bytes on disk, and nothing else is.
#include "page_resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "page_files.h"

namespace zelk::win32 {
namespace {

namespace fs = std::filesystem;

// The source tree's ui/ folder (through Wine's drive of the whole file system).
fs::path ui_folder() {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(ZELK_UI_DIR)));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page path of each file the build takes from ui/: all but dot-files and backups.
std::vector<std::pair<std::string, fs::path>> page_files_on_disk() {
    std::vector<std::pair<std::string, fs::path>> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(ui_folder())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const fs::path relative = entry.path().lexically_relative(ui_folder());
        bool skipped = relative.u8string().ends_with(u8"~");
        for (const fs::path& part : relative) {
            skipped = skipped || part.u8string().starts_with(u8".");
        }
        if (!skipped) {
            const std::u8string path = u8"/" + relative.generic_u8string();
            files.emplace_back(std::string(path.begin(), path.end()), entry.path());
        }
    }
    return files;
}

TEST(PageResources, EveryFileOfThePageInflatesToItsBytesOnDisk) {
    const auto files = page_files_on_disk();
    ASSERT_FALSE(files.empty()) << ui_folder();
    bool has_index = false;
    for (const auto& [path, on_disk] : files) {
        const std::optional<PageFile> file = find_page_file(path);
        ASSERT_TRUE(file.has_value()) << path;
        EXPECT_EQ(file->bytes, read_file(on_disk)) << path;
        EXPECT_EQ(file->content_type, page_file_type(path)) << path;
        has_index = has_index || path == "/index.html";
    }
    EXPECT_TRUE(has_index);
}

TEST(PageResources, PathsThatNameNoFileOfThePageFindNothing) {
    for (const char* path : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML",
                             "/assets", "/assets/", "//index.html", "/./index.html",
                             "/assets/../index.html", "/bridge.js", "bridge.js", "/missing.js"}) {
        EXPECT_FALSE(find_page_file(path).has_value()) << path;
    }
}

TEST(PageResources, TheBridgeScriptIsTheWindowsOne) {
    const std::optional<std::string> script = bridge_script();
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(*script, read_file(ui_folder() / ".." / "src" / "platform" / "win32" / "bridge.js"));
}

}  // namespace
}  // namespace zelk::win32
