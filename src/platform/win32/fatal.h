#pragma once

#include <string>

namespace zelk::win32 {

// Stops the program with a message on standard error and, since a tray program has no console
// the user would see, in a message box as well. Exit status 1.
[[noreturn]] void stop_program(const std::string& message);

}  // namespace zelk::win32
