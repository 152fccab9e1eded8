#pragma once

// What the page host does when WebView2 fails: at start, and when one of its processes ends
// while the program runs. Plain decisions; webview2_page_host.cpp carries them out.

#include <windows.h>

#include <string>
#include <string_view>

namespace zelk::win32 {

// Said only when no runtime is found.
inline constexpr std::string_view RUNTIME_NOT_INSTALLED = "the WebView2 runtime is not installed";
// Microsoft's download page of the Evergreen WebView2 Runtime.
inline constexpr std::string_view RUNTIME_DOWNLOAD_PAGE =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// RUNTIME_NOT_INSTALLED, then where to get the runtime: what the user reads when none is found.
std::string runtime_not_installed();

// The system's text for an HRESULT and its code, "Access is denied (0x80070005)"; "error
// 0x8004D00A" when the system has no text for it.
std::string hresult_text(HRESULT result);

// Why a step of starting the runtime (`what`: "the WebView2 runtime did not start") failed:
// runtime_not_installed() when the runtime reports that none is found, otherwise `what` and the
// system's text.
std::string start_failure(std::string_view what, HRESULT result);

// What to do when making the web view (CreateCoreWebView2Controller) failed.
enum class ControllerFailure {
    window_gone,  // E_ABORT: the window went first, the program is ending; nothing to say
    retry,        // once, with a new environment, as the SDK advises
    give_up,      // say why and stop
};
ControllerFailure controller_failure(HRESULT result, bool retried);

// What to do when one of the web view's processes ended (ProcessFailed, by its
// COREWEBVIEW2_PROCESS_FAILED_KIND).
enum class ProcessRecovery {
    reload,   // the page's renderer ended or hangs: load the page again (it keeps no state)
    rebuild,  // the browser process ended, and every web view with it: a new environment
    give_up,  // the browser ended again before the rebuilt page was there
    ignore,   // a helper process (GPU, utility, ...), which the browser restarts itself
};
ProcessRecovery process_recovery(int failed_kind, bool rebuilding);

}  // namespace zelk::win32
