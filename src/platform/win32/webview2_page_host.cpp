// The page in WebView2: the runtime found and started, the page's files served from the
// program's resources on the page's own origin, the bridge injected before the page runs, and
// nothing else shown or heard. What the page is answered is decided by plain functions
// (page_requests.h); this file only carries it across WebView2's COM interfaces.

#include <shlwapi.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "page_host.h"
#include "page_requests.h"
#include "page_resources.h"
#include "page_rest.h"
#include "page_view_interfaces.h"
#include "system_error.h"
#include "text.h"
#include "webview2_failures.h"
#include "webview2_handlers.h"
#include "webview2_runtime.h"

namespace zelk::win32 {

namespace {

namespace wv = webview2;

// One reference to a COM object, released when this goes.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }

    // Keeps an object handed over borrowed (an argument of a handler).
    static ComRef keep(T* object) {
        ComRef ref;
        if (object != nullptr) {
            object->AddRef();
        }
        ref.object_ = object;
        return ref;
    }
    ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    void reset() {
        if (object_ != nullptr) {
            std::exchange(object_, nullptr)->Release();
        }
    }
    // For an out-parameter, which arrives with its reference.
    T** put() {
        reset();
        return &object_;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

// A string out of one of WebView2's getters (allocated for us, freed here) as UTF-8.
template <typename Object, typename Getter>
std::optional<std::string> read_string(Object* object, Getter getter) {
    wchar_t* text = nullptr;
    const HRESULT result = (object->*getter)(&text);
    std::optional<std::string> utf8;
    if (SUCCEEDED(result) && text != nullptr) {
        utf8 = narrow(text);
    }
    CoTaskMemFree(text);
    return utf8;
}

std::wstring wide(std::string_view ascii) {
    return widen(ascii).value_or(std::wstring());
}

// An export of a library, as the function type it is known to have.
template <typename Function>
Function library_function(HMODULE library, const char* name) {
    // Through the generic function pointer type: FARPROC's own type is not the export's.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

std::filesystem::path program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

// Starts creating the WebView2 environment, which arrives at `handler`. The libraries loaded
// here stay loaded: the runtime's threads run in them until the process ends.
std::expected<void, std::string> create_environment(
    const std::wstring& user_data,
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // The documented way: the loader shipped beside the program.
    std::error_code error;
    const std::filesystem::path loader = program_folder() / L"WebView2Loader.dll";
    if (std::filesystem::is_regular_file(loader, error)) {
        HMODULE library = LoadLibraryW(loader.c_str());
        if (library == nullptr) {
            return std::unexpected("WebView2Loader.dll could not be loaded: " +
                                   system_error_text(GetLastError()));
        }
        const auto create = library_function<wv::CreateCoreWebView2EnvironmentWithOptionsFunction>(
            library, "CreateCoreWebView2EnvironmentWithOptions");
        if (create == nullptr) {
            return std::unexpected(
                std::string("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"));
        }
        const HRESULT result = create(nullptr, user_data.c_str(), nullptr, handler);
        if (FAILED(result)) {
            return std::unexpected(
                start_failure("the WebView2 runtime could not be started", result));
        }
        return {};
    }
    // Without the loader, the installed runtime is started directly through its client
    // library. Undocumented: where the registry records that library, and the name and
    // parameters of its entry point (page_view_interfaces.h, webview2_runtime.h). No runtime
    // recorded there, or one without that entry point, counts as no runtime.
    const std::optional<std::filesystem::path> client = installed_runtime_client();
    if (!client) {
        return std::unexpected(runtime_not_installed());
    }
    // Its own folder first, for the libraries it loads in turn.
    HMODULE library = LoadLibraryExW(client->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        return std::unexpected("the WebView2 runtime could not be loaded: " +
                               system_error_text(GetLastError()));
    }
    const auto create = library_function<wv::CreateWebViewEnvironmentWithOptionsInternalFunction>(
        library, "CreateWebViewEnvironmentWithOptionsInternal");
    if (create == nullptr) {
        return std::unexpected(runtime_not_installed());
    }
    const HRESULT result = create(true, 0, user_data.c_str(), nullptr, handler);
    if (FAILED(result)) {
        return std::unexpected(start_failure("the WebView2 runtime could not be started", result));
    }
    return {};
}

// Everything the page host holds. Its WebView2 handlers reach it only while it lives: they keep
// a weak reference, and closing the controller releases them.
struct Session {
    explicit Session(PageHostConfig page_config) : config(std::move(page_config)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { close(); }

    PageHostConfig config;
    std::weak_ptr<Session> self;
    HWND parent = nullptr;
    std::wstring user_data;
    bool navigated = false;
    // Controller creation has been tried again with a new environment.
    bool controller_retried = false;
    // The browser process ended and everything is being made again; until the page is there.
    bool rebuilding = false;
    PageRest rest;
    std::wstring bridge;
    ComRef<wv::ICoreWebView2Environment> environment;
    ComRef<wv::ICoreWebView2Controller> controller;
    ComRef<wv::ICoreWebView2> webview;
    // Only on runtimes that have it (1.0.1823 and later).
    ComRef<wv::ICoreWebView2_19> memory_target;

    void close() {
        navigated = false;
        memory_target.reset();
        webview.reset();
        if (controller) {
            controller->Close();
        }
        controller.reset();
        environment.reset();
        rest.controller_gone();
    }

    void fail(const std::string& reason) {
        close();
        if (config.on_fatal) {
            config.on_fatal(reason);
        }
    }

    // A handler calling `act(session, args...)` for as long as the session lives.
    template <typename HandlerType, typename Act>
    HandlerType* handler(Act act) {
        return HandlerType::make([weak = self, act](auto... args) -> HRESULT {
            if (const std::shared_ptr<Session> session = weak.lock()) {
                act(*session, args...);
            }
            return S_OK;
        });
    }

    // Runs `task` on the UI thread once the WebView2 handler that asks for it has returned.
    void later(std::function<void(Session&)> task) {
        auto run = [weak = self, task = std::move(task)] {
            if (const std::shared_ptr<Session> session = weak.lock()) {
                task(*session);
            }
        };
        if (!config.run_later || !config.run_later(run)) {
            run();
        }
    }

    // Starts making the environment, and with it everything else.
    std::expected<void, std::string> create() {
        auto* created = handler<EnvironmentCompleted>(
            [](Session& session, HRESULT result, wv::ICoreWebView2Environment* made) {
                session.environment_created(result, made);
            });
        auto started = create_environment(user_data, created);
        created->Release();
        return started;
    }

    // Everything made again from a new environment: after the browser process ended, or when
    // the controller could not be made.
    void create_again(std::string_view why) {
        close();
        if (auto started = create(); !started) {
            fail(std::string(why) + "; starting it again failed: " + started.error());
        }
    }

    void environment_created(HRESULT result, wv::ICoreWebView2Environment* created) {
        if (FAILED(result) || created == nullptr) {
            fail(start_failure("the WebView2 runtime did not start",
                               FAILED(result) ? result : E_POINTER));
            return;
        }
        environment = ComRef<wv::ICoreWebView2Environment>::keep(created);
        auto* done = handler<ControllerCompleted>(
            [](Session& session, HRESULT status, wv::ICoreWebView2Controller* made) {
                session.controller_created(status, made);
            });
        const HRESULT started = environment->CreateCoreWebView2Controller(parent, done);
        done->Release();
        if (FAILED(started)) {
            controller_failed(started);
        }
    }

    void controller_failed(HRESULT result) {
        switch (controller_failure(result, controller_retried)) {
            case ControllerFailure::window_gone:
                return;
            case ControllerFailure::retry:
                controller_retried = true;
                later([result](Session& session) {
                    session.create_again("the page's web view could not be made (" +
                                         hresult_text(result) + ")");
                });
                return;
            case ControllerFailure::give_up:
                fail("the page's web view could not be made: " + hresult_text(result));
                return;
        }
    }

    void controller_created(HRESULT result, wv::ICoreWebView2Controller* created) {
        if (FAILED(result) || created == nullptr) {
            controller_failed(FAILED(result) ? result : E_POINTER);
            return;
        }
        controller = ComRef<wv::ICoreWebView2Controller>::keep(created);
        if (FAILED(controller->get_CoreWebView2(webview.put())) || !webview) {
            fail("the page's web view has no browser");
            return;
        }
        // Read when a document loads, so before the page is navigated to.
        ComRef<wv::ICoreWebView2Settings> settings;
        if (SUCCEEDED(webview->get_Settings(settings.put())) && settings) {
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_AreDevToolsEnabled(FALSE);
            settings->put_AreDefaultContextMenusEnabled(FALSE);
            settings->put_IsZoomControlEnabled(FALSE);
            // The browser's own keys (F5, Ctrl+R, Ctrl+P, Ctrl+F, ...) do nothing in the page.
            ComRef<wv::ICoreWebView2Settings3> settings3;
            if (SUCCEEDED(settings->QueryInterface(wv::IID_ICoreWebView2Settings3,
                                                   reinterpret_cast<void**>(settings3.put()))) &&
                settings3) {
                settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
            }
        }
        if (FAILED(webview->QueryInterface(wv::IID_ICoreWebView2_19,
                                           reinterpret_cast<void**>(memory_target.put())))) {
            memory_target.reset();
        }
        if (!listen()) {
            fail("the page's web view could not be set up");
            return;
        }
        RECT client{};
        GetClientRect(parent, &client);
        controller->put_Bounds(client);
        take(rest.controller_arrived());
        // The window had the keyboard before its page was there: hand it on now.
        if (GetFocus() == parent) {
            controller->MoveFocus(wv::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }

        // The bridge must be in place before the page's script runs: the page is navigated to
        // once the script is known to be added.
        auto* added = handler<ScriptAdded>(
            [](Session& session, HRESULT status, const wchar_t*) { session.bridge_added(status); });
        const HRESULT adding = webview->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), added);
        added->Release();
        if (FAILED(adding)) {
            fail("the page's bridge could not be added: " + hresult_text(adding));
        }
    }

    // Carries out the steps of resting and waking (page_rest.h).
    void take(const std::vector<RestStep>& steps) {
        for (const RestStep step : steps) {
            switch (step) {
                case RestStep::controller_visible:
                case RestStep::controller_hidden:
                    if (controller) {
                        controller->put_IsVisible(step == RestStep::controller_visible ? TRUE
                                                                                       : FALSE);
                    }
                    break;
                case RestStep::memory_normal:
                case RestStep::memory_low:
                    if (memory_target) {
                        memory_target->put_MemoryUsageTargetLevel(
                            step == RestStep::memory_low
                                ? wv::COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW
                                : wv::COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
                    }
                    break;
                case RestStep::trim_working_set:
                    // Once the window is hidden: the step comes while it is about to be.
                    later([](Session&) {
                        SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1),
                                                 static_cast<SIZE_T>(-1));
                    });
                    break;
            }
        }
    }

    bool listen() {
        EventRegistrationToken token{};
        auto* navigation = handler<NavigationStarting>(
            [](Session&, wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs* args) {
                const auto address =
                    read_string(args, &wv::ICoreWebView2NavigationStartingEventArgs::get_Uri);
                if (!address || !may_navigate(*address)) {
                    args->put_Cancel(TRUE);
                }
            });
        bool ok = SUCCEEDED(webview->add_NavigationStarting(navigation, &token));
        navigation->Release();

        // Nothing opens: no window, no browser.
        auto* new_window = handler<NewWindowRequested>(
            [](Session&, wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
                args->put_Handled(TRUE);
            });
        ok = ok && SUCCEEDED(webview->add_NewWindowRequested(new_window, &token));
        new_window->Release();

        // The page needs no camera, microphone, location, notifications or clipboard reads:
        // every request is denied without asking the user.
        auto* permission = handler<PermissionRequested>(
            [](Session&, wv::ICoreWebView2*, wv::ICoreWebView2PermissionRequestedEventArgs* args) {
                args->put_State(wv::COREWEBVIEW2_PERMISSION_STATE_DENY);
            });
        ok = ok && SUCCEEDED(webview->add_PermissionRequested(permission, &token));
        permission->Release();

        auto* failed = handler<ProcessFailed>(
            [](Session& session, wv::ICoreWebView2*,
               wv::ICoreWebView2ProcessFailedEventArgs* args) { session.process_failed(args); });
        ok = ok && SUCCEEDED(webview->add_ProcessFailed(failed, &token));
        failed->Release();

        auto* message = handler<WebMessageReceived>(
            [](Session& session, wv::ICoreWebView2*,
               wv::ICoreWebView2WebMessageReceivedEventArgs* args) { session.answer(args); });
        ok = ok && SUCCEEDED(webview->add_WebMessageReceived(message, &token));
        message->Release();

        auto* resource = handler<WebResourceRequested>(
            [](Session& session, wv::ICoreWebView2*,
               wv::ICoreWebView2WebResourceRequestedEventArgs* args) { session.serve(args); });
        ok = ok && SUCCEEDED(webview->add_WebResourceRequested(resource, &token));
        resource->Release();

        const std::wstring filter = wide(PAGE_ORIGIN) + L"/*";
        return ok && SUCCEEDED(webview->AddWebResourceRequestedFilter(
                         filter.c_str(), wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
    }

    void process_failed(wv::ICoreWebView2ProcessFailedEventArgs* args) {
        wv::COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind))) {
            return;
        }
        switch (process_recovery(kind, rebuilding)) {
            case ProcessRecovery::reload:
                // The page keeps nothing of its own: the View it asks for once loaded brings
                // back what it showed.
                if (webview) {
                    webview->Reload();
                }
                return;
            case ProcessRecovery::rebuild:
                rebuilding = true;
                // Not from inside the web view's own handler: the controller is closed here.
                later([](Session& session) {
                    session.create_again("the page's browser process ended");
                });
                return;
            case ProcessRecovery::give_up:
                later([](Session& session) {
                    session.fail(
                        "the page's browser process ended again while it was being "
                        "started again");
                });
                return;
            case ProcessRecovery::ignore:
                return;
        }
    }

    void bridge_added(HRESULT result) {
        if (!webview) {
            return;
        }
        if (FAILED(result)) {
            fail("the page's bridge could not be added: " + hresult_text(result));
            return;
        }
        const HRESULT navigating = webview->Navigate(wide(page_address()).c_str());
        if (FAILED(navigating)) {
            fail("the page could not be opened: " + hresult_text(navigating));
            return;
        }
        navigated = true;
        // Made again and there: a later end of the browser process is a new failure.
        rebuilding = false;
        controller_retried = false;
    }

    void serve(wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (!environment) {
            return;
        }
        ComRef<wv::ICoreWebView2WebResourceRequest> request;
        std::optional<std::string> address;
        if (SUCCEEDED(args->get_Request(request.put())) && request) {
            address = read_string(request.get(), &wv::ICoreWebView2WebResourceRequest::get_Uri);
        }
        const PageResponse answer = page_response(address.value_or(std::string()));
        ComRef<IStream> body;
        *body.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                        static_cast<UINT>(answer.body.size()));
        const std::wstring reason = wide(answer.reason);
        const std::wstring headers = wide(answer.headers);
        ComRef<wv::ICoreWebView2WebResourceResponse> response;
        if (SUCCEEDED(environment->CreateWebResourceResponse(
                body.get(), answer.status, reason.c_str(), headers.c_str(), response.put()))) {
            args->put_Response(response.get());
        }
    }

