#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app_state.h"

namespace zelk {

// Runs one command from the page on the UI thread: decodes the JSON argument object, runs the
// command to completion and answers once, with the result's JSON text or an error text.
std::expected<std::string, std::string> handle_command(const App& app, std::string_view name,
                                                       std::string_view args_json);

}  // namespace zelk
