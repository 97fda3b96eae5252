/*
 * Builds a WebView2 web view inside a parent window through a chain of asynchronous callbacks, and
 * answers the page's requests in process. The constructor makes a message-only mailbox window and
 * asks for an environment. environmentMade then asks for a controller, and controllerMade
 * registers the request handler and filter, fits the view, navigates to the origin and reports
 * through done. Each filtered request is deferred, recorded in pending under a fresh number and
 * handed to the page handler on a detached thread. finished queues the reply under mu and posts
 * kReplies to the mailbox, whose procedure calls deliver on the window's thread to complete the
 * deferral.
 */
#include "platform/webview_host_windows.h"

#include <shlwapi.h>
#include <wrl/client.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/handles_windows.h"
#include "platform/win32_windows.h"

namespace platform::webview {

using Microsoft::WRL::ComPtr;

namespace {

// Carries nothing in wParam or lParam, because deliver takes every queued reply at once; several
// posts for one batch just find ready empty after the first.
constexpr UINT kReplies = WM_APP + 1;  // tasks finished replies
constexpr wchar_t kMailboxClass[] = L"OstrelWebViewReplies";

// A COM object of ours for one of WebView2's callback interfaces: I with
// the single method Invoke(A...), answered by f.
template <class I, class... A>
class sink final : public I {
 public:
  sink(const IID& iid, std::function<HRESULT(A...)> f) : iid_(iid), f_(std::move(f)) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // n is read before the delete, so the return value never touches the freed object.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Answers only IUnknown and the one callback interface given at construction, handing back an
  // added reference as COM expects.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return f_(a...); }

 private:
  // Starts at one, the reference makeSink takes over. It is atomic so AddRef and Release stay
  // consistent if they are called from more than one thread.
  std::atomic<ULONG> refs_{1};
  const IID& iid_;
  std::function<HRESULT(A...)> f_;
};

// Uses Attach rather than assignment because the new sink already counts one reference; assigning
// would add a second that nobody releases. type_identity_t keeps f out of deduction, so a lambda
// converts to the std::function named by the explicit A... arguments.
template <class I, class... A>
ComPtr<I> makeSink(const IID& iid, std::type_identity_t<std::function<HRESULT(A...)>> f) {
  ComPtr<I> p;
  p.Attach(new sink<I, A...>(iid, std::move(f)));
  return p;
}

// Text the web view allocated, taken over and freed.
std::string take(LPWSTR s) {
  if (!s) return {};
  std::string out = Narrow(s);
  CoTaskMemFree(s);
  return out;
}

// Reads in 16 KiB chunks until Read fails, returns S_FALSE or gives nothing. The bytes of that
// last read are still kept, since append comes before the check. A null stream gives an empty
// body.
std::string readAll(IStream* s) {
  std::string out;
  if (!s) return out;
  char buf[16384];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = s->Read(buf, sizeof buf, &got);
    out.append(buf, got);
    if (FAILED(hr) || hr == S_FALSE || got == 0) return out;
  }
}

// The headers of a reply as CreateWebResourceResponse takes them: one
// "Name: value" a line, lines apart by CR LF.
std::wstring headerBlock(const PageResponse& r) {
  std::string text;
  for (const auto& [name, value] : r.headers) {
    // The separator goes only between lines, so no CR LF trails the last header, and no headers
    // give an empty block.
    if (!text.empty()) text += "\r\n";
    text += name + ": " + value;
  }
  return Widen(text);
}

// Whether uri lies in origin: the origin itself or a path below it.
bool inOrigin(const std::string& uri, const std::string& origin) {
  if (uri.compare(0, origin.size(), origin) != 0) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

}  // namespace

// Held in a shared_ptr by the Host, by every sink's lambda and by every handler task, so it
// outlives the Host while any callback is outstanding. closed tells those late callbacks to do
// nothing.
struct Host::state : std::enable_shared_from_this<state> {
  HostOptions o;
  HWND parent = nullptr;
  // The destructor clears it under mu before waiting for the tasks, so a task that reads it after
  // that posts nothing.
  HWND mailbox = nullptr;  // guarded by mu (the tasks post to it)
  // Taken with std::exchange before it is called, so it runs at most once whichever of success or
  // failure comes first.
  Done done;
  bool closed = false;