    void answer(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
        const auto source =
            read_string(args, &wv::ICoreWebView2WebMessageReceivedEventArgs::get_Source);
        const auto message =
            read_string(args, &wv::ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson);
        if (!source || !message) {
            return;
        }
        if (const auto reply = answer_page_message(*source, *message, config.on_command)) {
            post(*reply);
        }
    }

    void post(std::string_view message_json) {
        if (!navigated || !webview) {
            return;
        }
        if (const auto message = widen(message_json)) {
            webview->PostWebMessageAsJson(message->c_str());
        }
    }
};

class WebView2PageHost final : public PageHost {
  public:
    explicit WebView2PageHost(PageHostConfig config)
        : session_(std::make_shared<Session>(std::move(config))) {
        session_->self = session_;
    }
    WebView2PageHost(const WebView2PageHost&) = delete;
    WebView2PageHost& operator=(const WebView2PageHost&) = delete;
    ~WebView2PageHost() override { session_->close(); }

    std::expected<void, std::string> start(HWND parent) override {
        Session& session = *session_;
        if (session.parent != nullptr) {
            return std::unexpected(std::string("the page was started already"));
        }
        const std::optional<std::string> script = bridge_script();
        const std::optional<std::wstring> bridge = script ? widen(*script) : std::nullopt;
        if (!bridge) {
            return std::unexpected(std::string("the page's bridge is missing from the program"));
        }
        // WebView2 makes the folder when it is not there.
        auto profile = runtime_profile_folder();
        if (!profile) {
            return std::unexpected("the page has no place for its browser data: " +
                                   profile.error());
        }
        session.bridge = *bridge;
        session.user_data = profile->wstring();
        session.parent = parent;
        return session.create();
    }

    void resize(const RECT& client) override {
        if (session_->controller) {
            session_->controller->put_Bounds(client);
        }
    }

    void set_visible(bool visible) override {
        session_->take(session_->rest.window_minimised(!visible));
    }

    void set_resting(bool resting) override {
        session_->take(session_->rest.window_hidden(resting));
    }

    void parent_moved() override {
        if (session_->controller) {
            session_->controller->NotifyParentWindowPositionChanged();
        }
    }

    void focus() override {
        if (session_->controller) {
            session_->controller->MoveFocus(wv::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
    }

    void post(std::string_view message_json) override { session_->post(message_json); }

  private:
    std::shared_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<PageHost> make_page_host(PageHostConfig config) {
    return std::make_unique<WebView2PageHost>(std::move(config));
}

}  // namespace zelk::win32
