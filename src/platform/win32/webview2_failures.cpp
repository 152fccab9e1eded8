/*
 * Turns WebView2 failure codes into the text a user reads, and into choices the page host acts on.
 * hresult_text takes the system's text for a code, strips its decimal suffix and appends the code
 * in hex. start_failure and runtime_not_installed build the start-up messages. controller_failure
 * and process_recovery pick a next step from a code or failure kind, and from whether a retry or
 * rebuild is already under way.
 */
#include "webview2_failures.h"

#include <cstdio>

#include "app_identity.h"
#include "page_view_interfaces.h"
#include "system_error.h"

namespace zelk::win32 {

std::string runtime_not_installed() {
    return std::string(RUNTIME_NOT_INSTALLED) +
           ".\n\nInstall the Evergreen WebView2 Runtime from Microsoft (" +
           std::string(RUNTIME_DOWNLOAD_PAGE) + ") and start " + APP_NAME + " again.";
}

std::string hresult_text(HRESULT result) {
    char code[24];
    // "0x" and eight zero-padded hex digits fit well within the buffer.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    // system_error_text() ends in " (os error <decimal>)"; an HRESULT reads better in hex.
    std::string text = system_error_text(static_cast<unsigned long>(result));
    // rfind strips only the last such suffix, so earlier text that contains it is kept.
    if (const std::size_t suffix = text.rfind(" (os error "); suffix != std::string::npos) {
        text.resize(suffix);
    }
    // When the system offers no usable text, only the code is shown.
    if (text.empty() || text == "unknown error") {
        return std::string("error ") + code;
    }
    return text + " (" + code + ")";
}

std::string start_failure(std::string_view what, HRESULT result) {
    // A file-not-found from starting the environment is read as no runtime installed.
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        return runtime_not_installed();
    }
    return std::string(what) + ": " + hresult_text(result);
}

ControllerFailure controller_failure(HRESULT result, bool retried) {
    if (result == E_ABORT) {
        return ControllerFailure::window_gone;
    }
    // The data folder is in use by a browser started with other options: a new environment
    // meets the same.
    if (retried || result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
        return ControllerFailure::give_up;
    }
    return ControllerFailure::retry;
}

ProcessRecovery process_recovery(int failed_kind, bool rebuilding) {
    switch (failed_kind) {
        case webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // A second browser exit during a rebuild stops, so rebuilds cannot loop.
            return rebuilding ? ProcessRecovery::give_up : ProcessRecovery::rebuild;
        case webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            return ProcessRecovery::reload;
        default:
            return ProcessRecovery::ignore;
    }
}

}  // namespace zelk::win32
