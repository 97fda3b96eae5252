// The desktop window shell on Windows: a window of our own with an embedded
// WebView2 web view whose page is answered in process (webview_window_windows),
// where the WebView2 runtime is installed and makes its web view. Elsewhere,
// and in a build made without the WebView2 SDK, the page opens as an
// application window of the installed Chromium-family browser on the
// panel's loopback address (browser_window_windows); the notes say which,
// and why, in one line. A hidden window of the shell's own hears of the
// session's end and of quitting.

#include "platform/desktop_shell_windows.h"

#include <windows.h>

#include <memory>

#include "platform/browser_window_windows.h"
#include "platform/handles_windows.h"
#include "platform/single_instance.h"
#if OSTREL_WEBVIEW2
#include "platform/webview_window_windows.h"
#endif

namespace platform {
namespace {

constexpr UINT kQuit = WM_APP + 1;
constexpr UINT kEmbeddedSettled = WM_APP + 2;  // the web view is ready or has failed
constexpr wchar_t kClass[] = L"OstrelDesktopShell";

void note(const WindowOptions& o, const std::string& line) {
  if (o.onNote) o.onNote(line);
}

// One run of the window: the context the program was given and what makes
// it.
struct run {
  const WindowOptions* o;
  std::unique_ptr<WindowContext> window;  // once settled
#if OSTREL_WEBVIEW2
  std::unique_ptr<webview::Window> embedded;  // while it makes its web view
  std::string version;                        // the runtime's
#endif
  HWND own = nullptr;

  void start(WindowContext& w) {
    if (o->onStartup) o->onStartup(w);
    if (!o->startHidden) w.Show();
  }

  void useBrowser(const std::string& why) {
    note(*o, "web view: " + why + "; the panel opens in a browser window");
    window = std::make_unique<win::BrowserWindow>(*o, own, kQuit);
    start(*window);
  }

#if OSTREL_WEBVIEW2
  void embeddedSettled() {
    if (!embedded || window) return;
    if (std::string why = embedded->Failed(); !why.empty()) {
      embedded.reset();
      useBrowser(why);
      return;
    }
    note(*o, "web view: WebView2 runtime " + version);
    window = std::move(embedded);
    start(*window);
  }
#endif
};

LRESULT CALLBACK shellProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  win::KeepOwner(w, msg, lp);
  auto* r = win::Owner<run>(w);
  switch (msg) {
    case kQuit:
      PostQuitMessage(0);
      return 0;
    case kEmbeddedSettled:
#if OSTREL_WEBVIEW2
      if (r) r->embeddedSettled();
#endif
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp && r) {
        if (r->o->onSessionEnd)
          r->o->onSessionEnd();
        else if (r->window)
          r->window->Quit();
        else
          PostQuitMessage(0);
      }
      return 0;
    default:
      return DefWindowProcW(w, msg, wp, lp);
  }
}

class windowsShell : public DesktopShell {
 public:
  explicit windowsShell(EngineLoader load) : load_(std::move(load)) {}

  base::Outcome Run(const WindowOptions& o) override {
    InstanceClaim claim;
    if (!o.instanceId.empty()) {
      auto c = ClaimInstance(o.instanceId, [&o] {
        if (o.onSecondInstance) o.onSecondInstance();
      });
      if (!c) return base::Fail(c.error());
      if (c->AlreadyRunning()) return {};
      claim = std::move(*c);
    }
    // The web view's objects live in this thread's apartment.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    run r{&o};
    // A hidden top-level window: only those hear of the session's end.
    r.own = win::HiddenWindow(kClass, shellProc, &r, Widen(o.title + " (shell)"), WS_EX_TOOLWINDOW, WS_POPUP);
    if (r.own == nullptr) {
      if (SUCCEEDED(com)) CoUninitialize();
      return base::Fail(win::LastFail("CreateWindowEx"));
    }
    open(r);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    r.window.reset();
#if OSTREL_WEBVIEW2
    r.embedded.reset();
#endif
    DestroyWindow(r.own);
    if (SUCCEEDED(com)) CoUninitialize();
    return {};
  }

 private:
  void open(run& r) {
#if OSTREL_WEBVIEW2
    auto engine = load_ ? load_() : base::Result<webview::Engine>(base::Fail("no WebView2 loader"));
    if (!engine) return r.useBrowser(engine.error().Message());
    r.version = engine->version;
    // Settles through kEmbeddedSettled on this thread's message loop.
    r.embedded = webview::Window::Open(*r.o, engine->create, r.own, kEmbeddedSettled, kQuit);
#else
    r.useBrowser("this build has no WebView2 support");
#endif
  }

  EngineLoader load_;
};

}  // namespace

#if OSTREL_WEBVIEW2
std::unique_ptr<DesktopShell> NewWindowsShell(EngineLoader load) {
  return std::make_unique<windowsShell>(std::move(load));
}
std::unique_ptr<DesktopShell> NewDesktopShell() { return NewWindowsShell(webview::LoadEngine); }
#else
std::unique_ptr<DesktopShell> NewDesktopShell() { return std::make_unique<windowsShell>(EngineLoader{}); }
#endif

}  // namespace platform
