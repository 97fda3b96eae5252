/*
 * Opens a top-level window holding one Host and turns the host's outcome into one ready message
 * for the owning thread. Open registers the class, creates the window, starts a 30-second deadline
 * timer and creates the Host. Whichever comes first, the host's done callback or the timer, calls
 * settle, which records any failure text and posts ready_ to own_. The public operations post
 * private messages so they run on the window's thread, and proc routes messages to handle through
 * the Window that win::Owner finds for the HWND.
 */
#include "platform/webview_window_windows.h"

#include "platform/handles_windows.h"
#include "platform/page_refusal.h"
#include "platform/screens_windows.h"
#include "platform/win32_windows.h"

namespace platform::webview {
namespace {

constexpr wchar_t kClass[] = L"OstrelWebViewWindow";
// The operations, posted to the window's thread.
constexpr UINT kShow = WM_APP + 10, kHide = WM_APP + 11, kTop = WM_APP + 12, kSize = WM_APP + 13, kCentre = WM_APP + 14,
               kUnminimise = WM_APP + 15;
constexpr UINT_PTR kDeadline = 1;
// A runtime that has not made its web view by then is not going to.
constexpr UINT kDeadlineMs = 30000;

// The dark title bar (DWMWA_USE_IMMERSIVE_DARK_MODE): dwmapi.dll is looked
// up here rather than imported, and older systems simply keep theirs.
void darkTitle(HWND w) {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  // The static initializer looks the function up once per process. A missing dwmapi.dll or export
  // leaves set null, and the call is then skipped.
  static SetAttribute set = [] {
    HMODULE m = LoadLibraryW(L"dwmapi.dll");
    return m ? reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(GetProcAddress(m, "DwmSetWindowAttribute")))
             : nullptr;
  }();
  BOOL on = TRUE;
  if (set) set(w, 20, &on, sizeof on);
}

}  // namespace

