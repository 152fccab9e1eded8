// One running copy per user session on Windows. The first copy owns a mutex and publishes the
// handle of its message-only window of the class "ColorZelkInstance" in a small shared memory
// section beside it; a later start reads that handle, checks that the window belongs to a
// process of the same user, lets the first copy take the foreground and sends it the
// registered message "app.zelk.colorzelk.started-again", which the first copy answers by
// showing its main window. Both objects go with the process, however it ends.
//
// Nobody else can take these names first or answer in the first copy's place: they live in a
// private object namespace whose boundary holds the user's SID, so only the user's own
// processes can open or create it. Where the system has no private namespaces (Wine), they are
// named after the user's SID in the session's namespace, owned by the user and open to nobody
// else; an object of that name with another owner is not ours, and the program then runs
// without the one-copy guard rather than not at all.

#include "platform/single_instance.h"

#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/window_owner.h"
#include "system_error.h"

namespace zelk {

namespace {

constexpr wchar_t APP_ID[] = L"app.zelk.colorzelk";
constexpr wchar_t WINDOW_CLASS[] = L"ColorZelkInstance";
constexpr wchar_t STARTED_AGAIN[] = L"app.zelk.colorzelk.started-again";
// The first copy's procedure answers the message with this; a window that answers otherwise
// is not a first copy.
constexpr LRESULT ANSWER = 1;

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

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    HANDLE handle_ = nullptr;
};

// The SID of the user a process runs as; empty when it cannot be read.
std::vector<BYTE> process_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &raw) == FALSE) {
        return {};
    }
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 ||
        GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) == FALSE) {
        return {};
    }
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    if (CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid) == FALSE) {
        return {};
    }
    return copy;
}

bool same_sid(const std::vector<BYTE>& a, PSID b) {
    return !a.empty() && b != nullptr && IsValidSid(b) != FALSE &&
           EqualSid(const_cast<BYTE*>(a.data()), b) != FALSE;
}

// Whether the window's process runs as `user`.
bool window_of_user(HWND window, const std::vector<BYTE>& user) {
    DWORD process_id = 0;
    if (GetWindowThreadProcessId(window, &process_id) == 0 || process_id == 0) {
        return false;
    }
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) {
        return false;
    }
    std::vector<BYTE> owner = process_user(process.get());
    return !owner.empty() && same_sid(user, owner.data());
}

// Whether a kernel object is owned by `user` (an object someone else made has their owner).
bool owned_by(HANDLE object, const std::vector<BYTE>& user) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool ours = same_sid(user, owner);
    LocalFree(descriptor);
    return ours;
}

// The user's objects: owned by the user, every right to the user and to nobody else.
class UserOnly {
  public:
    explicit UserOnly(const std::vector<BYTE>& user) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(const_cast<BYTE*>(user.data()), &text) == FALSE) {
            return;
        }
        sid_text_ = text;
        LocalFree(text);
        const std::wstring sddl = L"O:" + sid_text_ + L"D:P(A;;GA;;;" + sid_text_ + L")";
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                 &descriptor_, nullptr) == FALSE) {
            descriptor_ = nullptr;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~UserOnly() {
        if (descriptor_ != nullptr) {
            LocalFree(descriptor_);
        }
    }
    UserOnly(const UserOnly&) = delete;
    UserOnly& operator=(const UserOnly&) = delete;

    bool ready() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    const std::wstring& sid_text() const { return sid_text_; }

  private:
    std::wstring sid_text_;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Where the app's objects are named: the private namespace, or the session's namespace under
// a name with the user's SID in it. The namespace stays open while the process runs.
struct Names {
    HANDLE private_namespace = nullptr;
    std::wstring prefix;
};

Names app_names(const std::vector<BYTE>& user, UserOnly& user_only) {
    // Wine has no boundary descriptors (and calling CreatePrivateNamespaceW there ends the
    // process), so the namespace is only tried where a boundary can be made.
    HANDLE boundary = CreateBoundaryDescriptorW(APP_ID, 0);
    if (boundary != nullptr) {
        HANDLE space = nullptr;
        if (AddSIDToBoundaryDescriptor(&boundary, const_cast<BYTE*>(user.data())) != FALSE) {
            space = CreatePrivateNamespaceW(user_only.attributes(), boundary, APP_ID);
            if (space == nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
                space = OpenPrivateNamespaceW(boundary, APP_ID);
            }
        }
        DeleteBoundaryDescriptor(boundary);
        if (space != nullptr) {
            return Names{space, std::wstring(APP_ID) + L"\\"};
        }
    }
    return Names{nullptr, L"Local\\" + std::wstring(APP_ID) + L"." + user_only.sid_text() + L"."};
}

// The first copy's window handle, in a section only the user can open.
struct Published {
    Handle section;
    HWND* window = nullptr;
};

class MutexIdentity final : public AppIdentity {
  public:
    MutexIdentity(Handle mutex, HANDLE space, std::function<void()> on_started_again)
        : mutex_(std::move(mutex)), space_(space), on_started_again_(std::move(on_started_again)) {}
    ~MutexIdentity() override {
        if (published_.window != nullptr) {
            *published_.window = nullptr;
            UnmapViewOfFile(published_.window);
        }
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
        if (space_ != nullptr) {
            ClosePrivateNamespace(space_, 0);
        }
    }
    MutexIdentity(const MutexIdentity&) = delete;
    MutexIdentity& operator=(const MutexIdentity&) = delete;

    std::expected<void, std::string> listen(const std::wstring& section_name, UserOnly& user_only) {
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
        published_.section =
            Handle(CreateFileMappingW(INVALID_HANDLE_VALUE, user_only.attributes(), PAGE_READWRITE,
                                      0, sizeof(HWND), section_name.c_str()));
        if (!published_.section) {
            return std::unexpected(system_error_text(GetLastError()));
        }
        published_.window = static_cast<HWND*>(
            MapViewOfFile(published_.section.get(), FILE_MAP_WRITE, 0, 0, sizeof(HWND)));
        if (published_.window == nullptr) {
            return std::unexpected(system_error_text(GetLastError()));
        }
        *published_.window = window_;
        return {};
    }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = win32::window_owner<MutexIdentity>(window, message, lparam);
        if (self != nullptr && message == started_again_message() && message != 0) {
            // Answered after the event is queued: the later start may end at once.
            self->on_started_again_();
            return ANSWER;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    Handle mutex_;
    HANDLE space_ = nullptr;
    HWND window_ = nullptr;
    Published published_;
    std::function<void()> on_started_again_;
};

// The window the first copy published, once it has: a window of the instance class whose
// process runs as this user.
std::optional<HWND> published_window(const std::wstring& section_name,
                                     const std::vector<BYTE>& user) {
    const Handle section(
        OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, section_name.c_str()));
    if (!section || !owned_by(section.get(), user)) {
        return std::nullopt;
    }
    const auto* view =
        static_cast<const HWND*>(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, sizeof(HWND)));
    if (view == nullptr) {
        return std::nullopt;
    }
    const HWND window = *view;
    UnmapViewOfFile(view);
    wchar_t class_name[64] = L"";
    if (window == nullptr || GetClassNameW(window, class_name, 64) == 0 ||
        std::wcscmp(class_name, WINDOW_CLASS) != 0 || !window_of_user(window, user)) {
        return std::nullopt;
    }
    return window;
}

