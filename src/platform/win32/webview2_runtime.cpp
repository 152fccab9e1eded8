/*
 * Finds where the WebView2 runtime and its browser profile live. runtime_profile_folder builds an
 * absolute profile path under the user's local application data. installed_runtime_client reads
 * the folder the updater recorded in the registry (machine first, then user) and uses
 * runtime_build to parse and check the build number from that folder's name. It returns the client
 * library only when the build is at least OLDEST_RUNTIME_BUILD and the file exists.
 */
#include "webview2_runtime.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <array>
#include <memory>
#include <string>
#include <system_error>

#include "app_identity.h"
#include "system_error.h"

namespace zelk::win32 {

namespace {

// Not documented: where the runtime's updater records the stable channel's runtime folder, as
// the open-source loaders read it.
constexpr const wchar_t* CLIENT_STATE_KEY =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* FOLDER_VALUE = L"EBWebView";

// Reads the value twice: once for its size in bytes, then into a buffer of that size. Nothing is
// returned when the key is missing or the value is unreadable or shorter than one character.
std::optional<std::wstring> recorded_folder(HKEY root) {
    HKEY key = nullptr;
    // KEY_WOW64_32KEY reads the 32-bit registry view, whatever the process's own bitness.
    if (RegOpenKeyExW(root, CLIENT_STATE_KEY, 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::wstring> folder;
    DWORD bytes = 0;
    if (RegGetValueW(key, nullptr, FOLDER_VALUE, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
            ERROR_SUCCESS &&
        bytes >= sizeof(wchar_t)) {
        std::wstring text(bytes / sizeof(wchar_t), L'\0');
        if (RegGetValueW(key, nullptr, FOLDER_VALUE, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) ==
            ERROR_SUCCESS) {
            // The byte count includes the terminating NUL. For example, 10 bytes give 5
            // characters, and the text is cut at the first NUL, leaving 4.
            text.resize(wcsnlen(text.c_str(), bytes / sizeof(wchar_t)));
            folder = std::move(text);
        }
    }
    // Reached on every path once the key has opened, so the key is always closed.
    RegCloseKey(key);
    return folder;
}

struct TaskMemFree {
    void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::expected<std::filesystem::path, std::string> runtime_profile_folder() {
    wchar_t* found = nullptr;
    const HRESULT result =
        SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &found);
    // The buffer is the caller's to free even when the call fails.
    const std::unique_ptr<wchar_t, TaskMemFree> owned(found);
    if (FAILED(result) || found == nullptr) {
        return std::unexpected("the local application-data folder is not known: " +
                               system_error_text(static_cast<unsigned long>(result)));
    }
    std::filesystem::path folder(found);
    // A relative path is refused rather than combined with the app's folders.
    if (!folder.is_absolute()) {
        return std::unexpected(
            std::string("the local application-data folder is no absolute path"));
    }
    return folder / APP_ID / L"WebView2";
}

std::optional<unsigned long> runtime_build(std::wstring_view folder) {
    // Trailing separators are stripped so that "...\120.0.2210.91\" still yields its version
    // component.
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.remove_suffix(1);
    }
    const std::size_t slash = folder.find_last_of(L"\\/");
    std::wstring_view version =
        slash == std::wstring_view::npos ? folder : folder.substr(slash + 1);
    std::array<unsigned long, 4> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (version.empty() || version.front() < L'0' || version.front() > L'9') {
            return std::nullopt;
        }
        unsigned long value = 0;
        while (!version.empty() && version.front() >= L'0' && version.front() <= L'9') {
            // Checked before multiplying, so the largest accepted part is 9,999,999, which fits in
            // a 32-bit unsigned long.
            if (value > 999'999) {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned long>(version.front() - L'0');
            version.remove_prefix(1);
        }
        parts[i] = value;
        const bool last = i + 1 == parts.size();
        if (last ? !version.empty() : (version.empty() || version.front() != L'.')) {
            return std::nullopt;
        }
        if (!last) {
            version.remove_prefix(1);
        }
    }
    // The third of the four numbers is the build.
    return parts[2];
}

std::filesystem::path runtime_client_library(const std::filesystem::path& folder) {
    return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

std::optional<std::filesystem::path> installed_runtime_client() {
    // A root whose folder is missing, too old, or lacks the library falls through to the next
    // root.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const std::optional<std::wstring> folder = recorded_folder(root);
        if (!folder) {
            continue;
        }
        const std::optional<unsigned long> build = runtime_build(*folder);
        if (!build || *build < OLDEST_RUNTIME_BUILD) {
            continue;
        }
        std::filesystem::path library = runtime_client_library(*folder);
        // The error_code overload makes a filesystem error count as "not there" instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(library, error)) {
            return library;
        }
    }
    return std::nullopt;
}

}  // namespace zelk::win32
