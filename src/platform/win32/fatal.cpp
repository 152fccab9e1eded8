#include "platform/win32/fatal.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app_identity.h"
#include "text.h"

namespace zelk::win32 {

void stop_program(const std::string& message) {
    // Written first: whoever started the program from a console or a script reads it even
    // while the message box waits for the user.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(nullptr);
    const std::wstring text = widen(message).value_or(L"Color ZELK cannot start.");
    const std::wstring title = widen(APP_NAME).value_or(L"Color ZELK");
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    std::_Exit(1);
}

}  // namespace zelk::win32