  ComPtr<ICoreWebView2Environment> env;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  // The token from add_WebResourceRequested, which the destructor uses to unregister the handler.
  EventRegistrationToken requested{};

  // Requests waiting for their reply, by number; the window's thread only.
  struct waiting {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
    std::string uri;
    bool link = false;  // a navigation away from the page
  };
  std::map<uint64_t, waiting> pending;
  // Numbers start at 0 and only grow, so each pending request has its own.
  uint64_t next = 0;

  std::mutex mu;
  std::condition_variable idle;
  int running = 0;  // handler tasks not yet finished
  // Replies finished by the tasks but not yet given to the web view. It is guarded by mu, and
  // deliver takes the whole batch by swapping.
  std::vector<std::pair<uint64_t, PageResponse>> ready;

  // Does nothing once closed. A failure reported with a non-failing code, such as a null object
  // alongside S_OK, reaches done as E_FAIL, so done never sees success for a failure.
  void fail(HRESULT hr, const std::string& step) {
    if (closed) return;
    auto d = std::exchange(done, nullptr);
    if (d) d(FAILED(hr) ? hr : E_FAIL, step);
  }

  // The first completion callback: it keeps the environment and asks for the controller through a
  // sink that holds self. Every path returns S_OK, because failures are told through done, not
  // back to the runtime.
  HRESULT environmentMade(HRESULT hr, ICoreWebView2Environment* e) {
    if (closed) return S_OK;
    if (FAILED(hr) || !e) {
      fail(hr, "environment");
      return S_OK;
    }
    env = e;
    auto self = shared_from_this();
    auto made = makeSink<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [self](HRESULT hr, ICoreWebView2Controller* c) { return self->controllerMade(hr, c); });
    if (HRESULT h = env->CreateCoreWebView2Controller(parent, made.Get()); FAILED(h)) fail(h, "controller");
    return S_OK;
  }

