// WebView2 calls our declarations by vtable slot. Each interface the page host calls is
// implemented here by a fake that records which method ran; calling through the raw vtable at the
// slot WebView2's own header gives must reach the method of that name. The handlers the host
// implements are checked the same way, as WebView2 calls them.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "page_view_interfaces.h"
#include "webview2_handlers.h"

namespace zelk::win32 {
namespace {

namespace wv = webview2;

// Calls the method at `slot` of a COM object the way a C caller of the interface would.
template <typename... Args>
HRESULT call_slot(void* object, std::size_t slot, Args... args) {
    using Method = HRESULT(STDMETHODCALLTYPE*)(void*, Args...);
    // A COM object's first pointer-sized word points at its vtable, an array of method pointers,
    // so indexing it by `slot` yields whatever function the compiled layout put there, whatever
    // the method's name.
    void* method = (*reinterpret_cast<void***>(object))[slot];
    // The object goes in explicitly as the first argument because a C caller passes the interface
    // pointer as `this` by hand. Args are deduced from the call, so each caller must pass values
    // of exactly the method's parameter types or the function receives the wrong layout.
    return reinterpret_cast<Method>(method)(object, args...);
}

// Same as call_slot but with a chosen return type, for AddRef and Release, which return ULONG
// rather than HRESULT.
template <typename Result, typename... Args>
Result call_slot_as(void* object, std::size_t slot, Args... args) {
    using Method = Result(STDMETHODCALLTYPE*)(void*, Args...);
    void* method = (*reinterpret_cast<void***>(object))[slot];
    return reinterpret_cast<Method>(method)(object, args...);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The IUnknown part of every fake: it records the name of each method that runs.
template <typename I>
class Fake : public I {
  public:
    using Interface = I;
    // Name of the last method that ran on this object. expect_slots clears it before each call, so
    // a stale name from an earlier call cannot make a check pass.
    std::string called;

    // Every override reports through here with `__func__`, the unqualified function name, so the
    // recorded string compares directly with the method names in a Slot table.
    HRESULT seen(const char* name) {
        called = name;
        return S_OK;
    }
    // Ignores the IID and leaves the out pointer untouched; the tests only check that slot 0
    // reaches this method.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return seen(__func__); }
    // The fakes live on the stack, so the counts are fixed values and nothing is ever freed.
    ULONG STDMETHODCALLTYPE AddRef() override {
        seen(__func__);
        return 2;
    }
    // As with AddRef, the returned count is a constant; expect_slots checks only which method ran.
    ULONG STDMETHODCALLTYPE Release() override {
        seen(__func__);
        return 1;
    }
};

// A method the host never calls: only its place counts.
#define ZELK_PLACEHOLDER(name)                  \
    HRESULT STDMETHODCALLTYPE name() override { \
        return this->seen(__func__);            \
    }

class FakeEnvironment final : public Fake<wv::ICoreWebView2Environment> {
  public:
    // Records the status code so the test can see that the int reached its own parameter, after
    // the IStream pointer that comes before it.
    int status = 0;
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND, wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
        return seen(__func__);
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream*, int statusCode, const wchar_t*, const wchar_t*,
                              wv::ICoreWebView2WebResourceResponse**) override {
        status = statusCode;
        return seen(__func__);
    }
};

// Overriding every declared method means any slot the test calls lands on a method that records
// its own name. A slot that is off by one therefore shows the neighbour it hit instead of passing
// silently.
class FakeController final : public Fake<wv::ICoreWebView2Controller> {
  public:
    RECT bounds{};
    // Starts at -1 so the later comparison shows the argument was actually written, not left at a
    // zero default.
    wv::COREWEBVIEW2_MOVE_FOCUS_REASON reason = static_cast<wv::COREWEBVIEW2_MOVE_FOCUS_REASON>(-1);
    // A placeholder overrides a method declared with no parameters, or `override` would not
    // compile, so calling its slot with no arguments matches its signature.
    ZELK_PLACEHOLDER(get_IsVisible)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return seen(__func__); }
    ZELK_PLACEHOLDER(get_Bounds)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
        bounds = value;
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(get_ZoomFactor)
    ZELK_PLACEHOLDER(put_ZoomFactor)
    ZELK_PLACEHOLDER(add_ZoomFactorChanged)
    ZELK_PLACEHOLDER(remove_ZoomFactorChanged)
    ZELK_PLACEHOLDER(SetBoundsAndZoomFactor)
    HRESULT STDMETHODCALLTYPE MoveFocus(wv::COREWEBVIEW2_MOVE_FOCUS_REASON value) override {
        // Kept so the test can check that the enum arrived intact through the raw call.
        reason = value;
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(add_MoveFocusRequested)
    ZELK_PLACEHOLDER(remove_MoveFocusRequested)
    ZELK_PLACEHOLDER(add_GotFocus)
    ZELK_PLACEHOLDER(remove_GotFocus)
    ZELK_PLACEHOLDER(add_LostFocus)
    ZELK_PLACEHOLDER(remove_LostFocus)
    ZELK_PLACEHOLDER(add_AcceleratorKeyPressed)
    ZELK_PLACEHOLDER(remove_AcceleratorKeyPressed)
    ZELK_PLACEHOLDER(get_ParentWindow)
    ZELK_PLACEHOLDER(put_ParentWindow)
    ZELK_PLACEHOLDER(NotifyParentWindowPositionChanged)
    ZELK_PLACEHOLDER(Close)
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv::ICoreWebView2**) override {
        return seen(__func__);
    }
};

// ICoreWebView2's own slots, for it and for the interfaces that extend it.
template <typename I>
class FakeWebViewOf : public Fake<I> {
  public:
    using Fake<I>::seen;
    // Both are written only by AddWebResourceRequestedFilter, so the WebView test can check each
    // argument's position and value.
    std::wstring filter;
    // -1 is the same not-yet-written marker the other fakes use for enums.
    wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context =
        static_cast<wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(-1);
    // The unqualified `seen` here relies on the using-declaration above; in a class template, a
    // name from the dependent base Fake<I> is not found without it or `this->`.
    HRESULT STDMETHODCALLTYPE get_Settings(wv::ICoreWebView2Settings**) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(get_Source)
    HRESULT STDMETHODCALLTYPE Navigate(const wchar_t*) override { return seen(__func__); }
    ZELK_PLACEHOLDER(NavigateToString)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        wv::ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(remove_NavigationStarting)
    ZELK_PLACEHOLDER(add_ContentLoading)
    ZELK_PLACEHOLDER(remove_ContentLoading)
    ZELK_PLACEHOLDER(add_SourceChanged)
    ZELK_PLACEHOLDER(remove_SourceChanged)
    ZELK_PLACEHOLDER(add_HistoryChanged)
    ZELK_PLACEHOLDER(remove_HistoryChanged)
    ZELK_PLACEHOLDER(add_NavigationCompleted)
    ZELK_PLACEHOLDER(remove_NavigationCompleted)
    ZELK_PLACEHOLDER(add_FrameNavigationStarting)
    ZELK_PLACEHOLDER(remove_FrameNavigationStarting)
    ZELK_PLACEHOLDER(add_FrameNavigationCompleted)
    ZELK_PLACEHOLDER(remove_FrameNavigationCompleted)
    ZELK_PLACEHOLDER(add_ScriptDialogOpening)
    ZELK_PLACEHOLDER(remove_ScriptDialogOpening)
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        wv::ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(remove_PermissionRequested)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv::ICoreWebView2ProcessFailedEventHandler*,
                                                EventRegistrationToken*) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(remove_ProcessFailed)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        const wchar_t*,
        wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(RemoveScriptToExecuteOnDocumentCreated)
    ZELK_PLACEHOLDER(ExecuteScript)
    ZELK_PLACEHOLDER(CapturePreview)
    ZELK_PLACEHOLDER(Reload)
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(const wchar_t*) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(PostWebMessageAsString)
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        wv::ICoreWebView2WebMessageReceivedEventHandler*, EventRegistrationToken*) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(remove_WebMessageReceived)
    ZELK_PLACEHOLDER(CallDevToolsProtocolMethod)
    ZELK_PLACEHOLDER(get_BrowserProcessId)
    ZELK_PLACEHOLDER(get_CanGoBack)
    ZELK_PLACEHOLDER(get_CanGoForward)
    ZELK_PLACEHOLDER(GoBack)
    ZELK_PLACEHOLDER(GoForward)
    ZELK_PLACEHOLDER(GetDevToolsProtocolEventReceiver)
    ZELK_PLACEHOLDER(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        wv::ICoreWebView2NewWindowRequestedEventHandler*, EventRegistrationToken*) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(remove_NewWindowRequested)
    ZELK_PLACEHOLDER(add_DocumentTitleChanged)
    ZELK_PLACEHOLDER(remove_DocumentTitleChanged)
    ZELK_PLACEHOLDER(get_DocumentTitle)
    ZELK_PLACEHOLDER(AddHostObjectToScript)
    ZELK_PLACEHOLDER(RemoveHostObjectFromScript)
    ZELK_PLACEHOLDER(OpenDevToolsWindow)
    ZELK_PLACEHOLDER(add_ContainsFullScreenElementChanged)
    ZELK_PLACEHOLDER(remove_ContainsFullScreenElementChanged)
    ZELK_PLACEHOLDER(get_ContainsFullScreenElement)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        wv::ICoreWebView2WebResourceRequestedEventHandler*, EventRegistrationToken*) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(remove_WebResourceRequested)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const wchar_t* uri, wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override {
        // Copies the string into a std::wstring, because the caller's buffer is only promised for
        // the length of the call.
        filter = uri;
        context = resourceContext;
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(RemoveWebResourceRequestedFilter)
    ZELK_PLACEHOLDER(add_WindowCloseRequested)
    ZELK_PLACEHOLDER(remove_WindowCloseRequested)
};

