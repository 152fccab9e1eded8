/*
 * Declares the WebView2 COM surface the page host works through: interface identifiers, enum
 * values, the completion and event handler interfaces it implements, the interfaces it calls, and
 * function pointer types for creating an environment. An environment comes from one of those
 * creation functions through its completion handler. CreateCoreWebView2Controller then yields a
 * controller for a parent window, get_CoreWebView2 gives the web view and get_Settings its
 * settings. Handlers are registered with the add_ methods. ICoreWebView2_19 and
 * ICoreWebView2Settings3 are newer interfaces, reached through QueryInterface on objects already
 * held.
 */
#pragma once

// Our own declarations of the WebView2 COM interfaces the page host uses, written from the
// documented interface identifiers and vtable slots, under WebView2's interface and method names. A
// COM call goes by vtable slot, so each interface declares every method in slot order up to the
// last one the host calls. Methods the host never calls keep their place and name but declare no
// parameters: they exist for the layout only and must not be called. Later methods are left out.
//
// No virtual destructors: g++ would put two entries into the vtable and shift every slot. The
// interfaces hold no data and are never deleted through, hence the pragma.

#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

namespace zelk::webview2 {

// Each interface ID must equal the runtime's bytes exactly, since QueryInterface compares them
// whole; a mistyped one still compiles but makes QueryInterface answer E_NOINTERFACE.
inline constexpr IID IID_ICoreWebView2Environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr IID IID_ICoreWebView2Controller = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr IID IID_ICoreWebView2 = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr IID IID_ICoreWebView2Settings = {
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
// Asked for with QueryInterface: a runtime older than the interface answers E_NOINTERFACE.
inline constexpr IID IID_ICoreWebView2Settings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
// Asked for on the ICoreWebView2 that the controller gives. On a runtime without it the call fails
// with E_NOINTERFACE and the memory target cannot be set.
inline constexpr IID IID_ICoreWebView2_19 = {
    0x6921f954, 0x79b0, 0x437f, {0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68}};
inline constexpr IID IID_ICoreWebView2PermissionRequestedEventArgs = {
    0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
inline constexpr IID IID_ICoreWebView2ProcessFailedEventArgs = {
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
inline constexpr IID IID_ICoreWebView2WebResourceRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
// ICoreWebView2WebResourceResponse declares nothing beyond IUnknown, so this ID is all that tells
// it apart.
inline constexpr IID IID_ICoreWebView2WebResourceResponse = {
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
// The handler IDs from here on belong to interfaces the host implements. Under COM's rules its
// handler objects answer QueryInterface for their own ID and for IID_IUnknown.
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr IID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr IID IID_ICoreWebView2PermissionRequestedEventHandler = {
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr IID IID_ICoreWebView2ProcessFailedEventHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

// Only the values the host passes.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
    // Given to AddWebResourceRequestedFilter so that requests of every context (documents,
    // scripts, images and the rest) match the filter.
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
};

enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
    // The reason given to MoveFocus: focus moved by the program, as opposed to moving forward or
    // back with Tab.
    COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
};

enum COREWEBVIEW2_PERMISSION_STATE : int {
    // Written with put_State to refuse a permission the page asks for. The enum's other states are
    // left out, so this value must keep the runtime's number.
    COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};

enum COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL : int {
    // The levels sent with put_MemoryUsageTargetLevel for RestStep::memory_normal and
    // RestStep::memory_low in page_rest.h.
    COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL = 0,
    COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW = 1,
};

// The values the host reads; the runtime may report others (a GPU or utility process that
// ended, which it restarts itself).
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
    // The enum is int-based, so a kind the runtime reports but this list leaves out is still a
    // valid value; it just equals none of these three.
    COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Declared ahead because the handler interfaces, and the methods of the interfaces below, take
// pointers to types defined further down.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Settings;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
// Never declared: the host passes no options.
struct ICoreWebView2EnvironmentOptions;

// The handlers the host implements: one method each, Invoke, at slot 3.

struct ICoreWebView2Environment;

// Passed to an environment creation function. Its Invoke is called later with the creation's
// HRESULT and, on success, the environment.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                             ICoreWebView2Environment* result) = 0;
};

// Passed to CreateCoreWebView2Controller. Its Invoke gets the outcome of creating the controller,
// the point from which the web view exists.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                             ICoreWebView2Controller* result) = 0;
};

// Gets the outcome of AddScriptToExecuteOnDocumentCreated. The `id` comes as const, unlike the
// wchar_t** strings below, so it is not the handler's to free.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, const wchar_t* id) = 0;
};

// Registered with add_NavigationStarting; its args carry the address to be loaded and put_Cancel
// to stop the navigation.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// Registered with add_NewWindowRequested; of its args, only put_Handled is declared callable.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// Registered with add_WebMessageReceived and called for each message the page posts, with the
// sender's source address and the message as JSON.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Registered with add_WebResourceRequested; only requests that match a filter added with
// AddWebResourceRequestedFilter reach it.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// Registered with add_PermissionRequested. Its args declare put_State as the one callable method
// and DENY as the one state.
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

// `sender` is the ICoreWebView2 itself, as for the other events.
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// The interfaces the host calls.

struct ICoreWebView2Environment : IUnknown {
    // Creation is asynchronous: the call returns at once, and the controller arrives later through
    // the handler's Invoke, parented to parentWindow.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Builds a response from a status, a reason phrase, raw header lines and body bytes as an
    // IStream; these are the four fields of PageResponse in page_requests.h. The strings here are
    // UTF-16, so PageResponse's narrow ones are converted first.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream* content, int statusCode, const wchar_t* reasonPhrase, const wchar_t* headers,
        ICoreWebView2WebResourceResponse** response) = 0;
};