  HRESULT controllerMade(HRESULT hr, ICoreWebView2Controller* c) {
    // The Host went while the controller was being made, so the controller is closed at once
    // instead of being left in the parent.
    if (closed) {
      if (c) c->Close();
      return S_OK;
    }
    if (FAILED(hr) || !c) {
      fail(hr, "controller");
      return S_OK;
    }
    controller = c;
    if (HRESULT h = controller->get_CoreWebView2(&view); FAILED(h) || !view) {
      fail(h, "web view");
      return S_OK;
    }
    // The page's own background shows until it has drawn.
    ComPtr<ICoreWebView2Controller2> c2;
    // Runtimes without ICoreWebView2Controller2 skip the colour. COREWEBVIEW2_COLOR takes its
    // fields as alpha, red, green, blue.
    if (SUCCEEDED(
            controller->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(c2.GetAddressOf()))))
      c2->put_DefaultBackgroundColor({o.background.a, o.background.r, o.background.g, o.background.b});
    if (o.dark) preferDark();
    auto self = shared_from_this();
    auto onRequest = makeSink<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                              ICoreWebView2WebResourceRequestedEventArgs*>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) { return self->request(a); });
    std::wstring filter = Widen(o.origin + "/*");
    if (HRESULT h = view->add_WebResourceRequested(onRequest.Get(), &requested); FAILED(h)) {
      fail(h, "request handler");
      return S_OK;
    }
    // The handler is registered before the filter, and navigation comes only after both, so the
    // first page load is already answered here.
    if (HRESULT h = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        FAILED(h)) {
      fail(h, "request filter");
      return S_OK;
    }
    // Sizes the view to the parent's client area before the first navigation.
    fit();
    if (HRESULT h = view->Navigate(Widen(o.origin + "/").c_str()); FAILED(h)) {
      fail(h, "navigation");
      return S_OK;
    }
    // Success is reported once navigation has been asked for, not when the page has loaded.
    if (auto d = std::exchange(done, nullptr)) d(S_OK, "");
    return S_OK;
  }

  // The page's colour scheme follows the window's, where the runtime is
  // new enough to be told.
  void preferDark() {
    ComPtr<ICoreWebView2_13> v13;
    ComPtr<ICoreWebView2Profile> profile;
    if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_13, reinterpret_cast<void**>(v13.GetAddressOf()))) &&
        SUCCEEDED(v13->get_Profile(&profile)) && profile)
      profile->put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK);
  }

  // Runs on the window's thread for each filtered request. A request that cannot be read returns
  // without a deferral, so it is not answered here.
  HRESULT request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (closed || !args) return S_OK;
    ComPtr<ICoreWebView2WebResourceRequest> req;
    if (FAILED(args->get_Request(&req)) || !req) return S_OK;
    PageRequest in;
    LPWSTR text = nullptr;
    if (SUCCEEDED(req->get_Uri(&text))) in.uri = take(text);
    // The filter already holds the web view to the page's origin; this
    // keeps a wider filter of a later runtime from sending us the world.
    if (!inOrigin(in.uri, o.origin)) return S_OK;
    text = nullptr;
    if (SUCCEEDED(req->get_Method(&text))) in.method = take(text);
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
    if (SUCCEEDED(req->get_Headers(&headers)) && headers && SUCCEEDED(headers->GetIterator(&it)) && it) {
      BOOL has = FALSE;
      // Walks the headers until none is left or a call fails. A header the iterator cannot give is
      // skipped rather than ending the walk.
      while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
        LPWSTR name = nullptr, value = nullptr;
        if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) in.headers.emplace_back(take(name), take(value));
        BOOL more = FALSE;
        if (FAILED(it->MoveNext(&more)) || !more) break;
      }
    }
    ComPtr<IStream> content;
    if (SUCCEEDED(req->get_Content(&content))) in.body = readAll(content.Get());

    waiting w;
    w.args = args;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
    // A document request to anything other than ORIGIN/ counts as a navigation away. The page
    // itself at ORIGIN/ never does, so an error for it passes through unchanged.
    w.link = SUCCEEDED(args->get_ResourceContext(&context)) && context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT &&
             in.uri != o.origin + "/";
    w.uri = in.uri;
    // Without a deferral the reply could not be given later, so such a request is dropped before
    // it is numbered.
    if (FAILED(args->GetDeferral(&w.deferral)) || !w.deferral) return S_OK;
    uint64_t id = next++;
    pending.emplace(id, std::move(w));
    {
      std::lock_guard<std::mutex> l(mu);
      // Counted before the thread starts, so the destructor's wait also covers a task that has not
      // yet begun.
      running++;
    }
    // A slow reply must not freeze the window: the handler runs on a task
    // of its own.
    std::thread([self = shared_from_this(), id, in = std::move(in)] {
      PageResponse res;
      self->o.page(in, res);
      self->finished(id, std::move(res));
    }).detach();
    return S_OK;
  }

  // On a handler's task.
  void finished(uint64_t id, PageResponse res) {
    HWND to;
    {
      std::lock_guard<std::mutex> l(mu);
      ready.emplace_back(id, std::move(res));
      running--;
      to = mailbox;
    }
    idle.notify_all();
    if (to) PostMessageW(to, kReplies, 0, 0);
  }

  // On the window's thread: hands the finished replies to the web view.
  void deliver() {
    auto self = shared_from_this();  // a dialog's loop may see the host closed
    std::vector<std::pair<uint64_t, PageResponse>> replies;
    {
      std::lock_guard<std::mutex> l(mu);
      replies.swap(ready);
    }
    // Told after every reply is given: a dialog runs a message loop of its
    // own, which delivers again.
    std::vector<std::pair<std::string, std::string>> refusals;
    // Replies whose number is no longer pending are skipped. After close, or without an
    // environment, the entry is still removed but nothing is answered.
    for (auto& [id, res] : replies) {
      auto it = pending.find(id);
      if (it == pending.end()) continue;
      waiting w = std::move(it->second);
      pending.erase(it);
      if (closed || !env) continue;
      // Example: a link answered 404 with body "gone" becomes 204 No Content with an empty body
      // and no headers, and the pair (uri, "gone") is queued for refused.
      if (w.link && res.status >= 400) {
        refusals.emplace_back(w.uri, std::move(res.body));
        res = PageResponse{.status = 204, .reason = "No Content"};
      }
      ComPtr<IStream> body;
      // SHCreateMemStream copies the bytes into the stream, so res may go when the loop moves on;
      // Attach takes its single reference.
      body.Attach(
          SHCreateMemStream(reinterpret_cast<const BYTE*>(res.body.data()), static_cast<UINT>(res.body.size())));
      ComPtr<ICoreWebView2WebResourceResponse> reply;
      if (SUCCEEDED(env->CreateWebResourceResponse(body.Get(), res.status, Widen(res.reason).c_str(),
                                                   headerBlock(res).c_str(), &reply)) &&
          reply)
        w.args->put_Response(reply.Get());
      // Completed even when no response could be made, so the request does not stay deferred.
      w.deferral->Complete();
    }
    for (const auto& [uri, why] : refusals)
      if (!closed && o.refused) o.refused(uri, why);
  }

  // Does nothing until the controller exists; controllerMade fits the view once it is made.
  void fit() {
    if (!controller) return;
    RECT r;
    if (GetClientRect(parent, &r)) controller->put_Bounds(r);
  }

  // Finds the state tied to this window through win::Owner and hands kReplies to deliver. Every
  // message also goes on to DefWindowProcW.
  static LRESULT CALLBACK mailboxProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    win::KeepOwner(w, msg, lp);
    if (msg == kReplies)
      if (auto* st = win::Owner<state>(w)) st->deliver();
    return DefWindowProcW(w, msg, wp, lp);
  }
};