// The base template already fills every ICoreWebView2 slot, so nothing more is needed.
class FakeWebView final : public FakeWebViewOf<wv::ICoreWebView2> {};

// On top of the inherited overrides, this adds the methods ICoreWebView2_2 through _19 declare.
// The WebView19 test uses it to check that inherited slots stay in place and that later ones
// follow them.
class FakeWebView19 final : public FakeWebViewOf<wv::ICoreWebView2_19> {
  public:
    // -1 marks the level as not yet set before put_MemoryUsageTargetLevel runs.
    wv::COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level =
        static_cast<wv::COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL>(-1);
    // Counting on from ICoreWebView2's last slot, 60, this first method of ICoreWebView2_2 is slot
    // 61.
    ZELK_PLACEHOLDER(add_WebResourceResponseReceived)
    ZELK_PLACEHOLDER(remove_WebResourceResponseReceived)
    ZELK_PLACEHOLDER(NavigateWithWebResourceRequest)
    ZELK_PLACEHOLDER(add_DOMContentLoaded)
    ZELK_PLACEHOLDER(remove_DOMContentLoaded)
    ZELK_PLACEHOLDER(get_CookieManager)
    ZELK_PLACEHOLDER(get_Environment)
    ZELK_PLACEHOLDER(TrySuspend)
    ZELK_PLACEHOLDER(Resume)
    ZELK_PLACEHOLDER(get_IsSuspended)
    ZELK_PLACEHOLDER(SetVirtualHostNameToFolderMapping)
    ZELK_PLACEHOLDER(ClearVirtualHostNameToFolderMapping)
    ZELK_PLACEHOLDER(add_FrameCreated)
    ZELK_PLACEHOLDER(remove_FrameCreated)
    ZELK_PLACEHOLDER(add_DownloadStarting)
    ZELK_PLACEHOLDER(remove_DownloadStarting)
    ZELK_PLACEHOLDER(add_ClientCertificateRequested)
    ZELK_PLACEHOLDER(remove_ClientCertificateRequested)
    ZELK_PLACEHOLDER(OpenTaskManagerWindow)
    ZELK_PLACEHOLDER(PrintToPdf)
    ZELK_PLACEHOLDER(add_IsMutedChanged)
    ZELK_PLACEHOLDER(remove_IsMutedChanged)
    ZELK_PLACEHOLDER(get_IsMuted)
    ZELK_PLACEHOLDER(put_IsMuted)
    ZELK_PLACEHOLDER(add_IsDocumentPlayingAudioChanged)
    ZELK_PLACEHOLDER(remove_IsDocumentPlayingAudioChanged)
    ZELK_PLACEHOLDER(get_IsDocumentPlayingAudio)
    ZELK_PLACEHOLDER(add_IsDefaultDownloadDialogOpenChanged)
    ZELK_PLACEHOLDER(remove_IsDefaultDownloadDialogOpenChanged)
    ZELK_PLACEHOLDER(get_IsDefaultDownloadDialogOpen)
    ZELK_PLACEHOLDER(OpenDefaultDownloadDialog)
    ZELK_PLACEHOLDER(CloseDefaultDownloadDialog)
    ZELK_PLACEHOLDER(get_DefaultDownloadDialogCornerAlignment)
    ZELK_PLACEHOLDER(put_DefaultDownloadDialogCornerAlignment)
    ZELK_PLACEHOLDER(get_DefaultDownloadDialogMargin)
    ZELK_PLACEHOLDER(put_DefaultDownloadDialogMargin)
    ZELK_PLACEHOLDER(add_BasicAuthenticationRequested)
    ZELK_PLACEHOLDER(remove_BasicAuthenticationRequested)
    ZELK_PLACEHOLDER(CallDevToolsProtocolMethodForSession)
    ZELK_PLACEHOLDER(add_ContextMenuRequested)
    ZELK_PLACEHOLDER(remove_ContextMenuRequested)
    ZELK_PLACEHOLDER(add_StatusBarTextChanged)
    ZELK_PLACEHOLDER(remove_StatusBarTextChanged)
    ZELK_PLACEHOLDER(get_StatusBarText)
    ZELK_PLACEHOLDER(get_Profile)
    ZELK_PLACEHOLDER(add_ServerCertificateErrorDetected)
    ZELK_PLACEHOLDER(remove_ServerCertificateErrorDetected)
    ZELK_PLACEHOLDER(ClearServerCertificateErrorActions)
    ZELK_PLACEHOLDER(add_FaviconChanged)
    ZELK_PLACEHOLDER(remove_FaviconChanged)
    ZELK_PLACEHOLDER(get_FaviconUri)
    ZELK_PLACEHOLDER(GetFavicon)
    ZELK_PLACEHOLDER(Print)
    ZELK_PLACEHOLDER(ShowPrintUI)
    ZELK_PLACEHOLDER(PrintToPdfStream)
    ZELK_PLACEHOLDER(PostSharedBufferToScript)
    ZELK_PLACEHOLDER(add_LaunchingExternalUriScheme)
    ZELK_PLACEHOLDER(remove_LaunchingExternalUriScheme)
    ZELK_PLACEHOLDER(get_MemoryUsageTargetLevel)
    HRESULT STDMETHODCALLTYPE
    put_MemoryUsageTargetLevel(wv::COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL value) override {
        // Recorded so the test can compare the enum received with the one sent.
        level = value;
        return seen(__func__);
    }
};

