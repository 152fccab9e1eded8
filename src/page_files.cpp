#include "page_files.h"

#include <algorithm>

#include "bridge_protocol.h"

namespace zelk {

std::string_view page_file_type(std::string_view path) {
    struct Type {
        std::string_view suffix;
        std::string_view type;
    };
    // Module scripts only run when served with a JavaScript type.
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
    };
    for (const Type& t : types) {
        if (path.ends_with(t.suffix)) {
            return t.type;
        }
    }
    return "application/octet-stream";
}

std::optional<std::string> page_file_path(std::string_view address, std::string_view page_origin) {
    if (!is_page_address(address, page_origin)) {
        return std::nullopt;
    }
    std::string_view path = address.substr(page_origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path == "/") {
        return std::nullopt;
    }
    // The files are looked up by name, never on a disk, but a path that climbs out of the page
    // is refused before it gets that far.
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") {
            return std::nullopt;
        }
        start = end + 1;
    }
    return std::string(path);
}

}  // namespace zelk
