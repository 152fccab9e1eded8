#pragma once

#include <string_view>

namespace zelk::gtk {

// With ZELK_TRACE set, the desktop writes one line per milestone to standard error
// ("zelk-trace <monotonic ms> <what>"): the page loaded, a command answered, the loupe opened.
// The end-to-end tests and the benchmark read them; without the variable nothing is written.
bool tracing();
void trace(std::string_view what);

}  // namespace zelk::gtk
