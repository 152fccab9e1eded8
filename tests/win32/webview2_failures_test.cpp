// What the page host does when WebView2 fails, as plain decisions: a real runtime's failures
// (a browser process that ends, a controller that cannot be made) cannot be caused under Wine.
#include "webview2_failures.h"

#include <gtest/gtest.h>

#include <string>

#include "page_view_interfaces.h"

namespace zelk::win32 {
namespace {

namespace wv = webview2;

// start_failure must give the fixed not-installed text only for a file-not-found result. Any other
// result gets the caller's context followed by hresult_text, so other failures are never reported
// as a missing runtime.
TEST(WebView2Failures, OnlyAMissingRuntimeIsReportedAsNotInstalled) {
    const std::string missing = start_failure("the WebView2 runtime did not start",
                                              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(missing, runtime_not_installed());
    EXPECT_TRUE(missing.starts_with("the WebView2 runtime is not installed.")) << missing;
    // The not-installed text carries the runtime's download address.
    EXPECT_NE(missing.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
              std::string::npos)
        << missing;

    struct Case {
        HRESULT result;
        const char* code;
    };
    // These include results that resemble a missing runtime, such as a missing path or an
    // uninstalled product; each must still get the generic form, with the hex code shown here.
    const Case others[] = {
        {E_ACCESSDENIED, "0x80070005"},
        {E_FAIL, "0x80004005"},
        {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "0x80070003"},
        {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "0x8007139F"},
        {HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), "0x8007064E"},
        {CO_E_NOTINITIALIZED, "0x800401F0"},
    };
    for (const Case& c : others) {
        const std::string text = start_failure("the WebView2 runtime did not start", c.result);
        // The exact form is the context, a colon and a space, then hresult_text.
        EXPECT_EQ(text, "the WebView2 runtime did not start: " + hresult_text(c.result));
        EXPECT_EQ(text.find("not installed"), std::string::npos) << text;
        EXPECT_NE(text.find(c.code), std::string::npos) << text;
    }
}

// hresult_text gives the system's text followed by the code in parentheses as upper-case hex. It
// does not use the os error form that plain system codes get, and it falls back to error and the
// code when there is no text.
TEST(WebView2Failures, AnHResultReadsAsTheSystemsTextAndItsCode) {
    const std::string denied = hresult_text(E_ACCESSDENIED);
    EXPECT_TRUE(denied.ends_with(" (0x80070005)")) << denied;
    EXPECT_GT(denied.size(), std::string(" (0x80070005)").size()) << denied;
    EXPECT_EQ(denied.find("os error"), std::string::npos) << denied;
    // A code the system has no text for.
    EXPECT_EQ(hresult_text(static_cast<HRESULT>(0x8FFF1234)), "error 0x8FFF1234");
}

// controller_failure decides from the result and whether a retry was already made. E_ABORT means
// the window is gone, and ERROR_INVALID_STATE gives up at once. Any other result is retried once
// and then given up.
TEST(WebView2Failures, TheControllerIsMadeAgainOnceWithANewEnvironment) {
    struct Case {
        HRESULT result;
        bool retried;
        ControllerFailure action;
    };
    const Case cases[] = {
        {E_ABORT, false, ControllerFailure::window_gone},
        {E_ABORT, true, ControllerFailure::window_gone},
        {E_FAIL, false, ControllerFailure::retry},
        {E_FAIL, true, ControllerFailure::give_up},
        {E_ACCESSDENIED, false, ControllerFailure::retry},
        {HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), false, ControllerFailure::retry},
        {E_POINTER, false, ControllerFailure::retry},
        // The data folder is in use with other options: a new environment meets the same.
        {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), false, ControllerFailure::give_up},
        {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), true, ControllerFailure::give_up},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(controller_failure(c.result, c.retried), c.action)
            << hresult_text(c.result) << (c.retried ? ", retried" : "");
    }
}

// process_recovery rebuilds once when the browser process exits, and gives up when it exits again
// during a rebuild. An exited or unresponsive renderer is always reloaded. Every other kind number
// is ignored, whatever the rebuilding flag.
TEST(WebView2Failures, AnEndedProcessReloadsThePageOrMakesTheBrowserAgainOnce) {
    struct Case {
        int kind;
        bool rebuilding;
        ProcessRecovery action;
    };
    const Case cases[] = {
        {wv::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, false,
         ProcessRecovery::rebuild},
        {wv::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, true,
         ProcessRecovery::give_up},
        {wv::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, false,
         ProcessRecovery::reload},
        {wv::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, true, ProcessRecovery::reload},
        {wv::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, false,
         ProcessRecovery::reload},
        // Kinds the runtime deals with itself: a frame's renderer, utility, sandbox helper,
        // GPU, plug-in processes, and whatever later runtimes add.
        {3, false, ProcessRecovery::ignore},
        {4, false, ProcessRecovery::ignore},
        {5, false, ProcessRecovery::ignore},
        {6, false, ProcessRecovery::ignore},
        {7, false, ProcessRecovery::ignore},
        {8, false, ProcessRecovery::ignore},
        {9, true, ProcessRecovery::ignore},
        {42, false, ProcessRecovery::ignore},
    };
    // The trace names the kind and the flag, so a failing row can be found in the table.
    for (const Case& c : cases) {
        EXPECT_EQ(process_recovery(c.kind, c.rebuilding), c.action)
            << "kind " << c.kind << (c.rebuilding ? ", rebuilding" : "");
    }
}

}  // namespace
}  // namespace zelk::win32
