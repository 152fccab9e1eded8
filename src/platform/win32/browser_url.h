#pragma once

#include <string_view>

namespace zelk::win32 {

// Whether the desktop may hand `url` to the shell to open in the browser: an https: address,
// or an http: one on this computer's loopback (127.0.0.1, [::1], localhost), which the sign-in's
// provider may use in a test setup. Anything else (a file, a program, another protocol's
// handler, text with spaces, quotes or control characters that the shell would split or
// interpret) is refused. The scheme is compared without regard to case, as the shell does.
bool is_browser_url(std::string_view url);

}  // namespace zelk::win32