// Slots 3 to 25: IUnknown holds 0 to 2, get_IsVisible takes 3 and get_CoreWebView2 ends at 25.
// Removing one placeholder would move every slot after it.
struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible() = 0;
    // The call behind RestStep::controller_visible and RestStep::controller_hidden in page_rest.h.
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds() = 0;
    // The bounds are in the parent window's client coordinates and are passed by value, as the
    // interface defines them.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor() = 0;
    // Moves the keyboard focus into the web view's content.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow() = 0;
    // NotifyParentWindowPositionChanged and Close take no parameters in WebView2 itself, so these
    // two empty lists are real signatures rather than placeholders.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // After Close, the controller and its web view are finished. PageRest::controller_gone records
    // that, and only a new CreateCoreWebView2Controller call gives another.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // As with every COM out-interface, the pointer written here holds a reference that the caller
    // must Release.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

// get_Settings takes slot 3 and remove_WindowCloseRequested slot 60. That makes 58 methods, which
// ICoreWebView2_19 counts on when it goes on at slot 61.
struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source() = 0;
    // Takes a UTF-16 address, so the std::string from page_address() must be widened before it is
    // passed.
    virtual HRESULT STDMETHODCALLTYPE Navigate(const wchar_t* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString() = 0;
    // Each add_ method writes an EventRegistrationToken. All the remove_ methods are parameterless
    // placeholders, so these declarations offer no way to undo a registration.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
        ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed() = 0;
    // The script runs in every new document before that document's own scripts, which is where
    // page_resources.h places bridge_script(). The outcome comes back through the handler.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        const wchar_t* javaScript,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated() = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript() = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // The text must be valid JSON: the page gets it as a parsed value, not as a string.
    // PageHost::post takes messages already in JSON form.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(const wchar_t* webMessageAsJson) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived() = 0;
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Registered so that the page's attempts to open a window can be answered with put_Handled.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript() = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const wchar_t* uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter() = 0;
    // The last pair of ICoreWebView2's slots, 59 and 60.
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested() = 0;
};

