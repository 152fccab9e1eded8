// One running copy per user session on Windows. The first copy owns the named mutex
// "Local\app.zelk.colorzelk" and a message-only window of the class "ColorZelkInstance"; a later
// start finds that window, lets the first copy take the foreground, and sends it the registered
// message "app.zelk.colorzelk.started-again", which the first copy answers by showing its
// main window. The mutex goes with the process, however it ends.

#include "platform/single_instance.h"

#include <windows.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/win32/window_owner.h"
#include "system_error.h"

namespace zelk {

namespace {

constexpr wchar_t MUTEX_NAME[] = L"Local\\app.zelk.colorzelk";
constexpr wchar_t WINDOW_CLASS[] = L"ColorZelkInstance";
constexpr wchar_t STARTED_AGAIN[] = L"app.zelk.colorzelk.started-again";

// The first copy makes its window right after the mutex; a later start that comes in between
// waits for it this long.
constexpr auto FIND_PATIENCE = std::chrono::seconds(5);
constexpr auto FIND_INTERVAL = std::chrono::milliseconds(20);
// A first copy that does not answer within this time is hung.
constexpr UINT ANSWER_PATIENCE_MS = 5000;

UINT started_again_message() {
    static const UINT message = RegisterWindowMessageW(STARTED_AGAIN);
    return message;
}

class MutexIdentity final : public AppIdentity {
  public:
    MutexIdentity(HANDLE mutex, std::function<void()> on_started_again)
        : mutex_(mutex), on_started_again_(std::move(on_started_again)) {}
    ~MutexIdentity() override {
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
        CloseHandle(mutex_);
    }
    MutexIdentity(const MutexIdentity&) = delete;
    MutexIdentity& operator=(const MutexIdentity&) = delete;

    std::expected<void, std::string> listen() {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = WINDOW_CLASS;
        if (RegisterClassExW(&window_class) == 0) {
            return std::unexpected(system_error_text(GetLastError()));
        }
        window_ = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), this);
        if (window_ == nullptr) {
            return std::unexpected(system_error_text(GetLastError()));
        }
        return {};
    }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = win32::window_owner<MutexIdentity>(window, message, lparam);
        if (self != nullptr && message == started_again_message() && message != 0) {
            // Answered after the event is queued: the later start may end at once.
            self->on_started_again_();
            return 1;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    HANDLE mutex_ = nullptr;
    HWND window_ = nullptr;
    std::function<void()> on_started_again_;
};

// Asks the first copy to show its window.
std::expected<void, std::string> knock() {
    const auto deadline = std::chrono::steady_clock::now() + FIND_PATIENCE;
    HWND first = nullptr;
    while ((first = FindWindowExW(HWND_MESSAGE, nullptr, WINDOW_CLASS, nullptr)) == nullptr) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(std::string("it could not be found"));
        }
        std::this_thread::sleep_for(FIND_INTERVAL);
    }
    // Windows gives the foreground only to a program the user just used: this one.
    DWORD process = 0;
    GetWindowThreadProcessId(first, &process);
    if (process != 0) {
        AllowSetForegroundWindow(process);
    }
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(first, started_again_message(), 0, 0, SMTO_ABORTIFHUNG | SMTO_NORMAL,
                            ANSWER_PATIENCE_MS, &answer) == 0) {
        return std::unexpected("it did not answer: " + system_error_text(GetLastError()));
    }
    return {};
}

}  // namespace

std::expected<InstanceClaim, std::string> claim_app_identity(
    std::function<void()> on_started_again) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, MUTEX_NAME);
    const DWORD error = GetLastError();
    if (mutex == nullptr) {
        return InstanceClaim{Copy::first, nullptr,
                             "the mutex cannot be made: " + system_error_text(error)};
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        if (auto asked = knock(); !asked) {
            return std::unexpected(asked.error());
        }
        return InstanceClaim{Copy::later, nullptr, {}};
    }
    auto identity = std::make_unique<MutexIdentity>(mutex, std::move(on_started_again));
    if (auto listening = identity->listen(); !listening) {
        // Holding the mutex all the same keeps later starts from running a second copy; they
        // report that this one did not answer.
        return InstanceClaim{Copy::first, std::move(identity),
                             "later starts cannot reach this copy: " + listening.error()};
    }
    return InstanceClaim{Copy::first, std::move(identity), {}};
}

}  // namespace zelk