// The mailbox comes first, because without it no reply could come back. If it fails, setup ends
// before any environment is asked for.
Host::Host(CreateEnvironment create, HWND parent, HostOptions options, Done done) : st_(std::make_shared<state>()) {
  st_->o = std::move(options);
  st_->parent = parent;
  st_->done = std::move(done);
  HWND box = win::HiddenWindow(kMailboxClass, state::mailboxProc, st_.get(), std::wstring(), 0, 0);
  // Reparenting to HWND_MESSAGE makes the window message-only: it is never shown, yet PostMessageW
  // from the tasks still reaches it.
  if (box) SetParent(box, HWND_MESSAGE);
  {
    std::lock_guard<std::mutex> l(st_->mu);
    st_->mailbox = box;
  }
  if (!box) {
    st_->fail(HRESULT_FROM_WIN32(GetLastError()), "reply window");
    return;
  }
  auto self = st_;
  auto made = makeSink<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [self](HRESULT hr, ICoreWebView2Environment* e) { return self->environmentMade(hr, e); });
  std::wstring data = Widen(st_->o.dataDir);
  // An empty dataDir passes null, leaving the storage folder to the runtime's default.
  HRESULT hr = create(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, made.Get());
  if (FAILED(hr)) st_->fail(hr, "environment");
}

// The order matters. First the mailbox is cleared so tasks stop posting, and closed is set so late
// callbacks do nothing. Then the handler is unregistered and the controller closed. Only after
// waiting for every task are the queued and pending replies and the COM objects dropped.
Host::~Host() {
  HWND box;
  {
    std::lock_guard<std::mutex> l(st_->mu);
    box = std::exchange(st_->mailbox, nullptr);
  }
  st_->closed = true;
  st_->done = nullptr;
  if (st_->view) st_->view->remove_WebResourceRequested(st_->requested);
  if (st_->controller) st_->controller->Close();
  // The tasks still hold the page handler, which goes with the program.
  std::unique_lock<std::mutex> l(st_->mu);
  // Blocks the window's thread until each handler task has returned; a handler that never returns
  // keeps the destructor waiting here.
  st_->idle.wait(l, [this] { return st_->running == 0; });
  st_->ready.clear();
  l.unlock();
  st_->pending.clear();
  st_->view.Reset();
  st_->controller.Reset();
  st_->env.Reset();
  // Destroyed only after the wait, once no task is still counted as running.
  if (box) DestroyWindow(box);
}

void Host::Fit() { st_->fit(); }

// Like Focus and Moved, this does nothing until controllerMade has stored the controller.
void Host::SetVisible(bool visible) {
  if (st_->controller) st_->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void Host::Focus() {
  if (st_->controller) st_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void Host::Moved() {
  if (st_->controller) st_->controller->NotifyParentWindowPositionChanged();
}

}  // namespace platform::webview
