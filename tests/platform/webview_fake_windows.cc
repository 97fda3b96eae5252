/*
 * Implements the fake WebView2 declared in webview_fake_windows.h. A process-wide Runtime records
 * what the window under test asks for, and the COM objects read and write it under its mutex.
 * createEnvironment hands out an Environment at once. Its CreateCoreWebView2Controller makes the
 * WebView, the Controller and a message-only pump window on the calling thread. Runtime::Request
 * sends a message to that window so that WebView::raise runs on its thread, checks the address
 * against the filters and invokes the host's handler with new RequestArgs, which the test then
 * inspects.
 */
#include "platform/webview_fake_windows.h"

#include <shlwapi.h>

#include <memory>

namespace platform::fake {
namespace {

// Private message whose LPARAM carries a raiseJob pointer to the pump window.
constexpr UINT kRaise = WM_APP + 40;
constexpr wchar_t kPumpClass[] = L"OstrelFakeWebView2";

std::unique_ptr<Runtime>& runtime() {
  // Held through a unique_ptr so ResetRuntime can replace the whole Runtime, mutex included.
  static std::unique_ptr<Runtime> r = std::make_unique<Runtime>();
  return r;
}

// "*" stands for any run of characters, as in the runtime's filters.
bool matches(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == 0) return *text == 0;
  // A * first tries to match nothing, then consumes one character. For example, * against x: the
  // empty rest fails against x, x is consumed, and the empty rest then matches the empty text.
  if (*pattern == L'*') return matches(pattern + 1, text) || (*text != 0 && matches(pattern, text + 1));
  return *text == *pattern && matches(pattern + 1, text + 1);
}

// Lives on the sender's stack; SendMessageW returns only after pumpProc has filled args, so the
// pointer stays valid.
struct raiseJob {
  ComPtr<Request> request;
  std::wstring uri;
  bool force;
  ComPtr<RequestArgs> args;
};

LRESULT CALLBACK pumpProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRaise) {
    auto* job = reinterpret_cast<raiseJob*>(lp);
    ComPtr<WebView> view;
    {
      // The view is copied under the lock and raised without it, so the host's handler can call
      // methods such as Navigate that take the same mutex.
      std::lock_guard<std::mutex> l(TheRuntime().mu);
      view = TheRuntime().view;
    }
    if (view) job->args = view->raise(job->request, job->uri, job->force);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

class Iterator : public object<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit Iterator(Headers h) : object({&IID_ICoreWebView2HttpHeadersCollectionIterator}), h_(std::move(h)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    // With no current header the call fails instead of reading out of range.
    if (at_ >= h_.size()) return E_INVALIDARG;
    *name = give(h_[at_].first);
    *value = give(h_[at_].second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    *has = at_ < h_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* more) override {
    // Never moves past the end; more turns false once the last header has been passed.
    if (at_ < h_.size()) at_++;
    *more = at_ < h_.size();
    return S_OK;
  }

 private:
  Headers h_;
  size_t at_ = 0;
};

#define UNUSED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

class RequestHeaders : public object<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(Headers h) : object({&IID_ICoreWebView2HttpRequestHeaders}), h_(std::move(h)) {}
  UNUSED(GetHeader, LPCWSTR, LPWSTR*)
  UNUSED(GetHeaders, LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**)
  UNUSED(Contains, LPCWSTR, BOOL*)
  UNUSED(SetHeader, LPCWSTR, LPCWSTR)
  UNUSED(RemoveHeader, LPCWSTR)
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) override {
    *it = new Iterator(h_);
    return S_OK;
  }

 private:
  Headers h_;
};

#undef UNUSED

// The loader's entry point: records the data folder and hands over the
// environment at once (the real one answers later, from the message loop;
// our host takes both).
HRESULT STDAPICALLTYPE createEnvironment(PCWSTR, PCWSTR dataFolder, ICoreWebView2EnvironmentOptions*,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  Runtime& r = TheRuntime();
  {
    std::lock_guard<std::mutex> l(r.mu);
    r.dataDir = dataFolder ? dataFolder : L"";
  }
  // A test sets environmentResult to make creation fail; the handler then gets that code and no
  // environment.
  if (FAILED(r.environmentResult)) return done->Invoke(r.environmentResult, nullptr);
  ComPtr<Environment> env;
  // Attach takes over the constructor's starting reference, and env releases it after Invoke.
  env.Attach(new Environment());
  return done->Invoke(S_OK, env.Get());
}

}  // namespace

// A reference handed to the caller, as COM getters do.
template <class T, class U>
HRESULT hand(const ComPtr<T>& p, U** out) {
  *out = p.Get();
  // Adds the caller's reference; a null pointer is handed out as null.
  if (*out) (*out)->AddRef();
  return S_OK;
}

LPWSTR give(const std::wstring& s) {
  // Allocated with CoTaskMemAlloc so the caller can free it with CoTaskMemFree; the copy includes
  // the terminating null.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
  return out;
}

HRESULT Request::get_Uri(LPWSTR* uri) {
  *uri = give(uri_);
  return S_OK;
}

HRESULT Request::get_Method(LPWSTR* method) {
  *method = give(method_);
  return S_OK;
}

HRESULT Request::get_Content(IStream** content) {
  // The runtime gives no stream for a request without a body.
  *content = body_.empty()
                 ? nullptr
                 : SHCreateMemStream(reinterpret_cast<const BYTE*>(body_.data()), static_cast<UINT>(body_.size()));
  return S_OK;
}

HRESULT Request::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
  *headers = new RequestHeaders(headers_);
  return S_OK;
}