// Written as a template for the same reason as FakeWebViewOf: one set of overrides serves
// ICoreWebView2Settings and the interfaces that extend it.
template <typename I>
class FakeSettingsOf : public Fake<I> {
  public:
    using Fake<I>::seen;
    // IUnknown holds slots 0-2, so this first setting is slot 3 and the list continues one slot
    // per method up to 20.
    ZELK_PLACEHOLDER(get_IsScriptEnabled)
    ZELK_PLACEHOLDER(put_IsScriptEnabled)
    ZELK_PLACEHOLDER(get_IsWebMessageEnabled)
    ZELK_PLACEHOLDER(put_IsWebMessageEnabled)
    ZELK_PLACEHOLDER(get_AreDefaultScriptDialogsEnabled)
    ZELK_PLACEHOLDER(put_AreDefaultScriptDialogsEnabled)
    ZELK_PLACEHOLDER(get_IsStatusBarEnabled)
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return seen(__func__); }
    ZELK_PLACEHOLDER(get_AreDevToolsEnabled)
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) override { return seen(__func__); }
    ZELK_PLACEHOLDER(get_AreDefaultContextMenusEnabled)
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(get_AreHostObjectsAllowed)
    ZELK_PLACEHOLDER(put_AreHostObjectsAllowed)
    ZELK_PLACEHOLDER(get_IsZoomControlEnabled)
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override { return seen(__func__); }
    ZELK_PLACEHOLDER(get_IsBuiltInErrorPageEnabled)
    ZELK_PLACEHOLDER(put_IsBuiltInErrorPageEnabled)
};

