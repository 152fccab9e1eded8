#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// The page's own files as every page host serves them: by a path such as "/index.html" or
// "/assets/app.js" under the page's origin.

// Content type of a page file by its name; text types carry their charset.
std::string_view page_file_type(std::string_view path);

// The page file an address asks for: "<origin>/assets/app.js?v=1#top" gives "/assets/app.js".
// Nothing for another origin, for a path with a ".." segment and for "/" alone, which names no
// file.
std::optional<std::string> page_file_path(std::string_view address, std::string_view page_origin);

}  // namespace zelk
