// The application's data folder on Windows: the roaming application-data known folder.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>

#include "data_folder.h"
#include "system_error.h"

namespace zelk {

namespace {

struct TaskMemFree {
    void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_folder() {
    wchar_t* found = nullptr;
    const HRESULT result =
        SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &found);
    // The buffer is the caller's to free even when the call fails.
    const std::unique_ptr<wchar_t, TaskMemFree> owned(found);
    if (FAILED(result) || found == nullptr) {
        return std::unexpected("could not find the roaming application-data folder: " +
                               system_error_text(static_cast<unsigned long>(result)));
    }
    return std::filesystem::path(found) / u8"app.zelk.colorzelk";
}

}  // namespace zelk
