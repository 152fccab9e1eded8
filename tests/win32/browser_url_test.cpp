#include "platform/win32/browser_url.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zelk::win32 {
namespace {

struct Case {
    std::string_view url;
    bool opens;
};

class BrowserUrl : public testing::TestWithParam<Case> {};

TEST_P(BrowserUrl, OnlyWebAddressesReachTheShell) {
    EXPECT_EQ(is_browser_url(GetParam().url), GetParam().opens) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, BrowserUrl,
    testing::Values(
        // What the app opens: the provider's sign-in page and the dashboard.
        Case{"https://auth.zelk.app/authorize?response_type=code&state=a-b_c~d", true},
        Case{"https://zelk.app/dashboard", true}, Case{"HTTPS://zelk.app", true},
        Case{"https://zelk.app:8443/x#y", true},
        // The stand-in provider of a test setup, on this computer only.
        Case{"http://127.0.0.1:47881/authorize?x=1", true},
        Case{"http://localhost:47821/callback", true}, Case{"http://[::1]:47821/", true},
        Case{"http://LOCALHOST/", true},
        // Plain http elsewhere, and anything that is not a web address.
        Case{"http://zelk.app/dashboard", false}, Case{"http://127.0.0.2/", false},
        Case{"http://localhost.zelk.app/", false}, Case{"http://127.0.0.1.evil.example/", false},
        Case{"file:///C:/Windows/System32/calc.exe", false},
        Case{"C:\\Windows\\notepad.exe", false}, Case{"notepad.exe", false},
        Case{"ms-settings:display", false}, Case{"javascript:alert(1)", false},
        Case{"\\\\server\\share\\x.exe", false}, Case{"https:zelk.app", false},
        Case{"https://", false}, Case{"https:///path", false},
        Case{"https://user@zelk.app/", false}, Case{"https://zelk.app:80a/", false},
        Case{"http://127.0.0.1@evil.example/", false},
        // Text the shell would split or read as more than one address.
        Case{"https://zelk.app/a b", false}, Case{"https://zelk.app/\"x\"", false},
        Case{"https://zelk.app/\tx", false}, Case{"https://zelk.app/\x7f", false},
        Case{"https://z\xc3\xa9lk.app/", false}, Case{"", false}));

}  // namespace
}  // namespace zelk::win32
