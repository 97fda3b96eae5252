// A fake WebView2 for the embedded window's tests: the loader's entry point,
// the environment, controller and web view, and the objects of one page
// request, as far as our window and its host use them. The fake keeps what
// it was asked (navigations, filters, bounds, visibility, the background
// colour, the data folder) and raises page requests on the window's thread
// the way the runtime does: only for addresses its filters match.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview_host_windows.h"

namespace platform::fake {

using Microsoft::WRL::ComPtr;

// IUnknown for a fake of interface I that also answers to the listed IIDs.
template <class I>
class object : public I {
 public:
  explicit object(std::vector<const IID*> iids) : iids_(std::move(iids)) {}
  virtual ~object() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::vector<const IID*> iids_;
};

// The methods no part of ours calls.
#define UNUSED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// Text handed out as the runtime does: allocated for the caller to free.
LPWSTR give(const std::wstring& s);

class Deferral : public object<ICoreWebView2Deferral> {
 public:
  Deferral() : object({&IID_ICoreWebView2Deferral}) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    completed = true;
    return S_OK;
  }
  std::atomic<bool> completed{false};
};

class Response : public object<ICoreWebView2WebResourceResponse> {
 public:
  Response() : object({&IID_ICoreWebView2WebResourceResponse}) {}
  UNUSED(get_Content, IStream**)
  UNUSED(put_Content, IStream*)
  UNUSED(get_Headers, ICoreWebView2HttpResponseHeaders**)
  UNUSED(get_StatusCode, int*)
  UNUSED(put_StatusCode, int)
  UNUSED(get_ReasonPhrase, LPWSTR*)
  UNUSED(put_ReasonPhrase, LPCWSTR)
  int status = 0;
  std::wstring reason, headers;
  std::string body;
};

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

