#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::win32 {

// Where the page's browser keeps its profile (tens of MB of caches): the app's folder in the
// local application data, <LocalAppData>\app.zelk.colorzelk\WebView2, on this machine and
// never in the roaming profile. An error when the system does not know the folder: never a
// relative path.
std::expected<std::filesystem::path, std::string> runtime_profile_folder();

// Where the WebView2 runtime is when the program ships no WebView2Loader.dll.

// The oldest runtime build whose interfaces include everything page_view_interfaces.h declares.
inline constexpr unsigned long OLDEST_RUNTIME_BUILD = 1150;

// The build number of a runtime folder, from the version that is its last path component:
// "...\EdgeWebView\Application\120.0.2210.91" gives 2210. Nothing when that is no version of
// four numbers.
std::optional<unsigned long> runtime_build(std::wstring_view folder);

// The runtime's client library inside its folder.
std::filesystem::path runtime_client_library(const std::filesystem::path& folder);

// The installed runtime's client library as its updater recorded it (per machine, then per
// user), when it is recent enough and there; nothing otherwise.
std::optional<std::filesystem::path> installed_runtime_client();

}  // namespace zelk::win32