class FakeSettings final : public FakeSettingsOf<wv::ICoreWebView2Settings> {};

// Adds the methods of ICoreWebView2Settings2 (slots 21-22) and ICoreWebView2Settings3 (23-24) to
// the inherited ones.
class FakeSettings3 final : public FakeSettingsOf<wv::ICoreWebView2Settings3> {
  public:
    // BOOL is an int, so -1 is neither FALSE nor TRUE and cannot be mistaken for a value that was
    // written.
    BOOL enabled = -1;
    ZELK_PLACEHOLDER(get_UserAgent)
    ZELK_PLACEHOLDER(put_UserAgent)
    ZELK_PLACEHOLDER(get_AreBrowserAcceleratorKeysEnabled)
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
        enabled = value;
        return seen(__func__);
    }
};

// The fakes for event arguments override only the methods up to the last one the test calls, since
// later slots are never reached.
class FakeNavigationStartingArgs final : public Fake<wv::ICoreWebView2NavigationStartingEventArgs> {
  public:
    HRESULT STDMETHODCALLTYPE get_Uri(wchar_t**) override { return seen(__func__); }
    ZELK_PLACEHOLDER(get_IsUserInitiated)
    ZELK_PLACEHOLDER(get_IsRedirected)
    ZELK_PLACEHOLDER(get_RequestHeaders)
    ZELK_PLACEHOLDER(get_Cancel)
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL) override { return seen(__func__); }
};

class FakeNewWindowRequestedArgs final : public Fake<wv::ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    ZELK_PLACEHOLDER(get_Uri)
    ZELK_PLACEHOLDER(put_NewWindow)
    ZELK_PLACEHOLDER(get_NewWindow)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL) override { return seen(__func__); }
};

// Both methods take a wchar_t** out parameter; the fake never writes through it.
class FakeWebMessageReceivedArgs final : public Fake<wv::ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    HRESULT STDMETHODCALLTYPE get_Source(wchar_t**) override { return seen(__func__); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(wchar_t**) override { return seen(__func__); }
};

// get_Response at slot 4 is a placeholder, so put_Response lands at slot 5.
class FakeWebResourceRequestedArgs final
    : public Fake<wv::ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    HRESULT STDMETHODCALLTYPE get_Request(wv::ICoreWebView2WebResourceRequest**) override {
        return seen(__func__);
    }
    ZELK_PLACEHOLDER(get_Response)
    HRESULT STDMETHODCALLTYPE put_Response(wv::ICoreWebView2WebResourceResponse*) override {
        return seen(__func__);
    }
};

class FakePermissionRequestedArgs final
    : public Fake<wv::ICoreWebView2PermissionRequestedEventArgs> {
  public:
    // -1 marks it as unset until put_State writes the value the caller sent.
    wv::COREWEBVIEW2_PERMISSION_STATE state = static_cast<wv::COREWEBVIEW2_PERMISSION_STATE>(-1);
    ZELK_PLACEHOLDER(get_Uri)
    ZELK_PLACEHOLDER(get_PermissionKind)
    ZELK_PLACEHOLDER(get_IsUserInitiated)
    ZELK_PLACEHOLDER(get_State)
    HRESULT STDMETHODCALLTYPE put_State(wv::COREWEBVIEW2_PERMISSION_STATE value) override {
        state = value;
        return seen(__func__);
    }
};

class FakeProcessFailedArgs final : public Fake<wv::ICoreWebView2ProcessFailedEventArgs> {
  public:
    // Unlike the other fakes, this one writes through its out pointer, so the test checks both
    // that the pointer arrived as the right argument and that a value gets back to the caller.
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(wv::COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = wv::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
        return seen(__func__);
    }
};

