#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::win32 {

// The page's files and the bridge script, built into the program as compressed resources.

struct PageFile {
    std::string bytes;
    std::string_view content_type;
};

// A file of the page by its path ("/index.html", "/assets/app.js"); nothing for a path that
// names no file of the page.
std::optional<PageFile> find_page_file(std::string_view path);

// The bridge script that the page host runs in the page before the page's own script.
std::optional<std::string> bridge_script();

}  // namespace zelk::win32