// ICoreWebView2_2 to _18 each add their methods after their parent's; _19 is reached through
// QueryInterface and its own two come last, at slots 119 and 120. Here as one interface with
// every slot in between in order.
struct ICoreWebView2_19 : ICoreWebView2 {
    // ICoreWebView2_2
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived() = 0;
    // Slot 62. add_WebResourceResponseReceived above takes 61, the first slot after
    // ICoreWebView2's 60, and the seven methods of _2 end at 67.
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived() = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CookieManager() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Environment() = 0;
    // ICoreWebView2_3
    virtual HRESULT STDMETHODCALLTYPE TrySuspend() = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSuspended() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping() = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping() = 0;
    // ICoreWebView2_4
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting() = 0;
    // ICoreWebView2_5
    virtual HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested() = 0;
    // ICoreWebView2_6
    virtual HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() = 0;
    // ICoreWebView2_7
    virtual HRESULT STDMETHODCALLTYPE PrintToPdf() = 0;
    // ICoreWebView2_8
    virtual HRESULT STDMETHODCALLTYPE add_IsMutedChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_IsMutedChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsMuted() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsMuted() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio() = 0;
    // ICoreWebView2_9
    virtual HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen() = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin() = 0;
    // ICoreWebView2_10
    virtual HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested() = 0;
    // ICoreWebView2_11
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested() = 0;
    // ICoreWebView2_12
    virtual HRESULT STDMETHODCALLTYPE add_StatusBarTextChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StatusBarTextChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StatusBarText() = 0;
    // ICoreWebView2_13
    virtual HRESULT STDMETHODCALLTYPE get_Profile() = 0;
    // ICoreWebView2_14
    virtual HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ServerCertificateErrorDetected() = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions() = 0;
    // ICoreWebView2_15
    virtual HRESULT STDMETHODCALLTYPE add_FaviconChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FaviconChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FaviconUri() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFavicon() = 0;
    // ICoreWebView2_16
    virtual HRESULT STDMETHODCALLTYPE Print() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowPrintUI() = 0;
    virtual HRESULT STDMETHODCALLTYPE PrintToPdfStream() = 0;
    // ICoreWebView2_17
    virtual HRESULT STDMETHODCALLTYPE PostSharedBufferToScript() = 0;
    // ICoreWebView2_18
    virtual HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme() = 0;
    // Slot 118: the groups above add up to 58 methods starting from slot 61, and this is the last
    // of them.
    virtual HRESULT STDMETHODCALLTYPE remove_LaunchingExternalUriScheme() = 0;
    // ICoreWebView2_19
    virtual HRESULT STDMETHODCALLTYPE get_MemoryUsageTargetLevel() = 0;
    // Slot 120, the call behind RestStep::memory_normal and RestStep::memory_low. It is usable
    // only once QueryInterface for IID_ICoreWebView2_19 has succeeded.
    virtual HRESULT STDMETHODCALLTYPE
    put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) = 0;
};

// Slots 3 to 20 in nine get/put pairs; only the four setters with a BOOL parameter are declared
// callable.
struct ICoreWebView2Settings : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled() = 0;
};

// ICoreWebView2Settings2 adds the user agent, ICoreWebView2Settings3 the browser's own keys:
// reached through QueryInterface for ICoreWebView2Settings3.
struct ICoreWebView2Settings3 : ICoreWebView2Settings {
    virtual HRESULT STDMETHODCALLTYPE get_UserAgent() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled() = 0;
    // Slot 24: after the settings' last slot, 20, the user agent pair of ICoreWebView2Settings2
    // takes 21 and 22, and this pair takes 23 and 24.
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;
};

// Strings handed out through wchar_t** come from CoTaskMemAlloc; the caller frees them.

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    // The address about to be loaded, the kind of address may_navigate in page_requests.h judges.
    // put_Cancel(TRUE) below stops the navigation before it starts.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(wchar_t** uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel() = 0;
    // Slot 8, with get_Uri at 3 and four placeholders in between.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow() = 0;
    // Setting Handled to TRUE without giving a NewWindow tells the runtime that the request is
    // dealt with, so no window is opened.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // The sending document's address, the kind of `source` that answer_page_message checks against
    // PAGE_ORIGIN before it reads the message.
    virtual HRESULT STDMETHODCALLTYPE get_Source(wchar_t** source) = 0;
    // The posted value as JSON text, the form of message_json that answer_page_message takes.
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(wchar_t** webMessageAsJson) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response() = 0;
    // A response set here answers the request in place of the network; the response comes from
    // CreateWebResourceResponse.
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    // The one slot declared after IUnknown: the request's address, which page_response maps to a
    // file or to a 404.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(wchar_t** uri) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State() = 0;
    // Slot 7, after four placeholders; with DENY, the page's permission request is refused.
    virtual HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    // The only method declared, at slot 3. It writes which process ended or stopped answering.
    virtual HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* processFailedKind) = 0;
};

// Only passed on from CreateWebResourceResponse to put_Response.
struct ICoreWebView2WebResourceResponse : IUnknown {};

#pragma GCC diagnostic pop

// WebView2Loader.dll's documented export (STDAPI).
using CreateCoreWebView2EnvironmentWithOptionsFunction = HRESULT(STDMETHODCALLTYPE*)(
    const wchar_t* browserExecutableFolder, const wchar_t* userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The installed runtime's own entry point in EmbeddedBrowserWebView.dll, which the loader calls.
// Undocumented: its name and parameters are known only from open-source loaders.
// check_running_instance: true; runtime_kind: 0 for an installed runtime, 1 for a fixed version.
using CreateWebViewEnvironmentWithOptionsInternalFunction = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_kind, const wchar_t* userDataFolder,
    IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace zelk::webview2