// Only get_Uri is declared, so slot 3 is the only method slot this fake has past IUnknown.
class FakeWebResourceRequest final : public Fake<wv::ICoreWebView2WebResourceRequest> {
  public:
    HRESULT STDMETHODCALLTYPE get_Uri(wchar_t**) override { return seen(__func__); }
};

#undef ZELK_PLACEHOLDER
#pragma GCC diagnostic pop

// One method the host calls: its slot in WebView2's header, and a call at that slot with
// arguments of the method's own types.
struct Slot {
    // Index into the vtable; slots 0-2 belong to IUnknown, so a method of the interface itself
    // starts at 3.
    std::size_t slot;
    // Must equal the `__func__` string of the override expected at that slot.
    std::string_view method;
    // A plain function pointer, so only captureless lambdas convert to it. Values a lambda needs
    // must therefore be globals or statics, like no_text and `kind`.
    HRESULT (*call)(void* object, std::size_t slot);
};

template <typename F>
void expect_slots(F& fake, std::span<const Slot> slots) {
    // The cast goes to the interface subobject, whose first word is the vtable pointer call_slot
    // reads, rather than to the fake as a whole.
    void* object = static_cast<typename F::Interface*>(&fake);
    for (const Slot& s : slots) {
        fake.called.clear();
        // A call that does not return S_OK means it reached a method of another return type or
        // misread its arguments; the streamed name says which row failed.
        EXPECT_EQ(s.call(object, s.slot), S_OK) << s.method;
        EXPECT_EQ(fake.called, s.method) << "slot " << s.slot;
    }
    // And IUnknown's three at 0-2, as every interface has them.
    fake.called.clear();
    // REFIID is a reference, so in the call ABI it travels as a pointer; passing &IID_IUnknown
    // matches that.
    void* out = nullptr;
    call_slot(object, 0, &IID_IUnknown, &out);
    EXPECT_EQ(fake.called, "QueryInterface");
    // AddRef and Release return ULONG, so call_slot_as reads the right return type; the fixed
    // counts the fake returns are not checked.
    call_slot_as<ULONG>(object, 1);
    EXPECT_EQ(fake.called, "AddRef");
    call_slot_as<ULONG>(object, 2);
    EXPECT_EQ(fake.called, "Release");
}

// Typed as BOOL so a call_slot using it deduces the parameter as BOOL, the type the put_ methods
// declare.
constexpr BOOL YES = TRUE;
// At namespace scope so a captureless lambda can take its address as the wchar_t** out argument.
wchar_t* no_text = nullptr;

TEST(WebView2Layout, Environment) {
    FakeEnvironment fake;
    // CreateCoreWebView2Controller comes straight after IUnknown at slot 3, and
    // CreateWebResourceResponse follows at 4.
    const Slot slots[] = {
        {3, "CreateCoreWebView2Controller",
         [](void* p, std::size_t s) {
             // A null handler still has to be cast to its exact pointer type, because a bare
             // nullptr would deduce std::nullptr_t.
             return call_slot(
                 p, s, HWND{},
                 static_cast<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*>(
                     nullptr));
         }},
        {4, "CreateWebResourceResponse",
         [](void* p, std::size_t s) {
             // Five arguments in the method's own order: stream, int status, two strings, out
             // pointer; the 404 is then checked as fake.status.
             return call_slot(p, s, static_cast<IStream*>(nullptr), 404, L"Not Found", L"",
                              static_cast<wv::ICoreWebView2WebResourceResponse**>(nullptr));
         }},
    };
    expect_slots(fake, slots);
    EXPECT_EQ(fake.status, 404);
}

