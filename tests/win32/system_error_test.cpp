#include "system_error.h"

#include <winsock2.h>
// winsock2.h before windows.h, which would otherwise pull in the old winsock.h.
#include <windows.h>

#include <gtest/gtest.h>

namespace zelk {
namespace {

struct CodeCase {
    std::string name;
    unsigned long code;
    // Whether the system must have a description. Wine 8 has none for Winsock's codes, and
    // winhttp.dll carries no texts under Wine, so those cases only check the form.
    bool described;
};

TEST(SystemError, TheDescriptionAndTheCodeOnOneLine) {
    ASSERT_NE(LoadLibraryW(L"winhttp.dll"), nullptr);
    const CodeCase cases[] = {
        {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED, true},
        {"ERROR_NOT_FOUND", ERROR_NOT_FOUND, true},
        {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND, true},
        {"WSAEADDRINUSE", WSAEADDRINUSE, false},
        {"WSAETIMEDOUT", WSAETIMEDOUT, false},
        {"ERROR_WINHTTP_CANNOT_CONNECT", 12029, false},
    };
    for (const CodeCase& c : cases) {
        const std::string text = system_error_text(c.code);
        const std::string ending = " (os error " + std::to_string(c.code) + ")";
        ASSERT_TRUE(text.ends_with(ending)) << c.name << ": " << text;
        const std::string description = text.substr(0, text.size() - ending.size());
        ASSERT_FALSE(description.empty()) << text;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(description.back(), '.') << text;
        EXPECT_NE(description.back(), ' ') << text;
        if (c.described) {
            EXPECT_NE(description, "unknown error") << text;
        }
    }
}

TEST(SystemError, ACodeWithoutADescriptionIsStillNamed) {
    EXPECT_EQ(system_error_text(0x2ABCDEFul), "unknown error (os error 44813807)");
}

}  // namespace
}  // namespace zelk