class Request : public object<ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring method, std::wstring uri, Headers headers, std::string body)
      : object({&IID_ICoreWebView2WebResourceRequest}),
        method_(std::move(method)),
        uri_(std::move(uri)),
        headers_(std::move(headers)),
        body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  UNUSED(put_Uri, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
  UNUSED(put_Method, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  UNUSED(put_Content, IStream*)
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;
  // What the web view asks it for (its event's resource context).
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;

 private:
  std::wstring method_, uri_;
  Headers headers_;
  std::string body_;
};

class RequestArgs : public object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit RequestArgs(ComPtr<Request> request)
      : object({&IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(std::move(request)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
  UNUSED(get_Response, ICoreWebView2WebResourceResponse**)
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;

  // What our host gave back; the response is one of the fake environment's.
  Response* response() { return static_cast<Response*>(response_.Get()); }
  bool completed() { return deferral_ && deferral_->completed; }
  bool deferred() { return deferral_ != nullptr; }

 private:
  ComPtr<Request> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  ComPtr<Deferral> deferral_;
};

class WebView : public object<ICoreWebView2> {
 public:
  WebView() : object({&IID_ICoreWebView2}) {}
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  // Raises the event when a filter matches uri (or always, with force);
  // on the window's thread.
  ComPtr<RequestArgs> raise(ComPtr<Request> request, const std::wstring& uri, bool force);
  UNUSED(get_Settings, ICoreWebView2Settings**)
  UNUSED(get_Source, LPWSTR*)
  UNUSED(NavigateToString, LPCWSTR)
  UNUSED(add_NavigationStarting, ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*)
  UNUSED(remove_NavigationStarting, EventRegistrationToken)
  UNUSED(add_ContentLoading, ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*)
  UNUSED(remove_ContentLoading, EventRegistrationToken)
  UNUSED(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_SourceChanged, EventRegistrationToken)
  UNUSED(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_HistoryChanged, EventRegistrationToken)
  UNUSED(add_NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_NavigationCompleted, EventRegistrationToken)
  UNUSED(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*)
  UNUSED(remove_FrameNavigationStarting, EventRegistrationToken)
  UNUSED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_FrameNavigationCompleted, EventRegistrationToken)
  UNUSED(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*)
  UNUSED(remove_ScriptDialogOpening, EventRegistrationToken)
  UNUSED(add_PermissionRequested, ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_PermissionRequested, EventRegistrationToken)
  UNUSED(add_ProcessFailed, ICoreWebView2ProcessFailedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_ProcessFailed, EventRegistrationToken)
  UNUSED(AddScriptToExecuteOnDocumentCreated, LPCWSTR,
         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*)
  UNUSED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  UNUSED(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
  UNUSED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
         ICoreWebView2CapturePreviewCompletedHandler*)
  UNUSED(Reload)
  UNUSED(PostWebMessageAsJson, LPCWSTR)
  UNUSED(PostWebMessageAsString, LPCWSTR)
  UNUSED(add_WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_WebMessageReceived, EventRegistrationToken)
  UNUSED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  UNUSED(get_BrowserProcessId, UINT32*)
  UNUSED(get_CanGoBack, BOOL*)
  UNUSED(get_CanGoForward, BOOL*)
  UNUSED(GoBack)
  UNUSED(GoForward)
  UNUSED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
  UNUSED(Stop)
  UNUSED(add_NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_NewWindowRequested, EventRegistrationToken)
  UNUSED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_DocumentTitleChanged, EventRegistrationToken)
  UNUSED(get_DocumentTitle, LPWSTR*)
  UNUSED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  UNUSED(RemoveHostObjectFromScript, LPCWSTR)
  UNUSED(OpenDevToolsWindow)
  UNUSED(add_ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
         EventRegistrationToken*)
  UNUSED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  UNUSED(get_ContainsFullScreenElement, BOOL*)
  UNUSED(RemoveWebResourceRequestedFilter, const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
  UNUSED(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_WindowCloseRequested, EventRegistrationToken)

  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> handler;
  std::vector<std::wstring> filters, navigations;
};

class Controller : public object<ICoreWebView2Controller2> {
 public:
  explicit Controller(ComPtr<WebView> view)
      : object({&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}), view_(std::move(view)) {}
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override;
  UNUSED(get_ZoomFactor, double*)
  UNUSED(put_ZoomFactor, double)
  UNUSED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_ZoomFactorChanged, EventRegistrationToken)
  UNUSED(SetBoundsAndZoomFactor, RECT, double)
  UNUSED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_MoveFocusRequested, EventRegistrationToken)
  UNUSED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_GotFocus, EventRegistrationToken)
  UNUSED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_LostFocus, EventRegistrationToken)
  UNUSED(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*)
  UNUSED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  UNUSED(get_ParentWindow, HWND*)
  UNUSED(put_ParentWindow, HWND)
  UNUSED(get_DefaultBackgroundColor, COREWEBVIEW2_COLOR*)

 private:
  ComPtr<WebView> view_;
};

class Environment : public object<ICoreWebView2Environment> {
 public:
  Environment() : object({&IID_ICoreWebView2Environment}) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override;
  UNUSED(get_BrowserVersionString, LPWSTR*)
  UNUSED(add_NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*)
  UNUSED(remove_NewBrowserVersionAvailable, EventRegistrationToken)
};

#undef UNUSED

// The state of the one fake runtime; what it saw is read under mu.
struct Runtime {
  HRESULT environmentResult = S_OK;  // what making the environment gives
  HRESULT controllerResult = S_OK;   // what making the controller gives

  std::mutex mu;
  std::wstring dataDir;
  HWND parent = nullptr;
  RECT bounds{};
  bool visible = true;
  bool closed = false;
  COREWEBVIEW2_COLOR background{};
  ComPtr<WebView> view;
  HWND pump = nullptr;  // a message-only window on the window's thread

  // A page request as the web view would make it; the args once raised on
  // the window's thread, none when no filter took the address. A page's
  // own fetch unless context says otherwise (DOCUMENT: a navigation).
  ComPtr<RequestArgs> Request(const std::wstring& method, const std::wstring& uri, Headers headers = {},
                              std::string body = "", bool force = false,
                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
  std::vector<std::wstring> Navigations();
  std::vector<std::wstring> Filters();
};

// The runtime the entry point below answers with, fresh for each test.
Runtime& TheRuntime();
void ResetRuntime();
// The loader's entry point of the fake.
webview::CreateEnvironment CreateEnvironment();

}  // namespace platform::fake