HRESULT RequestArgs::get_Request(ICoreWebView2WebResourceRequest** request) { return hand(request_, request); }

HRESULT RequestArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  *context = request_->context;
  return S_OK;
}

HRESULT RequestArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
  // Keeps a reference to the host's response; response() later casts it to the fake Response.
  response_ = response;
  return S_OK;
}

HRESULT RequestArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  // Made on the first call; later calls return the same deferral, and deferred() reports whether
  // the host asked for one.
  if (!deferral_) deferral_.Attach(new Deferral());
  return hand(deferral_, deferral);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  std::lock_guard<std::mutex> l(TheRuntime().mu);
  navigations.push_back(uri);
  return S_OK;
}

HRESULT WebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                          EventRegistrationToken* token) {
  std::lock_guard<std::mutex> l(TheRuntime().mu);
  handler = h;
  // Only one handler is kept: a new registration replaces the old one, and the token is always 1.
  token->value = 1;
  return S_OK;
}

HRESULT WebView::remove_WebResourceRequested(EventRegistrationToken) {
  std::lock_guard<std::mutex> l(TheRuntime().mu);
  handler.Reset();
  return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  std::lock_guard<std::mutex> l(TheRuntime().mu);
  filters.push_back(uri);
  return S_OK;
}

ComPtr<RequestArgs> WebView::raise(ComPtr<Request> request, const std::wstring& uri, bool force) {
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> h;
  bool match = force;
  {
    std::lock_guard<std::mutex> l(TheRuntime().mu);
    h = handler;
    // One matching filter is enough; with no filters and no force, nothing is raised.
    for (const auto& f : filters) match = match || matches(f.c_str(), uri.c_str());
  }
  // With no handler or no match the test gets null and no event is raised.
  if (!h || !match) return nullptr;
  ComPtr<RequestArgs> args;
  args.Attach(new RequestArgs(std::move(request)));
  h->Invoke(this, args.Get());
  return args;
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  std::lock_guard<std::mutex> l(TheRuntime().mu);
  *visible = TheRuntime().visible;
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
  std::lock_guard<std::mutex> l(TheRuntime().mu);
  TheRuntime().visible = visible != FALSE;
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  std::lock_guard<std::mutex> l(TheRuntime().mu);
  *bounds = TheRuntime().bounds;
  return S_OK;
}

HRESULT Controller::put_Bounds(RECT bounds) {
  std::lock_guard<std::mutex> l(TheRuntime().mu);
  TheRuntime().bounds = bounds;
  return S_OK;
}

HRESULT Controller::Close() {
  std::lock_guard<std::mutex> l(TheRuntime().mu);
  TheRuntime().closed = true;
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) { return hand(view_, view); }

HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) {
  std::lock_guard<std::mutex> l(TheRuntime().mu);
  TheRuntime().background = colour;
  return S_OK;
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  Runtime& r = TheRuntime();
  // When controllerResult fails, no pump window is made, so later Request calls return null.
  if (FAILED(r.controllerResult)) return done->Invoke(r.controllerResult, nullptr);
  // The runtime's own windows live on the window's thread; the fake's
  // requests are raised there too.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = pumpProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kPumpClass;
  // In the same process a second registration fails and the class already registered is used.
  RegisterClassExW(&wc);
  // HWND_MESSAGE makes a message-only window owned by the calling thread, which is where pumpProc
  // will run.
  HWND pump = CreateWindowExW(0, kPumpClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ComPtr<WebView> view;
  view.Attach(new WebView());
  ComPtr<Controller> controller;
  controller.Attach(new Controller(view));
  {
    std::lock_guard<std::mutex> l(r.mu);
    r.parent = parent;
    r.view = view;
    r.pump = pump;
  }
  return done->Invoke(S_OK, controller.Get());
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  auto* r = new Response();
  r->status = status;
  r->reason = reason ? reason : L"";
  r->headers = headers ? headers : L"";
  if (content) {
    char buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) r->body.append(buf, got);
  }
  *response = r;
  return S_OK;
}

ComPtr<RequestArgs> Runtime::Request(const std::wstring& method, const std::wstring& uri, Headers headers,
                                     std::string body, bool force, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  HWND to;
  {
    std::lock_guard<std::mutex> l(mu);
    to = pump;
  }
  // Before any controller exists there is no pump window, and no request is raised.
  if (!to) return nullptr;
  raiseJob job;
  job.request.Attach(new fake::Request(method, uri, std::move(headers), std::move(body)));
  job.request->context = context;
  job.uri = uri;
  job.force = force;
  // pumpProc runs on the pump window's thread, and SendMessageW returns after it, so job.args is
  // set here. From another thread, this call waits until the window's thread processes messages.
  SendMessageW(to, kRaise, 0, reinterpret_cast<LPARAM>(&job));
  return job.args;
}

std::vector<std::wstring> Runtime::Navigations() {
  std::lock_guard<std::mutex> l(mu);
  // Copied under the lock; empty before a web view exists.
  return view ? view->navigations : std::vector<std::wstring>{};
}

std::vector<std::wstring> Runtime::Filters() {
  std::lock_guard<std::mutex> l(mu);
  return view ? view->filters : std::vector<std::wstring>{};
}

Runtime& TheRuntime() { return *runtime(); }
// Replaces the Runtime; references taken earlier from TheRuntime() point to the old object, which
// is destroyed.
void ResetRuntime() { runtime() = std::make_unique<Runtime>(); }
webview::CreateEnvironment CreateEnvironment() { return createEnvironment; }

}  // namespace platform::fake
