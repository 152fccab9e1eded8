// The program's resources as Windows reads them, from a test program that links the same
// resource object as color-zelk.exe: the icon in every size the shell asks for, the version
// information with the description's en dash intact, and what the manifest asks of the system.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app_identity.h"
#include "platform/win32/resource_ids.h"

namespace {

std::wstring wide(std::string_view utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        text.data(), length);
    return text;
}

// The group icon resource: a directory of the images, each a RT_ICON resource of its own.
#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width;  // 0 for 256
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved;
    WORD type;  // 1 for icons
    WORD count;
};
#pragma pack(pop)

struct Resource {
    const BYTE* data = nullptr;
    DWORD size = 0;
};

Resource find_resource(LPCWSTR name, LPCWSTR type) {
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) {
        return {};
    }
    return {static_cast<const BYTE*>(LockResource(LoadResource(module, found))),
            SizeofResource(module, found)};
}

int icon_width(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) {
        return 0;
    }
    BITMAP bitmap{};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

// The sizes of the shell at 100 % to 250 %, and the large one of the Start menu and Explorer.
constexpr int ICON_SIZES[] = {16, 20, 24, 32, 40, 48, 64, 256};

TEST(AppIcon, HoldsEverySizeAndEachOneDecodes) {
    const Resource group = find_resource(MAKEINTRESOURCEW(ZELK_IDI_APP), RT_GROUP_ICON);
    ASSERT_NE(group.data, nullptr) << "no icon group " << ZELK_IDI_APP;
    ASSERT_GE(group.size, sizeof(GroupIconHeader));
    GroupIconHeader header{};
    std::memcpy(&header, group.data, sizeof header);
    ASSERT_EQ(header.type, 1);
    ASSERT_EQ(group.size, sizeof header + header.count * sizeof(GroupIconEntry));

    std::set<int> sizes;
    for (WORD i = 0; i < header.count; ++i) {
        GroupIconEntry entry{};
        std::memcpy(&entry, group.data + sizeof header + i * sizeof entry, sizeof entry);
        sizes.insert(entry.width == 0 ? 256 : entry.width);
    }
    EXPECT_EQ(sizes, std::set<int>(std::begin(ICON_SIZES), std::end(ICON_SIZES)));

    // The image the system picks for each size is that size (the 256 one is stored as PNG).
    for (const int size : ICON_SIZES) {
        SCOPED_TRACE(testing::Message() << size << " px");
        const int id = LookupIconIdFromDirectoryEx(const_cast<BYTE*>(group.data), TRUE, size, size,
                                                   LR_DEFAULTCOLOR);
        ASSERT_NE(id, 0);
        const Resource image = find_resource(MAKEINTRESOURCEW(id), RT_ICON);
        ASSERT_NE(image.data, nullptr);
        const HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image.data), image.size, TRUE,
                                                    0x00030000, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr) << "the image does not decode";
        EXPECT_EQ(icon_width(icon), size);
        DestroyIcon(icon);
    }
}

TEST(AppIcon, LoadsByItsIdAsTheProgramLoadsIt) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(ZELK_IDI_APP)), nullptr);
    for (const int metric : {SM_CXICON, SM_CXSMICON}) {
        const int size = GetSystemMetrics(metric);
        const auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(ZELK_IDI_APP),
                                                        IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << size << " px";
        EXPECT_EQ(icon_width(icon), size);
        DestroyIcon(icon);
    }
}

// Four lower-case hex digits, as the language blocks are named.
std::wstring hex4(unsigned value) {
    std::wstring digits(4, L'0');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, value >>= 4) {
        *it = L"0123456789abcdef"[value & 0xFu];
    }
    return digits;
}

class VersionInfo : public testing::Test {
  protected:
    void SetUp() override {
        std::wstring path(MAX_PATH, L'\0');
        path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << "no version information, error " << GetLastError();
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
    }

    // The text of one value of the first (and only) language block.
    std::wstring value(const std::wstring& name) {
        struct Translation {
            WORD language;
            WORD code_page;
        };
        Translation* translation = nullptr;
        UINT bytes = 0;
        if (!VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation",
                            reinterpret_cast<void**>(&translation), &bytes) ||
            bytes < sizeof(Translation)) {
            return L"<no translation>";
        }
        const std::wstring key = L"\\StringFileInfo\\" + hex4(translation->language) +
                                 hex4(translation->code_page) + L"\\";
        wchar_t* text = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block_.data(), (key + name).c_str(), reinterpret_cast<void**>(&text),
                            &length) ||
            text == nullptr) {
            return L"<no " + name + L">";
        }
        // The length counts the terminating NUL where there is one.
        std::wstring result(text, length);
        while (!result.empty() && result.back() == L'\0') {
            result.pop_back();
        }
        return result;
    }

    std::vector<BYTE> block_;
};

TEST_F(VersionInfo, TextsAreTheAppsIdentity) {
    const std::wstring version = wide(zelk::APP_VERSION) + L".0";
    struct Expected {
        const wchar_t* name;
        std::wstring text;
    };
    const Expected table[] = {
        {L"ProductName", wide(zelk::APP_NAME)},
        {L"FileDescription", wide(zelk::APP_DESCRIPTION)},
        {L"FileVersion", version},
        {L"ProductVersion", version},
        {L"InternalName", wide(zelk::PROGRAM_NAME)},
        {L"OriginalFilename", wide(zelk::PROGRAM_NAME) + L".exe"},
    };
    for (const auto& [name, text] : table) {
        SCOPED_TRACE(testing::Message() << name);
        EXPECT_EQ(value(name), text);
    }
    // What the texts are compared with must hold the en dash, or the comparison proves nothing
    // about the text's encoding.
    EXPECT_NE(value(L"FileDescription").find(L'\u2013'), std::wstring::npos);
    EXPECT_FALSE(value(L"CompanyName").empty());
    EXPECT_NE(value(L"LegalCopyright").find(value(L"CompanyName")), std::wstring::npos);
}

TEST_F(VersionInfo, NumbersAreTheAppsVersion) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\", reinterpret_cast<void**>(&fixed), &bytes));
    ASSERT_GE(bytes, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);

    const std::string_view text = zelk::APP_VERSION;
    unsigned parts[3]{};
    const char* at = text.data();
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        const auto [end, error] = std::from_chars(at, text.data() + text.size(), parts[i]);
        ASSERT_EQ(error, std::errc{}) << text;
        at = end;
        if (i + 1 < std::size(parts)) {
            ASSERT_EQ(*at, '.') << text;
            ++at;
        }
    }
    const DWORD high = (parts[0] << 16) | parts[1];
    const DWORD low = parts[2] << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(Manifest, MakesUtf8TheCodePageOfTheNarrowApi) {
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

TEST(Manifest, BindsCommonControlsSix) {
    // The loader redirects comctl32.dll to version 6 of the side-by-side assembly only for a
    // program whose manifest names it. (Wine's copy reports 5.81 from DllGetVersion all the same,
    // so the folder it comes from tells.)
    ACTCTX_SECTION_KEYED_DATA redirection{};
    redirection.cbSize = sizeof redirection;
    EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                         L"comctl32.dll", &redirection))
        << "error " << GetLastError();

    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    const HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(comctl, path.data(), static_cast<DWORD>(path.size())));
    CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    EXPECT_NE(path.find(L"\\winsxs\\"), std::wstring::npos) << path;
    EXPECT_NE(path.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6."),
              std::wstring::npos)
        << path;
}

}  // namespace
