#pragma once

#include <string>

namespace zelk {

// The system's description of a Win32, Winsock or WinHTTP error code as one line of UTF-8,
// followed by the code: "Access is denied (os error 5)". A code the system has no text for
// reads "unknown error (os error <code>)".
std::string system_error_text(unsigned long code);

}  // namespace zelk
