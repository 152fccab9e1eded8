// The WebView2 page host where no runtime is: Wine has none, and a Windows without one must get
// a message that says so rather than an empty window.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "page_host.h"
#include "webview2_failures.h"
#include "webview2_runtime.h"

namespace zelk::win32 {
namespace {

// Must run where installed_runtime_client finds nothing; ASSERT stops the test on a system that
// has a runtime rather than report a false failure.
TEST(WebView2PageHost, WithoutARuntimeStartSaysItIsNotInstalled) {
    ASSERT_FALSE(installed_runtime_client().has_value()) << "this test needs a system without one";
    std::optional<std::string> fatal;
    PageHostConfig config;
    // Returns a fixed result: with no page loaded, no command is ever dispatched.
    config.on_command = [](std::string_view, std::string_view) {
        return std::expected<std::string, std::string>("null");
    };
    config.on_fatal = [&fatal](const std::string& reason) { fatal = reason; };
    // Refusing every deferred task means no asynchronous start-up path can run during the test.
    config.run_later = [](std::function<void()>) { return false; };
    auto host = make_page_host(config);

    // Before the page is there, everything is a harmless no-op.
    host->post(R"({"event":"state-changed","payload":{}})");
    host->resize(RECT{0, 0, 380, 560});
    host->set_visible(false);
    host->set_resting(true);
    host->set_resting(false);
    host->parent_moved();
    host->focus();

    // HWND_MESSAGE is a message-only parent, so start can be tried without creating a visible
    // window.
    const auto started = host->start(HWND_MESSAGE);
    ASSERT_FALSE(started.has_value());
    // The sentence, and where to get the runtime.
    EXPECT_EQ(started.error(), runtime_not_installed());
    EXPECT_TRUE(started.error().starts_with("the WebView2 runtime is not installed"));
    // The missing runtime is reported only through start's error, never through on_fatal.
    EXPECT_FALSE(fatal.has_value());
}

TEST(WebView2Runtime, ItsProfileIsInTheLocalApplicationData) {
    const auto folder = runtime_profile_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_TRUE(folder->wstring().ends_with(L"AppData\\Local\\app.zelk.colorzelk\\WebView2"))
        << folder->string();

    // The same place as %LOCALAPPDATA%, not the roaming %APPDATA%.
    wchar_t local[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    ASSERT_GT(length, 0u);
    // GetEnvironmentVariableW returns the required size when the buffer is too small, so a length
    // below MAX_PATH confirms the whole value was copied.
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    // Two steps up from ...\app.zelk.colorzelk\WebView2 reach AppData\Local, which must equal
    // %LOCALAPPDATA% exactly.
    EXPECT_EQ(folder->parent_path().parent_path().wstring(), std::wstring(local, length));
}

TEST(WebView2Runtime, TheBuildComesFromTheFolderVersion) {
    struct Case {
        const wchar_t* folder;
        std::optional<unsigned long> build;
    };
    // The build is the third of exactly four numeric parts in the last path component, for example
    // 120.0.2210.91 gives 2210; a trailing separator is ignored. Three or five parts, a non-digit,
    // an empty part, a number too large, or a version that is not in the last component all give
    // nullopt.
    const Case cases[] = {
        {L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91", 2210},
        {L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\", 2210},
        {L"C:/runtime/86.0.622.38", 622},
        {L"131.0.2903.112", 2903},
        {L"C:\\runtime\\0.0.0.0", 0},
        {L"C:\\runtime\\120.0.2210", std::nullopt},
        {L"C:\\runtime\\120.0.2210.91.1", std::nullopt},
        {L"C:\\runtime\\120.0.x.91", std::nullopt},
        {L"C:\\runtime\\120..2210.91", std::nullopt},
        {L"C:\\runtime\\120.0.2210.", std::nullopt},
        {L"C:\\runtime\\120.0.99999999999.1", std::nullopt},
        {L"C:\\runtime\\Application", std::nullopt},
        {L"C:\\120.0.2210.91\\Application", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runtime_build(c.folder), c.build)
            << testing::PrintToString(std::wstring(c.folder));
    }
    // The client library path is the runtime folder joined with
    // EBWebView\x64\EmbeddedBrowserWebView.dll.
    EXPECT_EQ(runtime_client_library(L"C:\\rt\\120.0.2210.91"),
              std::filesystem::path(
                  L"C:\\rt\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"));
}

}  // namespace
}  // namespace zelk::win32
