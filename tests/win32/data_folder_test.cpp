// The data folder on Windows: the roaming application-data folder and the app's name.
#include "data_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

TEST(DataFolder, IsTheAppsFolderInRoamingAppData) {
    const auto folder = app_data_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_TRUE(folder->wstring().ends_with(L"AppData\\Roaming\\app.zelk.colorzelk"))
        << folder->string();
    EXPECT_TRUE(folder->is_absolute());

    // The same place as %APPDATA%, which the system sets from the same known folder.
    wchar_t appdata[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(folder->parent_path().wstring(), std::wstring(appdata, length));
}

}  // namespace
}  // namespace zelk
