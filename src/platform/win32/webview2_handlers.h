/*
 * Wraps a std::function as a minimal COM object that implements one WebView2 callback interface,
 * so completion and event handlers can be written as lambdas. The template takes the interface,
 * its IID and the parameter types of Invoke. QueryInterface answers only IUnknown and that IID.
 * AddRef and Release keep an interlocked count and delete the object when it reaches zero. Invoke
 * forwards its arguments to the stored function and returns that function's HRESULT. The aliases
 * at the end name one instantiation for each callback the page host registers.
 */
#pragma once

#include <windows.h>

#include <functional>
#include <utility>

#include "page_view_interfaces.h"

namespace zelk::win32 {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A WebView2 handler (one of the interfaces whose only method is Invoke) that calls a function.
// It is born with one reference, which its maker hands to WebView2 and then releases; WebView2
// keeps its own for as long as it may call.
template <typename Interface, const IID& interface_id, typename... Args>
class Handler final : public Interface {
  public:
    using Function = std::function<HRESULT(Args...)>;

    // The only way to make one, since the constructor is private. The result carries one
    // reference, which the caller must Release after handing it over.
    static Handler* make(Function function) { return new Handler(std::move(function)); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // Both identities hand out the same pointer with a reference added for the caller. Any
        // other id nulls the out pointer, so the caller never reads a stale value.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interface_id)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        // Interlocked, so that counts changed from several threads are not lost.
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }

    ULONG STDMETHODCALLTYPE Release() override {
        // The decremented value is kept locally, because the member cannot be read after delete
        // this.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // The arguments pass through unchanged, and the function's HRESULT goes back to WebView2.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

  private:
    explicit Handler(Function function) : function_(std::move(function)) {}
    // Private, so only Release destroys the object and the count alone decides its lifetime.
    ~Handler() = default;

    // Starts at 1 for the reference that make() hands out.
    LONG references_ = 1;
    Function function_;
};

#pragma GCC diagnostic pop

using EnvironmentCompleted =
    Handler<webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            webview2::IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
            webview2::ICoreWebView2Environment*>;
using ControllerCompleted =
    Handler<webview2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            webview2::IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
            webview2::ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<webview2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            webview2::IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
            const wchar_t*>;
using NavigationStarting =
    Handler<webview2::ICoreWebView2NavigationStartingEventHandler,
            webview2::IID_ICoreWebView2NavigationStartingEventHandler, webview2::ICoreWebView2*,
            webview2::ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    Handler<webview2::ICoreWebView2NewWindowRequestedEventHandler,
            webview2::IID_ICoreWebView2NewWindowRequestedEventHandler, webview2::ICoreWebView2*,
            webview2::ICoreWebView2NewWindowRequestedEventArgs*>;
using WebMessageReceived =
    Handler<webview2::ICoreWebView2WebMessageReceivedEventHandler,
            webview2::IID_ICoreWebView2WebMessageReceivedEventHandler, webview2::ICoreWebView2*,
            webview2::ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequested =
    Handler<webview2::ICoreWebView2WebResourceRequestedEventHandler,
            webview2::IID_ICoreWebView2WebResourceRequestedEventHandler, webview2::ICoreWebView2*,
            webview2::ICoreWebView2WebResourceRequestedEventArgs*>;
using PermissionRequested =
    Handler<webview2::ICoreWebView2PermissionRequestedEventHandler,
            webview2::IID_ICoreWebView2PermissionRequestedEventHandler, webview2::ICoreWebView2*,
            webview2::ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailed =
    Handler<webview2::ICoreWebView2ProcessFailedEventHandler,
            webview2::IID_ICoreWebView2ProcessFailedEventHandler, webview2::ICoreWebView2*,
            webview2::ICoreWebView2ProcessFailedEventArgs*>;

}  // namespace zelk::win32
