// The desktop window shell on Windows. No web view can be had on this build
// (it needs a runtime and headers of the vendor's own), so the page is shown
// as an application window of the installed Chromium-family browser on the
// panel's loopback address (WindowOptions::openWindow starts it). The shell
// keeps a hidden window of its own for the session's end and for quitting,
// finds the browser's window by its title to show, hide, size and raise
// it, and starts the browser again when the user has closed that window.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/desktop_shell.h"
#include "platform/single_instance.h"
#include "platform/handles_windows.h"

namespace platform {
namespace {

constexpr UINT kQuit = WM_APP + 1;
constexpr wchar_t kClass[] = L"OstrelDesktopShell";
// A browser takes a few seconds to put up its window; a second start in
// that time would open a second window.
constexpr auto kStartGrace = std::chrono::seconds(15);

struct findByTitle {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK matchTitle(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<findByTitle*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == GetCurrentProcessId() || GetWindow(w, GW_OWNER) != nullptr) return TRUE;
  wchar_t text[256];
  int n = GetWindowTextW(w, text, static_cast<int>(std::size(text)));
  if (n > 0 && f->title == std::wstring_view(text, static_cast<size_t>(n))) {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}

class browserWindow : public WindowContext {
 public:
  browserWindow(const WindowOptions& o, HWND own) : o_(o), own_(own), width_(o.width), height_(o.height) {}

  base::Result<std::vector<Screen>> Screens() override {
    struct acc {
      HMONITOR current;
      std::vector<Screen> screens;
    } a{nullptr, {}};
    if (HWND w = find()) a.current = MonitorFromWindow(w, MONITOR_DEFAULTTONULL);
    auto each = [](HMONITOR m, HDC, LPRECT, LPARAM lp) -> BOOL {
      auto* a = reinterpret_cast<acc*>(lp);
      MONITORINFO mi{};
      mi.cbSize = sizeof mi;
      if (!GetMonitorInfoW(m, &mi)) return TRUE;
      Screen s;
      s.width = mi.rcMonitor.right - mi.rcMonitor.left;
      s.height = mi.rcMonitor.bottom - mi.rcMonitor.top;
      s.primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
      s.current = m == a->current;
      a->screens.push_back(s);
      return TRUE;
    };
    if (!EnumDisplayMonitors(nullptr, nullptr, each, reinterpret_cast<LPARAM>(&a)))
      return base::Fail(win::LastFail("EnumDisplayMonitors"));
    return a.screens;
  }

  void SetSize(int width, int height) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      width_ = width;
      height_ = height;
    }
    if (HWND w = find()) SetWindowPos(w, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void Centre() override {
    HWND w = find();
    if (!w) return;  // a new window opens where the browser puts it
    RECT r;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!GetWindowRect(w, &r) || !GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &mi)) return;
    int ww = r.right - r.left, wh = r.bottom - r.top;
    int x = mi.rcWork.left + ((mi.rcWork.right - mi.rcWork.left) - ww) / 2;
    int y = mi.rcWork.top + ((mi.rcWork.bottom - mi.rcWork.top) - wh) / 2;
    SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void Unminimise() override {
    if (HWND w = find(); w && IsIconic(w)) ShowWindow(w, SW_RESTORE);
  }

  void Show() override {
    if (HWND w = find()) {
      ShowWindow(w, IsIconic(w) ? SW_RESTORE : SW_SHOW);
      SetForegroundWindow(w);
      return;
    }
    open();
  }

  void Hide() override {
    if (HWND w = find()) ShowWindow(w, SW_HIDE);
  }

  void SetAlwaysOnTop(bool on) override {
    if (HWND w = find())
      SetWindowPos(w, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  // The page needs this program's panel, so its window closes with it.
  void Quit() override {
    if (HWND w = find()) PostMessageW(w, WM_CLOSE, 0, 0);
    PostMessageW(own_, kQuit, 0, 0);
  }

 private:
  HWND find() {
    findByTitle f{Widen(o_.title), nullptr};
    EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&f));
    return f.found;
  }

  void open() {
    int width, height;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto now = std::chrono::steady_clock::now();
      if (started_ && now - startedAt_ < kStartGrace) return;
      started_ = true;
      startedAt_ = now;
      width = width_;
      height = height_;
    }
    if (!o_.openWindow || o_.address.empty()) return;
    (void)o_.openWindow(o_.address, width, height);
  }

  const WindowOptions& o_;
  HWND own_;
  std::mutex mu_;
  int width_, height_;
  bool started_ = false;
  std::chrono::steady_clock::time_point startedAt_;
};

struct shellState {
  const WindowOptions* options;
  browserWindow* window;
};

LRESULT CALLBACK shellProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  win::KeepOwner(w, msg, lp);
  auto* st = win::Owner<shellState>(w);
  switch (msg) {
    case kQuit:
      PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp && st) {
        if (st->options->onSessionEnd) st->options->onSessionEnd();
        else st->window->Quit();
      }
      return 0;
    default:
      return DefWindowProcW(w, msg, wp, lp);
  }
}

class windowsShell : public DesktopShell {
 public:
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
    shellState st{&o, nullptr};
    // A hidden top-level window: only those hear of the session's end.
    HWND own = win::HiddenWindow(kClass, shellProc, &st, Widen(o.title + " (shell)"), WS_EX_TOOLWINDOW, WS_POPUP);
    if (own == nullptr) return base::Fail(win::LastFail("CreateWindowEx"));
    browserWindow window(o, own);
    st.window = &window;
    if (o.onStartup) o.onStartup(window);
    if (!o.startHidden) window.Show();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    DestroyWindow(own);
    return {};
  }
};

}  // namespace

std::unique_ptr<DesktopShell> NewDesktopShell() { return std::make_unique<windowsShell>(); }

}  // namespace platform