// Asks the first copy to show its window.
std::expected<void, std::string> knock(const std::wstring& section_name,
                                       const std::vector<BYTE>& user) {
    const auto deadline = std::chrono::steady_clock::now() + FIND_PATIENCE;
    std::optional<HWND> first;
    while (!(first = published_window(section_name, user))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(std::string("it could not be found"));
        }
        std::this_thread::sleep_for(FIND_INTERVAL);
    }
    // Windows gives the foreground only to a program the user just used: this one.
    DWORD process = 0;
    GetWindowThreadProcessId(*first, &process);
    if (process != 0) {
        AllowSetForegroundWindow(process);
    }
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(*first, started_again_message(), 0, 0, SMTO_ABORTIFHUNG | SMTO_NORMAL,
                            ANSWER_PATIENCE_MS, &answer) == 0) {
        return std::unexpected("it did not answer: " + system_error_text(GetLastError()));
    }
    if (answer != static_cast<DWORD_PTR>(ANSWER)) {
        return std::unexpected(std::string("it did not answer"));
    }
    return {};
}

}  // namespace

std::expected<InstanceClaim, std::string> claim_app_identity(
    std::function<void()> on_started_again) {
    const std::vector<BYTE> user = process_user(GetCurrentProcess());
    if (user.empty()) {
        return InstanceClaim{Copy::first, nullptr,
                             "the user cannot be told: " + system_error_text(GetLastError())};
    }
    UserOnly user_only(user);
    if (!user_only.ready()) {
        return InstanceClaim{
            Copy::first, nullptr,
            "no object can be made the user's own: " + system_error_text(GetLastError())};
    }
    const Names names = app_names(user, user_only);
    const std::wstring mutex_name = names.prefix + L"instance";
    const std::wstring section_name = names.prefix + L"window";

    Handle mutex(CreateMutexW(user_only.attributes(), FALSE, mutex_name.c_str()));
    const DWORD error = GetLastError();
    const auto no_guard = [&](const std::string& why) {
        if (names.private_namespace != nullptr) {
            ClosePrivateNamespace(names.private_namespace, 0);
        }
        return InstanceClaim{Copy::first, nullptr, why};
    };
    if (!mutex) {
        // Taken by someone who keeps us out (another user's object of that name).
        return no_guard("the mutex cannot be made: " + system_error_text(error));
    }
    if (error == ERROR_ALREADY_EXISTS) {
        if (!owned_by(mutex.get(), user)) {
            return no_guard("its name is held by a program of another user");
        }
        if (names.private_namespace != nullptr) {
            ClosePrivateNamespace(names.private_namespace, 0);
        }
        if (auto asked = knock(section_name, user); !asked) {
            return std::unexpected(asked.error());
        }
        return InstanceClaim{Copy::later, nullptr, {}};
    }
    auto identity = std::make_unique<MutexIdentity>(std::move(mutex), names.private_namespace,
                                                    std::move(on_started_again));
    if (auto listening = identity->listen(section_name, user_only); !listening) {
        // Holding the mutex all the same keeps later starts from running a second copy; they
        // report that this one did not answer.
        return InstanceClaim{Copy::first, std::move(identity),
                             "later starts cannot reach this copy: " + listening.error()};
    }
    return InstanceClaim{Copy::first, std::move(identity), {}};
}

}  // namespace zelk