TEST(WebView2Layout, Controller) {
    FakeController fake;
    // Slot numbers follow the fake's list: get_IsVisible 3, put_IsVisible 4, get_Bounds 5,
    // put_Bounds 6, five zoom methods 7-11, then MoveFocus 12.
    const Slot slots[] = {
        {4, "put_IsVisible", [](void* p, std::size_t s) { return call_slot(p, s, YES); }},
        {6, "put_Bounds",
         [](void* p, std::size_t s) {
             // A RECT is four LONGs, 16 bytes; on x64 Windows a struct that size is passed as a
             // pointer to a copy. Distinct values in each field show that the fake reads the same
             // layout the caller built.
             return call_slot(p, s, RECT{1, 2, 380, 560});
         }},
        {12, "MoveFocus",
         [](void* p, std::size_t s) {
             return call_slot(p, s, wv::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
         }},
        {23, "NotifyParentWindowPositionChanged",
         [](void* p, std::size_t s) { return call_slot(p, s); }},
        {24, "Close", [](void* p, std::size_t s) { return call_slot(p, s); }},
        {25, "get_CoreWebView2",
         [](void* p, std::size_t s) {
             // The out pointer must point at a real variable even though the fake does not write
             // through it.
             wv::ICoreWebView2* webview = nullptr;
             return call_slot(p, s, &webview);
         }},
    };
    expect_slots(fake, slots);
    // A RECT goes by value whole.
    EXPECT_EQ(fake.bounds.left, 1);
    EXPECT_EQ(fake.bounds.top, 2);
    EXPECT_EQ(fake.bounds.right, 380);
    EXPECT_EQ(fake.bounds.bottom, 560);
    // Checks that the enum arrived as the same value that was sent.
    EXPECT_EQ(fake.reason, wv::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

TEST(WebView2Layout, WebView) {
    FakeWebView fake;
    // Counting from get_Settings at 3 in the fake's order: Navigate is 5, add_NavigationStarting
    // 7, and the eight add/remove pairs that follow put add_PermissionRequested at 23.
    const Slot slots[] = {
        {3, "get_Settings",
         [](void* p, std::size_t s) {
             wv::ICoreWebView2Settings* settings = nullptr;
             return call_slot(p, s, &settings);
         }},
        {5, "Navigate",
         [](void* p, std::size_t s) { return call_slot(p, s, L"https://app.zelk.invalid/"); }},
        {7, "add_NavigationStarting",
         [](void* p, std::size_t s) {
             // The token is a local only to give the out parameter a real address; the fake
             // ignores it.
             EventRegistrationToken token{};
             return call_slot(
                 p, s, static_cast<wv::ICoreWebView2NavigationStartingEventHandler*>(nullptr),
                 &token);
         }},
        {23, "add_PermissionRequested",
         [](void* p, std::size_t s) {
             EventRegistrationToken token{};
             return call_slot(
                 p, s, static_cast<wv::ICoreWebView2PermissionRequestedEventHandler*>(nullptr),
                 &token);
         }},
        {25, "add_ProcessFailed",
         [](void* p, std::size_t s) {
             EventRegistrationToken token{};
             return call_slot(
                 p, s, static_cast<wv::ICoreWebView2ProcessFailedEventHandler*>(nullptr), &token);
         }},
        {27, "AddScriptToExecuteOnDocumentCreated",
         [](void* p, std::size_t s) {
             // Any string works here; only the slot and the handler pointer's type matter.
             return call_slot(
                 p, s, L"0",
                 static_cast<wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*>(
                     nullptr));
         }},
        {31, "Reload", [](void* p, std::size_t s) { return call_slot(p, s); }},
        {32, "PostWebMessageAsJson", [](void* p, std::size_t s) { return call_slot(p, s, L"{}"); }},
        {34, "add_WebMessageReceived",
         [](void* p, std::size_t s) {
             EventRegistrationToken token{};
             return call_slot(
                 p, s, static_cast<wv::ICoreWebView2WebMessageReceivedEventHandler*>(nullptr),
                 &token);
         }},
        {44, "add_NewWindowRequested",
         [](void* p, std::size_t s) {
             EventRegistrationToken token{};
             return call_slot(
                 p, s, static_cast<wv::ICoreWebView2NewWindowRequestedEventHandler*>(nullptr),
                 &token);
         }},
        {55, "add_WebResourceRequested",
         [](void* p, std::size_t s) {
             EventRegistrationToken token{};
             return call_slot(
                 p, s, static_cast<wv::ICoreWebView2WebResourceRequestedEventHandler*>(nullptr),
                 &token);
         }},
        {57, "AddWebResourceRequestedFilter",
         [](void* p, std::size_t s) {
             // The URI and context are recorded, then checked below to show both arguments kept
             // their order.
             return call_slot(p, s, L"https://app.zelk.invalid/*",
                              wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
         }},
    };
    expect_slots(fake, slots);
    // Compares the stored copy, not the lambda's literal, so this passes only if the fake copied
    // the string.
    EXPECT_EQ(fake.filter, L"https://app.zelk.invalid/*");
    EXPECT_EQ(fake.context, wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

// ICoreWebView2_19 extends ICoreWebView2 through _2 ... _18: its own two slots come after
// ICoreWebView2's 58 and the 58 that the versions in between add.
TEST(WebView2Layout, WebView19) {
    FakeWebView19 fake;
    // Placeholders take no arguments, so one captureless caller serves every row except Navigate
    // and put_MemoryUsageTargetLevel.
    const auto none = [](void* p, std::size_t s) { return call_slot(p, s); };
    // Slots 5 and 31 confirm that the inherited ICoreWebView2 slots keep their places under
    // ICoreWebView2_19. By the count above, 3 + 58 = 61 is the first slot ICoreWebView2_2 adds,
    // and 61 + 58 = 119 is the first of _19's own.
    const Slot slots[] = {
        {5, "Navigate",
         [](void* p, std::size_t s) { return call_slot(p, s, L"https://app.zelk.invalid/"); }},
        {31, "Reload", none},
        {60, "remove_WindowCloseRequested", none},
        {61, "add_WebResourceResponseReceived", none},
        {67, "get_Environment", none},
        {68, "TrySuspend", none},
        {79, "OpenTaskManagerWindow", none},
        {96, "put_DefaultDownloadDialogMargin", none},
        {105, "get_Profile", none},
        {116, "PostSharedBufferToScript", none},
        {118, "remove_LaunchingExternalUriScheme", none},
        {119, "get_MemoryUsageTargetLevel", none},
        {120, "put_MemoryUsageTargetLevel",
         [](void* p, std::size_t s) {
             // The one _19 slot that takes an argument, so the enum is checked as well as the
             // slot.
             return call_slot(p, s, wv::COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
         }},
    };
    expect_slots(fake, slots);
    EXPECT_EQ(fake.level, wv::COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
    // Pins the numeric value of the enumerator, since across the raw call the enum is just an
    // integer.
    EXPECT_EQ(wv::COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL, 0);
}

TEST(WebView2Layout, Settings) {
    FakeSettings fake;
    // Passing FALSE lets FakeSettings3 show the value reached it, because its `enabled` starts at
    // -1.
    const auto put = [](void* p, std::size_t s) { return call_slot(p, s, BOOL{FALSE}); };
    const Slot slots[] = {
        {10, "put_IsStatusBarEnabled", put},
        {12, "put_AreDevToolsEnabled", put},
        {14, "put_AreDefaultContextMenusEnabled", put},
        {18, "put_IsZoomControlEnabled", put},
    };
    expect_slots(fake, slots);

    // ICoreWebView2Settings3 after ICoreWebView2Settings (3-20) and ICoreWebView2Settings2
    // (21-22).
    FakeSettings3 fake3;
    // Slots 18 and 20 are inherited from ICoreWebView2Settings, 22 comes from Settings2, and 24
    // from Settings3, so every layer of the inheritance is checked.
    const Slot slots3[] = {
        {18, "put_IsZoomControlEnabled", put},
        {20, "put_IsBuiltInErrorPageEnabled",
         [](void* p, std::size_t s) { return call_slot(p, s); }},
        {22, "put_UserAgent", [](void* p, std::size_t s) { return call_slot(p, s); }},
        {24, "put_AreBrowserAcceleratorKeysEnabled", put},
    };
    expect_slots(fake3, slots3);
    // Only put_AreBrowserAcceleratorKeysEnabled records its argument; the other put_ methods
    // discard it.
    EXPECT_EQ(fake3.enabled, FALSE);
}

TEST(WebView2Layout, EventArguments) {
    // Shared by every get_ method that takes a wchar_t** out parameter; the fakes never write
    // through it.
    const auto get_text = [](void* p, std::size_t s) { return call_slot(p, s, &no_text); };
    const auto put_yes = [](void* p, std::size_t s) { return call_slot(p, s, YES); };

    FakeNavigationStartingArgs navigation;
    // NavigationStartingEventArgs has five methods after get_Uri, so put_Cancel, the sixth, is
    // slot 3 + 5 = 8.
    const Slot navigation_slots[] = {{3, "get_Uri", get_text}, {8, "put_Cancel", put_yes}};
    expect_slots(navigation, navigation_slots);

    FakeNewWindowRequestedArgs new_window;
    // get_Uri, put_NewWindow and get_NewWindow fill slots 3-5, which puts put_Handled at 6.
    const Slot new_window_slots[] = {{6, "put_Handled", put_yes}};
    expect_slots(new_window, new_window_slots);

    FakeWebMessageReceivedArgs message;
    const Slot message_slots[] = {{3, "get_Source", get_text},
                                  {4, "get_WebMessageAsJson", get_text}};
    expect_slots(message, message_slots);

    FakeWebResourceRequestedArgs resource;
    // Slot 4, get_Response, is skipped; put_Response at 5 is the one the host calls.
    const Slot resource_slots[] = {
        {3, "get_Request",
         [](void* p, std::size_t s) {
             wv::ICoreWebView2WebResourceRequest* request = nullptr;
             return call_slot(p, s, &request);
         }},
        {5, "put_Response",
         [](void* p, std::size_t s) {
             return call_slot(p, s, static_cast<wv::ICoreWebView2WebResourceResponse*>(nullptr));
         }},
    };
    expect_slots(resource, resource_slots);

    FakeWebResourceRequest request;
    const Slot request_slots[] = {{3, "get_Uri", get_text}};
    expect_slots(request, request_slots);

    FakePermissionRequestedArgs permission;
    // The four placeholders hold slots 3-6, so put_State lands at 7.
    const Slot permission_slots[] = {{7, "put_State", [](void* p, std::size_t s) {
                                          return call_slot(p, s,
                                                           wv::COREWEBVIEW2_PERMISSION_STATE_DENY);
                                      }}};
    expect_slots(permission, permission_slots);
    // Compares with the bare integer so that the enumerator's numeric value, which is what crosses
    // the call, is pinned too.
    EXPECT_EQ(permission.state, 2);  // COREWEBVIEW2_PERMISSION_STATE_DENY

    FakeProcessFailedArgs failed;
    // Static so the captureless lambda can name it without a capture, and so its value outlives
    // the lambda for the check below.
    static wv::COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    const Slot failed_slots[] = {{3, "get_ProcessFailedKind",
                                  [](void* p, std::size_t s) { return call_slot(p, s, &kind); }}};
    expect_slots(failed, failed_slots);
    // Shows that the fake's write through the out pointer landed in the caller's variable.
    EXPECT_EQ(kind, 2);  // COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
}

// A handler as WebView2 sees it: Invoke at slot 3 with its arguments, QueryInterface for
// IUnknown and its own interface only, and a reference count that frees it at zero.
template <typename H, const IID& own_iid, typename... Args>
void expect_handler(Args... args) {
    // The lambda holds a copy of this shared_ptr, so use_count shows whether the handler still
    // owns its function.
    auto invoked = std::make_shared<int>(0);
    // Captures the sent arguments by value and compares them with what Invoke passes along. For
    // pointer arguments, such as the script id string, this compares addresses, not contents.
    H* handler = H::make([invoked, args...](Args... received) {
        EXPECT_EQ(std::make_tuple(received...), std::make_tuple(args...));
        ++*invoked;
        // A distinctive result shows that Invoke returns the function's own HRESULT instead of a
        // fixed S_OK.
        return HRESULT{0x1234};
    });
    // Slot 3 is Invoke, the only method after IUnknown's three.
    void* object = static_cast<IUnknown*>(handler);
    EXPECT_EQ(call_slot(object, 3, args...), HRESULT{0x1234});
    EXPECT_EQ(*invoked, 1);

    // A successful QueryInterface must return the same object and add a reference. The handler
    // starts with one reference from make, so the Release just after it returns 1.
    for (const IID* iid : {&IID_IUnknown, &own_iid}) {
        void* answer = nullptr;
        EXPECT_EQ(call_slot(object, 0, iid, &answer), S_OK);
        EXPECT_EQ(answer, object);
        EXPECT_EQ(call_slot_as<ULONG>(object, 2), 1u);  // the reference QueryInterface added
    }
    for (const IID* iid : {&wv::IID_ICoreWebView2Environment, &IID_IStream}) {
        // Pre-set to a non-null address so the check can show that a refused QueryInterface writes
        // nullptr to the out pointer.
        void* answer = &answer;
        EXPECT_EQ(call_slot(object, 0, iid, &answer), E_NOINTERFACE);
        EXPECT_EQ(answer, nullptr);
    }
    // AddRef raises the count from make's single reference to 2, and the Release after it brings
    // it back to 1.
    EXPECT_EQ(call_slot_as<ULONG>(object, 1), 2u);
    EXPECT_EQ(call_slot_as<ULONG>(object, 2), 1u);
    // Two owners: this function's `invoked` and the copy inside the handler's function.
    EXPECT_EQ(invoked.use_count(), 2);
    // Releasing the last reference returns 0 and destroys the handler, which drops the function's
    // copy of `invoked`.
    EXPECT_EQ(call_slot_as<ULONG>(object, 2), 0u);
    EXPECT_EQ(invoked.use_count(), 1);  // freed, and its function with it
}

TEST(WebView2Layout, Handlers) {
    // Pointer values that are never dereferenced and are only compared, so any distinct addresses
    // will do; different values for each argument let a swapped argument show.
    auto* environment = reinterpret_cast<wv::ICoreWebView2Environment*>(0x10);
    auto* controller = reinterpret_cast<wv::ICoreWebView2Controller*>(0x20);
    auto* webview = reinterpret_cast<wv::ICoreWebView2*>(0x30);
    // A failing HRESULT is sent on purpose, to show it is forwarded unchanged rather than turned
    // into success.
    expect_handler<EnvironmentCompleted,
                   wv::IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        HRESULT{E_FAIL}, environment);
    expect_handler<ControllerCompleted,
                   wv::IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        HRESULT{E_ABORT}, controller);
    // The cast spells out the exact pointer type the handler's function receives, so Args matches
    // the handler's parameter.
    expect_handler<ScriptAdded,
                   wv::IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        HRESULT{S_OK}, static_cast<const wchar_t*>(L"script-1"));
    // The event handlers take the sender and its args object, two pointers, and Invoke must pass
    // both through in order.
    expect_handler<NavigationStarting, wv::IID_ICoreWebView2NavigationStartingEventHandler>(
        webview, reinterpret_cast<wv::ICoreWebView2NavigationStartingEventArgs*>(0x40));
    expect_handler<NewWindowRequested, wv::IID_ICoreWebView2NewWindowRequestedEventHandler>(
        webview, reinterpret_cast<wv::ICoreWebView2NewWindowRequestedEventArgs*>(0x50));
    expect_handler<WebMessageReceived, wv::IID_ICoreWebView2WebMessageReceivedEventHandler>(
        webview, reinterpret_cast<wv::ICoreWebView2WebMessageReceivedEventArgs*>(0x60));
    expect_handler<WebResourceRequested, wv::IID_ICoreWebView2WebResourceRequestedEventHandler>(
        webview, reinterpret_cast<wv::ICoreWebView2WebResourceRequestedEventArgs*>(0x70));
    expect_handler<PermissionRequested, wv::IID_ICoreWebView2PermissionRequestedEventHandler>(
        webview, reinterpret_cast<wv::ICoreWebView2PermissionRequestedEventArgs*>(0x80));
    expect_handler<ProcessFailed, wv::IID_ICoreWebView2ProcessFailedEventHandler>(
        webview, reinterpret_cast<wv::ICoreWebView2ProcessFailedEventArgs*>(0x90));
}

}  // namespace
}  // namespace zelk::win32
