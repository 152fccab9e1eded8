#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// Text between the program (UTF-8) and the system's wide calls (UTF-16, wchar_t on Windows).
// Both directions are strict and never consult the code page: text that is not valid in its
// encoding gives nothing instead of a guess.

// UTF-8 to UTF-16; nothing for invalid UTF-8 (an encoded surrogate or an overlong form
// included).
std::optional<std::wstring> widen(std::string_view utf8);

// UTF-16 to UTF-8; nothing for a surrogate without its partner.
std::optional<std::string> narrow(std::wstring_view utf16);

}  // namespace zelk
