#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zelk {

// The user's data folder joined with the application identifier: $XDG_DATA_HOME/app.zelk.colorzelk
// on Linux, the roaming application-data folder on Windows. It need not exist yet.
std::expected<std::filesystem::path, std::string> app_data_folder();

}  // namespace zelk
