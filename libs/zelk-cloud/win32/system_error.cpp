// Error codes as text, through FormatMessageW.
#include "system_error.h"

#include <windows.h>

#include <memory>
#include <string_view>

#include "text.h"

namespace zelk {

namespace {

struct LocalDeleter {
    void operator()(wchar_t* text) const { LocalFree(text); }
};

// The message of a code from the system's table, or from a module's own table (WinHTTP keeps
// its texts in winhttp.dll); empty when there is none.
std::wstring message_of(unsigned long code, HMODULE module) {
    wchar_t* raw = nullptr;
    const DWORD source =
        module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    // With ALLOCATE_BUFFER the buffer argument receives a pointer, hence the cast.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | source,
                       module, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalDeleter> owned(raw);
    if (length == 0 || raw == nullptr) {
        return {};
    }
    return std::wstring(raw, length);
}

}  // namespace

std::string system_error_text(unsigned long code) {
    std::wstring message = message_of(code, nullptr);
    if (message.empty() && code >= 12000 && code < 13000) {
        // WinHTTP's codes; the module is only looked up when the process has loaded it.
        if (const HMODULE winhttp = GetModuleHandleW(L"winhttp.dll")) {
            message = message_of(code, winhttp);
        }
    }
    // The table's texts end in a full stop and a line break; the code follows on the same line.
    std::wstring_view trimmed = message;
    while (!trimmed.empty() && (trimmed.back() == L'\r' || trimmed.back() == L'\n' ||
                                trimmed.back() == L' ' || trimmed.back() == L'.')) {
        trimmed.remove_suffix(1);
    }
    // Some texts are wrapped over several lines; the program's messages are one line each.
    std::wstring line;
    for (const wchar_t c : trimmed) {
        if (c == L'\r' || c == L'\n') {
            if (!line.empty() && line.back() != L' ') {
                line.push_back(L' ');
            }
        } else {
            line.push_back(c);
        }
    }
    std::string text = narrow(line).value_or("");
    if (text.empty()) {
        text = "unknown error";
    }
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace zelk