std::unique_ptr<Window> Window::Open(const WindowOptions& o, CreateEnvironment create, HWND own, UINT ready,
                                     UINT quit) {
  // The Window is made before its HWND because CreateWindowExW passes win.get() on, which lets
  // proc find it during creation.
  std::unique_ptr<Window> win(new Window(o, own, ready, quit));
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // The program file's icon group "APP"; the system's default without one.
  wc.hIcon = LoadIconW(inst, L"APP");
  wc.hIconSm = static_cast<HICON>(
      LoadImageW(inst, L"APP", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  win->background_ = CreateSolidBrush(RGB(o.background.r, o.background.g, o.background.b));

  // Converts the size at the system DPI before the window exists; it is corrected below if the
  // window lands on a screen with a different DPI.
  int dpi = win::Dpi(nullptr);
  HWND w =
      CreateWindowExW(0, kClass, Widen(o.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                      win::ToPixels(o.width, dpi), win::ToPixels(o.height, dpi), nullptr, nullptr, inst, win.get());
  // A window that cannot be made still returns the Window, settled as failed, so the owner gets
  // its ready message either way.
  if (!w) {
    win->settle(HRESULT_FROM_WIN32(GetLastError()), "window");
    return win;
  }
  // The window may have opened on a screen of another scale than the
  // system's.
  if (win::Dpi(w) != dpi) win::SetSize(w, o.width, o.height);
  if (o.dark) darkTitle(w);
  // The deadline starts before the Host, so a runtime that never calls back still settles after 30
  // s.
  SetTimer(w, kDeadline, kDeadlineMs, nullptr);
  HostOptions ho;
  ho.origin = "https://" + o.host;
  ho.dataDir = o.dataDir;
  ho.page = o.page;
  ho.background = o.background;
  ho.dark = o.dark;
  Window* self = win.get();
  // Captures the raw Window pointer. The Window owns the Host and resets it first in its
  // destructor.
  ho.refused = [self](const std::string& uri, const std::string& why) { self->tellRefused(uri, why); };
  win->host_ = std::make_unique<Host>(create, w, std::move(ho),
                                      [self](HRESULT hr, const std::string& step) { self->settle(hr, step); });
  return win;
}

// The Host goes first, because it closes the web view inside w_ and waits for its tasks; only then
// are the window and the brush freed.
Window::~Window() {
  host_.reset();
  if (w_) DestroyWindow(w_);
  if (background_) DeleteObject(background_);
}

void Window::tellRefused(const std::string& uri, const std::string& why) {
  PageRefusal r = RefusedNavigation(uri, why);
  if (o_.onDownload) o_.onDownload(r.line);
  MessageBoxW(w_, Widen(r.primary + "\n\n" + r.secondary).c_str(), Widen(o_.title).c_str(), MB_OK | MB_ICONERROR);
}

// Runs once: the first of success, a host failure or the timeout wins. The timer is killed, and
// the owner is told through ready_ whether or not anything failed. failed_ stays empty on success;
// a timeout gives "the WebView2 runtime did not make its web view in 30s".
void Window::settle(HRESULT hr, const std::string& step) {
  if (settled_) return;
  settled_ = true;
  if (w_) KillTimer(w_, kDeadline);
  if (FAILED(hr))
    failed_ = hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT)
                  ? "the WebView2 runtime did not make its web view in " + std::to_string(kDeadlineMs / 1000) + "s"
                  : "the WebView2 runtime could not make its " + step + " (" + HresultText(hr) + ")";
  PostMessageW(own_, ready_, 0, 0);
}

base::Result<std::vector<Screen>> Window::Screens() { return win::Screens(w_); }

void Window::SetSize(int width, int height) { PostMessageW(w_, kSize, width, height); }
void Window::Centre() { PostMessageW(w_, kCentre, 0, 0); }
void Window::Unminimise() { PostMessageW(w_, kUnminimise, 0, 0); }
void Window::Show() { PostMessageW(w_, kShow, 0, 0); }
void Window::Hide() { PostMessageW(w_, kHide, 0, 0); }
void Window::SetAlwaysOnTop(bool on) { PostMessageW(w_, kTop, on ? 1 : 0, 0); }
// Posts to the owner's thread, not to the window.
void Window::Quit() { PostMessageW(own_, quit_, 0, 0); }

LRESULT CALLBACK Window::proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  win::KeepOwner(w, msg, lp);
  auto* self = win::Owner<Window>(w);
  if (!self) return DefWindowProcW(w, msg, wp, lp);
  // Messages that arrive before an owner is known go straight to DefWindowProcW. w_ is set on
  // WM_NCCREATE, so handle can use it during the rest of creation.
  if (msg == WM_NCCREATE) self->w_ = w;
  return self->handle(msg, wp, lp);
}

LRESULT Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      // host_ is still null while CreateWindowExW runs, so early size and focus messages skip it;
      // controllerMade fits the view later.
      if (host_) host_->Fit();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (host_) host_->Moved();
      // Breaks rather than returning, so DefWindowProcW still does its usual move handling.
      break;
    case WM_SETFOCUS:
      if (host_) host_->Focus();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      int dpi = win::Dpi(w_);
      // Minimum sizes scale with the window's current DPI; zero or less leaves the system's
      // minimum in place.
      if (o_.minWidth > 0) mm->ptMinTrackSize.x = win::ToPixels(o_.minWidth, dpi);
      if (o_.minHeight > 0) mm->ptMinTrackSize.y = win::ToPixels(o_.minHeight, dpi);
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a screen of another scale: the system suggests the size
      // that keeps the window as large to the eye.
      auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(w_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(w_, &r);
      // Paints the page's background colour during a resize, before the web view redraws;
      // returning 1 tells the system the background is erased.
      FillRect(reinterpret_cast<HDC>(wp), &r, background_);
      return 1;
    }
    case WM_CLOSE:
      // Hide-on-close calls handle directly instead of posting, so the window is hidden before
      // WM_CLOSE returns. Otherwise the owner is asked to quit and the window stays open.
      if (o_.hideOnClose)
        handle(kHide, 0, 0);
      else
        PostMessageW(own_, quit_, 0, 0);
      return 0;
    case WM_TIMER:
      // A deadline that fires after settle has already run changes nothing, because settle returns
      // early.
      if (wp == kDeadline) settle(HRESULT_FROM_WIN32(ERROR_TIMEOUT), "web view");
      return 0;
    case kShow:
      // A minimised window is restored rather than only shown.
      ShowWindow(w_, IsIconic(w_) ? SW_RESTORE : SW_SHOW);
      SetForegroundWindow(w_);
      if (host_) host_->SetVisible(true);
      return 0;
    case kHide:
      ShowWindow(w_, SW_HIDE);
      // A hidden page need not draw.
      if (host_) host_->SetVisible(false);
      return 0;
    case kTop:
      SetWindowPos(w_, wp ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return 0;
    case kSize:
      win::SetSize(w_, static_cast<int>(wp), static_cast<int>(lp));
      return 0;
    case kCentre:
      win::Centre(w_);
      return 0;
    case kUnminimise:
      if (IsIconic(w_)) ShowWindow(w_, SW_RESTORE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(w_, msg, wp, lp);
}

}  // namespace platform::webview
